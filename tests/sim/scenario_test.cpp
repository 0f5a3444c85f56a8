// Scenarios: a script's steps show in what the library receives at their
// times (a mode, a path change, a beam break, a restart); a malformed script
// is refused with its line and field before anything runs; the documented
// example parses; the program refuses a malformed file with exit status 2.
// Loopback addresses 127.0.61.x.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorin/tracker.h"
#include "sim/scenario.h"
#include "tests/sim/peer.h"
#include "tests/support/program_run.h"
#include "tests/support/sim_link.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using QUORIN::TCKESSENTIALDATA;
using namespace std::chrono_literals;
using qtest::eventually;

// The tracker alone, bound and identified (qtest::TrackerLink), streaming.
struct Tracker : qtest::TrackerLink {
    using TrackerLink::TrackerLink;
    // Takes the queued records into `got`; true once `until` holds for the
    // last one.
    template <class Pred>
    bool drainUntil(std::vector<TCKESSENTIALDATA>& got, Pred until) {
        TCKESSENTIALDATA r;
        while (session.RetrieveRTData(&r) == 1) got.push_back(r);
        return !got.empty() && until(got.back());
    }
};

sim::Scenario parsed(const std::string& text) {
    sim::Scenario sc;
    std::string why;
    EXPECT_TRUE(sim::parseScenario(text, "test.yaml", ".", sc, &why)) << why;
    return sc;
}

// The first record from `from` on for which `pred` holds; its heartbeat (0
// when none).
template <class Pred>
std::int32_t firstFrom(const std::vector<TCKESSENTIALDATA>& got, std::int32_t from, Pred pred) {
    for (const TCKESSENTIALDATA& r : got) {
        if (r.HeartBeat >= from && pred(r)) return r.HeartBeat;
    }
    return 0;
}

bool onTarget(const TCKESSENTIALDATA& r) {
    return r.BasePhoto.x > 0.0f;
}

// At 1000 records a second the heartbeats count milliseconds; a step shows
// within this many of its time (the timer thread's wake-up and the model's
// 1 ms grid, with room for a loaded machine).
constexpr std::int32_t kSlack = 60;

TEST(Scenario, ItsStepsShowInTheRecordsAtTheirTimesAndARestartCountsTheHeartBeatFromOne) {
    Tracker t("127.0.61.1");
    ASSERT_TRUE(t.open);
    // At rest the reflector is 2500 mm out at elevation 45, azimuth 90:
    // (0, 1767.767, 1767.767). The path moves it 20 mm up at 100 mm/s.
    const sim::Scenario sc = parsed(R"(version: 1
steps:
  - at: 0.2
    mode: search
  - at: 0.4
    path: {kind: line, from: [0, 1767.767, 1767.767], to: [0, 1767.767, 1787.767], speed: 100}
  - at: 0.8
    beam-break: {for: 0.2}
  - at: 1.3
    restart: {for: 2.5}
)");
    ASSERT_EQ(sc.steps.size(), 4u);
    ASSERT_EQ(t.session.StartRTDataTransmission(), 1);
    std::vector<TCKESSENTIALDATA> got;
    ASSERT_TRUE(eventually([&] { return t.drainUntil(got, [](auto&) { return true; }); }));
    const std::int32_t start =
        t.withState([](sim::TrackerState& st) { return st.stream.nextHeartBeat; });
    sim::playScenario(*t.sim, sc);

    // Up to the restart the stream runs on; then it stops.
    ASSERT_TRUE(eventually(
        [&] { return !t.withState([](sim::TrackerState& st) { return st.stream.running; }); },
        5000ms));
    t.drainUntil(got, [](auto&) { return true; });
    const std::int32_t last = got.back().HeartBeat;

    // The search at 0.2 s finds the reflector on the beam at once: track.
    const std::int32_t searching = firstFrom(got, start, [](auto& r) { return r.OpMode != 0; });
    ASSERT_NE(searching, 0);
    EXPECT_NEAR(searching - start, 200, kSlack);
    const std::int32_t found = firstFrom(got, start, [](auto& r) { return r.OpMode == 2; });
    ASSERT_NE(found, 0);
    EXPECT_LE(found - searching, 3);
    // From 0.4 s the tracker follows the reflector up.
    const float el0 = got[static_cast<std::size_t>(found - got.front().HeartBeat)].CurPos.x;
    const std::int32_t rising =
        firstFrom(got, found, [&](auto& r) { return r.CurPos.x > el0 + 0.01f; });
    ASSERT_NE(rising, 0);
    EXPECT_NEAR(rising - start, 400, kSlack);
    // At 0.8 s the beam is broken: nothing comes back and the lock is lost.
    const std::int32_t broken = firstFrom(got, rising, [](auto& r) { return !onTarget(r); });
    ASSERT_NE(broken, 0);
    EXPECT_NEAR(broken - start, 800, kSlack);
    const std::int32_t lost = firstFrom(got, rising, [](auto& r) { return r.OpMode != 2; });
    EXPECT_NEAR(lost, broken, 2);
    EXPECT_EQ(firstFrom(got, lost, [](auto& r) { return r.OpMode != 1; }), 0)
        << "servo from the loss on";
    // The reflector has stopped 20 mm up, where the axes hold: at 1.0 s the
    // beam comes back from it.
    const std::int32_t back = firstFrom(got, broken, [](auto& r) { return onTarget(r); });
    ASSERT_NE(back, 0);
    EXPECT_NEAR(back - start, 1000, kSlack);
    // The restart at 1.3 s ends the stream.
    EXPECT_NEAR(last - start, 1300, kSlack);

    // While it restarts the controller answers nothing; once it is back a
    // new stream counts from 1, with the tracker idle.
    // (The restart is longer than the library's wait for an answer.)
    const std::uint64_t dropped = t.sim->stats().link().unitsDroppedIn;
    EXPECT_NE(t.session.StartRTDataTransmission(), 1);
    EXPECT_EQ(t.sim->faults().dropSent, 1.0) << "refused while still restarting";
    EXPECT_GT(t.sim->stats().link().unitsDroppedIn, dropped);
    ASSERT_TRUE(eventually([&] { return t.sim->faults().dropSent == 0.0; }, 5000ms));
    ASSERT_EQ(t.session.StartRTDataTransmission(), 1);
    std::vector<TCKESSENTIALDATA> again;
    ASSERT_TRUE(
        eventually([&] { return t.drainUntil(again, [](auto& r) { return r.HeartBeat >= 10; }); }));
    EXPECT_EQ(again.front().HeartBeat, 1);
    EXPECT_EQ(again.front().OpMode, 0);
    ASSERT_EQ(t.session.StopRTDataTransmission(), 1);
}

// ---- malformed scenarios ---------------------------------------------------------------

struct Malformed {
    const char* text;
    const char* why;  // what the refusal says, after "test.yaml:"
};

const Malformed kMalformed[] = {
    {"steps: []\n", "1: version: missing"},
    {"version: 2\nsteps: []\n", "1: version: version 2 unknown"},
    {"version: one\nsteps: []\n", "1: version: must be a number"},
    {"version: 1\n", "1: steps: must be a list of steps"},
    {"version: 1\nsteps: []\nextra: 1\n", "3: extra: unknown field"},
    {"version: 1\nsteps:\n  - at: 0\n    path: {kind: spiral}\n",
     "4: steps[0].path.kind: unknown path 'spiral'"},
    {"version: 1\nsteps:\n  - at: 0\n    mode: idle\n  - at: 1\n"
     "    path: {kind: circle, centre: [0, 0, 0], radius: 5, speed: -1}\n",
     "6: steps[1].path.speed: must be a number from 0"},
    {"version: 1\nsteps:\n  - at: 0\n    path: {kind: static, point: [1, 2]}\n",
     "4: steps[0].path.point: must be a point [x, y, z]"},
    {"version: 1\nsteps:\n  - at: soon\n    mode: idle\n", "3: steps[0].at: must be a number"},
    {"version: 1\nsteps:\n  - mode: idle\n", "3: steps[0].at: missing"},
    {"version: 1\nsteps:\n  - at: 2\n    mode: idle\n  - at: 1\n    mode: servo\n",
     "5: steps[1].at: earlier than the step before"},
    {"version: 1\nsteps:\n  - at: 0\n    jump: 3\n", "4: steps[0].jump: unknown field"},
    {"version: 1\nsteps:\n  - at: 0\n    mode: idle\n    home: true\n",
     "3: steps[0]: more than one action"},
    {"version: 1\nsteps:\n  - at: 0\n", "3: steps[0]: no action"},
    {"version: 1\nsteps:\n  - at: 0\n    mode: sideways\n",
     "4: steps[0].mode: unknown mode 'sideways'"},
    {"version: 1\nsteps:\n  - at: 0\n    beam-break: {}\n", "4: steps[0].beam-break.for: missing"},
    {"version: 1\nsteps:\n  - at: 0\n    faults: {drop: 1.5}\n",
     "4: steps[0].faults.drop: must be a number from 0 to 1"},
    {"version: 1\nsteps:\n  - at: 0\n    environment: {humidity: wet}\n",
     "4: steps[0].environment.humidity: must be a number"},
    {"version: 1\nsteps:\n  - at: 0\n    accessory: wand\n",
     "4: steps[0].accessory: unknown accessory 'wand'"},
    {"version: 1\nsteps:\n  - at: 0\n    link-flap: {for: 100, period: 0.005}\n",
     "4: steps[0].link-flap.period: more than 10000 flaps"},
    {"version: 1\nsteps:\n  - at: 0\n    link-flap: {for: 1}\n",
     "4: steps[0].link-flap.period: missing"},
    {"version: 1\nsteps: [\n  {at: 0\n", "4: "},  // not YAML: the parser's own words
};

TEST(Scenario, AMalformedFileIsRefusedWithItsLineAndField) {
    for (const Malformed& m : kMalformed) {
        SCOPED_TRACE(m.text);
        sim::Scenario sc;
        sc.version = 7;
        std::string why;
        EXPECT_FALSE(sim::parseScenario(m.text, "test.yaml", ".", sc, &why));
        EXPECT_EQ(why.rfind(std::string("test.yaml:") + m.why, 0), 0u) << why;
        EXPECT_EQ(sc.version, 7) << "nothing taken from a refused file";
    }
}

// ---- points from a file ------------------------------------------------------------------

class ScenarioFiles : public qtest::InTempDir {};

TEST_F(ScenarioFiles, CsvPointsAreFollowedAtTheirSpeedAndABadRowIsNamed) {
    {
        std::ofstream f(dir_ / "points.csv");
        f << "x,y,z\n0,0,0\n100,0,0\n# a turn\n100,50,0\n";
    }
    const sim::Scenario sc = parsed("version: 1\nsteps:\n  - at: 0\n    path: {kind: csv, file: " +
                                    (dir_ / "points.csv").string() + ", speed: 50}\n");
    ASSERT_EQ(sc.steps.size(), 1u);
    const struct {
        double t, x, y;
    } kAt[] = {{0, 0, 0}, {1, 50, 0}, {2, 100, 0}, {2.5, 100, 25}, {3, 100, 50}, {9, 100, 50}};
    for (const auto& c : kAt) {
        const sim::Point p = sc.steps[0].path->at(c.t);
        EXPECT_NEAR(p.x, c.x, 1e-9) << c.t;
        EXPECT_NEAR(p.y, c.y, 1e-9) << c.t;
        EXPECT_EQ(p.z, 0.0) << c.t;
    }

    {
        std::ofstream f(dir_ / "bad.csv");
        f << "0,0,0\n1,2\n";
    }
    {
        std::ofstream f(dir_ / "bad.yaml");
        f << "version: 1\nsteps:\n  - at: 0\n    path: {kind: csv, file: bad.csv, speed: 5}\n";
    }
    sim::Scenario refused;
    std::string why;
    EXPECT_FALSE(sim::loadScenario((dir_ / "bad.yaml").string(), refused, &why));
    EXPECT_EQ(why, (dir_ / "bad.yaml").string() + ":4: steps[0].path.file: " +
                       (dir_ / "bad.csv").string() + ":2: not a point x,y,z");

    // The program refuses it too, before it starts.
    qtest::ProgramRun run(qtest::simProgram(),
                          {"--address", "127.0.61.2", "--scenario", (dir_ / "bad.yaml").string()});
    EXPECT_EQ(qtest::runToEnd(run, 10s), 2);
    EXPECT_NE(run.err().find("bad.yaml:4: steps[0].path.file"), std::string::npos) << run.err();
    EXPECT_EQ(run.out().find("udp"), std::string::npos) << "nothing started";
}

TEST(Scenario, AHelixClimbsItsRisePerTurnAtItsSpeedAlongItself) {
    const sim::Scenario sc = parsed(
        "version: 1\nsteps:\n  - at: 0\n"
        "    path: {kind: helix, centre: [0, 0, 0], radius: 30, rise: 251.327412, speed: 50}\n");
    const sim::PathPtr& h = sc.steps[0].path;
    // rise / 2 pi = 40 mm per radian across 30: 50 mm per radian, one a second.
    const double kTurn = 6.283185307179586;
    const sim::Point a = h->at(0), b = h->at(kTurn), c = h->at(kTurn / 4);
    EXPECT_NEAR(a.x, 30, 1e-6);
    EXPECT_NEAR(b.x, 30, 1e-6);
    EXPECT_NEAR(b.z - a.z, 251.327412, 1e-4);
    EXPECT_NEAR(c.y, 30, 1e-6);
    EXPECT_NEAR(c.z, 251.327412 / 4, 1e-4);
}

// ---- the link down and flapping -----------------------------------------------------

TEST(Scenario, ALinkDropAndAFlapLeavePingsUnansweredOnlyWhileTheLinkIsDown) {
    const struct {
        const char* step;
        double from, to;         // the scenario's window, seconds
        bool (*down)(double t);  // t seconds into the scenario
    } kCases[] = {
        {"link-drop: {for: 0.3}", 0.1, 0.4, [](double t) { return t >= 0.1 && t < 0.4; }},
        {"link-flap: {for: 0.4, period: 0.2}", 0.1, 0.5,
         [](double t) { return (t >= 0.1 && t < 0.2) || (t >= 0.3 && t < 0.4); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.step);
        simtest::TestSocket host("127.0.61.4");
        sim::Simulator s(simtest::udpAt("127.0.61.4"));
        ASSERT_TRUE(s.start()) << s.error();
        const sim::Scenario sc =
            parsed(std::string("version: 1\nsteps:\n  - at: 0.1\n    ") + c.step + "\n");
        const auto begun = std::chrono::steady_clock::now();
        sim::playScenario(s, sc);
        // A ping every few milliseconds, each given 5 ms for its answer.
        struct Sample {
            double sent, answered;  // seconds into the scenario; answered < 0: none
        };
        std::vector<Sample> samples;
        const auto since = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        };
        while (since() < c.to + 0.1) {
            Sample x{since(), -1};
            host.sendTo(simtest::kPing, "127.0.61.4");
            // An answer that comes late still counts for its ping only.
            while (auto d = host.receive(5ms)) {
                if (d->bytes == simtest::kAck && x.answered < 0) x.answered = since();
            }
            samples.push_back(x);
        }
        s.stop();
        // Away from the edges (timer wake-ups), answered exactly while up.
        int checked = 0;
        for (const Sample& x : samples) {
            const double end = x.answered >= 0 ? x.answered : x.sent + 0.005;
            if (c.down(x.sent - 0.02) != c.down(end + 0.02)) continue;
            EXPECT_EQ(x.answered >= 0, !c.down(x.sent)) << x.sent;
            ++checked;
        }
        EXPECT_GT(checked, 40);
    }
}

// ---- the documented example, step by step on the model's own clock ------------------

TEST(Scenario, TheDocumentedExampleParses) {
    const std::filesystem::path demo =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "sim" /
        "scenarios" / "demo.yaml";
    sim::Scenario sc;
    std::string why;
    ASSERT_TRUE(sim::loadScenario(demo.string(), sc, &why)) << why;
    ASSERT_EQ(sc.steps.size(), 8u);
    EXPECT_EQ(sc.steps[0].kind, sim::ScenarioStep::Kind::Mode);
    EXPECT_EQ(sc.steps[2].kind, sim::ScenarioStep::Kind::BeamBreak);
    EXPECT_EQ(sc.steps[2].seconds, 0.2);
    EXPECT_EQ(sc.steps.back().kind, sim::ScenarioStep::Kind::Home);

    // Played on a tracker of its own, in 1 ms steps: what the file's comments
    // say happens does.
    std::vector<sim::ScenarioStep> timeline = sc.steps;
    for (const sim::ScenarioStep& st : sc.steps) {
        if (st.kind != sim::ScenarioStep::Kind::BeamBreak) continue;
        sim::ScenarioStep clear;
        clear.kind = sim::ScenarioStep::Kind::BeamClear;
        clear.at = st.at + st.seconds;
        timeline.push_back(clear);
    }
    std::stable_sort(timeline.begin(), timeline.end(),
                     [](const auto& a, const auto& b) { return a.at < b.at; });
    sim::TrackerState st;
    const auto t0 = st.model.now();
    const auto at = [t0](double seconds) {
        return t0 + std::chrono::duration_cast<sim::Model::Clock::duration>(
                        std::chrono::duration<double>(seconds));
    };
    std::size_t next = 0;
    const auto runTo = [&](double seconds) {
        while (next < timeline.size() && timeline[next].at <= seconds) {
            sim::applyStep(st, timeline[next], at(timeline[next].at));
            ++next;
        }
        st.model.advance(at(seconds));
    };
    const struct {
        double t;
        bool locked;
        std::int32_t mode;
    } kExpect[] = {{0.4, false, 0}, {0.6, true, 2},   {2.9, true, 2},
                   {3.1, false, 1}, {3.24, false, 1}, {3.3, false, 7},
                   {3.6, true, 2},  {4.9, true, 2},   {5.1, false, 1}};
    for (const auto& e : kExpect) {
        runTo(e.t);
        EXPECT_EQ(st.model.locked(), e.locked) << e.t;
        EXPECT_EQ(st.model.mode(), e.mode) << e.t;
    }
    EXPECT_EQ(st.model.losses, 2u) << "behind the beam break and at the jump";
    EXPECT_EQ(st.model.searchesFound, 2u);
    EXPECT_EQ(st.model.weather()[1], 21.5);
    runTo(6.4);
    EXPECT_NEAR(st.model.elevation(), 30, 1e-9);
    EXPECT_NEAR(st.model.azimuth(), 60, 1e-9);
    runTo(7.2);
    EXPECT_NEAR(st.model.elevation(), 0, 1e-9);
    EXPECT_NEAR(st.model.azimuth(), 0, 1e-9);
}

TEST(Scenario, AnAccessoryStepAttachesAndDetaches) {
    const sim::Scenario sc = parsed(
        "version: 1\nsteps:\n  - at: 0\n    accessory: probe\n  - at: 1\n    accessory: none\n");
    sim::TrackerState st;
    sim::applyStep(st, sc.steps[0], st.model.now());
    EXPECT_EQ(st.commands.accessoryCode, 360);
    EXPECT_EQ(sim::accessorySetup(st).kind, sim::AccessoryKind::Probe);
    sim::applyStep(st, sc.steps[1], st.model.now());
    EXPECT_EQ(st.commands.accessoryCode, 320);
    EXPECT_EQ(sim::accessorySetup(st).kind, sim::AccessoryKind::None);
}

}  // namespace
