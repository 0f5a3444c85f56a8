// No release is ever lost: a waiter is woken only when it sleeps (or is about
// to), a signal made under a lock wakes when the lock is let go, and both must
// still reach every waiter. Each case runs many exchanges where signal and
// wait meet closely; a lost wake-up shows as a wait that runs into its
// time-out although its signal was sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/support.h"

namespace {

// Generous for one exchange on a loaded machine; a lost wake-up waits it out.
constexpr std::uint32_t kWaitMs = 3000;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 3000;
#else
constexpr int kRounds = 20000;
#endif

struct Kind {
    const char* name;
    bool named;
};

void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.name;
}

class EventWake : public ::testing::TestWithParam<Kind> {
  protected:
    qp::Handle make(bool manual) {
        const std::string name = qptest::uniqueName("wake");
        qp::Handle h = qp::createEvent(manual, false, GetParam().named ? name.c_str() : nullptr);
        EXPECT_TRUE(qp::isValid(h));
        handles_.push_back(h);
        return h;
    }
    void TearDown() override {
        for (qp::Handle h : handles_) qp::closeHandle(h);
    }

  private:
    std::vector<qp::Handle> handles_;
};

// Two threads hand a turn to each other through two auto-reset events, so
// every signal is met by exactly one wait, often while the waiter is still
// on its way to its sleep.
TEST_P(EventWake, PingPongOverAutoResetEventsLosesNoSignal) {
    qp::Handle there = make(false), back = make(false);
    std::atomic<int> timeouts{0};
    std::thread echo([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (qp::waitOne(there, kWaitMs) != qp::kWaitObject0) {
                ++timeouts;
                return;
            }
            qp::setEvent(back);
        }
    });
    int done = 0;
    for (; done < kRounds; ++done) {
        qp::setEvent(there);
        if (qp::waitOne(back, kWaitMs) != qp::kWaitObject0) {
            ++timeouts;
            break;
        }
    }
    echo.join();
    EXPECT_EQ(timeouts.load(), 0);
    EXPECT_EQ(done, kRounds);
}

// The decoder's pattern: a manual-reset event reset before each drain, a
// producer that signals after every item without knowing whether the
// consumer sleeps or drains. The consumer must see every item with no wait
// running out.
TEST_P(EventWake, ManualResetDrainLoopSeesEveryItemWithoutATimeout) {
    qp::Handle arrived = make(true);
    std::atomic<int> produced{0};
    std::thread producer([&] {
        for (int i = 1; i <= kRounds; ++i) {
            produced.store(i, std::memory_order_release);
            qp::setEvent(arrived);
            if (i % 64 == 0) std::this_thread::yield();
        }
    });
    int seen = 0, timeouts = 0;
    while (seen < kRounds) {
        qp::resetEvent(arrived);  // reset before the drain, as the decoder does
        const int now = produced.load(std::memory_order_acquire);
        if (now > seen) {
            seen = now;
            continue;
        }
        if (qp::waitOne(arrived, kWaitMs) != qp::kWaitObject0) {
            ++timeouts;
            if (produced.load() == seen) break;  // the producer has stopped: lost for good
        }
    }
    producer.join();
    EXPECT_EQ(timeouts, 0);
    EXPECT_EQ(seen, kRounds);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventWake,
                         ::testing::Values(Kind{"Unnamed", false}, Kind{"Named", true}),
                         [](const ::testing::TestParamInfo<Kind>& i) { return i.param.name; });

// A wait over several events, released by whichever is signalled; the two
// signallers race the waiter's registration and its sleep.
TEST(EventWakeAny, WaitAnyOverSeveralEventsLosesNoSignal) {
    qp::Handle evs[3] = {qp::createEvent(false, false), qp::createEvent(false, false),
                         qp::createEvent(true, false)};
    qp::Handle ack = qp::createEvent(false, false);
    std::atomic<int> timeouts{0};
    std::thread waiter([&] {
        for (int i = 0; i < kRounds; ++i) {
            const std::uint32_t r = qp::waitAny(evs, 3, kWaitMs);
            if (r == qp::kWaitTimeout || r == qp::kWaitFailed) {
                ++timeouts;
                return;
            }
            if (r == qp::kWaitObject0 + 2) qp::resetEvent(evs[2]);
            qp::setEvent(ack);
        }
    });
    int done = 0;
    for (; done < kRounds; ++done) {
        qp::setEvent(evs[done % 3]);
        if (qp::waitOne(ack, kWaitMs) != qp::kWaitObject0) {
            ++timeouts;
            break;
        }
    }
    waiter.join();
    EXPECT_EQ(timeouts.load(), 0);
    EXPECT_EQ(done, kRounds);
    for (qp::Handle h : evs) qp::closeHandle(h);
    qp::closeHandle(ack);
}

// ---- signals sent under a lock -------------------------------------------------------------

// A thread that signals under a lock and then, still holding it, waits for
// the thread it released: the wake-up it kept back must be made before it
// sleeps, or both wait for ever.
TEST(EventWakeUnderLock, ASignallerThatWaitsWhileHoldingTheLockHasWokenItsWaiterFirst) {
    qp::Handle go = qp::createEvent(false, false), done = qp::createEvent(false, false);
    qp::CriticalSection cs;
    std::atomic<int> failures{0};
    std::thread other([&] {
        for (int i = 0; i < kRounds / 10; ++i) {
            if (qp::waitOne(go, kWaitMs) != qp::kWaitObject0) {
                ++failures;
                return;
            }
            qp::setEvent(done);
        }
    });
    for (int i = 0; i < kRounds / 10; ++i) {
        qp::Guard g(cs);
        qp::setEvent(go);
        if (qp::waitOne(done, kWaitMs) != qp::kWaitObject0) {
            ++failures;
            break;
        }
    }
    other.join();
    EXPECT_EQ(failures.load(), 0);
    qp::closeHandle(go);
    qp::closeHandle(done);
}

// The same when the signaller, still holding one lock, blocks on another
// lock that the released thread holds until it has been woken.
TEST(EventWakeUnderLock, ASignallerThatBlocksOnAnotherLockHasWokenItsWaiterFirst) {
    qp::Handle go = qp::createEvent(false, false), holding = qp::createEvent(false, false);
    qp::CriticalSection outer, inner;
    std::atomic<int> failures{0};
    for (int i = 0; i < 200; ++i) {
        std::thread other([&] {
            qp::Guard g(inner);
            qp::setEvent(holding);
            // Lets go of `inner` only once released by `go`.
            if (qp::waitOne(go, kWaitMs) != qp::kWaitObject0) ++failures;
        });
        ASSERT_EQ(qp::waitOne(holding, kWaitMs), qp::kWaitObject0);
        {
            qp::Guard g(outer);
            qp::setEvent(go);
            qp::Guard h(inner);  // contended until `other` has been woken
        }
        other.join();
        if (failures.load() != 0) break;
    }
    EXPECT_EQ(failures.load(), 0);
    qp::closeHandle(go);
    qp::closeHandle(holding);
}

// Held wake-ups are made when the last hold goes, nested holds included, and
// a try-enter counts as a hold.
TEST(EventWakeUnderLock, ReleasedWaitersAreWokenWhenTheLastHoldGoes) {
    qp::Handle go = qp::createEvent(true, false);
    qp::CriticalSection a, b;
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        qp::resetEvent(go);
        std::atomic<bool> woken{false};
        std::thread waiter([&] {
            if (qp::waitOne(go, kWaitMs * 2) == qp::kWaitObject0) woken = true;
        });
        ASSERT_TRUE(qptest::waitersReach(go, 1));
        if (variant == 0) {
            qp::Guard g(a);
            qp::Guard h(a);  // re-entered
            qp::setEvent(go);
        } else if (variant == 1) {
            qp::Guard g(a);
            qp::Guard h(b);
            qp::setEvent(go);
        } else {
            ASSERT_TRUE(a.tryEnter());
            qp::setEvent(go);
            a.leave();
        }
        // No lock held any more: the waiter is woken without this thread doing
        // anything else that could make the wake-up.
        waiter.join();
        EXPECT_TRUE(woken.load());
    }
    qp::closeHandle(go);
}

}  // namespace
