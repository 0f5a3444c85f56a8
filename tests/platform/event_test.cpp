// Event semantics, run against both unnamed and named events: the library
// relies on both behaving alike.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/platform/support.h"

namespace {

using qptest::waitersReach;

class EventTest : public ::testing::TestWithParam<bool> {
  protected:
    qp::Handle make(bool manual, bool initial) {
        const std::string name = qptest::uniqueName("ev");
        qp::Handle h = qp::createEvent(manual, initial, GetParam() ? name.c_str() : nullptr);
        EXPECT_TRUE(qp::isValid(h));
        EXPECT_EQ(qp::isNamed(h), GetParam());
        handles_.push_back(h);
        return h;
    }
    void TearDown() override {
        for (qp::Handle h : handles_) EXPECT_TRUE(qp::closeHandle(h));
    }

    // Starts `n` threads that each wait on `h` for up to 10 s and count the
    // releases into `released`; returns once all of them are waiting.
    std::vector<std::thread> startWaiters(qp::Handle h, int n, std::atomic<int>& released) {
        std::vector<std::thread> ts;
        for (int i = 0; i < n; ++i) {
            ts.emplace_back([h, &released] {
                if (qp::waitOne(h, 10000) == qp::kWaitObject0) ++released;
            });
        }
        EXPECT_TRUE(waitersReach(h, static_cast<std::size_t>(n)));
        return ts;
    }

  private:
    std::vector<qp::Handle> handles_;
};

struct StateCase {
    bool manual;
    bool initial;
    std::uint32_t first;   // result of the first zero-time wait
    std::uint32_t second;  // and of the one after it
};

TEST_P(EventTest, InitialStateAndWhatAWaitConsumes) {
    const StateCase cases[] = {
        {true, true, qp::kWaitObject0, qp::kWaitObject0},  // manual stays set
        {true, false, qp::kWaitTimeout, qp::kWaitTimeout},
        {false, true, qp::kWaitObject0, qp::kWaitTimeout},  // auto is consumed
        {false, false, qp::kWaitTimeout, qp::kWaitTimeout},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual=" << c.manual << " initial=" << c.initial);
        qp::Handle h = make(c.manual, c.initial);
        EXPECT_EQ(qp::waitOne(h, 0), c.first);
        EXPECT_EQ(qp::waitOne(h, 0), c.second);
        ASSERT_TRUE(qp::setEvent(h));
        EXPECT_EQ(qp::waitOne(h, 0), qp::kWaitObject0);
        ASSERT_TRUE(qp::resetEvent(h));
        EXPECT_EQ(qp::waitOne(h, 0), qp::kWaitTimeout);
    }
}

TEST_P(EventTest, SetFollowedAtOnceByResetReleasesEveryWaiterOfManualEvent) {
    qp::Handle h = make(true, false);
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> released{0};
        auto ts = startWaiters(h, 4, released);
        ASSERT_TRUE(qp::setEvent(h));
        ASSERT_TRUE(qp::resetEvent(h));
        for (auto& t : ts) t.join();
        EXPECT_EQ(released.load(), 4) << "round " << round;
        EXPECT_EQ(qp::waitOne(h, 0), qp::kWaitTimeout);
    }
}

TEST_P(EventTest, PulseReleasesCurrentWaitersOfManualEventAndLeavesItReset) {
    qp::Handle h = make(true, false);
    ASSERT_TRUE(qp::pulseEvent(h));  // nobody waiting: nothing stays behind
    EXPECT_EQ(qp::waitOne(h, 0), qp::kWaitTimeout);

    std::atomic<int> released{0};
    auto ts = startWaiters(h, 3, released);
    ASSERT_TRUE(qp::pulseEvent(h));
    for (auto& t : ts) t.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_EQ(qp::waitOne(h, 0), qp::kWaitTimeout);

    ASSERT_TRUE(qp::setEvent(h));  // a pulse of a set event resets it too
    ASSERT_TRUE(qp::pulseEvent(h));
    EXPECT_EQ(qp::waitOne(h, 0), qp::kWaitTimeout);
}

// For an auto-reset event, `signal` is a set or a pulse: each releases exactly
// one of several waiters and leaves the event reset.
TEST_P(EventTest, AutoResetReleasesExactlyOneWaiterPerSetOrPulse) {
    for (const bool pulse : {false, true}) {
        SCOPED_TRACE(pulse ? "pulse" : "set");
        qp::Handle h = make(false, false);
        std::atomic<int> released{0};
        auto ts = startWaiters(h, 3, released);
        for (int expected = 1; expected <= 3; ++expected) {
            ASSERT_TRUE(pulse ? qp::pulseEvent(h) : qp::setEvent(h));
            ASSERT_TRUE(qptest::eventually([&] { return released.load() >= expected; }));
            // The remaining waiters stay blocked and the event is reset: this
            // zero-time wait would take a signal left over.
            ASSERT_TRUE(waitersReach(h, static_cast<std::size_t>(3 - expected)));
            EXPECT_EQ(released.load(), expected);
            EXPECT_EQ(qp::waitOne(h, 0), qp::kWaitTimeout);
        }
        for (auto& t : ts) t.join();
        EXPECT_EQ(released.load(), 3);
    }
}

TEST_P(EventTest, WaitTimesOutAfterItsPeriod) {
    qp::Handle h = make(true, false);
    const std::int64_t start = qp::perfCounter();
    EXPECT_EQ(qp::waitOne(h, 60), qp::kWaitTimeout);
    const std::int64_t elapsedMs = (qp::perfCounter() - start) / 1000000;
    EXPECT_GE(elapsedMs, 60);
    EXPECT_LT(elapsedMs, 5000);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Named" : "Unnamed"; });

TEST(EventHandles, RefuseNullAndInvalid) {
    for (qp::Handle h : {static_cast<qp::Handle>(nullptr), qp::invalidHandle()}) {
        EXPECT_FALSE(qp::setEvent(h));
        EXPECT_FALSE(qp::resetEvent(h));
        EXPECT_FALSE(qp::pulseEvent(h));
        EXPECT_EQ(qp::waitOne(h, 0), qp::kWaitFailed);
        EXPECT_FALSE(qp::closeHandle(h));
        EXPECT_FALSE(qp::isNamed(h));
    }
}

}  // namespace
