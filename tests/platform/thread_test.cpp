// Threads: join with a time-out, exit code, ids, closing, best-effort priority.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>

#include "tests/platform/support.h"

namespace {

// Tests thread handles by parking a worker at an event, examining it while it is alive, then
// releasing it and examining it again. The worker gets a pointer to state on the test's stack, so
// a test must wait until the worker is done with it, by waiting on or closing the thread handle or
// through a second event. Both events are manual reset, so a set that comes before the wait still
// releases it.
struct Gate {
    qp::Handle go = qp::createEvent(true, false);
    std::atomic<bool> finished{false};
    std::atomic<std::uint32_t> seenId{0};
    std::atomic<qp::Handle> self{nullptr};
    qp::Handle done = qp::createEvent(true, false);
    ~Gate() {
        qp::closeHandle(go);
        qp::closeHandle(done);
    }
};

// Waits for the gate, then returns 42.
std::uint32_t gated(void* arg) {
    auto* g = static_cast<Gate*>(arg);
    g->seenId = qp::currentThreadId();
    // A gate that stays shut ends the worker with 1, which no test can mistake for the 42 of a
    // normal run.
    if (qp::waitOne(g->go, 10000) != qp::kWaitObject0) return 1;
    g->finished = true;
    return 42;
}

TEST(Thread, JoinWithTimeOutAndExitCode) {
    Gate g;
    std::uint32_t id = 0;
    qp::Handle t = qp::createThread(gated, &g, &id);
    ASSERT_TRUE(qp::isValid(t));
    std::uint32_t code = 0;
    EXPECT_EQ(qp::waitOne(t, 30), qp::kWaitTimeout);
    ASSERT_TRUE(qp::getExitCodeThread(t, &code));
    EXPECT_EQ(code, qp::kStillActive);

    qp::setEvent(g.go);
    EXPECT_EQ(qp::waitOne(t, 10000), qp::kWaitObject0);
    EXPECT_EQ(qp::waitOne(t, 0), qp::kWaitObject0) << "an ended thread stays signalled";
    ASSERT_TRUE(qp::getExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);

    EXPECT_NE(id, 0u);
    // Safe to compare here: the worker stored its id before it ended, and the wait above saw that
    // end.
    EXPECT_EQ(id, g.seenId.load()) << "the id given at creation is the thread's own";
    EXPECT_NE(id, qp::currentThreadId());
    EXPECT_NE(qp::currentThreadId(), 0u);
    EXPECT_TRUE(qp::closeHandle(t));
}

TEST(Thread, CloseJoinsARunningThread) {
    Gate g;
    qp::Handle t = qp::createThread(gated, &g);
    ASSERT_TRUE(qp::isValid(t));
    // Must come before the close, which joins: a worker still parked would hold it up until its
    // own 10 s wait ran out.
    qp::setEvent(g.go);
    EXPECT_TRUE(qp::closeHandle(t));  // waits for the thread to end
    EXPECT_TRUE(g.finished.load());
}

TEST(Thread, ThreadMayCloseItsOwnHandle) {
    Gate g;
    qp::Handle t = qp::createThread(
        [](void* arg) -> std::uint32_t {
            auto* g = static_cast<Gate*>(arg);
            if (qp::waitOne(g->go, 10000) != qp::kWaitObject0) return 1;
            // Runs on the thread that the handle stands for, so this close cannot wait for the
            // thread to end.
            const bool closed = qp::closeHandle(g->self.load());
            g->finished = closed;
            qp::setEvent(g->done);
            return 0;
        },
        &g);
    ASSERT_TRUE(qp::isValid(t));
    // Stored before the gate opens, since the worker loads it as soon as its wait returns.
    g.self = t;
    qp::setEvent(g.go);
    // The worker closes the thread handle itself, so the test waits on this event instead.
    ASSERT_EQ(qp::waitOne(g.done, 10000), qp::kWaitObject0);
    EXPECT_TRUE(g.finished.load());
}

TEST(Thread, PriorityIsBestEffortThroughNiceValue) {
    Gate g;
    std::uint32_t id = 0;
    qp::Handle t = qp::createThread(gated, &g, &id);
    ASSERT_TRUE(qp::isValid(t));
    const int before = getpriority(PRIO_PROCESS, id);

    // Raising the priority needs privilege: either it took effect or nothing changed.
    const bool raised = qp::setThreadPriority(t, qp::Priority::Highest);
    // -1 is also a valid nice value, so only errno tells a failure apart.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, id);
    ASSERT_EQ(errno, 0);
    EXPECT_EQ(now, raised ? -10 : before);

    // Back to normal is always allowed when starting from normal or above.
    EXPECT_TRUE(qp::setThreadPriority(t, qp::Priority::Normal));
    EXPECT_EQ(getpriority(PRIO_PROCESS, id), 0);
    // The value read from the worker fits this thread too, as a new Linux thread inherits its
    // creator's nice value.
    EXPECT_EQ(getpriority(PRIO_PROCESS, qp::currentThreadId()), before)
        << "only the target thread changed";

    qp::setEvent(g.go);
    ASSERT_EQ(qp::waitOne(t, 10000), qp::kWaitObject0);
    EXPECT_FALSE(qp::setThreadPriority(t, qp::Priority::Normal)) << "the thread has ended";
    qp::closeHandle(t);
}

TEST(Thread, RefusesWhatIsNotAThread) {
    qp::Handle e = qp::createEvent(true, false);
    std::uint32_t code = 0;
    // The event is a live handle of the wrong kind, so a check for null and invalid alone would
    // not pass.
    for (qp::Handle h : {static_cast<qp::Handle>(nullptr), qp::invalidHandle(), e}) {
        EXPECT_FALSE(qp::getExitCodeThread(h, &code));
        EXPECT_FALSE(qp::setThreadPriority(h, qp::Priority::Normal));
    }
    EXPECT_EQ(qp::createThread(nullptr, nullptr), nullptr);
    qp::closeHandle(e);
}

}  // namespace
