// The real-time stream end to end: the simulated controller streams essential
// data over loopback UDP, a share of it with wrong checksums, and the session
// delivers every good record once, in order, and counts every bad one. Each
// test has its own loopback address (127.0.5.x).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <vector>

#include "sim/simulator.h"
#include "sim/stream.h"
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
        st.commands.dualLevel = true;
        st.stream.rateHz = 2000.0;
        st.stream.framesPerDatagram = 8;  // several frames per datagram
        return 0;
    });
    l.session.CheckDualLevelStatus();
    // The check above returns no verdict, so the session's own view is polled before the stream is
    // started.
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
        // Heartbeats must run 1, 2, 3 without a hole, so a frame lost or swapped within a datagram
        // of eight fails here.
        ASSERT_EQ(hb, static_cast<std::int32_t>(k + 1));
        // The tilts follow from the heartbeat: 250 leaves 50, which gives -1150 for x and 750 for
        // y.
        ASSERT_EQ(got[k].BaseTilt.x, static_cast<float>(-1200 + hb % 100));
        ASSERT_EQ(got[k].BaseTilt.y, static_cast<float>(800 - hb % 100));
    }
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
