// The command runner: calls run in the order they were accepted, on the
// runner's own thread; cancelling and closing complete what has not started
// with the reason; a refusal, a failure and a thrown exception each reach the
// caller; closing the session ends the runner's waiting call at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quorin/async.h"
#include "quorin/tracker.h"
#include "sim/simulator.h"
#include "tests/support/sim_link.h"

namespace {

using QUORIN::CALLRESULT;
using QUORIN::CommandRunner;
using QUORIN::S_SIXDTRACKER;
using namespace std::chrono_literals;

bool ready(const std::future<CALLRESULT>& f, std::chrono::milliseconds d = 0ms) {
    return f.wait_for(d) == std::future_status::ready;
}

// A call that holds the runner's thread until the test lets it go.
struct Blocker {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::future<CALLRESULT> submit(CommandRunner& r) {
        return r.Submit([this](S_SIXDTRACKER&) {
            started.set_value();
            released.wait();
            return 1;
        });
    }
};

TEST(CommandRunner, CallsRunInOrderOnTheRunnersThreadAndReachTheController) {
    qtest::SimLink l("127.0.6.60");
    ASSERT_TRUE(l.open);
    l.sim->clearHistory();
    CommandRunner runner(l.session);
    std::vector<int> order;  // written on the runner's thread only
    std::vector<std::thread::id> threads;
    const auto record = [&](int i) {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
    };
    std::vector<std::future<CALLRESULT>> done;
    done.push_back(runner.Submit([&](S_SIXDTRACKER& s) { return record(0), s.Ping(); }));
    done.push_back(runner.Submit([&](S_SIXDTRACKER& s) { return record(1), s.TckEnable(); }));
    done.push_back(runner.Submit([&](S_SIXDTRACKER& s) { return record(2), s.Ping(); }));
    done.push_back(runner.Submit([&](S_SIXDTRACKER& s) { return record(3), s.TckDisable(); }));
    for (auto& f : done) {
        const CALLRESULT r = f.get();
        EXPECT_EQ(r.value, 1) << r.message;
        EXPECT_EQ(r.code, QUORIN::ERR_NONE);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    for (const auto& t : threads) {
        EXPECT_EQ(t, threads.front());
        EXPECT_NE(t, std::this_thread::get_id());
    }
    // Ping 0x0B, enable 0x30, Ping, disable 0x31, in that order on the wire.
    std::vector<int> subs;
    for (const auto& f : l.sim->history()) subs.push_back(f.sub());
    EXPECT_EQ(subs, (std::vector<int>{0x0B, 0x30, 0x0B, 0x31}));
}

TEST(CommandRunner, CancelAndCloseCompleteWhatHasNotStartedWithTheReason) {
    S_SIXDTRACKER session;  // never opened: a call that runs fails at once
    CommandRunner runner(session);
    Blocker first;
    auto running = first.submit(runner);
    first.started.get_future().wait();
    auto a = runner.Submit([](S_SIXDTRACKER& s) { return s.Ping(); });
    auto b = runner.Submit([](S_SIXDTRACKER& s) { return s.Ping(); });
    EXPECT_EQ(runner.Pending(), 3u);
    EXPECT_EQ(runner.Cancel(), 2u);
    for (auto* f : {&a, &b}) {
        ASSERT_TRUE(ready(*f));
        const CALLRESULT r = f->get();
        EXPECT_EQ(r.value, 0);
        EXPECT_EQ(r.code, QUORIN::ERR_CANCELLED);
        EXPECT_EQ(r.message, "cancelled before it ran");
    }
    EXPECT_FALSE(ready(running));

    auto c = runner.Submit([](S_SIXDTRACKER& s) { return s.Ping(); });
    auto closing = std::async(std::launch::async, [&] { runner.Close(); });
    // Close completes the waiting call at once, and waits for the running one.
    ASSERT_TRUE(ready(c, 5000ms));
    const CALLRESULT rc = c.get();
    EXPECT_EQ(rc.code, QUORIN::ERR_CANCELLED);
    EXPECT_EQ(rc.message, "the command runner closed before this call ran");
    EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);
    first.release.set_value();
    ASSERT_EQ(closing.wait_for(5000ms), std::future_status::ready);
    EXPECT_EQ(running.get().value, 1);

    // Closed: refused at once, with the reason.
    auto late = runner.Submit([](S_SIXDTRACKER& s) { return s.Ping(); });
    ASSERT_TRUE(ready(late));
    const CALLRESULT rl = late.get();
    EXPECT_EQ(rl.code, QUORIN::ERR_NOT_OPEN);
    EXPECT_EQ(rl.message, "the command runner is closed");
}

TEST(CommandRunner, FailuresRefusalsAndExceptionsReachTheCaller) {
    S_SIXDTRACKER session;
    CommandRunner runner(session, 2);
    // A failing call carries the reason the session gave on the runner's thread.
    const CALLRESULT failed = runner.Submit([](S_SIXDTRACKER& s) { return s.Ping(); }).get();
    EXPECT_EQ(failed.value, 0);
    EXPECT_EQ(failed.code, QUORIN::ERR_NOT_OPEN);
    EXPECT_EQ(failed.message, "the session is not open");

    auto thrown = runner.Submit([](S_SIXDTRACKER&) -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(thrown.get(), std::runtime_error);

    // Full: with one running and two waiting, a third waiting call is refused.
    Blocker first;
    auto running = first.submit(runner);
    first.started.get_future().wait();
    auto w1 = runner.Submit([](S_SIXDTRACKER&) { return 1; });
    auto w2 = runner.Submit([](S_SIXDTRACKER&) { return 1; });
    auto refused = runner.Submit([](S_SIXDTRACKER&) { return 1; });
    ASSERT_TRUE(ready(refused));
    EXPECT_EQ(refused.get().code, QUORIN::ERR_BUSY);
    first.release.set_value();
    EXPECT_EQ(w1.get().value, 1);
    EXPECT_EQ(w2.get().value, 1);

    // The callback form: completed exactly once, with its context.
    struct Seen {
        std::promise<int> value;
        int calls = 0;
    } seen;
    const auto call = [](S_SIXDTRACKER&, void*) { return 7; };
    const auto done = [](void* c, int value, QUORIN::LASTERROR) {
        auto* s = static_cast<Seen*>(c);
        ++s->calls;
        s->value.set_value(value);
    };
    ASSERT_EQ(runner.Post(call, done, &seen), 1);
    EXPECT_EQ(seen.value.get_future().get(), 7);
    runner.Close();
    EXPECT_EQ(seen.calls, 1);
}

// A call the runner waits in on a silent controller ends as soon as the
// session closes, with the session's reason.
TEST(CommandRunner, ClosingTheSessionEndsTheRunnersWaitingCall) {
    qtest::SimLink l("127.0.6.61");
    ASSERT_TRUE(l.open);
    sim::Faults silent;
    silent.dropSent = 1.0;
    l.sim->setFaults(silent);
    l.sim->clearHistory();
    CommandRunner runner(l.session);
    auto ping = runner.Submit([](S_SIXDTRACKER& s) { return s.Ping(); });
    ASSERT_TRUE(l.sim->waitUntil([&] { return !l.sim->history().empty(); }, 3000ms));
    EXPECT_EQ(l.session.Quit(), 1);
    ASSERT_TRUE(ready(ping, 500ms)) << "the 1000 ms time-out was not cut short";
    const CALLRESULT r = ping.get();
    EXPECT_EQ(r.code, QUORIN::ERR_NOT_OPEN);
    EXPECT_EQ(r.message, "the session was closed while waiting");
}

}  // namespace
