// The real-time record queue: order, the bound, and gap filling.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "streams/rt_queue.h"

namespace {

using qstream::RtRecordQueue;
using QUORIN::TCKESSENTIALDATA;

// Both trigger counters get the same value, and the PIC status defaults to 5, the value with which
// the gap cases below do get fills. All other fields come from ZeroRecord, so a test sets by hand
// just the fields it is about.
TCKESSENTIALDATA rec(std::int32_t heartBeat, std::uint32_t trigger, std::uint8_t pic = 5) {
    TCKESSENTIALDATA r = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    r.HeartBeat = heartBeat;
    r.sR9TriggerCounter = trigger;
    r.sProbeTriggerCounter = trigger;
    r.bPICStatus = pic;
    return r;
}

// Empties the queue as it reads, so size() has to be checked before this call. It stops at the
// first failed take, which means the end of the data only when no other thread is appending.
std::vector<TCKESSENTIALDATA> drain(RtRecordQueue& q) {
    std::vector<TCKESSENTIALDATA> out;
    TCKESSENTIALDATA r;
    while (q.take(r)) out.push_back(r);
    return out;
}

std::vector<std::int32_t> heartBeats(const std::vector<TCKESSENTIALDATA>& v) {
    std::vector<std::int32_t> h;
    for (const auto& r : v) h.push_back(r.HeartBeat);
    return h;
}

TEST(RtQueue, FirstInFirstOutAndEmptyTakeLeavesOutputAlone) {
    RtRecordQueue q;
    TCKESSENTIALDATA out = rec(-1, 0);
    // The heartbeat of -1 is a marker: it would change if a failed take wrote to its output.
    EXPECT_FALSE(q.take(out));
    EXPECT_EQ(out.HeartBeat, -1);
    for (int i = 0; i < 5000; ++i) q.append(rec(i, 0), false);  // crosses several growths
    EXPECT_EQ(q.size(), 5000u);
    const auto got = drain(q);
    ASSERT_EQ(got.size(), 5000u);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(got[i].HeartBeat, i);
    EXPECT_EQ(q.dropped(), 0u);
}

TEST(RtQueue, ClearEmptiesAndTheQueueWorksAfterwards) {
    RtRecordQueue q;
    for (int i = 0; i < 10; ++i) q.append(rec(i, 0), false);
    q.clear();
    EXPECT_EQ(q.size(), 0u);
    TCKESSENTIALDATA out;
    EXPECT_FALSE(q.take(out));
    q.append(rec(77, 0), false);
    ASSERT_TRUE(q.take(out));
    EXPECT_EQ(out.HeartBeat, 77);
}

TEST(RtQueue, AtTheBoundTheOldestGiveWayAndAreCounted) {
    RtRecordQueue q(5);
    for (int i = 0; i < 5; ++i) q.append(rec(i, 0), false);
    EXPECT_EQ(q.dropped(), 0u);  // at the maximum, not beyond: nothing dropped
    // Eight records go through a bound of five, so 0, 1 and 2 give way and 3 to 7 remain.
    for (int i = 5; i < 8; ++i) q.append(rec(i, 0), false);
    EXPECT_EQ(q.size(), 5u);
    EXPECT_EQ(q.dropped(), 3u);
    EXPECT_EQ(heartBeats(drain(q)), (std::vector<std::int32_t>{3, 4, 5, 6, 7}));
    // Taking makes room again.
    q.append(rec(8, 0), false);
    // The drop count is a running total: draining does not reset it, and an append that finds room
    // does not raise it.
    EXPECT_EQ(q.dropped(), 3u);
}

// Storage that runs out after the first ring.
QUORIN::TCKESSENTIALDATA* firstRingOnly(std::size_t n) {
    // The counter is static and nothing resets it, so just the first call in the process gets
    // storage. A second queue given this function would start with none, as with noMemory.
    static std::atomic<int> calls{0};
    return calls++ == 0 ? new (std::nothrow) TCKESSENTIALDATA[n] : nullptr;
}
QUORIN::TCKESSENTIALDATA* noMemory(std::size_t) {
    return nullptr;
}

// Out of memory the queue does not throw: it keeps the size it has, drops the
// oldest for each new record and counts it, as at the bound.
TEST(RtQueue, WithoutMemoryToGrowTheOldestGiveWayAndAreCounted) {
    // The bound is far above what is appended, so the drops below can come only from the refused
    // growth and not from the maximum.
    RtRecordQueue q(100000, &firstRingOnly);
    for (int i = 0; i < 1024; ++i) q.append(rec(i, 0), false);
    EXPECT_EQ(q.dropped(), 0u);
    // The first ring holds 1024 records. Records 1024 to 1029 find it full and growth refused, so
    // each pushes out one of 0 to 5, leaving 6 at the front and 1029 at the back.
    for (int i = 1024; i < 1030; ++i) q.append(rec(i, 0), false);
    EXPECT_EQ(q.size(), 1024u);
    EXPECT_EQ(q.dropped(), 6u);
    const auto got = drain(q);
    ASSERT_EQ(got.size(), 1024u);
    EXPECT_EQ(got.front().HeartBeat, 6);
    EXPECT_EQ(got.back().HeartBeat, 1029);

    RtRecordQueue none(100000, &noMemory);
    none.append(rec(1, 0), false);
    // Asking for gap filling changes nothing here: the first record was not kept, so there is no
    // record before this one to fill from, and the count rises by one.
    none.append(rec(2, 5), true);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.dropped(), 2u) << "no storage at all: the new records are dropped";
    TCKESSENTIALDATA out;
    EXPECT_FALSE(none.take(out));
}

TEST(RtQueue, DefaultBoundIsOneHundredThousand) {
    RtRecordQueue q;
    EXPECT_EQ(q.maxRecords(), 100000u);
    for (int i = 0; i < 100000; ++i) q.append(rec(i, 0), false);
    EXPECT_EQ(q.dropped(), 0u);
    // One record beyond the default bound costs exactly the oldest one, heartbeat 0, so the next
    // take delivers heartbeat 1.
    q.append(rec(100000, 0), false);
    EXPECT_EQ(q.dropped(), 1u);
    TCKESSENTIALDATA out;
    ASSERT_TRUE(q.take(out));
    EXPECT_EQ(out.HeartBeat, 1);
}

// ---- gap filling ------------------------------------------------------------------------

struct GapCase {
    const char* name;
    // The step is newTrigger minus lastTrigger in 32-bit wrapping arithmetic, and it decides how
    // many records are made up.
    std::uint32_t lastTrigger;
    std::uint32_t newTrigger;
    // PIC status of the record already in the queue. The new record has the default 5 in every
    // case, so the table varies only the earlier one.
    std::uint8_t lastPic;
    bool fillGaps;
    // Expected number of fills: the step minus one for steps 2 to 5 with PIC status 5 and the flag
    // on, otherwise 0.
    int synthesised;
};

class GapFilling : public ::testing::TestWithParam<GapCase> {};

TEST_P(GapFilling, SynthesisesStepMinusOneRecordsOnlyForStepsTwoToFive) {
    const GapCase& c = GetParam();
    RtRecordQueue q;
    // Appended with filling off. The queue is empty at this point, so this record is simply the
    // back record that the next append measures its step from.
    q.append(rec(100, c.lastTrigger, c.lastPic), false);
    q.append(rec(200, c.newTrigger), c.fillGaps);
    const auto got = drain(q);
    ASSERT_EQ(got.size(), 2u + c.synthesised);
    EXPECT_EQ(got.front().HeartBeat, 100);
    EXPECT_EQ(got.back().HeartBeat, 200);  // the new record comes after its fill
    // Fill heartbeats count up by one from the earlier record, 101, 102 and so on; they are not
    // spread between 100 and 200.
    for (int k = 1; k <= c.synthesised; ++k) EXPECT_EQ(got[k].HeartBeat, 100 + k);
}

// The wrap cases rely on modular subtraction: 1 - 0xFFFFFFFF gives 2, so one record is made up,
// while 0xFFFFFFFF - 1 is -2 when read as signed and fills nothing. The jump of 0x80000000 lies
// outside 2 to 5 whether it is read as signed or unsigned.
INSTANTIATE_TEST_SUITE_P(
    Steps, GapFilling,
    ::testing::Values(GapCase{"Step1", 10, 11, 5, true, 0}, GapCase{"Step2", 10, 12, 5, true, 1},
                      GapCase{"Step3", 10, 13, 5, true, 2}, GapCase{"Step5", 10, 15, 5, true, 4},
                      GapCase{"Step6", 10, 16, 5, true, 0}, GapCase{"Step0", 10, 10, 5, true, 0},
                      GapCase{"Negative", 10, 8, 5, true, 0},
                      GapCase{"NegativeAcrossWrap", 1, 0xFFFFFFFFu, 5, true, 0},
                      GapCase{"Step2AcrossWrap", 0xFFFFFFFFu, 1, 5, true, 1},
                      GapCase{"HugeForwardJump", 0, 0x80000000u, 5, true, 0},
                      GapCase{"PicStatusNot5", 10, 13, 4, true, 0},
                      GapCase{"FlagOff", 10, 13, 5, false, 0}),
    [](const ::testing::TestParamInfo<GapCase>& i) { return std::string(i.param.name); });

TEST(GapFilling, EmptyQueueAppendsTheRecordAlone) {
    RtRecordQueue q;
    q.append(rec(1, 50), true);
    EXPECT_EQ(q.size(), 1u);
}

// The sR9 counter goes from 40 to 43, a step of 3, so two records are expected between the real
// ones. The other values are chosen so that each third is a whole number and can be compared
// exactly.
TEST(GapFilling, StepOfThreeFromZeroToThree) {
    RtRecordQueue q;
    TCKESSENTIALDATA l = rec(1000, 40);
    l.sProbeTriggerCounter = 7;  // the probe counter is what the fill counts on from
    l.ADMDistance = 0.0f;
    l.fLaser = 0.0f;
    l.CurPos = QUORIN::F_VECTOR4{0.0f, 0.0f, 0.0f, 0.0f};
    // Differs from the 9 in the new record, so the check below shows which of the two records the
    // fill copies.
    l.OpMode = 2;
    l.OpticTemp1 = 19.5f;
    l.bButton = 3;
    TCKESSENTIALDATA n = rec(2000, 43);
    n.ADMDistance = 3.0f;
    n.fLaser = 30.0f;
    n.CurPos = QUORIN::F_VECTOR4{-3.0f, 6.0f, 9.0f, 300.0f};
    n.OpMode = 9;
    q.append(l, false);
    q.append(n, true);
    const auto got = drain(q);
    ASSERT_EQ(got.size(), 4u);
    // Distance runs from 0 to 3: the first fill is 0 + 3/3 = 1 and the second 1 + (3 - 1)/2 = 2.
    // The laser and position checks are multiples of these two values.
    const float dist[2] = {1.0f, 2.0f};
    for (int k = 0; k < 2; ++k) {
        const TCKESSENTIALDATA& t = got[1 + k];
        EXPECT_EQ(t.HeartBeat, 1001 + k);
        EXPECT_EQ(t.sProbeTriggerCounter, 8u + k);
        // Both counters of a fill continue from the probe counter, 7, giving 8 and 9. The back
        // record's sR9 value of 40 decides the step but is not carried on.
        EXPECT_EQ(t.sR9TriggerCounter, 8u + k);
        EXPECT_EQ(t.ADMDistance, dist[k]);
        EXPECT_EQ(t.fLaser, 10.0f * dist[k]);
        EXPECT_EQ(t.CurPos.x, -dist[k]);
        EXPECT_EQ(t.CurPos.y, 2.0f * dist[k]);
        EXPECT_EQ(t.CurPos.z, 3.0f * dist[k]);
        EXPECT_EQ(t.CurPos.w, 100.0f * dist[k]);
        // Everything else is the back record's.
        EXPECT_EQ(t.OpMode, 2);
        EXPECT_EQ(t.OpticTemp1, 19.5f);
        EXPECT_EQ(t.bButton, 3);
        EXPECT_EQ(t.bPICStatus, 5);
    }
    EXPECT_EQ(got[3].HeartBeat, 2000);
    EXPECT_EQ(got[3].ADMDistance, 3.0f);
}

// One third has no exact binary form, so the order of the operations and the float rounding can
// show in the last bit. The comparisons are exact on purpose: a formula that is equal on paper, or
// one worked in double, may not match.
TEST(GapFilling, StepsAreComputedInSinglePrecisionFromTheRecordBefore) {
    RtRecordQueue q;
    TCKESSENTIALDATA l = rec(0, 0);
    l.ADMDistance = 1.0f;
    TCKESSENTIALDATA n = rec(9, 3);
    n.ADMDistance = 2.0f;
    q.append(l, false);
    q.append(n, true);
    const auto got = drain(q);
    ASSERT_EQ(got.size(), 4u);
    // T1 = L + (N - L) / 3; T2 = T1 + (N - T1) / 2, each in float.
    const float t1 = 1.0f + (2.0f - 1.0f) / 3.0f;
    const float t2 = t1 + (2.0f - t1) / 2.0f;
    EXPECT_EQ(got[1].ADMDistance, t1);
    EXPECT_EQ(got[2].ADMDistance, t2);
    EXPECT_NE(t1, 1.0f);
}

TEST(GapFilling, HeartbeatsAndCountersWrapWithoutOverflow) {
    RtRecordQueue q;
    // INT32_MAX plus one must come out as INT32_MIN. Signed overflow is undefined in C++, so the
    // fill has to count in wrapping arithmetic.
    TCKESSENTIALDATA l = rec(INT32_MAX, 0xFFFFFFFEu);
    l.sProbeTriggerCounter = 0xFFFFFFFFu;
    q.append(l, false);
    // 0xFFFFFFFE + 3 wraps to 1, still a step of 3 and so two fills. Their counters follow the
    // probe counter, 0xFFFFFFFF, and become 0 and 1.
    q.append(rec(5, 0xFFFFFFFEu + 3), true);  // step 3 across the counter's wrap
    const auto got = drain(q);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].HeartBeat, INT32_MIN);
    EXPECT_EQ(got[2].HeartBeat, INT32_MIN + 1);
    EXPECT_EQ(got[1].sProbeTriggerCounter, 0u);
    EXPECT_EQ(got[2].sR9TriggerCounter, 1u);
}

TEST(GapFilling, FillsAtTheBoundDropOldestAndAreCounted) {
    RtRecordQueue q(3);
    q.append(rec(1, 0), false);
    q.append(rec(2, 10), false);
    // The fills carry heartbeats 3, 4, 5 and 6, counted on from 2, and the real record 3 follows.
    // Seven records pass through three places, so 1, 2 and the made-up 3 and 4 are dropped; the 3
    // that is left at the end is the real one.
    q.append(rec(3, 15), true);  // step 5 from the back record: four synthesised
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(q.dropped(), 4u);
    EXPECT_EQ(heartBeats(drain(q)), (std::vector<std::int32_t>{5, 6, 3}));
}

// ---- concurrency ------------------------------------------------------------------------

TEST(RtQueueConcurrency, OneProducerOneConsumerSeeEveryRecordOnceInOrderAndWholeFills) {
    RtRecordQueue q;
    constexpr int kReal = 30000;  // 60,000 records with the fills: below the bound
    // Real records carry heartbeats that are multiples of 10; every third one
    // steps the trigger counter by 4, so three records are synthesised before
    // it (heartbeats +1, +2, +3 of the record before).
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::uint32_t trig = 0;
        for (int i = 0; i < kReal; ++i) {
            trig += (i % 3 == 2) ? 4 : 1;
            q.append(rec(10 * i, trig), true);
        }
        // Set only after the last append, so a consumer that reads true knows that nothing more
        // will be added.
        done.store(true);
    });
    std::vector<std::int32_t> seen;
    seen.reserve(kReal * 2);
    int partialFills = 0;
    TCKESSENTIALDATA r;
    for (;;) {
        if (q.take(r)) {
            seen.push_back(r.HeartBeat);
            if (r.HeartBeat % 10 != 0) {
                // Inside a fill: the rest of it and the record that caused it
                // went in under the same hold of the lock.
                TCKESSENTIALDATA next;
                // A fill record is never the last of its append, so another must be there at once.
                // A failed take would mean that the lock was let go in the middle of a fill.
                if (!q.take(next)) {
                    ++partialFills;
                } else {
                    seen.push_back(next.HeartBeat);
                }
            }
        } else if (done.load()) {
            // Records may have arrived between the failed take above and the reading of the flag.
            // Only a take that fails after done was seen proves the queue empty; leaving without
            // it could lose the last records.
            if (!q.take(r)) break;
            seen.push_back(r.HeartBeat);
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(partialFills, 0);
    // Every real record once, in order. A fill appears only where the queue
    // still held the record before (an append to an empty queue fills
    // nothing), and then whole: the three heartbeats after that record.
    std::size_t k = 0;
    int fills = 0;
    for (int i = 0; i < kReal; ++i) {
        // If the next heartbeat is not the real record's, it must begin a fill. For i = 2 that
        // means 11, 12, 13 and then 20.
        if (i % 3 == 2 && k < seen.size() && seen[k] != 10 * i) {
            for (int j = 1; j <= 3; ++j) {
                ASSERT_LT(k, seen.size());
                ASSERT_EQ(seen[k++], 10 * (i - 1) + j) << "record " << i;
            }
            ++fills;
        }
        ASSERT_LT(k, seen.size());
        ASSERT_EQ(seen[k++], 10 * i);
    }
    EXPECT_EQ(k, seen.size());
    // Without this the test could pass with the consumer always ahead and no fill ever made.
    EXPECT_GT(fills, 0);
    EXPECT_EQ(q.dropped(), 0u);
}

TEST(RtQueueConcurrency, SeveralConsumersShareTheRecordsWithoutLossOrDuplicates) {
    RtRecordQueue q;
    // Below the default bound of 100,000, so no record may be dropped even if the consumers do not
    // run until the producer has finished.
    constexpr int kRecords = 80000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < kRecords; ++i) q.append(rec(i, 0), false);
        done.store(true);
    });
    constexpr int kConsumers = 3;
    std::vector<std::vector<std::int32_t>> got(kConsumers);
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // only to its own inner vector, and the outer one is not resized, so the results need no
        // lock.
        consumers.emplace_back([&, c] {
            TCKESSENTIALDATA r;
            for (;;) {
                if (q.take(r)) {
                    got[c].push_back(r.HeartBeat);
                } else if (done.load()) {
                    if (!q.take(r)) return;
                    got[c].push_back(r.HeartBeat);
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    producer.join();
    for (auto& t : consumers) t.join();
    std::vector<int> count(kRecords, 0);
    for (const auto& v : got) {
        // Taking is first in, first out, so each consumer sees rising heartbeats with gaps where
        // the others took records. Nothing is asserted about order between consumers.
        for (std::size_t i = 1; i < v.size(); ++i) ASSERT_LT(v[i - 1], v[i]);  // each in order
        for (auto h : v) ++count[h];
    }
    for (int i = 0; i < kRecords; ++i) ASSERT_EQ(count[i], 1) << i;
}

}  // namespace
