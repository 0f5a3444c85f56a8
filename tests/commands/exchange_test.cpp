// The command exchange's rules across threads: refuse, pre-empt, wait for
// idle, the command lock, late answers, value deliveries and failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "quorin/error.h"
#include "session/exchange.h"
#include "tests/commands/fake_comm.h"

namespace {

using cmdtest::eventually;
using cmdtest::RecordingComm;
using qreq::Busy;
using qreq::Lock;
using qreq::Rule;

// One session's worth of exchange state, owned by the test.
struct ExchangeFixture : ::testing::Test {
    std::atomic<std::int32_t> busy{0};
    qp::Handle ack = qp::createEvent(true, false);
    qp::Handle idle = qp::createEvent(true, true);
    qp::Handle other = qp::createEvent(true, false);
    qp::CriticalSection commandLock{10};
    qp::CriticalSection exchangeLock;
    RecordingComm comm;
    // The link the commands pass through (open on `comm`), and one never
    // opened.
    qlink::LinkGate gate;
    qlink::LinkGate closedGate;
    // Answers given from other threads; joined before the state goes away.
    std::vector<std::future<void>> answers;
    std::mutex answersLock;

    void answerLater(std::function<void()> f) {
        std::lock_guard<std::mutex> g(answersLock);
        answers.push_back(std::async(std::launch::async, std::move(f)));
    }

    ExchangeFixture() { gate.open(&comm); }
    ~ExchangeFixture() override {
        comm.setOnSend(nullptr);
        for (auto& a : answers) a.wait();
        qp::closeHandle(ack);
        qp::closeHandle(idle);
        qp::closeHandle(other);
    }

    qreq::Exchange ex(qlink::LinkGate& g) {
        qreq::Channel c{busy, ack, idle, &commandLock, exchangeLock, &g};
        c.who = "command of the session";
        return qreq::Exchange(c);
    }
    qreq::Exchange ex() { return ex(gate); }

    int run(Rule r, std::uint8_t sub, const qreq::Steps& s = {}) {
        qwire::FrameBuilder f(0x9A, 0, sub);
        return ex().run(r, f, s);
    }
    // Starts a command on its own thread.
    std::future<int> start(Rule r, std::uint8_t sub) {
        return std::async(std::launch::async, [this, r, sub] { return run(r, sub); });
    }
    bool signalled(qp::Handle h) { return qp::waitOne(h, 0) == qp::kWaitObject0; }
    static bool ready(std::future<int>& f, int ms = 0) {
        return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    }
    std::uint8_t subOf(std::size_t i) { return comm.frames().at(i).at(6); }
};

constexpr Rule kWait{Lock::Unlocked, Busy::Refuse, 1000};

TEST_F(ExchangeFixture, AnsweredCommandReturnsOneAndLeavesTheStateIdle) {
    comm.setOnSend([this](const cmdtest::Bytes&) { answerLater([this] { ex().signalIfBusy(); }); });
    EXPECT_EQ(run(kWait, 0x30), 1);
    ASSERT_EQ(comm.count(), 1u);
    EXPECT_EQ(comm.frames()[0], (cmdtest::Bytes{0x80, 0x80, 0x80, 0x80, 0x9A, 0x00, 0x30, 0xFF,
                                                0x81, 0x81, 0x81, 0x81}));
    EXPECT_EQ(busy.load(), 0);
    EXPECT_FALSE(signalled(ack));
    EXPECT_TRUE(signalled(idle));
}

TEST_F(ExchangeFixture, RefuseWhileAnotherCommandIsOutstanding) {
    auto first = start(kWait, 0x30);
    ASSERT_TRUE(eventually([&] { return comm.count() == 1; }));
    // The second caller is refused at once, and nothing is sent for it.
    EXPECT_EQ(run(qreq::kUnlockedRefuse, 0x58), 0);
    EXPECT_EQ(comm.count(), 1u);
    EXPECT_FALSE(ready(first));
    EXPECT_EQ(ex().signalIfBusy(), 1);
    EXPECT_EQ(first.get(), 1);
}

TEST_F(ExchangeFixture, PreemptCompletesTheOutstandingCommandWithoutSending) {
    auto first = start(kWait, 0x18);
    ASSERT_TRUE(eventually([&] { return comm.count() == 1; }));
    int stored = 0;
    qreq::Steps s;
    auto store = [&] { stored = 7; };
    s.preempt = store;
    qwire::FrameBuilder f(0x9A, 0, 0x74);
    EXPECT_NE(ex().run(qreq::kUnlockedPreempt, f, s), 0);
    EXPECT_EQ(stored, 7);
    EXPECT_TRUE(ready(first, 500));
    EXPECT_EQ(first.get(), 1);
    EXPECT_EQ(comm.count(), 1u);
}

TEST_F(ExchangeFixture, WaitForIdleGoesOnOnceTheOutstandingCommandEnds) {
    auto first = start(kWait, 0x30);
    ASSERT_TRUE(eventually([&] { return comm.count() == 1; }));
    auto second = start(qreq::kLockedWaitIdle, 0x40);
    // While the first is outstanding the second neither sends nor returns.
    EXPECT_FALSE(ready(second, 50));
    EXPECT_EQ(comm.count(), 1u);
    EXPECT_EQ(ex().signalIfBusy(), 1);
    EXPECT_EQ(first.get(), 1);
    ASSERT_TRUE(eventually([&] { return comm.count() == 2; }));
    EXPECT_EQ(subOf(1), 0x40);
    EXPECT_FALSE(ready(second));
    ASSERT_TRUE(eventually([&] { return ex().signalIfBusy() == 1; }));
    EXPECT_EQ(second.get(), 1);
}

TEST_F(ExchangeFixture, LockedCommandWaitsOnTheCommandLockNotRefused) {
    auto first = start(qreq::kLockedRefuse, 0x16);
    ASSERT_TRUE(eventually([&] { return comm.count() == 1; }));
    auto second = start(qreq::kLockedRefuse, 0x16);
    EXPECT_FALSE(ready(second, 50));
    EXPECT_EQ(comm.count(), 1u);
    EXPECT_EQ(ex().signalIfBusy(), 1);
    EXPECT_EQ(first.get(), 1);
    // The second now sends its own frame and waits for its own answer.
    ASSERT_TRUE(eventually([&] { return comm.count() == 2; }));
    ASSERT_TRUE(eventually([&] { return ex().signalIfBusy() == 1; }));
    EXPECT_EQ(second.get(), 1);
}

TEST_F(ExchangeFixture, LateAnswerIsIgnoredOrCompletesTheNextCommand) {
    constexpr Rule kShort{Lock::Unlocked, Busy::Refuse, 100};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run(kShort, 0x30), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(95));
    EXPECT_EQ(busy.load(), 0);
    // Arriving with nothing outstanding: ignored, the event stays reset.
    EXPECT_EQ(ex().signalIfBusy(), 0);
    EXPECT_FALSE(signalled(ack));
    int stored = 0;
    auto store = [&] { stored = 1; };
    EXPECT_EQ(ex().deliver(store), 0);
    EXPECT_EQ(stored, 0);
    // The next command therefore waits for an answer of its own...
    EXPECT_EQ(run(kShort, 0x31), 0);
    // ...and an old answer that arrives while it is outstanding completes it.
    auto next = start(kWait, 0x32);
    ASSERT_TRUE(eventually([&] { return comm.count() == 3; }));
    EXPECT_EQ(ex().signalIfBusy(), 1);
    EXPECT_EQ(next.get(), 1);
}

TEST_F(ExchangeFixture, ValueDeliveryStoresOnlyWhileACommandWaits) {
    float held = 0.0f;
    float out = -1.0f;
    qreq::Steps s;
    auto copy = [&] { out = held; };
    s.complete = copy;
    comm.setOnSend([&](const cmdtest::Bytes&) {
        answerLater([&] {
            auto store = [&] { held = 3.5f; };
            ex().deliver(store);
        });
    });
    qwire::FrameBuilder f(0x9A, 0, 0x53);
    EXPECT_EQ(ex().run(kWait, f, s), 1);
    EXPECT_EQ(out, 3.5f);
}

TEST_F(ExchangeFixture, CompletionIsSkippedOnTimeOut) {
    int completions = 0;
    qreq::Steps s;
    auto done = [&] { ++completions; };
    s.complete = done;
    qwire::FrameBuilder f(0x9A, 0, 0x53);
    EXPECT_EQ(ex().run(Rule{Lock::Unlocked, Busy::Refuse, 50}, f, s), 0);
    EXPECT_EQ(completions, 0);
}

TEST_F(ExchangeFixture, QueueingFailureAndMissingTransportSendNothing) {
    comm.failSends = true;
    EXPECT_EQ(run(kWait, 0x30), 0);
    EXPECT_EQ(busy.load(), 0);
    EXPECT_TRUE(signalled(idle));
    comm.failSends = false;
    qwire::FrameBuilder f(0x9A, 0, 0x30);
    EXPECT_EQ(ex(closedGate).run(kWait, f), 0);
    EXPECT_EQ(comm.count(), 0u);
}

TEST_F(ExchangeFixture, NoWaitReturnsAsSoonAsQueued) {
    EXPECT_EQ(run(qreq::kUnlockedRefuseNoWait, 0x5B), 1);
    EXPECT_EQ(comm.count(), 1u);
    EXPECT_EQ(busy.load(), 0);
    EXPECT_FALSE(signalled(ack));
}

TEST_F(ExchangeFixture, IgnoreRuleSetsTheFlagWithoutLooking) {
    auto first = start(kWait, 0x30);
    ASSERT_TRUE(eventually([&] { return comm.count() == 1; }));
    auto second = start(qreq::kUnlockedIgnore, 0xC1);
    ASSERT_TRUE(eventually([&] { return comm.count() == 2; }));
    EXPECT_EQ(subOf(1), 0xC1);
    EXPECT_EQ(ex().signalIfBusy(), 1);
    EXPECT_EQ(first.get(), 1);
    // The first clean-up cleared the shared flag; the second either woke with
    // the same signal or ends by its time-out; either way it ends.
    const int r = second.get();
    EXPECT_TRUE(r == 0 || r == 1);
    EXPECT_EQ(busy.load(), 0);
}

TEST_F(ExchangeFixture, OtherEventIsResetBeforeSendingSoAStaleReportCannotComplete) {
    qp::setEvent(other);  // a report that arrived with no command outstanding
    qreq::Steps s;
    s.event = other;
    qwire::FrameBuilder f(0x91, 0, 0x0B);
    EXPECT_EQ(ex().run(Rule{Lock::Unlocked, Busy::Refuse, 50}, f, s), 0);
    EXPECT_FALSE(signalled(other));
    // An acknowledgement does not end a wait on another event.
    comm.setOnSend([&](const cmdtest::Bytes&) {
        ex().signalIfBusy();
        qp::setEvent(other);
    });
    qwire::FrameBuilder g(0x91, 0, 0x0B);
    EXPECT_EQ(ex().run(kWait, g, s), 1);
    EXPECT_FALSE(signalled(ack));
    EXPECT_FALSE(signalled(other));
}

// Closing the link ends every kind of wait at once: for the answer, for the
// command lock, for idle. Each returns 0 with the reason, nothing more is
// sent, the state is left idle, and the close returns once all have left.
TEST_F(ExchangeFixture, ClosingTheGateEndsEveryWaitWithTheReason) {
    struct Ended {
        int result;
        std::string message;
    };
    const auto startRecording = [this](Rule r, std::uint8_t sub) {
        return std::async(std::launch::async, [this, r, sub] {
            const int result = run(r, sub);
            return Ended{result, QUORIN::LastError().message};
        });
    };
    auto answer = startRecording(Rule{Lock::Locked, Busy::Refuse, 60000}, 0x16);
    ASSERT_TRUE(eventually([&] { return comm.count() == 1; }));
    auto lock = startRecording(Rule{Lock::Locked, Busy::Refuse, 60000}, 0x17);
    auto idleWait = startRecording(Rule{Lock::Unlocked, Busy::WaitIdle, 60000}, 0x18);
    EXPECT_EQ(lock.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(idleWait.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    auto closing = std::async(std::launch::async, [this] { gate.close(); });
    for (auto* f : {&answer, &lock, &idleWait}) {
        ASSERT_EQ(f->wait_for(std::chrono::seconds(5)), std::future_status::ready);
        const Ended e = f->get();
        EXPECT_EQ(e.result, 0);
        EXPECT_EQ(e.message, "the session was closed while waiting");
    }
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(comm.count(), 1u);
    EXPECT_EQ(busy.load(), 0);
    EXPECT_TRUE(signalled(idle));
    // Closed: refused before anything is sent.
    EXPECT_EQ(run(kWait, 0x0B), 0);
    EXPECT_STREQ(QUORIN::LastError().message, "the session is not open");
    EXPECT_EQ(comm.count(), 1u);
}

TEST_F(ExchangeFixture, ManyThreadsSeeExactlyOneOutstandingCommand) {
    // Every answered command was the only one holding the flag: each sender
    // answers its own frame; refusals send nothing.
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    comm.setOnSend([&](const cmdtest::Bytes&) {
        const int n = ++inFlight;
        int m = maxInFlight.load();
        while (n > m && !maxInFlight.compare_exchange_weak(m, n)) {
        }
        --inFlight;
        ex().signalIfBusy();
    });
    std::atomic<int> ok{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t) {
        ts.emplace_back([&] {
            for (int i = 0; i < 200; ++i) ok += run(qreq::kUnlockedRefuse, 0x0B);
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(maxInFlight.load(), 1);
    EXPECT_EQ(static_cast<std::size_t>(ok.load()), comm.count());
    EXPECT_GT(ok.load(), 0);
    EXPECT_EQ(busy.load(), 0);
}

}  // namespace
