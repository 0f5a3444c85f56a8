// Critical sections and clocks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "quorin/platform.h"

namespace {

// Exercises the critical section and the clocks with real threads and elapsed time. The lock tests
// probe through a short-lived thread, because the owning thread would simply re-enter, and a probe
// that gets in leaves again, so it does not change what the next check sees. The clock tests
// mostly compare one reading with another.
bool tryFromAnotherThread(qp::CriticalSection& cs) {
    bool got = false;
    std::thread([&] {
        got = cs.tryEnter();
        if (got) cs.leave();
    }).join();
    return got;
}

TEST(CriticalSection, TryEnterFailsElsewhereWhileHeldAndReentersOnTheSameThread) {
    qp::CriticalSection cs(4000);
    EXPECT_TRUE(tryFromAnotherThread(cs));
    cs.enter();
    EXPECT_FALSE(tryFromAnotherThread(cs));
    EXPECT_TRUE(cs.tryEnter()) << "re-entrant";
    {
        // The third level: the guard's end drops it to two, so the two leave calls below are both
        // needed before another thread gets in.
        qp::Guard g(cs);  // and once more through the guard
        EXPECT_FALSE(tryFromAnotherThread(cs));
    }
    cs.leave();
    EXPECT_FALSE(tryFromAnotherThread(cs)) << "still held once";
    cs.leave();
    EXPECT_TRUE(tryFromAnotherThread(cs));
}

TEST(CriticalSection, ExcludesOtherThreads) {
    qp::CriticalSection cs;
    long counter = 0;  // plain on purpose: only the lock protects it
    std::thread ts[4];
    for (auto& t : ts) {
        t = std::thread([&] {
            for (int i = 0; i < 20000; ++i) {
                qp::Guard g(cs);
                ++counter;
            }
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(counter, 4 * 20000);
}

TEST(Clock, CountersAreMonotonicAndAgree) {
    EXPECT_EQ(qp::perfFrequency(), 1000000000);
    std::int64_t lastPerf = qp::perfCounter();
    std::uint32_t lastTick = qp::tickCount();
    for (int i = 0; i < 100000; ++i) {
        const std::int64_t p = qp::perfCounter();
        const std::uint32_t t = qp::tickCount();
        ASSERT_GE(p, lastPerf);
        // The unsigned difference survives the wrap: 0xFFFFFFFF to 0 gives 1, while one step back
        // gives 0xFFFFFFFF and fails.
        ASSERT_LT(static_cast<std::uint32_t>(t - lastTick), 0x80000000u) << "tick went back";
        lastPerf = p;
        lastTick = t;
    }
    // Both read the same clock: the tick is the counter in ms, cut to 32 bits.
    const std::uint32_t fromPerf = static_cast<std::uint32_t>(qp::perfCounter() / 1000000);
    // Read after the counter, so a millisecond boundary in between gives 1; the other order could
    // give -1, a huge unsigned value.
    const std::uint32_t tick = qp::tickCount();
    EXPECT_LE(static_cast<std::uint32_t>(tick - fromPerf), 1u);
}

TEST(Clock, ProcessClockIsWallTimeSinceStart) {
    const std::int32_t startMs = qp::processClockMs();
    EXPECT_GE(startMs, 0);
    const std::int64_t perfStart = qp::perfCounter();
    qp::sleepMs(80);  // the clock under test must advance through a sleep
    const std::int64_t sleptMs = (qp::perfCounter() - perfStart) / 1000000;
    EXPECT_GE(sleptMs, 80);
    const std::int32_t advanced = qp::processClockMs() - startMs;
    EXPECT_GE(advanced, 79) << "C clock() would barely move here";
    // Whole-millisecond readings can add one: 10.9 to 91.0 is 80.1 ms, yet 91 - 10 is 81.
    EXPECT_LE(advanced, sleptMs + 1);
}

}  // namespace
