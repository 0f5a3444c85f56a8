// Waiting for any of several objects: the lowest signalled index wins, only
// the returned auto-reset event is consumed, time-outs and refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "tests/platform/support.h"

namespace {

// Five events, alternately auto and manual reset (index 0 is auto).
class Events {
  public:
    Events() {
        for (int i = 0; i < 5; ++i) h[i] = qp::createEvent(i % 2 == 1, false);
    }
    ~Events() {
        for (qp::Handle e : h) qp::closeHandle(e);
    }
    qp::Handle h[5];
};

struct PriorityCase {
    std::vector<int> signalled;
    std::uint32_t expected;
};

TEST(WaitAny, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
    const PriorityCase cases[] = {
        {{4}, 4}, {{3, 4}, 3}, {{4, 2}, 2}, {{0, 1, 2, 3, 4}, 0}, {{1, 3}, 1}, {{2, 4, 0}, 0},
    };
    for (const PriorityCase& c : cases) {
        for (const std::uint32_t ms : {0u, 1000u, qp::kInfinite}) {
            SCOPED_TRACE(testing::Message() << "expected " << c.expected << " ms " << ms);
            Events ev;
            for (int i : c.signalled) ASSERT_TRUE(qp::setEvent(ev.h[i]));
            EXPECT_EQ(qp::waitAny(ev.h, 5, ms), qp::kWaitObject0 + c.expected);
            // Every other signalled event is still signalled; the returned one
            // is consumed only if it is auto reset (even index).
            for (int i : c.signalled) {
                const bool consumed = static_cast<std::uint32_t>(i) == c.expected && i % 2 == 0;
                EXPECT_EQ(qp::waitOne(ev.h[i], 0), consumed ? qp::kWaitTimeout : qp::kWaitObject0)
                    << "event " << i;
            }
        }
    }
}

TEST(WaitAny, ReleasedBySignalArrivingDuringTheWait) {
    Events ev;
    for (int target : {3, 0, 4}) {
        std::atomic<std::uint32_t> result{0xABCD};
        std::thread waiter([&] { result = qp::waitAny(ev.h, 5, 10000); });
        ASSERT_TRUE(qptest::waitersReach(ev.h[0], 1));
        ASSERT_TRUE(qptest::waitersReach(ev.h[4], 1));
        ASSERT_TRUE(qp::setEvent(ev.h[target]));
        waiter.join();
        EXPECT_EQ(result.load(), qp::kWaitObject0 + static_cast<std::uint32_t>(target));
        for (qp::Handle e : ev.h) EXPECT_EQ(qp::waiterCount(e), 0u) << "wait left a registration";
        qp::resetEvent(ev.h[target]);
    }
}

TEST(WaitAny, AutoResetEventSharedByTwoMultiWaitsReleasesOne) {
    qp::Handle shared = qp::createEvent(false, false);
    qp::Handle other[2] = {qp::createEvent(true, false), qp::createEvent(true, false)};
    std::atomic<int> released{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 2; ++i) {
        ts.emplace_back([&, i] {
            const qp::Handle set[2] = {other[i], shared};
            if (qp::waitAny(set, 2, 10000) == qp::kWaitObject0 + 1) ++released;
        });
    }
    ASSERT_TRUE(qptest::waitersReach(shared, 2));
    ASSERT_TRUE(qp::setEvent(shared));
    ASSERT_TRUE(qptest::eventually([&] { return released.load() == 1; }));
    ASSERT_TRUE(qptest::waitersReach(shared, 1));
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(qp::waitOne(shared, 0), qp::kWaitTimeout);
    for (qp::Handle o : other) qp::setEvent(o);  // let the other one go
    for (auto& t : ts) t.join();
    EXPECT_EQ(released.load(), 1);
    for (qp::Handle h : {shared, other[0], other[1]}) qp::closeHandle(h);
}

// A set that lands at the moment a wait gives up is either taken by that wait
// or left standing for the next one: never lost, never delivered twice. The
// set is aimed at a random point of the 150 us after the waiter's 1 ms
// deadline (where its time-out wakes it), so both outcomes occur and many runs
// land on the give-up itself.
TEST(WaitAny, SetRacingTheTimeOutIsNeitherLostNorDeliveredTwice) {
    using Clock = std::chrono::steady_clock;
    qp::Handle never = qp::createEvent(true, false);
    qp::Handle ev = qp::createEvent(false, false);
    std::minstd_rand rng(12345);
    int released = 0, timedOut = 0;
    for (int i = 0; i < 1000; ++i) {
        const bool multi = i % 2 == 1;
        const auto offset = std::chrono::microseconds(1000 + rng() % 150);
        std::atomic<bool> started{false};
        Clock::time_point start;
        std::thread setter([&] {
            // Not a wait for anything: the set must land at a chosen instant
            // after the wait began, which a sleep (with its timer slack)
            // cannot aim at.
            while (!started.load()) {
            }
            while (Clock::now() < start + offset) {
            }
            qp::setEvent(ev);
        });
        const qp::Handle set[2] = {never, ev};
        start = Clock::now();
        started.store(true);
        const std::uint32_t r = multi ? qp::waitAny(set, 2, 1) : qp::waitOne(ev, 1);
        setter.join();
        const bool took = r == (multi ? qp::kWaitObject0 + 1 : qp::kWaitObject0);
        ASSERT_TRUE(took || r == qp::kWaitTimeout) << "result " << r;
        const bool left = qp::waitOne(ev, 0) == qp::kWaitObject0;
        ASSERT_NE(took, left) << "run " << i << (took ? ": delivered twice" : ": lost");
        ASSERT_EQ(qp::waiterCount(ev), 0u);
        ++(took ? released : timedOut);
    }
    EXPECT_GT(released, 0);
    EXPECT_GT(timedOut, 0);
    qp::closeHandle(ev);
    qp::closeHandle(never);
}

// The setter wakes the waiter after letting go of the event; still, once the
// wait has returned, the set no longer touches the event, which may then be
// closed at once (the sanitizer builds see any late touch).
TEST(WaitAny, EventMayBeClosedAsSoonAsTheWaitItReleasedReturns) {
    for (int i = 0; i < 300; ++i) {
        qp::Handle ev = qp::createEvent(i % 2 == 0, false);
        qp::Handle other = qp::createEvent(true, false);
        std::thread setter([&] {
            ASSERT_TRUE(qptest::waitersReach(ev, 1));
            qp::setEvent(ev);
        });
        const qp::Handle set[2] = {other, ev};
        ASSERT_EQ(qp::waitAny(set, 2, 10000), qp::kWaitObject0 + 1);
        ASSERT_TRUE(qp::closeHandle(ev));
        setter.join();
        qp::closeHandle(other);
    }
}

TEST(WaitAny, TimesOut) {
    Events ev;
    EXPECT_EQ(qp::waitAny(ev.h, 5, 0), qp::kWaitTimeout);
    const std::int64_t start = qp::perfCounter();
    EXPECT_EQ(qp::waitAny(ev.h, 5, 60), qp::kWaitTimeout);
    const std::int64_t elapsedMs = (qp::perfCounter() - start) / 1000000;
    EXPECT_GE(elapsedMs, 60);
    EXPECT_LT(elapsedMs, 5000);
    for (qp::Handle e : ev.h) EXPECT_EQ(qp::waiterCount(e), 0u);
}

TEST(WaitAny, SixteenHandlesAndAThreadHandle) {
    std::vector<qp::Handle> hs;
    for (int i = 0; i < 15; ++i) hs.push_back(qp::createEvent(true, false));
    qp::Handle go = qp::createEvent(true, false);
    qp::Handle th = qp::createThread(
        [](void* arg) -> std::uint32_t {
            return qp::waitOne(static_cast<qp::Handle>(arg), 10000) == qp::kWaitObject0 ? 7 : 1;
        },
        go);
    ASSERT_NE(th, nullptr);
    hs.push_back(th);
    qp::setEvent(go);
    EXPECT_EQ(qp::waitAny(hs.data(), 16, 10000), qp::kWaitObject0 + 15);
    std::uint32_t code = 0;
    EXPECT_TRUE(qp::getExitCodeThread(th, &code));
    EXPECT_EQ(code, 7u);
    for (qp::Handle h : hs) qp::closeHandle(h);
    qp::closeHandle(go);
}

TEST(WaitAny, RefusesBadSets) {
    Events ev;
    const std::string name = qptest::uniqueName("wa");
    qp::Handle named = qp::createEvent(true, true, name.c_str());
    ASSERT_NE(named, nullptr);
    struct Bad {
        const char* what;
        std::vector<qp::Handle> set;
    };
    std::vector<qp::Handle> seventeen(17, ev.h[0]);
    const Bad cases[] = {
        {"null handle", {ev.h[0], nullptr}},
        {"invalid handle", {qp::invalidHandle(), ev.h[1]}},
        {"named event", {ev.h[0], named}},
        {"duplicate", {ev.h[1], ev.h[2], ev.h[1]}},
        {"empty", {}},
        {"more than 16", seventeen},
    };
    qp::setEvent(ev.h[1]);
    for (const Bad& c : cases) {
        EXPECT_EQ(qp::waitAny(c.set.data(), static_cast<std::uint32_t>(c.set.size()), 0),
                  qp::kWaitFailed)
            << c.what;
    }
    EXPECT_EQ(qp::waitAny(nullptr, 1, 0), qp::kWaitFailed);
    EXPECT_EQ(qp::waitOne(ev.h[1], 0), qp::kWaitObject0) << "a refused wait consumed nothing";
    qp::closeHandle(named);
}

}  // namespace
