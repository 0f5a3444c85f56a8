#include "apps/demo_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "apps/cli_session.h"
#include "sim/scenario.h"
#include "sim/simulator.h"

namespace demo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPi = 3.14159265358979323846;

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The records of the running stream, taken as they come; `last` is the newest.
class Records {
  public:
    explicit Records(QUORIN::S_SIXDTRACKER& t) : t_(t) {}

    // Takes records until `done(record)` holds for one or `seconds` have
    // passed; true when it held (last() is that record).
    template <class Pred>
    bool until(Pred done, double seconds) {
        const auto t0 = Clock::now();
        for (;;) {
            const double left = seconds - secondsSince(t0);
            if (left <= 0.0) return false;
            QUORIN::TCKESSENTIALDATA r{};
            const auto ms = static_cast<unsigned long>(std::ceil(left * 1000.0));
            if (t_.WaitRTData(&r, ms) != 1) {
                if (QUORIN::LastError().code == QUORIN::ERR_NOT_OPEN) return false;
                continue;
            }
            do {
                last_ = r;
                ++count_;
                if (done(r)) return true;
            } while (t_.RetrieveRTData(&r) == 1);
        }
    }
    // Takes every record for `seconds`.
    void forSeconds(double seconds) {
        until([](const QUORIN::TCKESSENTIALDATA&) { return false; }, seconds);
    }
    const QUORIN::TCKESSENTIALDATA& last() const { return last_; }
    unsigned long count() const { return count_; }

  private:
    QUORIN::S_SIXDTRACKER& t_;
    QUORIN::TCKESSENTIALDATA last_{};
    unsigned long count_ = 0;
};

// What one record says, in words and units.
std::string describe(const QUORIN::TCKESSENTIALDATA& r) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "heartbeat %d: mode %s, elevation %.4f deg, azimuth %.4f deg, distance %.3f mm, "
                  "photo-sensor intensity %.0f counts, status %d (%s)",
                  r.HeartBeat, modeName(r.OpMode).c_str(), static_cast<double>(r.CurPos.x),
                  static_cast<double>(r.CurPos.y), static_cast<double>(r.ADMDistance),
                  static_cast<double>(r.BasePhoto.x), r.sysStatus, statusText(r.sysStatus).c_str());
    return buf;
}

// Where the reflector is by the record's angles and distance (x towards
// azimuth 0, y towards azimuth 90 degrees, z up), in mm.
void reflectorAt(const QUORIN::TCKESSENTIALDATA& r, double xyz[3]) {
    const double e = static_cast<double>(r.CurPos.x) * kPi / 180.0;
    const double a = static_cast<double>(r.CurPos.y) * kPi / 180.0;
    const double d = static_cast<double>(r.ADMDistance);
    xyz[0] = d * std::cos(e) * std::cos(a);
    xyz[1] = d * std::cos(e) * std::sin(a);
    xyz[2] = d * std::sin(e);
}

bool tracking(const QUORIN::TCKESSENTIALDATA& r) {
    return r.OpMode == QUORIN::TRACKER_TRACK;
}

// The encoders' reading and the mode object's value, asked now.
struct Asked {
    bool ok = false;
    QUORIN::F_VECTOR4 pos{};
    QUORIN::TRACKEROPMODE mode = QUORIN::TRACKER_IDLE;
    float distance = 0.0f;
};
Asked ask(QUORIN::S_SIXDTRACKER& t) {
    Asked a;
    a.ok = t.TckCurPosition(&a.pos) == 1 && t.TckOpmode(&a.mode) == 1 &&
           t.TckAbsLaser(&a.distance) == 1;
    return a;
}
std::string describe(const Asked& a) {
    if (!a.ok) return "the encoders, the mode object or the ADM did not answer";
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "asked: encoders elevation %.4f deg, azimuth %.4f deg; mode object %s; ADM "
                  "%.3f mm",
                  static_cast<double>(a.pos.x), static_cast<double>(a.pos.y),
                  modeName(a.mode).c_str(), static_cast<double>(a.distance));
    return buf;
}

// Starts a target search and waits for the records to say track (found) or
// servo after the search (not found); the search's own time is well under
// the 2 s waited.
bool search(QUORIN::S_SIXDTRACKER& t, Records& rec, cli::Report& r, const char* what) {
    const auto t0 = Clock::now();
    if (!r.check(t.TckTgtSearch() == 1, "session", "the target search was not acknowledged")) {
        return false;
    }
    // The first records may still say what held before the search began.
    bool searching = false;
    const bool ended = rec.until(
        [&searching](const QUORIN::TCKESSENTIALDATA& x) {
            if (x.OpMode == QUORIN::TRACKER_TGTSEARCH) searching = true;
            return tracking(x) || (searching && x.OpMode == QUORIN::TRACKER_SERVO);
        },
        2.0);
    const bool found = ended && tracking(rec.last());
    r.row("session", "%s: %s after %.0f ms; record %s", what,
          found   ? "found the reflector and locked on"
          : ended ? "no reflector within the sweep"
                  : "no answer from the search",
          secondsSince(t0) * 1000.0, describe(rec.last()).c_str());
    return found;
}

// Waits until the encoders read (elevation, azimuth) within 0.001 deg, and
// says how long it took and what the records showed on the way.
bool reach(QUORIN::S_SIXDTRACKER& t, Records& rec, cli::Report& r, const char* what,
           double elevation, double azimuth, Clock::time_point t0) {
    double lowEl = 1e9, highEl = -1e9, lowAz = 1e9, highAz = -1e9;
    const unsigned long before = rec.count();
    const bool arrived = rec.until(
        [&](const QUORIN::TCKESSENTIALDATA& x) {
            const double el = static_cast<double>(x.CurPos.x), az = static_cast<double>(x.CurPos.y);
            lowEl = std::min(lowEl, el);
            highEl = std::max(highEl, el);
            lowAz = std::min(lowAz, az);
            highAz = std::max(highAz, az);
            return std::abs(el - elevation) < 1e-3 && std::abs(az - azimuth) < 1e-3;
        },
        3.0);
    const double took = secondsSince(t0);
    const Asked a = ask(t);
    const bool there = arrived && a.ok && std::abs(a.pos.x - elevation) < 1e-3 &&
                       std::abs(a.pos.y - azimuth) < 1e-3;
    r.row("session",
          "%s: %s in %.2f s; %lu records on the way, elevation %.2f to %.2f deg, azimuth %.2f "
          "to %.2f deg",
          what, there ? "arrived" : "NOT arrived", took, rec.count() - before, lowEl, highEl, lowAz,
          highAz);
    r.row("session", "   %s", describe(a).c_str());
    return there;
}

}  // namespace

std::string modeName(int mode) {
    switch (mode) {
        case QUORIN::TRACKER_IDLE:
            return "idle";
        case QUORIN::TRACKER_SERVO:
            return "servo";
        case QUORIN::TRACKER_TRACK:
            return "track";
        case QUORIN::TRACKER_TRACKTUNE:
            return "track tune";
        case QUORIN::TRACKER_IDXSEARCH:
            return "index search";
        case QUORIN::TRACKER_TGTSEARCH:
            return "target search";
        case QUORIN::TRACKER_ADMSEARCH:
            return "ADM search";
        case QUORIN::TRACKER_PRELOAD:
            return "preload";
        default:
            return "mode " + std::to_string(mode);
    }
}

const char* accessoryStateText(int state) {
    switch (state) {
        case 0:
            return "identification code 310";
        case 1:
            return "the tracker alone (identification code 320)";
        case 2:
            return "identification code 330 (essential data in its second layout)";
        case 3:
            return "identification code 331";
        case 4:
            return "an old-type 6-DoF sensor (identification code 340)";
        case 5:
            return "a probe (identification code 360)";
        case 7:
            return "a 6-DoF sensor (identification code 380)";
        case 8:
            return "a scanner (identification code 390)";
        case 9:
            return "a hand probe (identification code 400)";
        default:
            return "a state this demo does not know";
    }
}

std::string statusText(int status) {
    const bool ready = (status & 4) != 0, beam = (status & 1) != 0;
    if (ready && beam) return "ready, beam on the reflector";
    if (ready) return "ready, no beam back";
    return beam ? "beam on the reflector" : "not ready";
}

bool runSession(QUORIN::S_SIXDTRACKER& t, sim::Simulator* sim, const SessionRun& run,
                cli::Report& r) {
    if (sim != nullptr && !std::filesystem::exists(run.scenario)) {
        r.row("session", "no scenario file %s: the reflector rests where it is",
              run.scenario.c_str());
    } else if (sim != nullptr) {
        sim::Scenario sc;
        std::string why;
        if (!sim::loadScenario(run.scenario, sc, &why)) {
            r.fail("session", "scenario %s", why.c_str());
            return false;
        }
        sim->withState([](sim::TrackerState& st) {
            st.stream.rateHz = 1000.0;
            st.stream.corruptShare = 0.0;
            return 0;
        });
        sim::playScenario(*sim, sc);
        r.row("session", "the simulator plays %s (%zu steps: the reflector's path, the beam)",
              run.scenario.c_str(), sc.steps.size());
    }
    const auto t0 = Clock::now();
    if (!r.check(t.StartRTDataTransmission() == 1, "session",
                 "the start of the stream was not acknowledged")) {
        return false;
    }
    Records rec(t);
    bool ok = rec.until([](const QUORIN::TCKESSENTIALDATA&) { return true; }, 1.0);
    if (!r.check(ok, "session", "no record arrived")) return false;
    r.row("session", "before the search, record %s", describe(rec.last()).c_str());

    // Search and lock on.
    ok = search(t, rec, r, "target search");

    // Follow the reflector: a line every half second with where the records
    // put it.
    int lostAt = -1;
    double lowD = 1e9, highD = -1e9;
    while (ok && secondsSince(t0) < run.trackSeconds) {
        const double next =
            std::min(run.trackSeconds, std::floor(secondsSince(t0) * 2.0 + 1.0) / 2.0);
        const bool lost = rec.until(
            [&](const QUORIN::TCKESSENTIALDATA& x) {
                lowD = std::min(lowD, static_cast<double>(x.ADMDistance));
                highD = std::max(highD, static_cast<double>(x.ADMDistance));
                return !tracking(x);
            },
            next - secondsSince(t0));
        if (lost) {
            ++lostAt;
            r.row("session", "t=%.2f s LOST the reflector: record %s", secondsSince(t0),
                  describe(rec.last()).c_str());
            // Search again from where the beam was lost; a sweep that ends
            // while the beam is still blocked finds nothing, so try again.
            bool found = false;
            for (int attempt = 1; attempt <= 3 && !found; ++attempt) {
                char what[40];
                std::snprintf(what, sizeof what, "search again (%d)", attempt);
                found = search(t, rec, r, what);
            }
            ok = found;
            continue;
        }
        double xyz[3];
        reflectorAt(rec.last(), xyz);
        r.row("session", "t=%.2f s tracking: %s; reflector at x %.1f, y %.1f, z %.1f mm",
              secondsSince(t0), describe(rec.last()).c_str(), xyz[0], xyz[1], xyz[2]);
    }
    if (ok) {
        r.row("session",
              "followed the reflector for %.1f s (%lu records; distance %.1f to %.1f mm), lost it "
              "%d time(s) and found it again",
              secondsSince(t0), rec.count(), lowD, highD, lostAt + 1);
    }

    // A move of the axes, then home (the home position the parameter block
    // set: elevation 0, azimuth 90 degrees).
    QUORIN::F_VECTOR4 home{};
    const bool homeKnown = t.TckHomePos(&home) == 1;
    const QUORIN::F_VECTOR4 target{30.0f, 60.0f, 0.0f, 0.0f};
    auto t1 = Clock::now();
    const bool moveAck = t.TckServoMoveTo(target) == 1;
    r.row("session", "move to elevation 30 deg, azimuth 60 deg: %s",
          moveAck ? "acknowledged" : "NOT acknowledged");
    const bool moved = moveAck && reach(t, rec, r, "move", 30.0, 60.0, t1);
    t1 = Clock::now();
    const bool homeAck = t.TckGoHome() == 1;
    r.row("session", "go home (elevation %.1f deg, azimuth %.1f deg): %s",
          static_cast<double>(home.x), static_cast<double>(home.y),
          homeAck ? "acknowledged" : "NOT acknowledged");
    const bool homed = homeAck && homeKnown && reach(t, rec, r, "home", home.x, home.y, t1);

    const bool stopped = t.StopRTDataTransmission() == 1;
    QUORIN::TCKESSENTIALDATA drained{};
    while (t.RetrieveRTData(&drained) == 1) {
    }
    QUORIN::HEARTBEATCOUNTS hb{};
    t.GetHeartbeatCounts(&hb);
    r.row("session",
          "stream stopped: %s; %llu records counted, heartbeats repeated %llu, backwards %llu, "
          "missing %llu",
          stopped ? "acknowledged" : "NOT acknowledged", hb.records, hb.repeated, hb.backwards,
          hb.missing);
    // The demo's own simulator plays a world in which the search must find
    // the reflector; another controller (a real tracker, a simulator started
    // by hand) may have none within reach, which is what it reported, not a
    // failure of the session.
    if (!ok && sim == nullptr) {
        r.row("session", "no reflector was tracked: place one in the beam to see the tracking");
        ok = true;
    }
    return ok && moved && homed && stopped;
}

}  // namespace demo
