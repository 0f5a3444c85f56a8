// Named events across processes: set in one, seen in another; opening,
// refusing, unlinking at the last close; recovering from processes that died.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/named_event_shm.h"
#include "platform/shared_names.h"
#include "tests/platform/support.h"
#include "tests/support/foreign_names.h"

namespace {

using qptest::uniqueName;

qtest::ProgramRuntimeDir* const gRuntime = qtest::ProgramRuntimeDir::install();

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

bool sharedObjectExists(const std::string& name) {
    const int fd = open(qp::sharedEventPath(name.c_str()).c_str(), O_RDONLY, 0);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// Runs `child` in a forked process; its exit status, or -2 when it has not
// ended within `ms` (it is then killed): a hang counts as a failure instead
// of hanging the test.
template <typename F>
int inChildWithin(int ms, F child) {
    const pid_t pid = fork();
    if (pid == 0) _exit(child());
    if (pid < 0) return -1;
    int status = 0;
    const bool ended =
        qptest::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `f` on a thread of this process; true when it returned within `ms`.
// A call that never returns is left behind on its detached thread.
template <typename F>
bool returnsWithin(int ms, F f) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([f, done] {
        f();
        done->store(true);
    }).detach();
    return qptest::eventually([&] { return done->load(); }, ms);
}

// A child process that runs `setup` and then stays (so that it can be
// killed at that point). `ready` is reported through a pipe when setup
// returned true.
class Lingering {
  public:
    template <typename F>
    explicit Lingering(F setup) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const char ok = setup() ? 'y' : 'n';
            if (write(fds[1], &ok, 1) != 1) _exit(1);
            while (true) pause();
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~Lingering() {
        kill();
        if (fd_ >= 0) close(fd_);
    }
    // True once the child reported a successful setup (a child that stays
    // inside `setup`, such as one waiting, reports nothing: see `started`).
    bool ready() {
        char c = 0;
        return fd_ >= 0 && read(fd_, &c, 1) == 1 && c == 'y';
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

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

TEST(NamedEvent, ObjectLeftUnsizedByACreatorThatDiedIsReplaced) {
    const std::string name = uniqueName("half");
    const std::string path = qp::sharedEventPath(name.c_str());
    // A creator that died right after creating the object, before sizing it.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(qp::openEvent(name.c_str()), nullptr) << "not an event";

    qp::Handle h = qp::createEvent(false, true, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(qp::isNamed(h));
    EXPECT_EQ(qp::waitOne(h, 0), qp::kWaitObject0);
    EXPECT_EQ(qp::waitOne(h, 0), qp::kWaitTimeout);
    qp::closeHandle(h);
    EXPECT_FALSE(sharedObjectExists(name));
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
    EXPECT_FALSE(sharedObjectExists(name)) << "the dead holder was dropped: the close unlinked";
}

TEST(NamedEvent, ProcessKilledHoldingTheLockBlocksNobody) {
    const std::string name = uniqueName("robust");
    qp::Handle h = qp::createEvent(false, false, name.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(inChild([&] {
                  const int fd = open(qp::sharedEventPath(name.c_str()).c_str(), O_RDWR, 0);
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

TEST(NamedEvent, NameLivesInTheUsersRuntimeDirectory) {
    const std::string name = uniqueName("place");
    qp::Handle h = qp::createEvent(true, false, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(qp::isNamed(h));
    const std::string own = gRuntime->path() + "/quorin";
    EXPECT_EQ(qp::sharedEventPath(name.c_str()), own + "/" + name);
    struct stat st {};
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the library's directory";
    ASSERT_EQ(lstat((own + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    const std::string shm = "/dev/shm/quorin-" + std::to_string(geteuid()) + "-" + name;
    EXPECT_NE(access(shm.c_str(), F_OK), 0) << "nothing in the shared-memory directory";
    qp::closeHandle(h);
}

// Which directory the names live in, for each state of the environment: the
// runtime directory only when it is the user's own and closed to others, a
// link to one never; the shared-memory directory only when there is no
// runtime directory at all; no place when the library's directory in the
// runtime directory cannot be the user's own.
TEST(NamedEvent, PlaceOfTheNamesFollowsTheRuntimeDirectory) {
    qtest::PrivateRuntimeDir base;  // holds the directories of the cases
    ASSERT_TRUE(base.made());
    const std::string b = base.path();
    const std::string good = b + "/good", other = b + "/other", grouped = b + "/grouped";
    const std::string foreign = b + "/foreign", link = b + "/link";
    const std::string spoiled = b + "/spoiled", missing = b + "/missing";
    for (const std::string& d : {good, other, grouped, foreign, spoiled}) {
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
    }
    ASSERT_EQ(chmod(grouped.c_str(), 0750), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(foreign.c_str(), qtest::kNobody, qtest::kNobody), 0);
    }
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    const int file = open((spoiled + "/quorin").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(file, 0);
    close(file);
    const std::string shm = "/dev/shm";
    const std::string prefix = "quorin-" + std::to_string(geteuid()) + "-";
    const struct {
        const char* what;
        std::string runtimeDir, userRunDir;
        std::string dir, prefix;  // dir "": no place
        bool needsRoot;
    } cases[] = {
        {"runtime directory", good, other, good + "/quorin", "", false},
        {"trailing slash", good + "/", other, good + "/quorin", "", false},
        {"no variable: the user's run directory", "", other, other + "/quorin", "", false},
        {"relative variable", "good", other, other + "/quorin", "", false},
        {"missing runtime directory", missing, other, other + "/quorin", "", false},
        {"runtime directory open to the group", grouped, other, other + "/quorin", "", false},
        {"runtime directory of another user", foreign, other, other + "/quorin", "", true},
        {"runtime directory through a link", link, other, other + "/quorin", "", false},
        {"neither exists", "", missing, shm, prefix, false},
        {"neither is the user's own", grouped, link, shm, prefix, false},
        {"the library's directory is a file", spoiled, other, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) continue;
        const qp::NamePlace place = qp::namePlaceIn({c.runtimeDir, c.userRunDir});
        EXPECT_EQ(place.dir, c.dir);
        EXPECT_EQ(place.prefix, c.prefix);
        EXPECT_EQ(place.why.empty(), !c.dir.empty()) << place.why;
    }
}

// With no runtime directory the names live in the shared-memory directory
// under the user's prefix, and work across processes there as well.
TEST(NamedEvent, WithoutARuntimeDirectoryNamesLiveInSharedMemory) {
    struct NoRuntimeDirectory {
        NoRuntimeDirectory() {
            const qp::NameEnvironment none{"", gRuntime->path() + "/no-such-run-user"};
            qp::setNameEnvironment(&none);
        }
        ~NoRuntimeDirectory() { qp::setNameEnvironment(nullptr); }
    };
    auto machine = std::make_unique<NoRuntimeDirectory>();
    const std::string name = uniqueName("fallback");
    const std::string path = "/dev/shm/quorin-" + std::to_string(geteuid()) + "-" + name;
    EXPECT_EQ(qp::sharedEventPath(name.c_str()), path);
    qp::Handle h = qp::createEvent(true, false, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(qp::isNamed(h));
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(inChild([&] {
                  qp::Handle o = qp::openEvent(name.c_str());
                  return (o != nullptr && qp::isNamed(o) && qp::setEvent(o)) ? 0 : 1;
              }),
              0);
    EXPECT_EQ(qp::waitOne(h, 0), qp::kWaitObject0) << "set by the other process";
    qp::closeHandle(h);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the last close unlinked it";
    machine.reset();
    EXPECT_EQ(qp::sharedEventPath(name.c_str()), gRuntime->path() + "/quorin/" + name);
}

// What is under the name is not a file the library could have made: a link
// (even to a good event), a FIFO, a directory. None is followed, opened or
// removed.
TEST(NamedEvent, NameThatIsNotARegularFileIsNeverUsed) {
    const std::string target = uniqueName("target");
    qp::Handle real = qp::createEvent(true, false, target.c_str());
    ASSERT_NE(real, nullptr);
    const struct {
        const char* what;
        int (*make)(const std::string& path, const std::string& target);
    } cases[] = {
        {"a link to an event",
         [](const std::string& p, const std::string& t) { return symlink(t.c_str(), p.c_str()); }},
        {"a FIFO",
         [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0600); }},
        {"a directory",
         [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0700); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniqueName("odd");
        const std::string path = qp::sharedEventPath(name.c_str());
        ASSERT_EQ(c.make(path, qp::sharedEventPath(target.c_str())), 0);
        EXPECT_EQ(qp::openEvent(name.c_str()), nullptr);
        qp::Handle h = qp::createEvent(true, false, name.c_str());
        ASSERT_NE(h, nullptr);
        EXPECT_FALSE(qp::isNamed(h)) << "a private event";
        EXPECT_TRUE(qp::setEvent(h));
        qp::closeHandle(h);
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << "never removed";
        remove(path.c_str());
    }
    EXPECT_EQ(qp::waitOne(real, 0), qp::kWaitTimeout) << "the linked event was not set";
    qp::closeHandle(real);
}

// Objects under the user's name that are not this library's, or that others
// could read: never resized or used. Creating the event gives a private one
// that works; opening it gives nothing; the object is left as it was.
TEST(NamedEvent, ObjectNotOwnedOrMalformedIsNeverUsed) {
    struct Case {
        const char* what;
        off_t size;
        mode_t mode;
        bool foreignOwner;
    };
    const Case cases[] = {
        {"wrong size", 100, 0600, false},
        {"too large", static_cast<off_t>(sizeof(qp::SharedEvent) + 4096), 0600, false},
        {"readable by others", static_cast<off_t>(sizeof(qp::SharedEvent)), 0644, false},
        {"another user's", static_cast<off_t>(sizeof(qp::SharedEvent)), 0600, true},
        {"another user's, open to all", static_cast<off_t>(sizeof(qp::SharedEvent)), 0666, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.foreignOwner && geteuid() != 0) continue;  // only root can give an object away
        const std::string name = uniqueName("foreign");
        const std::string path = qp::sharedEventPath(name.c_str());
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, c.size), 0);
        ASSERT_EQ(fchmod(fd, c.mode), 0);
        if (c.foreignOwner) {
            const passwd* nobody = getpwnam("nobody");
            ASSERT_NE(nobody, nullptr);
            ASSERT_EQ(fchown(fd, nobody->pw_uid, nobody->pw_gid), 0);
        }
        // Its owner holds a "lock" word at the start: a using opener would
        // have written over it.
        void* p = mmap(nullptr, static_cast<std::size_t>(c.size), PROT_READ | PROT_WRITE,
                       MAP_SHARED, fd, 0);
        ASSERT_NE(p, MAP_FAILED);
        std::memset(p, 0x5A, static_cast<std::size_t>(c.size));

        EXPECT_EQ(qp::openEvent(name.c_str()), nullptr);
        qp::Handle h = qp::createEvent(false, false, name.c_str());
        ASSERT_NE(h, nullptr) << "a private event keeps the caller working";
        EXPECT_FALSE(qp::isNamed(h));
        EXPECT_TRUE(qp::setEvent(h));
        EXPECT_EQ(qp::waitOne(h, 1000), qp::kWaitObject0);
        EXPECT_TRUE(qp::closeHandle(h));

        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_size, c.size) << "never resized";
        EXPECT_EQ(st.st_mode & 0777, c.mode);
        const auto* bytes = static_cast<const unsigned char*>(p);
        std::size_t changed = 0;
        for (off_t i = 0; i < c.size; ++i) changed += bytes[i] != 0x5A;
        EXPECT_EQ(changed, 0u) << "never written";
        munmap(p, static_cast<std::size_t>(c.size));
        close(fd);
        EXPECT_TRUE(sharedObjectExists(name)) << "never removed";
        unlink(path.c_str());
    }
}

// A process killed at each point of a named event's use: after opening it,
// inside a wait, right after setting it, and while holding its lock. Another
// process and this one's live handle keep working, and once the last live
// holder closes, nothing is left in shared memory.
TEST(NamedEvent, ProcessKilledAtAnyPointLeavesNobodyStuck) {
    enum class Point { Opened, Waiting, Set, HoldingLock };
    struct Case {
        const char* what;
        Point point;
        bool manual;
    };
    const Case cases[] = {
        {"opened, manual", Point::Opened, true},
        {"opened, auto", Point::Opened, false},
        {"waiting, manual", Point::Waiting, true},
        {"waiting, auto", Point::Waiting, false},
        {"set, manual", Point::Set, true},
        {"set, auto", Point::Set, false},
        {"holding the lock, manual", Point::HoldingLock, true},
        {"holding the lock, auto", Point::HoldingLock, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniqueName("kill");
        qp::Handle mine = qp::createEvent(c.manual, false, name.c_str());
        ASSERT_NE(mine, nullptr);
        ASSERT_TRUE(qp::isNamed(mine));
        {
            Lingering child([&] {
                qp::Handle h = qp::openEvent(name.c_str());
                if (h == nullptr) return false;
                switch (c.point) {
                    case Point::Opened:
                        return true;
                    case Point::Waiting:
                        qp::waitOne(h, qp::kInfinite);  // killed in here
                        return false;
                    case Point::Set:
                        return qp::setEvent(h);
                    case Point::HoldingLock: {
                        const int fd = open(qp::sharedEventPath(name.c_str()).c_str(), O_RDWR, 0);
                        void* p = mmap(nullptr, sizeof(qp::SharedEvent), PROT_READ | PROT_WRITE,
                                       MAP_SHARED, fd, 0);
                        if (fd < 0 || p == MAP_FAILED) return false;
                        return pthread_mutex_lock(&static_cast<qp::SharedEvent*>(p)->mutex) == 0;
                    }
                }
                return false;
            });
            if (c.point == Point::Waiting) {
                ASSERT_TRUE(qptest::waitersReach(mine, 1)) << "the child waits";
            } else {
                ASSERT_TRUE(child.ready());
            }
            child.kill();
        }
        qp::resetEvent(mine);

        // Another process: opens, waits for this one's set, sets in turn.
        const std::string back = uniqueName("back");
        qp::Handle reply = qp::createEvent(true, false, back.c_str());
        ASSERT_NE(reply, nullptr);
        std::atomic<int> other{-3};
        std::thread peer([&] {
            other = inChildWithin(10000, [&] {
                qp::Handle h = qp::openEvent(name.c_str());
                qp::Handle r = qp::openEvent(back.c_str());
                if (h == nullptr || r == nullptr) return 1;
                if (qp::waitOne(h, 5000) != qp::kWaitObject0) return 2;
                if (!qp::setEvent(r)) return 3;
                qp::closeHandle(h);
                qp::closeHandle(r);
                return 0;
            });
        });
        // Whichever of its open and its wait comes first, it is released.
        const bool live = returnsWithin(5000, [&] {
            while (qp::waitOne(reply, 20) != qp::kWaitObject0) qp::setEvent(mine);
        });
        peer.join();
        EXPECT_TRUE(live) << "this process's set and wait never block";
        EXPECT_EQ(other.load(), 0) << "the other process kept working";

        // This process, inside a wait, is released by a set from a thread.
        qp::resetEvent(mine);
        std::atomic<std::uint32_t> got{0};
        std::thread waiter([&] { got = qp::waitOne(mine, 5000); });
        ASSERT_TRUE(qptest::waitersReach(mine, 1));
        EXPECT_TRUE(returnsWithin(2000, [&] { qp::setEvent(mine); }));
        waiter.join();
        EXPECT_EQ(got.load(), qp::kWaitObject0);

        EXPECT_TRUE(qp::closeHandle(mine));
        EXPECT_TRUE(qp::closeHandle(reply));
        EXPECT_FALSE(sharedObjectExists(name)) << "nothing left after the last live holder";
        EXPECT_FALSE(sharedObjectExists(back));
    }
}

// A live peer that keeps the lock (stopped, or hostile) costs the signals of
// an auto-reset event, never a thread: set returns false at once. A manual
// event needs no lock and is not affected at all.
TEST(NamedEvent, LockKeptByALivePeerCostsASignalNotAThread) {
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        const std::string name = uniqueName("kept");
        qp::Handle h = qp::createEvent(manual, false, name.c_str());
        ASSERT_NE(h, nullptr);
        Lingering keeper([&] {
            const int fd = open(qp::sharedEventPath(name.c_str()).c_str(), O_RDWR, 0);
            void* p =
                mmap(nullptr, sizeof(qp::SharedEvent), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (fd < 0 || p == MAP_FAILED) return false;
            return pthread_mutex_lock(&static_cast<qp::SharedEvent*>(p)->mutex) == 0;
        });
        ASSERT_TRUE(keeper.ready());
        const auto start = std::chrono::steady_clock::now();
        bool set = true;
        for (int i = 0; i < 100; ++i) set = qp::setEvent(h) && set;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(2)) << "bounded, and only tried after one failure";
        EXPECT_EQ(set, manual);
        EXPECT_EQ(qp::waitOne(h, 0) == qp::kWaitObject0, manual);
        keeper.kill();
        EXPECT_TRUE(qp::setEvent(h)) << "usable again once the keeper is gone";
        EXPECT_EQ(qp::waitOne(h, 0), qp::kWaitObject0);
        EXPECT_TRUE(qp::closeHandle(h));
        EXPECT_FALSE(sharedObjectExists(name));
    }
}

}  // namespace
