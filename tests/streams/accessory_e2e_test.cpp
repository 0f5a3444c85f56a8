// Every accessory end to end: the simulated controller streams the
// accessory's messages over loopback UDP at 1 kHz, a share of them with wrong
// checksums, and the session delivers every good record once, in order, with
// the values the simulator put in, and no bad one. Each case has its own
// loopback address (127.0.12.x).
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "sim/accessory.h"
#include "sim/simulator.h"
#include "sim/stream.h"
#include "tests/streams/streams_access.h"
#include "tests/support/sim_link.h"
#include "tests/support/wait.h"

namespace {

using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKESSENTIALDATA;
using K = sim::AccessoryKind;
using M = sim::AccessoryMessage;
using namespace std::chrono_literals;
using qtest::eventually;

struct Case {
    const char* name;
    const char* address;
    K kind;
    bool sync;  // the TTL trigger on: sync messages
    int state;  // accessory state after identification
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The kinds whose flags IsAccessoryDataReceiving reports.
bool hasSummaryFlag(K kind) {
    return kind == K::Scanner || kind == K::HandProbe || kind == K::HandProbeDual ||
           kind == K::SixDof;
}

const Case kCases[] = {
    {"Probe", "127.0.12.1", K::Probe, false, 5},
    {"ProbeSync", "127.0.12.2", K::Probe, true, 5},
    {"HandProbe", "127.0.12.3", K::HandProbe, false, 9},
    {"HandProbeSync", "127.0.12.4", K::HandProbe, true, 9},
    {"HandProbeDual", "127.0.12.5", K::HandProbeDual, false, 9},
    {"Scanner", "127.0.12.6", K::Scanner, false, 8},
    {"ScannerSync", "127.0.12.7", K::Scanner, true, 8},
    {"SixDof", "127.0.12.8", K::SixDof, false, 7},
    {"SixDofSync", "127.0.12.9", K::SixDof, true, 7},
    {"SixDofOld", "127.0.12.10", K::SixDofOld, false, 4},
    {"ExternalSync", "127.0.12.11", K::ExternalSync, true, 1},
};

// The message number of a delivered record: the heartbeat, or for a sync
// record that kept the accessory's own values, its own heartbeat.
std::int32_t numberOf(const TCKESSENTIALDATA& r) {
    const auto hb = static_cast<std::uint32_t>(r.HeartBeat);
    return static_cast<std::int32_t>(hb >= sim::kOwnHeartBeatOffset ? hb - sim::kOwnHeartBeatOffset
                                                                    : hb);
}

// The record holds what the simulator sent as message n.
void expectSent(const sim::AccessorySetup& setup, M m, const TCKESSENTIALDATA& r) {
    const std::int32_t n = numberOf(r);
    if (m == M::SixDofOld) {
        // The tracker's own record of the same number carries the positions.
        const sim::StreamSample v = sim::sampleFor(n);
        ASSERT_EQ(r.CurPos.x, v.elevation) << n;
        ASSERT_EQ(r.ADMDistance, v.distance) << n;
        return;
    }
    const sim::AccessorySample v = sim::accessorySample(setup, m, n);
    const bool tail = m == M::ProbeSync || m == M::ExternalSync || m == M::SixDofSync ||
                      ((m == M::HandProbeSync || m == M::ScannerSync) && v.intensity > 400);
    if (tail) {
        ASSERT_EQ(static_cast<std::uint32_t>(r.HeartBeat), v.tailHeartBeat) << n;
        ASSERT_EQ(r.CurPos.x, v.tailElevation) << n;
        ASSERT_EQ(r.CurPos.y, v.tailAzimuth) << n;
        ASSERT_EQ(r.ADMDistance, v.tailDistance) << n;
    } else {
        ASSERT_EQ(static_cast<std::uint32_t>(r.HeartBeat), v.heartBeat) << n;
        ASSERT_EQ(r.CurPos.x, v.elevation) << n;
        ASSERT_EQ(r.CurPos.y, v.azimuth) << n;
        ASSERT_EQ(r.ADMDistance, v.distance) << n;
    }
    switch (m) {
        case M::ProbeData:
        case M::ProbeSync:
        case M::HandProbeData:
        case M::HandProbeSync:
        case M::ScannerData:
        case M::ScannerSync:
            ASSERT_EQ(r.sProbeTriggerCounter, v.probeTrigger) << n;
            ASSERT_EQ(r.bButton, v.button) << n;
            ASSERT_EQ(r.sIntensity, v.intensity) << n;
            break;
        case M::SixDofData:
        case M::SixDofSync:
            ASSERT_EQ(r.MrvData[0], v.mrvData[0]) << n;
            ASSERT_EQ(r.MrvStatus, v.mrvStatus) << n;
            break;
        default:
            break;
    }
    if (m == M::HandProbeData || m == M::ScannerData) {
        ASSERT_EQ(r.Gyro[0].temp, v.gyro[0].temp) << n;
        ASSERT_EQ(r.Gyro[0].x, static_cast<float>(v.gyro[0].x / 131.0)) << n;
    }
}

class AccessoryEndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(AccessoryEndToEnd, EveryGoodRecordOnceInOrderWithTheValuesSent) {
    const Case& c = GetParam();
    qtest::SimLink l(c.address);
    ASSERT_TRUE(l.open);
    l.withState([&](sim::TrackerState& st) {
        sim::applyAccessory(st, c.kind);
        st.stream.rateHz = 1000.0;
        st.stream.externalSyncRateHz = 1000.0;
        st.stream.corruptShare = 0.1;
        st.stream.seed = 23;
        return 0;
    });
    S_SIXDTRACKER& s = l.session;
    ASSERT_EQ(s.DetectAccessory(), 1);
    ASSERT_TRUE(eventually(
        [&] {
            int st = -1;
            return s.GetAccessoryState(&st) == 1 && st == c.state;
        },
        2000ms));
    if (c.kind == K::SixDofOld) {
        // Setting the model number (through the bound identity object) marks
        // the old-type sensor present.
        ASSERT_EQ(s.TckObjectBind(0), 1);
        ASSERT_EQ(s.TckSetModelNumber(340), 1);
        ASSERT_TRUE(s.isMRVPresent());
        ASSERT_FALSE(s.isMRVNew());
    }
    if (c.kind == K::HandProbeDual) {
        s.CheckDualLevelStatus();
        ASSERT_TRUE(eventually([&] { return s.IsDualLevel(); }, 2000ms));
    }
    if (c.sync && c.kind != K::ExternalSync) {
        ASSERT_EQ(s.StartTTLTrigger(1), 1);
    }

    const std::int32_t first =
        l.withState([](sim::TrackerState& st) { return st.stream.nextHeartBeat; });
    const bool scanner = c.kind == K::Scanner;
    ASSERT_EQ(scanner ? s.StartScan() : s.StartRTDataTransmission(), 1);
    std::vector<TCKESSENTIALDATA> got;
    got.reserve(4000);
    TCKESSENTIALDATA r;
    const auto sent = [&] {
        return l.withState(
            [](sim::TrackerState& st) { return st.stream.sentGood + st.stream.sentCorrupted; });
    };
    const std::uint64_t perNumber = c.kind == K::SixDofOld ? 2 : 1;
    eventually(
        [&] {
            while (s.RetrieveRTData(&r) == 1) got.push_back(r);
            return sent() >= 2000 * perNumber;
        },
        10s);
    ASSERT_EQ(scanner ? s.StopScan() : s.StopRTDataTransmission(), 1);
    // StopScan empties the queue of the stopped scan; take what the stop left.
    const std::int32_t last =
        l.withState([](sim::TrackerState& st) { return st.stream.nextHeartBeat; });
    const sim::AccessorySetup setup =
        l.withState([](sim::TrackerState& st) { return sim::accessorySetup(st); });
    const M m = sim::streamMessage(setup);
    // Which numbers went out intact. The old-type sensor's numbers carry two
    // messages: the record comes from the tracker's, which must be intact.
    std::vector<std::int32_t> expected;
    std::size_t corrupted = 0;
    const M recordMessage = m == M::SixDofOld ? M::Essential : m;
    for (std::int32_t n = first; n < last; ++n) {
        if (sim::messageCorrupted(setup.seed, setup.corruptShare, recordMessage, n)) {
            ++corrupted;
        } else {
            expected.push_back(n);
        }
    }
    ASSERT_GE(expected.size(), 1500u);
    EXPECT_GT(corrupted, 100u);  // the share really was corrupted
    if (!scanner) {
        ASSERT_TRUE(eventually(
            [&] {
                while (s.RetrieveRTData(&r) == 1) got.push_back(r);
                return got.size() >= expected.size();
            },
            5000ms));
    } else {
        // The scanner's records taken before StopScan are all there is; the
        // stop empties the queue, so compare the prefix that was read.
        ASSERT_GE(got.size(), 1000u);
        expected.resize(std::min(expected.size(), got.size()));
    }
    std::vector<std::int32_t> numbers;
    for (const auto& x : got) numbers.push_back(numberOf(x));
    ASSERT_EQ(numbers, expected);
    for (const auto& x : got) expectSent(setup, m, x);
    if (c.kind == K::SixDofOld) {
        // Every record carries the old-type values of an intact message that
        // had arrived by the time it was taken (none before the first one).
        std::set<float> oldZ;
        for (std::int32_t n = first; n < last; ++n) {
            if (!sim::messageCorrupted(setup.seed, setup.corruptShare, M::SixDofOld, n)) {
                oldZ.insert(sim::accessorySample(setup, M::SixDofOld, n).curPosZ);
            }
        }
        std::size_t merged = 0;
        for (const auto& x : got) {
            if (x.CurPos.z == 0.0f) continue;
            ASSERT_EQ(oldZ.count(x.CurPos.z), 1u) << x.CurPos.z;
            ++merged;
        }
        EXPECT_GT(merged, got.size() * 9 / 10);
    }
    if (hasSummaryFlag(c.kind)) {
        EXPECT_TRUE(s.IsAccessoryDataReceiving());
    }
    EXPECT_EQ(s.GetRTDataDropCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AccessoryEndToEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
