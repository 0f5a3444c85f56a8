// The heartbeat tally: duplicates, reorders and gaps counted exactly for
// known patterns, restarts and the 32-bit wrap-around taken as the link
// would produce them; and through the session, every record still delivered
// as it came while GetHeartbeatCounts tells what the pattern was.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "streams/heartbeats.h"
#include "tests/streams/payloads.h"
#include "tests/streams/streams_access.h"

namespace {

using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKESSENTIALDATA;
using Access = QUORIN::TestAccess<QUORIN::StreamsTestSeam>;

struct Pattern {
    const char* what;
    std::vector<std::int64_t> heartbeats;
    std::uint64_t repeated, backwards, missing;
};

const std::vector<std::int64_t> kRun = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

std::vector<std::int64_t> upTo(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> v;
    for (std::int64_t h = from; h <= to; ++h) v.push_back(h);
    return v;
}

TEST(HeartbeatTally, CountsEachPatternExactly) {
    std::vector<std::int64_t> longGap = upTo(1, 5);
    longGap.push_back(106);  // 100 lost, more than the window
    std::vector<std::int64_t> lateAtTheEdge = upTo(1, 70);
    lateAtTheEdge.erase(lateAtTheEdge.begin() + 5);  // 6 comes after 70: 64 behind
    lateAtTheEdge.push_back(6);
    const std::vector<Pattern> patterns = {
        {"nothing yet", {}, 0, 0, 0},
        {"in order", kRun, 0, 0, 0},
        {"one duplicated", {1, 2, 3, 3, 4, 5}, 1, 0, 0},
        {"a duplicate after the next", {1, 2, 3, 4, 3, 5}, 1, 0, 0},
        {"two swapped", {1, 2, 4, 3, 5, 6}, 0, 1, 0},
        {"one lost", {1, 2, 3, 5, 6}, 0, 0, 1},
        {"three lost at once", {1, 2, 6, 7}, 0, 0, 3},
        {"lost, swapped and duplicated", {1, 3, 2, 2, 5, 7, 6, 8, 8, 8, 10}, 3, 2, 2},
        {"a gap longer than the window", longGap, 0, 0, 100},
        {"late by more than the window: a restart", lateAtTheEdge, 0, 1, 1},
        {"the controller begins again", {5000, 5001, 5002, 1, 2, 3}, 0, 1, 0},
        {"a jump of more than a million up", {1, 2, 3, 3000000, 3000001}, 0, 1, 0},
        {"the 32-bit wrap-around", {2147483646, 2147483647, -2147483648LL, -2147483647}, 0, 0, 0},
        {"a lost record across the wrap", {2147483646, -2147483648LL, -2147483647}, 0, 0, 1},
    };
    for (const Pattern& p : patterns) {
        SCOPED_TRACE(p.what);
        qstream::HeartbeatTally t;
        for (std::int64_t h : p.heartbeats) t.see(static_cast<std::int32_t>(h));
        const qstream::HeartbeatCounts c = t.counts();
        EXPECT_EQ(c.records, p.heartbeats.size());
        EXPECT_EQ(c.repeated, p.repeated);
        EXPECT_EQ(c.backwards, p.backwards);
        EXPECT_EQ(c.missing, p.missing);
    }
}

// Layout A with the heartbeat `hb`: the literal payload with its first word
// changed and its checksum recomputed by the tests' own CRC.
std::vector<std::uint8_t> layoutA(std::uint32_t hb) {
    std::vector<std::uint8_t> b = payloads::bytes(payloads::kLayoutA);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(hb >> (8 * i));
    const std::uint16_t crc = payloads::referenceCrc(b.data(), 60);
    b[60] = static_cast<std::uint8_t>(crc);
    b[61] = static_cast<std::uint8_t>(crc >> 8);
    return b;
}

TEST(HeartbeatTally, TheSessionDeliversEveryRecordAsItCameAndCountsThePattern) {
    S_SIXDTRACKER s;
    Access::setAccessoryState(s, 1);
    // Lost 4, 5 came before 3... : 1 2 3 3 6 5 7 9 8 10
    const std::vector<std::uint32_t> sent = {1, 2, 3, 3, 6, 5, 7, 9, 8, 10};
    for (std::uint32_t hb : sent) ASSERT_TRUE(Access::deliver(s, 54, layoutA(hb)));
    std::vector<std::uint32_t> taken;
    TCKESSENTIALDATA r = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    while (s.RetrieveRTData(&r) == 1) taken.push_back(static_cast<std::uint32_t>(r.HeartBeat));
    EXPECT_EQ(taken, sent) << "nothing dropped or reordered by the count";
    QUORIN::HEARTBEATCOUNTS c{};
    ASSERT_EQ(s.GetHeartbeatCounts(&c), 1);
    EXPECT_EQ(c.records, sent.size());
    EXPECT_EQ(c.repeated, 1u);   // 3 again
    EXPECT_EQ(c.backwards, 2u);  // 5 after 6, 8 after 9
    EXPECT_EQ(c.missing, 1u);    // 4
    EXPECT_EQ(s.GetHeartbeatCounts(nullptr), 0);
}

}  // namespace
