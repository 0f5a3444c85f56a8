// The real-time stream end to end: the simulated controller streams essential
// data over loopback UDP, a share of it with wrong checksums, and the session
// delivers every good record once, in order, and counts every bad one; stray
// dual-level frames (0x9A/150) do not stop the stream, over UDP and over a
// pseudo-terminal. Each UDP test has its own loopback address (127.0.5.x).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "sim/accessory.h"
#include "sim/simulator.h"
#include "sim/stream.h"
#include "tests/sim/peer.h"
#include "tests/streams/streams_access.h"
#include "tests/support/sim_link.h"
#include "tests/support/wait.h"

namespace {

using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKDIAGNOSISDATA;
using QUORIN::TCKESSENTIALDATA;
using Access = QUORIN::TestAccess<QUORIN::StreamsTestSeam>;
using namespace std::chrono_literals;

using qtest::eventually;

struct Linked : qtest::SimLink {
    using SimLink::SimLink;
    // Identification through the controller, as an application does it.
    bool detect(std::int32_t code, int expectedState) {
        // The simulated controller must hold the accessory code before detection is started. A
        // result of 1 from DetectAccessory is not yet the answer, so the state is polled for up to
        // two seconds.
        withState([&](sim::TrackerState& st) { return st.commands.accessoryCode = code; });
        if (session.DetectAccessory() != 1) return false;
        return eventually(
            [&] {
                int st = -1;
                return session.GetAccessoryState(&st) == 1 && st == expectedState;
            },
            2000ms);
    }
};

TEST(StreamEndToEnd, EveryGoodRecordOnceInOrderEveryBadOneCounted) {
    Linked l("127.0.5.2");
    ASSERT_TRUE(l.open);
    ASSERT_TRUE(l.detect(320, 1));
    // The stream settings are in place before the start, so they hold from the first frame. The
    // fixed seed belongs to the corruption settings.
    l.withState([](sim::TrackerState& st) {
        st.stream.rateHz = 1000.0;
        st.stream.corruptShare = 0.1;
        st.stream.seed = 11;
        return 0;
    });
    ASSERT_EQ(l.session.StartRTDataTransmission(), 1);

    std::vector<TCKESSENTIALDATA> got;
    got.reserve(4000);
    TCKESSENTIALDATA r;
    // Counts good and corrupted frames together, since both must be accounted for at the session.
    const auto sent = [&] {
        return l.withState(
            [](sim::TrackerState& st) { return st.stream.sentGood + st.stream.sentCorrupted; });
    };
    // About three seconds of stream, read as it arrives.
    eventually(
        [&] {
            while (l.session.RetrieveRTData(&r) == 1) got.push_back(r);
            // At 1000 frames a second this takes about three seconds. The queue is emptied on each
            // poll so that it stays far from its bound, and the result of the wait is judged by
            // the count check after the stop.
            return sent() >= 3000;
        },
        10s);
    ASSERT_EQ(l.session.StopRTDataTransmission(), 1);
    // Read after the stop, when the totals no longer move; the end of the test checks that they
    // stay still.
    const std::uint64_t good =
        l.withState([](sim::TrackerState& st) { return st.stream.sentGood; });
    const std::uint64_t bad =
        l.withState([](sim::TrackerState& st) { return st.stream.sentCorrupted; });
    ASSERT_GE(good + bad, 3000u);
    // Everything sent reaches the session: taken or counted.
    ASSERT_TRUE(eventually(
        [&] {
            while (l.session.RetrieveRTData(&r) == 1) got.push_back(r);
            // Frames can still be on their way when the stop returns, so reading goes on until
            // records taken plus checksum errors reach the number sent.
            return got.size() + static_cast<std::uint64_t>(l.session.GetCrcErrNum()) >= good + bad;
        },
        5000ms));
    EXPECT_EQ(static_cast<std::uint64_t>(l.session.GetCrcErrNum()), bad);
    EXPECT_EQ(got.size(), good);
    // A share of 0.1 of at least 3000 frames is about 300, so 100 leaves a wide margin.
    EXPECT_GT(bad, 100u);  // the share really was corrupted
    EXPECT_EQ(l.session.GetRTDataDropCount(), 0u);

    // The good heartbeats are exactly those sent, each once, in order.
    const std::vector<std::int32_t> corrupted =
        l.withState([](sim::TrackerState& st) { return st.stream.corruptedHeartBeats; });
    const std::set<std::int32_t> badSet(corrupted.begin(), corrupted.end());
    // Equal sizes mean that no heartbeat was corrupted twice, which the list built below depends
    // on.
    ASSERT_EQ(badSet.size(), bad);
    std::vector<std::int32_t> expected;
    // Corrupted frames use up heartbeat numbers too, so the good ones have holes: with 3 corrupted
    // and four good records, the list is 1, 2, 4, 5.
    for (std::int32_t hb = 1; expected.size() < good; ++hb) {
        if (badSet.count(hb) == 0) expected.push_back(hb);
    }
    std::vector<std::int32_t> hbs;
    for (const auto& x : got) hbs.push_back(x.HeartBeat);
    EXPECT_EQ(hbs, expected);
    // And carry the values the controller put in.
    for (const auto& x : got) {
        // The expected values are worked out again from the heartbeat alone, so a record whose
        // fields belong to another heartbeat would show.
        const sim::StreamSample v = sim::sampleFor(x.HeartBeat);
        ASSERT_EQ(x.CurPos.x, v.elevation) << x.HeartBeat;
        ASSERT_EQ(x.CurPos.y, v.azimuth);
        ASSERT_EQ(x.ADMDistance, v.distance);
        ASSERT_EQ(x.fLaser, v.laser);
        ASSERT_EQ(x.sysStatus, 5);
    }

    // Nothing more after the stop.
    const std::uint64_t after = sent();
    // Success here is the wait running out: the total must stay unchanged for the whole 200 ms.
    EXPECT_FALSE(eventually([&] { return sent() != after; }, 200ms));
    EXPECT_EQ(l.session.RetrieveRTData(&r), 0);
}

TEST(StreamEndToEnd, DualLevelRecordsCarryBothTilts) {
    Linked l("127.0.5.3");
    ASSERT_TRUE(l.open);
    ASSERT_TRUE(l.detect(340, 4));
    l.withState([](sim::TrackerState& st) {
        // The stand leans 100000 microradians, 36.87 degrees (atan 3/4) of
        // azimuth beyond where the head points: the level reads 80000 along
        // the beam and 60000 across, both beyond 16 bits.
        st.model.options.standLean = 100000.0;
        st.model.options.standLeanAzimuth =
            st.model.azimuth() + std::atan2(3.0, 4.0) * 180.0 / std::numbers::pi;
        st.commands.dualLevel = true;
        st.stream.rateHz = 2000.0;
        st.stream.framesPerDatagram = 8;  // several frames per datagram
        return 0;
    });
    l.session.CheckDualLevelStatus();
    ASSERT_TRUE(eventually([&] { return l.session.IsDualLevel(); }, 2000ms));
    ASSERT_EQ(l.session.StartRTDataTransmission(), 1);
    std::vector<TCKESSENTIALDATA> got;
    TCKESSENTIALDATA r;
    ASSERT_TRUE(eventually(
        [&] {
            while (l.session.RetrieveRTData(&r) == 1) got.push_back(r);
            return got.size() >= 500;
        },
        5000ms));
    ASSERT_EQ(l.session.StopRTDataTransmission(), 1);
    EXPECT_EQ(l.session.GetCrcErrNum(), 0);
    for (std::size_t k = 0; k < got.size(); ++k) {
        const std::int32_t hb = got[k].HeartBeat;
        ASSERT_EQ(hb, static_cast<std::int32_t>(k + 1));
        ASSERT_EQ(got[k].BaseTilt.x, 80000.0f);
        ASSERT_EQ(got[k].BaseTilt.y, 60000.0f);
    }
}

// ---- stray dual-level frames ---------------------------------------------------------------

// A dual-level status frame (0x9A/150) from the controller, unasked.
bool sendDualLevel(sim::Simulator& s, std::initializer_list<std::uint32_t> words,
                   sim::SendOptions o = {}) {
    qwire::FrameBuilder fb(0x9A, 0, 150);
    fb.words(words);
    return s.send(fb, o);
}

// The same frame from the controller's address but another port (UDP): the
// session takes datagrams by the sender's address alone.
void sendDualLevelFromAnotherPort(sim::Simulator& s, const char* controller,
                                  std::initializer_list<std::uint32_t> words) {
    qwire::FrameBuilder fb(0x9A, 0, 150);
    fb.words(words);
    ASSERT_TRUE(fb.finish());
    const sim::Peer session = s.peer();
    ASSERT_TRUE(session.valid());
    in_addr a{};
    a.s_addr = htonl(session.ip);
    char ip[INET_ADDRSTRLEN] = {};
    ASSERT_NE(inet_ntop(AF_INET, &a, ip, sizeof ip), nullptr);
    simtest::TestSocket other(controller);
    ASSERT_NE(other.port(), sim::kControllerPort);
    const auto* p = reinterpret_cast<const std::uint8_t*>(fb.data());
    other.sendTo(simtest::Bytes(p, p + fb.size()), ip, session.port);
}

struct StrayCase {
    const char* name;
    sim::Options::Transport transport;
    const char* address;  // UDP only
};

void PrintTo(const StrayCase& c, std::ostream* os) {
    *os << c.name;
}

class StrayDualLevelEndToEnd : public ::testing::TestWithParam<StrayCase> {};

// The essential data keeps flowing while line noise turns a share of its
// frames into dual-level replies (sub-code 54 struck to 150), while
// dual-level frames of other lengths arrive unasked, and after an unasked
// well-formed reply has set the flag: each struck frame costs its own record
// and nothing more, and no frame fails its checksum.
TEST_P(StrayDualLevelEndToEnd, EssentialDataFlowsThroughStrayDualLevelFrames) {
    const StrayCase& c = GetParam();
    const bool udp = c.transport == sim::Options::Transport::Udp;
    Linked l(c.address, c.transport);
    ASSERT_TRUE(l.open);
    ASSERT_TRUE(l.detect(320, 1));
    l.withState([](sim::TrackerState& st) { return st.stream.rateHz = 1000.0; });
    ASSERT_EQ(l.session.StartRTDataTransmission(), 1);

    std::vector<TCKESSENTIALDATA> got;
    got.reserve(8000);
    TCKESSENTIALDATA r;
    auto take = [&] {
        while (l.session.RetrieveRTData(&r) == 1) got.push_back(r);
    };
    // `more` records beyond those taken so far arrive.
    auto flows = [&](std::size_t more) {
        const std::size_t target = got.size() + more;
        return eventually(
            [&] {
                take();
                return got.size() >= target;
            },
            5s);
    };
    auto recoded = [&] { return l.sim->stats().link().framesRecoded; };
    ASSERT_TRUE(flows(200));

    // Line noise: 2% of the essential-data frames leave as 0x9A/150.
    sim::Faults noise;
    noise.recode = 0.02;
    l.sim->setFaults(noise);
    ASSERT_TRUE(eventually(
        [&] {
            take();
            return recoded() >= 10;
        },
        10s));
    ASSERT_TRUE(flows(300)) << recoded() << " struck; " << l.session.GetCrcErrNum()
                            << " checksum failures";
    l.sim->setFaults({});
    EXPECT_FALSE(l.session.IsDualLevel());

    // Unasked dual-level frames of other lengths.
    ASSERT_TRUE(sendDualLevel(*l.sim, {1, 1}));
    ASSERT_TRUE(sendDualLevel(*l.sim, {}));
    if (udp) {
        sendDualLevelFromAnotherPort(*l.sim, c.address,
                                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
        ASSERT_TRUE(sendDualLevel(*l.sim, {1}, {.foreign = true}));  // another address
    }
    ASSERT_TRUE(flows(200));
    EXPECT_FALSE(l.session.IsDualLevel());
    EXPECT_EQ(l.session.GetLayoutDisagreementCount(), 0u);

    // An unasked reply of its one word sets the flag; the frames, which say
    // otherwise by their length, are read by it and counted.
    if (udp) {
        sendDualLevelFromAnotherPort(*l.sim, c.address, {1});
    } else {
        ASSERT_TRUE(sendDualLevel(*l.sim, {1}));
    }
    ASSERT_TRUE(eventually([&] { return l.session.IsDualLevel(); }, 2000ms));
    ASSERT_TRUE(flows(500));
    EXPECT_GE(l.session.GetLayoutDisagreementCount(), 400u);

    ASSERT_EQ(l.session.StopRTDataTransmission(), 1);
    const std::uint64_t sent =
        l.withState([](sim::TrackerState& st) { return st.stream.sentGood; });
    const std::uint64_t struck = recoded();
    // Every frame sent is a record, but the struck ones.
    ASSERT_TRUE(eventually(
        [&] {
            take();
            return got.size() + struck >= sent;
        },
        5000ms));
    EXPECT_EQ(got.size() + struck, sent);
    EXPECT_EQ(l.session.GetCrcErrNum(), 0);
    for (std::size_t k = 1; k < got.size(); ++k) {
        ASSERT_LT(got[k - 1].HeartBeat, got[k].HeartBeat) << k;
    }
    for (const auto& x : got) {
        ASSERT_EQ(x.CurPos.x, sim::sampleFor(x.HeartBeat).elevation) << x.HeartBeat;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transports, StrayDualLevelEndToEnd,
    ::testing::Values(StrayCase{"Udp", sim::Options::Transport::Udp, "127.0.5.5"},
                      StrayCase{"Pty", sim::Options::Transport::Pty, "127.0.0.1"}),
    [](const ::testing::TestParamInfo<StrayCase>& i) { return std::string(i.param.name); });

// A dual-level hand probe whose session never asked for the flag: its frames
// (30 words) are read by their length, and counted until the flag is asked.
TEST(StreamEndToEnd, DualLevelHandProbeFlowsBeforeTheFlagIsAsked) {
    Linked l("127.0.5.6");
    ASSERT_TRUE(l.open);
    l.withState([](sim::TrackerState& st) {
        sim::applyAccessory(st, sim::AccessoryKind::HandProbeDual);
        st.stream.rateHz = 1000.0;
        return 0;
    });
    ASSERT_EQ(l.session.DetectAccessory(), 1);
    ASSERT_TRUE(eventually([&] {
        int st = -1;
        return l.session.GetAccessoryState(&st) == 1 && st == 9;
    }));
    ASSERT_FALSE(l.session.IsDualLevel());
    const sim::AccessorySetup setup =
        l.withState([](sim::TrackerState& st) { return sim::accessorySetup(st); });
    ASSERT_EQ(l.session.StartRTDataTransmission(), 1);
    std::vector<TCKESSENTIALDATA> got;
    TCKESSENTIALDATA r;
    auto flows = [&](std::size_t more) {
        const std::size_t target = got.size() + more;
        return eventually(
            [&] {
                while (l.session.RetrieveRTData(&r) == 1) got.push_back(r);
                return got.size() >= target;
            },
            5s);
    };
    ASSERT_TRUE(flows(500));
    EXPECT_GE(l.session.GetLayoutDisagreementCount(), 500u);
    for (const auto& x : got) {
        const sim::AccessorySample v =
            sim::accessorySample(setup, sim::AccessoryMessage::HandProbeData, x.HeartBeat);
        ASSERT_EQ(x.BaseTilt.x, static_cast<float>(v.dualTilt[0])) << x.HeartBeat;
        ASSERT_EQ(x.BaseTilt.y, static_cast<float>(v.dualTilt[1])) << x.HeartBeat;
    }
    // Asked, the flag agrees with the frames: the count stops.
    l.session.CheckDualLevelStatus();
    ASSERT_TRUE(eventually([&] { return l.session.IsDualLevel(); }, 2000ms));
    ASSERT_TRUE(flows(100));  // what was on its way when the flag changed
    const unsigned long long settled = l.session.GetLayoutDisagreementCount();
    ASSERT_TRUE(flows(300));
    EXPECT_EQ(l.session.GetLayoutDisagreementCount(), settled);
    ASSERT_EQ(l.session.StopRTDataTransmission(), 1);
}

TEST(StreamEndToEnd, DiagnosisDataOnRequest) {
    Linked l("127.0.5.4");
    ASSERT_TRUE(l.open);
    TCKDIAGNOSISDATA d{};
    // Retrieval answers 1 even before any diagnosis data was requested, with the raw field still
    // zero. The return value therefore does not show that data has arrived, and the wait below
    // looks at the content as well.
    ASSERT_EQ(l.session.RetrieveRTDiagnosisData(&d), 1);
    EXPECT_EQ(d.diagRaw[0], 0u);
    EXPECT_EQ(l.session.SetDiagnostic(1), 1);
    ASSERT_TRUE(eventually(
        [&] { return l.session.RetrieveRTDiagnosisData(&d) == 1 && d.diagRaw[0] == 0x00C0FFEEu; },
        3000ms));
    EXPECT_EQ(d.diag8, 4096.0f);
    EXPECT_EQ(d.essential.sysStatus, 0);
    EXPECT_EQ(l.session.SetDiagnostic(0), 1);
    // Switching off is checked at the controller, which shows that the request got there and not
    // just that the call returned 1.
    EXPECT_TRUE(eventually(
        [&] { return !l.withState([](sim::TrackerState& st) { return st.stream.diagnosis; }); },
        2000ms));
}

}  // namespace
