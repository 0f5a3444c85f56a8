// The fault matrix: commands and a 1 kHz stream while the simulated link
// drops, duplicates, reorders, delays, corrupts and splits what the controller
// sends. Every command returns within its time-out; no record is lost beyond
// what the link destroyed, none is duplicated beyond what the link repeated,
// and every record delivered carries the values the controller put in (leaks
// are the sanitizer builds' to find). One loopback address per row
// (127.0.7.x).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "sim/simulator.h"
#include "sim/stream.h"
#include "tests/streams/streams_access.h"
#include "tests/support/sim_link.h"
#include "tests/support/wait.h"

namespace {

using QUORIN::TCKESSENTIALDATA;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qtest::eventually;

struct Row {
    const char* name;
    const char* address;
    sim::Faults faults;
};

sim::Faults with(void (*set)(sim::Faults&)) {
    sim::Faults f;
    set(f);
    return f;
}

const Row kRows[] = {
    {"none", "127.0.7.2", sim::Faults{}},
    {"drop10", "127.0.7.3", with([](sim::Faults& f) { f.dropSent = 0.1; })},
    {"duplicate10", "127.0.7.4", with([](sim::Faults& f) { f.duplicate = 0.1; })},
    {"reorder10", "127.0.7.5", with([](sim::Faults& f) { f.reorder = 0.1; })},
    {"delay50ms", "127.0.7.6", with([](sim::Faults& f) { f.delayMs = 50; })},
    {"corrupt", "127.0.7.7", with([](sim::Faults& f) { f.corrupt = 0.001; })},
    {"split16", "127.0.7.8", with([](sim::Faults& f) { f.pieceBytes = 16; })},
    {"all", "127.0.7.9", with([](sim::Faults& f) {
         f.dropSent = 0.05;
         f.duplicate = 0.05;
         f.reorder = 0.05;
         f.delayMs = 10;
     })},
};

class FaultMatrix : public ::testing::TestWithParam<Row> {};

struct Linked : qtest::SimLink {
    using SimLink::SimLink;
    template <class T>
    T stream(T sim::TrackerState::Stream::*field) {
        return withState([&](sim::TrackerState& st) { return st.stream.*field; });
    }
};

TEST_P(FaultMatrix, CommandsReturnInTimeAndRecordsAreLostOrRepeatedOnlyByTheLink) {
    const Row& row = GetParam();
    Linked l(row.address);
    ASSERT_TRUE(l.open);
    // Set up on a clean link: the accessory, the binding, the stream.
    l.withState([](sim::TrackerState& st) { return st.commands.accessoryCode = 320; });
    ASSERT_EQ(l.session.DetectAccessory(), 1);
    ASSERT_TRUE(eventually([&] {
        int st = -1;
        return l.session.GetAccessoryState(&st) == 1 && st == 1;
    }));
    ASSERT_EQ(l.session.TckObjectBind(0), 1);
    l.withState([](sim::TrackerState& st) {
        st.stream.rateHz = 1000.0;
        return 0;
    });
    ASSERT_EQ(l.session.StartRTDataTransmission(), 1);

    l.sim->setFaults(row.faults);
    std::vector<TCKESSENTIALDATA> got;
    got.reserve(4000);
    TCKESSENTIALDATA r;
    const auto drain = [&] {
        while (l.session.RetrieveRTData(&r) == 1) got.push_back(r);
    };
    // Commands (a session command and a proxy request) while the stream runs.
    const auto limit = 1000ms + std::chrono::milliseconds(row.faults.delayMs) + 500ms;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const auto t0 = Clock::now();
        (void)l.session.Ping();
        EXPECT_LT(Clock::now() - t0, limit) << "Ping";
        drain();
        float d = 0.0f;
        const auto t1 = Clock::now();
        (void)l.session.TckAbsLaser(&d);
        EXPECT_LT(Clock::now() - t1, limit) << "TckAbsLaser";
        drain();
    }
    // Then the stream alone until about a second and a half of it was sent.
    eventually(
        [&] {
            drain();
            return l.stream(&sim::TrackerState::Stream::sentGood) >= 1500;
        },
        10s);
    // A clean link again for the stop, but with the same delay: messages
    // still waiting out the delay would otherwise be overtaken.
    sim::Faults clean;
    clean.delayMs = row.faults.delayMs;
    l.sim->setFaults(clean);
    ASSERT_EQ(l.session.StopRTDataTransmission(), 1);
    const std::uint64_t sent = l.stream(&sim::TrackerState::Stream::sentGood);
    ASSERT_GE(sent, 1500u);

    // Everything the link did not destroy arrives (held and delayed units
    // included).
    const auto link = [&] { return l.sim->stats().link(); };
    const auto distinct = [&] {
        std::map<std::int32_t, int> n;
        for (const auto& x : got) ++n[x.HeartBeat];
        return n;
    };
    const auto destroyed = [&] {
        const sim::LinkCounters c = link();
        // A corrupted byte can spoil the record it is in and, when it hits a
        // marker, the one next to it.
        return c.unitsDroppedOut + 2 * c.bytesCorrupted;
    };
    EXPECT_TRUE(eventually(
        [&] {
            drain();
            return distinct().size() + destroyed() >= sent;
        },
        5000ms))
        << distinct().size() << " of " << sent << " records, " << destroyed() << " destroyed";

    const sim::LinkCounters c = link();
    // The link really did what the row says.
    if (row.faults.dropSent > 0.0) {
        EXPECT_GT(c.unitsDroppedOut, 0u);
    }
    if (row.faults.duplicate > 0.0) {
        EXPECT_GT(c.unitsDuplicated, 0u);
    }
    if (row.faults.reorder > 0.0) {
        EXPECT_GT(c.unitsReordered, 0u);
    }
    if (row.faults.corrupt > 0.0) {
        EXPECT_GT(c.bytesCorrupted, 0u);
    }
    const auto counts = distinct();
    std::uint64_t repeats = 0;
    for (const auto& [hb, n] : counts) {
        ASSERT_GE(hb, 1);
        ASSERT_LE(static_cast<std::uint64_t>(hb), sent) << "a record that was never sent";
        repeats += static_cast<std::uint64_t>(n - 1);
    }
    EXPECT_LE(repeats, c.unitsDuplicated) << "repeated beyond what the link repeated";
    if (row.faults.duplicate == 0.0) {
        EXPECT_EQ(repeats, 0u);
    }
    if (row.faults.dropSent == 0.0 && row.faults.corrupt == 0.0) {
        EXPECT_EQ(counts.size(), sent) << "nothing lost on a link that destroys nothing";
    }
    // Delivered records are whole: the values the controller put in.
    for (const auto& x : got) {
        const sim::StreamSample v = sim::sampleFor(x.HeartBeat);
        ASSERT_EQ(x.CurPos.x, v.elevation) << x.HeartBeat;
        ASSERT_EQ(x.CurPos.y, v.azimuth) << x.HeartBeat;
        ASSERT_EQ(x.ADMDistance, v.distance) << x.HeartBeat;
    }
    // In the order they arrived: only the reorder fault may change it.
    if (row.faults.reorder == 0.0) {
        for (std::size_t k = 1; k < got.size(); ++k) {
            ASSERT_LE(got[k - 1].HeartBeat, got[k].HeartBeat) << k;
        }
    }
    EXPECT_EQ(l.session.GetRTDataDropCount(), 0u);
    if (row.faults.corrupt == 0.0) {
        EXPECT_EQ(l.session.GetCrcErrNum(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Link, FaultMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return i.param.name; });

}  // namespace
