// Bounded heaps: the budget holds, releases make room again, thread safety.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <thread>
#include <vector>

#include "quorin/platform.h"

namespace {

TEST(Heap, AllocationFailsAtTheMaximumAndSucceedsAfterARelease) {
    qp::Heap* heap = qp::heapCreate(0, 3 * qp::pageSize());
    ASSERT_NE(heap, nullptr);
    std::vector<void*> blocks;
    while (void* b = qp::heapAlloc(heap, 200)) {
        std::memset(b, 0xA5, 200);  // the whole block is usable
        blocks.push_back(b);
        ASSERT_LE(qp::heapBytesInUse(heap), 3 * qp::pageSize());
        ASSERT_LT(blocks.size(), 10000u) << "the budget is not enforced";
    }
    ASSERT_FALSE(blocks.empty());
    const std::size_t full = qp::heapBytesInUse(heap);
    EXPECT_GE(full, blocks.size() * 200) << "every requested byte counts";
    EXPECT_EQ(qp::heapAlloc(heap, 200), nullptr) << "still full";

    ASSERT_TRUE(qp::heapFree(heap, blocks.back()));
    blocks.pop_back();
    EXPECT_LT(qp::heapBytesInUse(heap), full);
    void* again = qp::heapAlloc(heap, 200);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(qp::heapBytesInUse(heap), full);

    for (void* b : blocks) ASSERT_TRUE(qp::heapFree(heap, b));
    ASSERT_TRUE(qp::heapFree(heap, again));
    EXPECT_EQ(qp::heapBytesInUse(heap), 0u);
    EXPECT_TRUE(qp::heapDestroy(heap));
}

TEST(Heap, MaximumIsRoundedUpToWholePages) {
    qp::Heap* heap = qp::heapCreate(0, 1);
    ASSERT_NE(heap, nullptr);
    void* half = qp::heapAlloc(heap, qp::pageSize() / 2);
    EXPECT_NE(half, nullptr) << "a budget of one byte is one page";
    EXPECT_EQ(qp::heapAlloc(heap, qp::pageSize()), nullptr) << "more than the page";
    EXPECT_TRUE(qp::heapDestroy(heap));
}

TEST(Heap, ZeroedAllocationUnlimitedHeapAndForeignBlocks) {
    qp::Heap* unlimited = qp::heapCreate(4096, 0);
    qp::Heap* other = qp::heapCreate(0, 0);
    ASSERT_NE(unlimited, nullptr);
    ASSERT_NE(other, nullptr);
    const std::size_t big = 64 * 1024 * 1024;
    auto* p = static_cast<unsigned char*>(qp::heapAlloc(unlimited, big, true));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0] | p[big / 2] | p[big - 1], 0);
    EXPECT_FALSE(qp::heapFree(other, p)) << "a block of another heap";
    EXPECT_FALSE(qp::heapFree(unlimited, nullptr));
    EXPECT_EQ(qp::heapAlloc(nullptr, 8), nullptr);
    // Destroying a heap releases what is still allocated (the leak checker of
    // the sanitizer build sees it otherwise).
    ASSERT_NE(qp::heapAlloc(unlimited, 100), nullptr);
    EXPECT_TRUE(qp::heapDestroy(unlimited));
    EXPECT_TRUE(qp::heapDestroy(other));
    EXPECT_FALSE(qp::heapDestroy(nullptr));
}

TEST(Heap, BudgetHoldsUnderConcurrentUse) {
    const std::size_t maximum = 8 * qp::pageSize();
    qp::Heap* heap = qp::heapCreate(0, maximum);
    std::atomic<bool> overBudget{false};
    std::atomic<int> refused{0};
    constexpr int kThreads = 4;
    std::barrier filled(kThreads);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
        ts.emplace_back([&, t] {
            std::vector<void*> mine;
            auto take = [&](int i) {
                if (void* b =
                        qp::heapAlloc(heap, 64 + static_cast<std::size_t>((i * 7 + t) % 512))) {
                    mine.push_back(b);
                } else {
                    ++refused;
                }
                if (qp::heapBytesInUse(heap) > maximum) overBudget = true;
            };
            // Fill: together the threads ask for several times the budget,
            // and nothing is freed before all of them have asked, so the
            // budget is reached however the threads happen to interleave.
            for (int i = 0; i < 80; ++i) take(i);
            filled.arrive_and_wait();
            // Churn at the budget: takes and frees from all threads at once.
            for (int i = 0; i < 20000; ++i) {
                take(i);
                if (mine.size() > 40 || (i % 3 == 0 && !mine.empty())) {
                    qp::heapFree(heap, mine.back());
                    mine.pop_back();
                }
            }
            for (void* b : mine) qp::heapFree(heap, b);
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_FALSE(overBudget.load());
    EXPECT_GT(refused.load(), 0) << "the threads together should reach the budget";
    EXPECT_EQ(qp::heapBytesInUse(heap), 0u);
    qp::heapDestroy(heap);
}

}  // namespace
