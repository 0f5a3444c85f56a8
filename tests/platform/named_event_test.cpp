// Named events across processes: set in one, seen in another; opening,
// refusing, unlinking at the last close; recovering from processes that died.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/named_event_shm.h"
#include "tests/platform/support.h"

namespace {

using qptest::uniqueName;

// Runs `child` in a forked process and returns its exit status (-1 if it did
// not exit normally). The child never returns into the test framework.
template <typename F>
int inChild(F child) {
    const pid_t pid = fork();
    if (pid == 0) _exit(child());
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(NamedEvent, SetInOneProcessIsSeenInAnother) {
    const std::string toChild = uniqueName("down");
    const std::string toParent = uniqueName("up");
    qp::Handle down = qp::createEvent(true, false, toChild.c_str());
    qp::Handle up = qp::createEvent(false, false, toParent.c_str());
    ASSERT_NE(down, nullptr);
    ASSERT_NE(up, nullptr);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit status: 0 success, 1 open failed, 2 not released in time, 3 set failed.
        qp::Handle d = qp::openEvent(toChild.c_str());
        qp::Handle u = qp::createEvent(true, true, toParent.c_str());  // opens; flags kept
        if (d == nullptr || u == nullptr) _exit(1);
        if (qp::waitOne(d, 10000) != qp::kWaitObject0) _exit(2);
        if (!qp::setEvent(u)) _exit(3);
        qp::closeHandle(d);
        qp::closeHandle(u);
        _exit(0);
    }
    EXPECT_TRUE(qptest::waitersReach(down, 1)) << "the child waits on the shared event";
    EXPECT_TRUE(qp::setEvent(down));
    EXPECT_EQ(qp::waitOne(up, 10000), qp::kWaitObject0);
    EXPECT_EQ(qp::waitOne(up, 0), qp::kWaitTimeout) << "still auto reset, as created";
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_TRUE(qp::closeHandle(down));
    EXPECT_TRUE(qp::closeHandle(up));
    EXPECT_EQ(qp::openEvent(toChild.c_str()), nullptr) << "the last close unlinks";
    EXPECT_EQ(qp::openEvent(toParent.c_str()), nullptr);
}

TEST(NamedEvent, OpeningSharesStateAndLastCloseUnlinks) {
    const std::string name = uniqueName("share");
    EXPECT_EQ(qp::openEvent(name.c_str()), nullptr) << "nothing to open yet";
    qp::Handle a = qp::createEvent(true, true, name.c_str());
    qp::Handle b = qp::createEvent(false, false, name.c_str());  // existing: its state kept
    qp::Handle c = qp::openEvent(name.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(qp::waitOne(b, 0), qp::kWaitObject0);
    EXPECT_EQ(qp::waitOne(c, 0), qp::kWaitObject0) << "manual reset, as first created";
    qp::resetEvent(c);
    EXPECT_EQ(qp::waitOne(a, 0), qp::kWaitTimeout);

    EXPECT_TRUE(qp::closeHandle(a));
    EXPECT_TRUE(qp::closeHandle(b));
    qp::Handle d = qp::openEvent(name.c_str());
    EXPECT_NE(d, nullptr) << "one handle still open";
    EXPECT_TRUE(qp::closeHandle(c));
    EXPECT_TRUE(qp::closeHandle(d));
    EXPECT_EQ(qp::openEvent(name.c_str()), nullptr);

    qp::Handle fresh = qp::createEvent(false, false, name.c_str());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(qp::waitOne(fresh, 0), qp::kWaitTimeout) << "a new event, not the old state";
    qp::closeHandle(fresh);
}

TEST(NamedEvent, ProcessesRacingToCreateOpenAndCloseAlwaysGetAWorkingEvent) {
    const std::string name = uniqueName("race");
    pid_t kids[4];
    for (pid_t& kid : kids) {
        kid = fork();
        ASSERT_GE(kid, 0);
        if (kid == 0) {
            for (int i = 0; i < 300; ++i) {
                qp::Handle h = qp::createEvent(true, false, name.c_str());
                if (h == nullptr) _exit(1);
                // Nobody resets this event, so what this process set stays set
                // for as long as it holds a handle on it.
                if (!qp::setEvent(h) || qp::waitOne(h, 0) != qp::kWaitObject0) _exit(2);
                if (!qp::closeHandle(h)) _exit(3);
            }
            _exit(0);
        }
    }
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(qp::openEvent(name.c_str()), nullptr) << "the last close of all unlinked it";
}

TEST(NamedEvent, RefusesBadNames) {
    const std::string longName(300, 'x');
    for (const char* name : {"a/b", "/lead", "", longName.c_str()}) {
        EXPECT_EQ(qp::createEvent(true, false, name), nullptr) << '"' << name << '"';
        EXPECT_EQ(qp::openEvent(name), nullptr);
    }
    EXPECT_EQ(qp::openEvent(nullptr), nullptr);
}

TEST(NamedEvent, ObjectLeftHalfMadeByACreatorThatDiedIsReused) {
    const std::string name = uniqueName("half");
    const std::string path = "/" + name;
    // A creator that died right after creating the object, before sizing it.
    const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(qp::openEvent(name.c_str()), nullptr) << "not an event yet";

    qp::Handle h = qp::createEvent(false, true, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qp::waitOne(h, 0), qp::kWaitObject0);
    EXPECT_EQ(qp::waitOne(h, 0), qp::kWaitTimeout);
    qp::closeHandle(h);
    EXPECT_EQ(qp::openEvent(name.c_str()), nullptr);
}

TEST(NamedEvent, EventOfAProcessThatDiedIsReusedWithItsState) {
    const std::string name = uniqueName("stale");
    ASSERT_EQ(inChild([&] {
                  qp::Handle h = qp::createEvent(true, false, name.c_str());
                  return (h != nullptr && qp::setEvent(h)) ? 0 : 1;  // and never closed
              }),
              0);
    qp::Handle h = qp::createEvent(true, false, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qp::waitOne(h, 0), qp::kWaitObject0) << "the state the dead process left";
    qp::closeHandle(h);
    shm_unlink(("/" + name).c_str());  // its reference stays counted; clean up by hand
}

TEST(NamedEvent, ProcessKilledHoldingTheLockBlocksNobody) {
    const std::string name = uniqueName("robust");
    qp::Handle h = qp::createEvent(false, false, name.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(inChild([&] {
                  const int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
                  if (fd < 0) return 1;
                  void* p = mmap(nullptr, sizeof(qp::SharedEvent), PROT_READ | PROT_WRITE,
                                 MAP_SHARED, fd, 0);
                  if (p == MAP_FAILED) return 2;
                  auto* s = static_cast<qp::SharedEvent*>(p);
                  return pthread_mutex_lock(&s->mutex) == 0 ? 0 : 3;  // and die holding it
              }),
              0);
    EXPECT_TRUE(qp::setEvent(h));
    EXPECT_EQ(qp::waitOne(h, 1000), qp::kWaitObject0);
    EXPECT_TRUE(qp::setEvent(h)) << "the lock is usable again after recovery";
    EXPECT_EQ(qp::waitOne(h, 0), qp::kWaitObject0);
    EXPECT_TRUE(qp::closeHandle(h));
}

}  // namespace
