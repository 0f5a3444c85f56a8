/*
 * Exercises a fixed-capacity FIFO queue through its whole life: initialise, push, pop, clear,
 * free, exit and initialise again. The count it checks is the append position, not the number of
 * elements left: a pop moves only the read index, and when that index reaches the count both go
 * back to 0. The tests observe this rule through the accessors, the public fields and the unlocked
 * calls. Later tests pass a whole record through the queue and run a producer against a consumer
 * thread.
 */
#include "quorin/squeue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "quorin/types.h"

namespace {

using WordQueue = QUORIN::SQUEUE<std::uint32_t>;

// A failed pop must not write to its output. The marker value is never pushed, so a stray write
// would show in each of the three empty states: no storage, fresh storage and storage drained by a
// pop.
TEST(SQueue, PopOnEmptyLeavesOutputUntouched) {
    WordQueue q;
    std::uint32_t out = 0xDEADBEEF;
    EXPECT_FALSE(q.PopQueue(out));  // no storage yet
    ASSERT_TRUE(q.InitQueue(4));
    EXPECT_FALSE(q.PopQueue(out));
    EXPECT_EQ(out, 0xDEADBEEFu);
    ASSERT_TRUE(q.PushQueue(1));
    ASSERT_TRUE(q.PopQueue(out));
    EXPECT_EQ(out, 1u);
    out = 0xDEADBEEF;
    EXPECT_FALSE(q.PopQueue(out));
    EXPECT_EQ(out, 0xDEADBEEFu);
}

// Not a ring: popped slots are not reused until the queue has been drained.
TEST(SQueue, FillThenDrain) {
    WordQueue q;
    ASSERT_TRUE(q.InitQueue(3));
    EXPECT_EQ(q.Capacity(), 3u);
    EXPECT_TRUE(q.PushQueue(10));
    // Remembers the address of index 0, to prove after the drain that the queue starts again in
    // the same storage.
    const std::uint32_t* slot0 = q.Front();
    EXPECT_TRUE(q.PushQueue(11));
    std::uint32_t out = 0;
    ASSERT_TRUE(q.PopQueue(out));
    EXPECT_EQ(out, 10u);
    EXPECT_TRUE(q.PushQueue(12));   // appends at index 2
    EXPECT_FALSE(q.PushQueue(13));  // count = capacity although one slot was popped
    EXPECT_EQ(q.Count(), 3u);
    // Two elements are left, count 3 minus read index 1, which are the 11 and 12 popped next.
    EXPECT_EQ(q.ReadIndex(), 1u);
    ASSERT_TRUE(q.PopQueue(out));
    EXPECT_EQ(out, 11u);
    ASSERT_TRUE(q.PopQueue(out));
    EXPECT_EQ(out, 12u);
    // The last pop empties the queue: the next push goes to index 0.
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.ReadIndex(), 0u);
    EXPECT_TRUE(q.PushQueue(20));
    EXPECT_EQ(q.Front(), slot0);
    EXPECT_EQ(q.Count(), 1u);
    EXPECT_EQ(q.ReadIndex(), 0u);
    // After the reset the full capacity is available again: 20, 21 and 22 fit and 23 is refused.
    EXPECT_TRUE(q.PushQueue(21));
    EXPECT_TRUE(q.PushQueue(22));
    EXPECT_FALSE(q.PushQueue(23));
    ASSERT_TRUE(q.PopQueue(out));
    EXPECT_EQ(out, 20u);
}

// The same rules seen through the pointer form of PopQueue and the fields.
TEST(SQueue, PointerPopAndFieldsFollowTheInvariant) {
    WordQueue q;
    EXPECT_EQ(q.storage, nullptr);
    EXPECT_EQ(q.capacity, 0u);
    std::uint32_t out = 0xDEADBEEF;
    EXPECT_FALSE(q.PopQueue(&out));
    EXPECT_EQ(out, 0xDEADBEEFu);
    ASSERT_TRUE(q.InitQueue(2048));
    EXPECT_EQ(q.capacity, 2048u);
    EXPECT_EQ(q.readIndex, 0u);
    EXPECT_EQ(q.count, 0u);
    ASSERT_TRUE(q.PushQueue(0x81818181u));
    ASSERT_TRUE(q.PushQueue(7u));
    EXPECT_EQ(q.storage[1], 7u);
    EXPECT_FALSE(q.PopQueue(static_cast<std::uint32_t*>(nullptr)));
    EXPECT_EQ(q.count, 2u) << "a null output pops nothing";
    ASSERT_TRUE(q.PopQueue(&out));
    EXPECT_EQ(out, 0x81818181u);
    EXPECT_EQ(q.readIndex, 1u);
    // The first pop leaves the count at 2 and moves the read index to 1. The second makes them
    // equal, so both drop to 0.
    EXPECT_EQ(q.count, 2u);
    ASSERT_TRUE(q.PopQueue(&out));
    EXPECT_EQ(out, 7u);
    EXPECT_EQ(q.readIndex, 0u);
    EXPECT_EQ(q.count, 0u);
    out = 0xDEADBEEF;
    EXPECT_FALSE(q.PopQueue(&out));
    EXPECT_EQ(out, 0xDEADBEEFu);
    ASSERT_TRUE(q.PushQueue(9u));
    EXPECT_EQ(q.storage[0], 9u) << "the next push goes to index 0";
    // The 9 is still queued here, so ExitQueue must also cope with a queue that is not empty.
    q.ExitQueue();
    EXPECT_EQ(q.storage, nullptr);
    EXPECT_EQ(q.readIndex, 0u);
    EXPECT_EQ(q.count, 0u);
}

// ClearQueue differs from the other two: it keeps the storage, so a push works straight after it.
// After FreeQueue or ExitQueue, push and pop both fail until InitQueue is called again.
TEST(SQueue, ClearFreeAndExit) {
    WordQueue q;
    ASSERT_TRUE(q.InitQueue(2));
    q.PushQueue(1);
    q.PushQueue(2);
    q.ClearQueue();  // storage kept
    EXPECT_TRUE(q.Empty());
    // The queue was full at capacity 2, so this push succeeds only if clearing also reset the
    // count.
    EXPECT_TRUE(q.PushQueue(3));
    std::uint32_t out = 0;
    ASSERT_TRUE(q.PopQueue(out));
    EXPECT_EQ(out, 3u);

    q.PushQueue(4);
    q.FreeQueue();
    EXPECT_FALSE(q.PopQueue(out));
    EXPECT_FALSE(q.PushQueue(5));
    ASSERT_TRUE(q.InitQueue(1));  // usable again
    EXPECT_TRUE(q.PushQueue(6));
    EXPECT_FALSE(q.PushQueue(7));

    q.ExitQueue();
    EXPECT_FALSE(q.PushQueue(8));
    EXPECT_FALSE(q.PopQueue(out));
    EXPECT_EQ(q.Capacity(), 0u);
    ASSERT_TRUE(q.InitQueue(2));  // the lock outlives ExitQueue
    EXPECT_TRUE(q.PushQueue(9));
    ASSERT_TRUE(q.PopQueue(out));
    EXPECT_EQ(out, 9u);
}

// A second InitQueue replaces the capacity and drops the old element. Had that element stayed,
// only four of the five pushes would fit.
TEST(SQueue, InitQueueDiscardsOldContents) {
    WordQueue q;
    ASSERT_TRUE(q.InitQueue(2));
    q.PushQueue(1);
    ASSERT_TRUE(q.InitQueue(5));
    EXPECT_TRUE(q.Empty());
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_TRUE(q.PushQueue(i));
    EXPECT_FALSE(q.PushQueue(5));
}

TEST(SQueue, UnlockedViewOfRemainingElements) {
    WordQueue q;
    ASSERT_TRUE(q.InitQueue(4));
    // Front is null when nothing is queued, even though storage exists.
    EXPECT_EQ(q.Front(), nullptr);
    EXPECT_EQ(q.Remaining(), 0u);
    for (std::uint32_t i = 1; i <= 4; ++i) ASSERT_TRUE(q.PushUnlocked(i * 100));
    EXPECT_FALSE(q.PushUnlocked(500));
    std::uint32_t out = 0;
    ASSERT_TRUE(q.PopQueue(out));
    // Popping 100 moves Front on to 200, leaving 200, 300 and 400 contiguous behind it. The
    // assertion comes first because indexing Front is valid only below Remaining.
    ASSERT_EQ(q.Remaining(), 3u);
    EXPECT_EQ(q.Front()[0], 200u);
    EXPECT_EQ(q.Front()[2], 400u);
    q.Drop();
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.Remaining(), 0u);
}

// Records travel whole through the queue (the reference-map queue).
TEST(SQueue, HoldsRecords) {
    QUORIN::SQUEUE<QUORIN::ADM_RAWINFO> q;
    ASSERT_TRUE(q.InitQueue(8192));
    auto r = QUORIN::ZeroRecord<QUORIN::ADM_RAWINFO>();
    r.mapIndex = 7;
    r.voltage = 1.5f;
    ASSERT_TRUE(q.PushQueue(r));
    QUORIN::ADM_RAWINFO out{};
    ASSERT_TRUE(q.PopQueue(out));
    EXPECT_EQ(out.mapIndex, 7);
    EXPECT_EQ(out.voltage, 1.5f);
}

// One producer, one consumer on different threads: every element arrives once,
// in order (the lock is what TSan checks here).
TEST(SQueue, ProducerAndConsumerThreads) {
    WordQueue q;
    // The capacity is far below kN, so the storage must be filled and drained more than 300 times
    // and the producer has to meet a full queue.
    ASSERT_TRUE(q.InitQueue(64));
    constexpr std::uint32_t kN = 20000;
    std::thread producer([&] {
        // The counter advances only when a push is accepted, so a refused value is offered again
        // and none is skipped.
        for (std::uint32_t i = 1; i <= kN;) {
            if (q.PushQueue(i)) {
                ++i;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::uint32_t expected = 1;
    // Mismatches are counted, not asserted inside the loop: a fatal assertion would leave the test
    // with the producer still joinable, and destroying such a std::thread terminates the program.
    std::uint32_t outOfOrder = 0;
    while (expected <= kN) {
        std::uint32_t v = 0;
        if (q.PopQueue(v)) {
            if (v != expected) ++outOfOrder;
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_TRUE(q.Empty());
}

}  // namespace
