// The monitoring feed: the session's interval rule, the shared ring with its
// torn-read detection, the segment's attach rules, and the tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/monitor_reader.h"
#include "diagnostics/monitor_segment.h"
#include "diagnostics/monitoring_tool.h"
#include "platform/shared_names.h"
#include "quorin/error.h"
#include "quorin/monitor.h"
#include "tests/streams/payloads.h"
#include "tests/streams/streams_access.h"
#include "tests/support/foreign_names.h"
#include "tests/support/program_run.h"
#include "tests/support/wait.h"

namespace {

using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKESSENTIALDATA;
using Access = QUORIN::TestAccess<QUORIN::StreamsTestSeam>;
using Read = qdiag::MonitorRing::Read;

qtest::ProgramRuntimeDir* const gRuntime = qtest::ProgramRuntimeDir::install();

// A segment name of this test alone (tests run in parallel processes).
std::string uniqueName(const char* what) {
    // The process id is the one part that varies, so calls with the same `what` in one process
    // give the same name. The loops that reuse a name depend on the previous round having left
    // nothing under it: the half-made case opens with O_EXCL, which fails if the name still
    // exists.
    return std::string("qtest_") + what + "_" + std::to_string(::getpid());
}

// Reaps `pid` within 10 s (killing it after that); false if it had to be killed.
bool reapedWithin10s(pid_t pid, int* status) {
    // With WNOHANG waitpid returns 0 while the child is still running, so this polls without
    // blocking and a stuck child becomes a test failure instead of a hang.
    if (qtest::eventually([&] { return ::waitpid(pid, status, WNOHANG) == pid; },
                          std::chrono::seconds(10)))
        return true;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, status, 0);
    // The child has been reaped on this path too, so no zombie is left behind, but `status` may
    // now report death by signal instead of an exit code.
    return false;
}

bool segmentExists(const std::string& name) {
    struct stat st {};
    return ::stat(qdiag::MonitorSegment::pathFor(name.c_str()).c_str(), &st) == 0;
}

TCKESSENTIALDATA patterned(std::uint32_t n) {
    // Every word of the record carries n, so a mixed copy shows.
    TCKESSENTIALDATA r;
    std::uint32_t w[qdiag::kRecordWords];
    for (auto& x : w) x = n;
    // This copies sizeof r bytes out of w, while wholeRecord copies sizeof w bytes out of a
    // record. Both stay in bounds only if kRecordWords 32-bit words are exactly the size of
    // TCKESSENTIALDATA.
    std::memcpy(&r, w, sizeof r);
    return r;
}

// Compares all words with the first and sets `*n` only on success. It can expose a mix of two
// records only if they were made with different n, so writers that race with readers must vary the
// value.
bool wholeRecord(const TCKESSENTIALDATA& r, std::uint32_t* n) {
    std::uint32_t w[qdiag::kRecordWords];
    std::memcpy(w, &r, sizeof w);
    for (auto x : w) {
        if (x != w[0]) return false;
    }
    *n = w[0];
    return true;
}

// A ring over plain memory.
struct LocalRing {
    // The initialisers build on each other: `bytes` sizes the allocation and `mem` is what the
    // ring is formatted over. aligned_alloc wants a size that is a multiple of the alignment,
    // hence the rounding up: 100 bytes would become (100 + 63) / 64 * 64 = 128.
    explicit LocalRing(std::uint32_t slots)
        : bytes(qdiag::MonitorRing::bytesFor(slots)),
          mem(static_cast<unsigned char*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64))),
          ring(qdiag::MonitorRing::format(mem, bytes, slots, "label")) {}
    ~LocalRing() { std::free(mem); }
    // The declaration order is the initialisation order, so `bytes`, `mem` and `ring` must stay in
    // this sequence.
    std::size_t bytes;
    unsigned char* mem;
    qdiag::MonitorRing ring;
};

// ---- the ring ----------------------------------------------------------------------------

TEST(MonitorRing, ReadsWholeRecordsAndTellsWhyNot) {
    LocalRing lr(4);
    ASSERT_TRUE(lr.ring.valid());
    TCKESSENTIALDATA out;
    EXPECT_EQ(lr.ring.read(0, out), Read::NotYet);
    // Records 0 to 5 carry 100 to 105. With four slots, records 4 and 5 replace 0 and 1, which
    // leaves 2 to 5 readable.
    for (std::uint32_t n = 0; n < 6; ++n) lr.ring.write(patterned(100 + n));
    EXPECT_EQ(lr.ring.published(), 6u);
    std::uint32_t v = 0;
    for (std::uint64_t n = 2; n < 6; ++n) {
        ASSERT_EQ(lr.ring.read(n, out), Read::Ok);
        ASSERT_TRUE(wholeRecord(out, &v));
        EXPECT_EQ(v, 100 + n);
    }
    EXPECT_EQ(lr.ring.read(1, out), Read::Overwritten);  // the ring moved on
    // Record numbers start at 0, so published() is also the number of the next record, the first
    // one not there yet.
    EXPECT_EQ(lr.ring.read(6, out), Read::NotYet);
}

TEST(MonitorRing, ASlotBeingWrittenIsNotHandedOut) {
    LocalRing lr(4);
    lr.ring.write(patterned(1));
    // A writer has claimed record 1 but not filled it (or died doing so).
    const std::uint64_t n = lr.ring.begin();
    EXPECT_EQ(n, 1u);
    TCKESSENTIALDATA out;
    EXPECT_EQ(lr.ring.read(1, out), Read::NotYet);  // not published yet
    // Record 5 would land in record 1's slot: while it is half-written, the
    // old record 1 there is reported in progress, not as the old contents.
    lr.ring.finish(n, patterned(2));
    // Records 2, 3 and 4 take the values 3, 4 and 5. Together with records 0 and 1 that makes five
    // published, so the next claim is number 5, and 5 % 4 = 1 is the slot of record 1.
    for (int k = 0; k < 3; ++k) lr.ring.write(patterned(3 + k));
    const std::uint64_t m = lr.ring.begin();
    EXPECT_EQ(m, 5u);
    // Record 5 is claimed but not published, yet its claim alone is enough to make record 1
    // unavailable.
    EXPECT_EQ(lr.ring.read(1, out), Read::Overwritten);
    lr.ring.finish(m, patterned(7));
    std::uint32_t v = 0;
    ASSERT_EQ(lr.ring.read(5, out), Read::Ok);
    ASSERT_TRUE(wholeRecord(out, &v));
    EXPECT_EQ(v, 7u);
}

struct TornCtx {
    qdiag::MonitorRing* ring;
    // Counts the writes made from inside the read, so the test can tell that the hook really ran.
    int writes;
};

TEST(MonitorRing, AWriterChangingTheSlotDuringTheCopyIsATornRead) {
    LocalRing lr(2);
    lr.ring.write(patterned(10));
    lr.ring.write(patterned(11));
    TornCtx ctx{&lr.ring, 0};
    // A known value of 0, which no write here uses, makes any change to the output visible.
    TCKESSENTIALDATA out = patterned(0);
    // Between the copy and the second look, two writes wrap the ring over the
    // slot being read.
    const Read r = lr.ring.read(1, out, [&ctx] {
        ctx.ring->write(patterned(12));
        ctx.ring->write(patterned(13));
        ctx.writes += 2;
    });
    // Exactly two writes means the hook ran once, so read() reported the torn copy instead of
    // trying again.
    EXPECT_EQ(ctx.writes, 2);
    EXPECT_EQ(r, Read::Torn);
    // Starts at 1 so that the 0 expected below has to come from the record.
    std::uint32_t v = 1;
    ASSERT_TRUE(wholeRecord(out, &v));
    EXPECT_EQ(v, 0u);  // the output was not touched
}

TEST(MonitorRing, ConcurrentReadersNeverAcceptAMixedRecord) {
    const std::string name = uniqueName("concurrent");
    qdiag::MonitorSegment writerSeg;
    // Eight slots keep the ring small, so the writer soon comes round to the slots being read.
    ASSERT_TRUE(writerSeg.attach(name.c_str(), 8, "label")) << writerSeg.error();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // The readers take the lock briefly while they attach: a busy lock
        // skips the turn, as the tool drops the record.
        for (std::uint32_t n = 0; !stop.load();) {
            if (!writerSeg.tryLockWriter()) continue;
            // n advances only when a write happens, not on a skipped turn, so record number n
            // carries the value n. The readers' check depends on that.
            writerSeg.ring().write(patterned(n++));
            writerSeg.unlockWriter();
        }
    });
    std::atomic<int> bad{0};
    std::atomic<long> ok{0}, rejected{0};
    std::vector<std::thread> readers;
    for (int k = 0; k < 2; ++k) {
        readers.emplace_back([&] {
            qdiag::MonitorFeedReader reader;
            // A failed ASSERT in this lambda returns from this thread only. Should no reader
            // attach, the check that `ok` is above 0 still fails the test.
            ASSERT_TRUE(reader.attach(name.c_str(), "label"));
            TCKESSENTIALDATA r;
            // The limit is shared by both readers and counts accepted and rejected reads alike, so
            // the loop ends even if many reads lose the race.
            while (ok.load() + rejected.load() < 200000) {
                const std::uint64_t p = reader.published();
                // Without this check p - 1 would wrap round to the largest 64-bit number.
                if (p == 0) continue;
                const Read res = reader.ring().read(p - 1, r);
                if (res == Read::Ok) {
                    std::uint32_t v = 0;
                    // Two things are checked: that the copy is not mixed, and that it is the
                    // record asked for. A complete record from a later lap of the ring would pass
                    // the first test and fail the second.
                    if (!wholeRecord(r, &v) || v != static_cast<std::uint32_t>(p - 1)) ++bad;
                    ++ok;
                } else {
                    ++rejected;
                }
            }
        });
    }
    // The readers are joined before the writer is told to stop, so they race with a live writer to
    // the end.
    for (auto& t : readers) t.join();
    stop.store(true);
    writer.join();
    EXPECT_EQ(bad.load(), 0);
    // Guards against an empty success: with no accepted read, `bad` would be 0 as well.
    EXPECT_GT(ok.load(), 0);
    // The readers detached when their threads ended, so this is the last holder and its detach
    // must remove the name.
    writerSeg.detach();
    EXPECT_FALSE(segmentExists(name));
}

// ---- the segment -----------------------------------------------------------------------------

TEST(MonitorSegment, ModeSharingAndUnlinkByTheLast) {
    const std::string name = uniqueName("segment");
    {
        qdiag::MonitorSegment a;
        ASSERT_TRUE(a.attach(name.c_str(), 16, "first label")) << a.error();
        struct stat st {};
        EXPECT_EQ(qdiag::MonitorSegment::pathFor(name.c_str()),
                  gRuntime->path() + "/quorin/" + name + ".v3")
            << "in the user's runtime directory, named with its layout version";
        ASSERT_EQ(::lstat(qdiag::MonitorSegment::pathFor(name.c_str()).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The reader an application uses (quorin/monitor.h).
        QUORIN::MonitorFeedReader b;
        ASSERT_TRUE(b.attach(name.c_str(), "second label", 99));
        EXPECT_EQ(b.slotCount(), 16u);            // the creator's size holds
        EXPECT_EQ(b.queueName(), "first label");  // and its label
        ASSERT_TRUE(a.tryLockWriter());
        a.ring().write(patterned(5));
        a.unlockWriter();
        TCKESSENTIALDATA r;
        std::uint64_t n = 9;
        ASSERT_TRUE(b.latest(r, &n));
        EXPECT_EQ(n, 0u);
        a.detach();
        EXPECT_TRUE(segmentExists(name));  // b is still attached
    }
    EXPECT_FALSE(segmentExists(name));
}

TEST(MonitorSegment, RefusesSegmentsOpenToOthersOrOfAnotherLayout) {
    const std::string name = uniqueName("foreign");
    const std::string path = qdiag::MonitorSegment::pathFor(name.c_str());
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0644), 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(qdiag::MonitorRing::bytesFor(4))), 0);
    qdiag::MonitorSegment seg;
    EXPECT_FALSE(seg.attach(name.c_str(), 4, "x"));
    // Private again, but laid out by a different version.
    ASSERT_EQ(fchmod(fd, 0600), 0);
    void* mem =
        mmap(nullptr, qdiag::MonitorRing::bytesFor(4), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mem, MAP_FAILED);
    qdiag::MonitorRing::format(mem, qdiag::MonitorRing::bytesFor(4), 4, "x");
    auto* h = static_cast<qdiag::MonitorHeader*>(mem);
    h->version = 99;
    h->magic.store(qdiag::kMonitorMagic);
    EXPECT_FALSE(seg.attach(name.c_str(), 4, "x"));
    // A slot count the segment's size cannot hold.
    h->version = qdiag::kMonitorVersion;
    h->slotCount = 5000;
    EXPECT_FALSE(seg.attach(name.c_str(), 4, "x"));
    h->slotCount = 4;
    EXPECT_TRUE(seg.attach(name.c_str(), 4, "x")) << seg.error();
    seg.detach();
    munmap(mem, qdiag::MonitorRing::bytesFor(4));
    ::close(fd);
    unlink(path.c_str());
}

// A segment left by a program of the previous layout (killed before it could
// remove it) keeps its own name: a session and a monitor of this layout
// attach beside it, and it is neither used nor removed.
TEST(MonitorSegment, ASegmentOfTheOldLayoutLeftBehindIsNotInTheWay) {
    const std::string name = uniqueName("older");
    std::string why;
    const std::string oldPath = qp::sharedObjectPath(name.c_str(), &why);
    ASSERT_FALSE(oldPath.empty()) << why;
    int fd = open(oldPath.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(qdiag::MonitorRing::bytesFor(4))), 0);
    void* mem =
        mmap(nullptr, qdiag::MonitorRing::bytesFor(4), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mem, MAP_FAILED);
    qdiag::MonitorRing::format(mem, qdiag::MonitorRing::bytesFor(4), 4, "old");
    auto* h = static_cast<qdiag::MonitorHeader*>(mem);
    h->version = qdiag::kMonitorVersion - 1;
    h->magic.store(qdiag::kMonitorMagic);
    {
        qdiag::MonitorSegment seg;
        EXPECT_TRUE(seg.attach(name.c_str(), 4, "new")) << seg.error();
        QUORIN::MonitorFeedReader reader;
        EXPECT_TRUE(reader.attach(name.c_str(), "new", 4)) << reader.error();
        EXPECT_EQ(reader.queueName(), "new");
    }
    struct stat st {};
    EXPECT_EQ(::stat(oldPath.c_str(), &st), 0) << "the old program's segment is not removed";
    EXPECT_EQ(h->version, qdiag::kMonitorVersion - 1) << "nor written";
    munmap(mem, qdiag::MonitorRing::bytesFor(4));
    ::close(fd);
    unlink(oldPath.c_str());
}

// What a creator that died half-way leaves behind is replaced; an object of
// the segment's size that carries another program's magic word is neither
// used, written nor removed.
TEST(MonitorSegment, HalfMadeSegmentIsReplacedAndAForeignOneLeftAlone) {
    const struct {
        const char* what;
        std::size_t size;
        unsigned char fill;
        bool replaced;
    } cases[] = {
        {"left unsized", 0, 0, true},
        {"sized, never published", qdiag::MonitorRing::bytesFor(4), 0, true},
        {"another program's", qdiag::MonitorRing::bytesFor(4), 0x5A, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniqueName("half");
        const std::string path = qdiag::MonitorSegment::pathFor(name.c_str());
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.size)), 0);
        void* mem = nullptr;
        if (c.size != 0) {
            mem = mmap(nullptr, c.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            ASSERT_NE(mem, MAP_FAILED);
            std::memset(mem, c.fill, c.size);
        }
        struct stat before {};
        ASSERT_EQ(fstat(fd, &before), 0);
        {
            qdiag::MonitorSegment seg;
            EXPECT_EQ(seg.attach(name.c_str(), 4, "x"), c.replaced) << seg.error();
            if (c.replaced) {
                ASSERT_TRUE(seg.tryLockWriter());
                seg.ring().write(patterned(3));
                seg.unlockWriter();
                EXPECT_EQ(seg.ring().published(), 1u);
            }
        }
        if (c.replaced) {
            EXPECT_FALSE(segmentExists(name)) << "the new segment's last holder unlinked it";
        } else {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0) << "never removed";
            EXPECT_EQ(st.st_ino, before.st_ino);
            EXPECT_EQ(static_cast<std::size_t>(st.st_size), c.size) << "never resized";
            const auto* bytes = static_cast<const unsigned char*>(mem);
            std::size_t changed = 0;
            for (std::size_t i = 0; i < c.size; ++i) changed += bytes[i] != c.fill;
            EXPECT_EQ(changed, 0u) << "never written";
            unlink(path.c_str());
        }
        if (mem != nullptr) munmap(mem, c.size);
        ::close(fd);
    }
}

TEST(MonitorSegment, AnotherProcessWritesAndAWriterThatDiedHoldingTheLockIsRecovered) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer follows mutexes within one process only: a robust
    // mutex that another process locked and left is beyond what it models.
    GTEST_SKIP() << "cross-process lock recovery is not observable under ThreadSanitizer";
#endif
    const std::string name = uniqueName("fork");
    {
        qdiag::MonitorFeedReader reader;
        // The reader attaches first and so creates the segment with 64 slots. It stays attached
        // while the child comes and goes, which keeps the records available after the child's
        // death.
        ASSERT_TRUE(reader.attach(name.c_str(), "label", 64));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves only through _exit, which runs no destructors. The reader it inherited
        // by fork therefore never detaches on the parent's behalf, and the test framework does not
        // finish twice. The exit codes 2, 3 and 4 tell which step failed.
        if (child == 0) {
            qdiag::MonitorSegment seg;
            if (!seg.attach(name.c_str(), 64, "label")) ::_exit(2);
            for (std::uint32_t n = 0; n < 50; ++n) {
                if (!seg.tryLockWriter()) ::_exit(3);
                seg.ring().write(patterned(1000 + n));
                seg.unlockWriter();
            }
            if (!seg.tryLockWriter()) ::_exit(4);
            ::_exit(0);  // dies holding the writer lock
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        // The child's last lock was taken without a write, so the count stays at 50.
        EXPECT_EQ(reader.published(), 50u);
        TCKESSENTIALDATA r;
        std::uint64_t n = 0;
        ASSERT_TRUE(reader.latest(r, &n));
        std::uint32_t v = 0;
        ASSERT_TRUE(wholeRecord(r, &v));
        // The last of the 50 records is number 49 and carries 1000 + 49.
        EXPECT_EQ(v, 1049u);
        // The next writer takes the lock over.
        char q[] = "label";
        char m[64];
        std::snprintf(m, sizeof m, "%s", name.c_str());
        CMonitoringTool tool(q, 1, m);
        ASSERT_TRUE(tool.attached());
        TCKESSENTIALDATA rec = patterned(7);
        // The lock's owner is dead at this point. The write must take the lock over instead of
        // counting it as busy, which would drop the record and leave the count at 50.
        EXPECT_TRUE(tool.writeToMemory(rec, q, 120.0f, m));
        EXPECT_EQ(reader.published(), 51u);
    }
    EXPECT_FALSE(segmentExists(name)) << "the child never detached: dropped as dead, then unlinked";
}

// A process killed at each point of its use of the segment: attached as a
// writer, attached as a reader, and while holding the writer lock. Another
// process and this one's writer keep working, and once the last live holder
// detaches, the name is gone.
TEST(MonitorSegment, ProcessKilledAtAnyPointLeavesNobodyStuck) {
    enum class Point { Writer, Reader, HoldingLock };
    const struct {
        const char* what;
        Point point;
    } cases[] = {{"attached writer", Point::Writer},
                 {"attached reader", Point::Reader},
                 {"holding the writer lock", Point::HoldingLock}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer follows mutexes within one process only.
        if (c.point == Point::HoldingLock) continue;
#endif
        const std::string name = uniqueName("kill");
        {
            // Stays attached throughout the round, so the segment outlives the killed child and
            // this is the last live holder at the end.
            qdiag::MonitorSegment mine;
            ASSERT_TRUE(mine.attach(name.c_str(), 16, "label")) << mine.error();
            // The pipe tells the parent that the child has reached the point in question; killing
            // it after a fixed delay could hit it too early.
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                bool ok = false;
                qdiag::MonitorSegment seg;
                qdiag::MonitorFeedReader reader;
                switch (c.point) {
                    // Writes one record and gives the lock back, so the child dies attached but
                    // not holding anything.
                    case Point::Writer:
                        ok = seg.attach(name.c_str(), 16, "label") && seg.tryLockWriter();
                        if (ok) {
                            seg.ring().write(patterned(1));
                            seg.unlockWriter();
                        }
                        break;
                    case Point::Reader:
                        ok = reader.attach(name.c_str(), "label");
                        break;
                    // Takes the lock and keeps it, so it is still locked when the kill arrives.
                    case Point::HoldingLock:
                        ok = seg.attach(name.c_str(), 16, "label") && seg.tryLockWriter();
                        break;
                }
                const char r = ok ? 'y' : 'n';
                if (::write(ready[1], &r, 1) != 1) ::_exit(1);
                while (true) ::pause();  // killed here
            }
            ::close(ready[1]);
            char r = 0;
            // The parent has closed its own write end, so a child that dies before reporting
            // yields end of file, a return of 0, instead of blocking this read for ever.
            ASSERT_EQ(::read(ready[0], &r, 1), 1);
            ::close(ready[0]);
            EXPECT_EQ(r, 'y');
            ::kill(child, SIGKILL);
            // SIGKILL takes effect asynchronously. Waiting here makes sure the child is gone
            // before anyone else uses the segment.
            ASSERT_EQ(::waitpid(child, nullptr, 0), child);

            // Another process attaches, writes and detaches.
            const pid_t other = ::fork();
            ASSERT_GE(other, 0);
            if (other == 0) {
                // Declared inside the child's block, but _exit skips its destructor, so this
                // attachment too is left for the last live holder to clear.
                qdiag::MonitorSegment seg;
                if (!seg.attach(name.c_str(), 16, "label")) ::_exit(2);
                if (!seg.tryLockWriter()) ::_exit(3);
                seg.ring().write(patterned(2));
                seg.unlockWriter();
                ::_exit(0);
            }
            int status = 0;
            // The wait is bounded because a stuck attach is just what this test looks for.
            ASSERT_TRUE(reapedWithin10s(other, &status));
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            // And this one's writer too.
            ASSERT_TRUE(mine.tryLockWriter());
            mine.ring().write(patterned(3));
            mine.unlockWriter();
            // The killed writer left one record of its own, which makes 3 in that round; the
            // reader and the lock holder wrote none, which makes 2.
            EXPECT_GE(mine.ring().published(), 2u);
        }
        EXPECT_FALSE(segmentExists(name)) << "nothing left after the last live holder";
    }
}

// ---- the tool --------------------------------------------------------------------------------

TEST(MonitoringTool, NamesCountAndStallValue) {
    const std::string name = uniqueName("tool");
    char q[] = "rtDequeForMonitoringToolFromTckLayerHV2";
    char m[64];
    std::snprintf(m, sizeof m, "%s", name.c_str());
    CMonitoringTool tool(q, 2, m);
    ASSERT_TRUE(tool.attached()) << tool.error();
    qdiag::MonitorFeedReader reader;
    ASSERT_TRUE(reader.attach(m, q));
    EXPECT_EQ(reader.ring().slotCount(), 2048u);  // count 2: 2 x 1024 records
    EXPECT_EQ(reader.queueName(), q);
    TCKESSENTIALDATA r = patterned(3);
    EXPECT_TRUE(tool.writeToMemory(r, q, 120.0f, m));
    // The stall time given with the write travels through the segment to the reader.
    EXPECT_EQ(reader.stallSeconds(), 120.0f);
    char otherQ[] = "another queue";
    // The label differs from the one the tool was built with, so the write is refused; the count
    // of 1 below shows that nothing was published.
    EXPECT_FALSE(tool.writeToMemory(r, otherQ, 120.0f, m));
    EXPECT_EQ(reader.published(), 1u);
    // The count is held within bounds: 0 still gives one block of 1024, and 1000 gives 64 blocks
    // instead of 1,024,000 records.
    EXPECT_EQ(CMonitoringTool::slotsForCount(0), 1024u);
    EXPECT_EQ(CMonitoringTool::slotsForCount(1000), 65536u);
}

TEST(MonitoringTool, ABusyWriterLockDropsAndCountsInsteadOfWaiting) {
    const std::string name = uniqueName("busy");
    char q[] = "label";
    char m[64];
    std::snprintf(m, sizeof m, "%s", name.c_str());
    CMonitoringTool tool(q, 1, m);
    ASSERT_TRUE(tool.attached());
    qdiag::MonitorSegment other;
    // Attaches after the tool, so the size the tool created holds and the 1 asked for here has no
    // effect.
    ASSERT_TRUE(other.attach(m, 1, q));
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        ASSERT_TRUE(other.tryLockWriter());
        held.store(true);
        while (!release.load()) std::this_thread::yield();
        other.unlockWriter();
    });
    while (!held.load()) std::this_thread::yield();
    TCKESSENTIALDATA r = patterned(1);
    // The holder releases the lock only after this write has returned, so a write that waited for
    // the lock would never come back. The time limit catches one that retries for a while before
    // giving up.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(tool.writeToMemory(r, q, 120.0f, m));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    release.store(true);
    // Joining ensures the lock has been released before the next write is expected to succeed.
    holder.join();
    EXPECT_EQ(tool.dropped(), 1u);
    // The drop is counted twice: in the tool itself, and in the segment's header, where other
    // holders can see it, as `other` does here.
    EXPECT_EQ(other.ring().header()->dropped.load(), 1u);
    EXPECT_TRUE(tool.writeToMemory(r, q, 120.0f, m));
    EXPECT_EQ(tool.written(), 1u);
}

// ---- the session's feed -------------------------------------------------------------------------

class SessionFeed : public ::testing::Test {
  protected:
    // Sets the segment name before any test switches the feed on, and gives the session a current
    // heartbeat of 100, the starting point of the interval rule. The reader attaches first and so
    // creates the segment, which lets tests count records even when the session never opens its
    // tool.
    void SetUp() override {
        name_ = uniqueName("feed");
        Access::setMonitorMemoryName(s_, name_.c_str());
        TCKESSENTIALDATA cur = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
        cur.HeartBeat = 100;
        Access::setCurrent(s_, cur);
        ASSERT_TRUE(reader_.attach(name_.c_str(), "rtDequeForMonitoringToolFromTckLayerHV2"));
    }
    // Collects the heartbeats of all records still readable, in order of writing. Records that
    // cannot be read are left out silently, so a test must feed fewer than the ring holds.
    std::vector<std::int32_t> fed() {
        std::vector<std::int32_t> out;
        TCKESSENTIALDATA r;
        for (std::uint64_t n = 0; n < reader_.published(); ++n) {
            if (reader_.ring().read(n, r) == Read::Ok) out.push_back(r.HeartBeat);
        }
        return out;
    }
    void feed(std::int32_t hb) {
        TCKESSENTIALDATA r = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
        r.HeartBeat = hb;
        Access::feed(s_, r);
    }
    S_SIXDTRACKER s_;
    std::string name_;
    qdiag::MonitorFeedReader reader_;
};

TEST_F(SessionFeed, OffByDefaultAndNothingFed) {
    EXPECT_FALSE(s_.getDataForMonitoring());
    feed(500);
    // Heartbeat 500 is well beyond the starting 100, so it is the switch that holds it back. The
    // tool is not even created until monitoring is turned on.
    EXPECT_FALSE(Access::hasMonitoringTool(s_));
    EXPECT_TRUE(fed().empty());
}

TEST_F(SessionFeed, IntervalRuleStartingFromTheCurrentRecordsHeartbeat) {
    EXPECT_TRUE(s_.setDataDumpFreq(10.9f));  // truncated to 10
    EXPECT_TRUE(s_.setDataForMonitoring(true));
    EXPECT_TRUE(s_.getDataForMonitoring());
    EXPECT_EQ(Access::lastFedHeartbeat(s_), 100);
    // From 100, 105 is too near and 110 is fed; 115 and 119 are less than 10 beyond 110, and 120
    // is fed. 50 lies behind and is skipped without moving the reference, so 129 is 9 beyond 120
    // and 130 is exactly 10.
    for (std::int32_t hb : {105, 110, 115, 119, 120, 50, 129, 130}) feed(hb);
    EXPECT_EQ(fed(), (std::vector<std::int32_t>{110, 120, 130}));
    EXPECT_EQ(Access::lastFedHeartbeat(s_), 130);
}

TEST_F(SessionFeed, IntervalZeroFeedsEveryRecordButNotOlderOnes) {
    ASSERT_TRUE(s_.setDataForMonitoring(true));
    // The fixture sets no interval, so a difference of 0 is enough: 100 equals the starting
    // heartbeat and is fed, as is the repeated 101. 99 is 2 behind 101 and is skipped.
    for (std::int32_t hb : {100, 101, 101, 99, 102}) feed(hb);
    EXPECT_EQ(fed(), (std::vector<std::int32_t>{100, 101, 101, 102}));
}

// A tracker that restarts counts its heartbeat from the start again: the feed
// follows it at once instead of feeding nothing until the heartbeat has caught
// up with the last one fed. A single record behind (reordered or repeated) is
// still skipped.
TEST_F(SessionFeed, HeartbeatGoingBackwardsForGoodResynchronises) {
    ASSERT_TRUE(s_.setDataDumpFreq(10));
    ASSERT_TRUE(s_.setDataForMonitoring(true));
    // 105 is a lone record behind 110, and 120 ends that run, so 3 again counts as the first one
    // behind and is skipped. 4 is the second in a row: it is fed and becomes the new reference. 9
    // is then 5 beyond it, 14 is 10 beyond and is fed.
    for (std::int32_t hb : {110, 105, 120, 3, 4, 9, 14}) feed(hb);
    EXPECT_EQ(fed(), (std::vector<std::int32_t>{110, 120, 4, 14}));
    EXPECT_EQ(Access::lastFedHeartbeat(s_), 14);
}

// The reference is INT32_MAX - 1. Counting on from there gives INT32_MAX, INT32_MIN and INT32_MIN
// + 1, so the last is 3 ahead although it compares as far smaller. Comparing the values directly
// would treat it as a record behind and skip it.
TEST_F(SessionFeed, HeartbeatDifferenceWrapsAround) {
    TCKESSENTIALDATA cur = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    cur.HeartBeat = INT32_MAX - 1;
    Access::setCurrent(s_, cur);
    ASSERT_TRUE(s_.setDataDumpFreq(3));
    ASSERT_TRUE(s_.setDataForMonitoring(true));
    feed(INT32_MAX);      // 1 beyond: no
    feed(INT32_MIN + 1);  // 3 beyond, across the wrap: yes
    EXPECT_EQ(fed(), (std::vector<std::int32_t>{INT32_MIN + 1}));
}

TEST_F(SessionFeed, SwitchingOffStopsTheFeedButKeepsTheTool) {
    ASSERT_TRUE(s_.setDataForMonitoring(true));
    feed(200);
    EXPECT_TRUE(s_.setDataForMonitoring(false));
    EXPECT_FALSE(s_.getDataForMonitoring());
    EXPECT_TRUE(Access::hasMonitoringTool(s_));
    feed(300);
    ASSERT_TRUE(s_.setDataForMonitoring(true));  // no second instance, no reset
    feed(400);
    // Reading starts at record 0, so finding 200 ahead of 400 shows that switching back on
    // continued the same ring. 300 came while the feed was off and is not made up for later.
    EXPECT_EQ(fed(), (std::vector<std::int32_t>{200, 400}));
}

TEST_F(SessionFeed, GoodTrackerRecordsReachTheFeedBadOnesDoNot) {
    ASSERT_TRUE(s_.setDataForMonitoring(true));
    Access::setAccessoryState(s_, 1);
    auto bad = payloads::bytes(payloads::kLayoutA);
    // A single flipped bit is the whole difference between the bad record and the good one
    // delivered next.
    bad[1] ^= 1;
    Access::deliver(s_, 54, bad);
    Access::deliver(s_, 54, payloads::bytes(payloads::kLayoutA));
    // One entry means the damaged copy was stopped before the feed. The interval is 0 here and
    // 0x1234 is 4660, well beyond the starting 100, so the good record passes the interval rule.
    EXPECT_EQ(fed(), (std::vector<std::int32_t>{0x1234}));
    TCKESSENTIALDATA r;
    ASSERT_TRUE(reader_.latest(r));
    // 1234.5 has an exact float representation, so comparing for equality is sound.
    EXPECT_EQ(r.ADMDistance, 1234.5f);
}

// ---- names another user took first ---------------------------------------------------------

TCKESSENTIALDATA withHeartbeat(std::int32_t hb) {
    TCKESSENTIALDATA r = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    r.HeartBeat = hb;
    return r;
}

// Another user who made the segment's name first, wherever such a user can
// write, takes nothing from the user's monitor: the session feeds the segment,
// and both tracker-monitor and the reader read the feed.
TEST(MonitorNames, ANamePlantedByAnotherUserTakesNothingFromTheUsersMonitor) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
    const std::string monitor = qtest::builtProgram("apps", "tracker-monitor").string();
    if (!std::filesystem::exists(monitor)) GTEST_SKIP() << "tracker-monitor is not built";
    qtest::PrivateRuntimeDir runtime;
    ASSERT_TRUE(runtime.made());
    const std::string name = uniqueName("planted");
    qtest::PlantedNames planted;
    qtest::plantAsNobody(qtest::plantingSpots(name, runtime.path()),
                         qdiag::MonitorRing::bytesFor(2048), planted);
    ASSERT_FALSE(planted.made.empty()) << "nobody could not make the name anywhere";
    {
        S_SIXDTRACKER s;
        Access::setMonitorMemoryName(s, name.c_str());
        EXPECT_TRUE(s.setDataForMonitoring(true)) << QUORIN::LastError().message;

        // tracker-monitor shows only records newer than its start: records are
        // fed one at a time until it has shown one (and, after one line, ends).
        qtest::ProgramRun run(monitor, {"--name", name, "--lines", "1", "--rate", "50"});
        ASSERT_TRUE(run.started());
        const auto shown = [](const std::string& out, const std::string&) {
            return out.find("123456") != std::string::npos;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::int32_t hb = 123456000;
        while (std::chrono::steady_clock::now() < deadline) {
            Access::feed(s, withHeartbeat(++hb));
            const bool ended = run.readUntil(shown, std::chrono::milliseconds(20));
            if (ended) break;  // shown, or the program has ended
        }
        EXPECT_TRUE(shown(run.out(), run.err())) << run.out() << run.err();
        EXPECT_EQ(qtest::runToEnd(run, std::chrono::seconds(10)), 0) << run.err();

        qdiag::MonitorFeedReader reader;
        ASSERT_TRUE(reader.attach(name.c_str(), "rtDequeForMonitoringToolFromTckLayerHV2"))
            << reader.error();
        TCKESSENTIALDATA r;
        ASSERT_TRUE(reader.latest(r));
        EXPECT_EQ(r.HeartBeat, hb);
    }
}

// When the segment cannot be the user's own, setDataForMonitoring(true) says
// so: false, with the reason in the calling thread's last error.
TEST(MonitorNames, SetDataForMonitoringReportsASegmentThatCannotBeTheUsersOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make what another user owns";
    enum class Obstacle { ForeignFile, OpenFile, ForeignDir, OpenDir, LinkedDir };
    const struct {
        const char* what;
        Obstacle obstacle;
    } cases[] = {
        {"a file of the name another user owns", Obstacle::ForeignFile},
        {"a file of the name open to others", Obstacle::OpenFile},
        {"the library's directory owned by another user", Obstacle::ForeignDir},
        {"the library's directory open to others", Obstacle::OpenDir},
        {"the library's directory a link to a shared one", Obstacle::LinkedDir},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qtest::PrivateRuntimeDir runtime;
        ASSERT_TRUE(runtime.made());
        const std::string name = uniqueName("refused");
        const std::string dir = runtime.path() + "/quorin";
        // The segment's file: its name and its layout version.
        const std::string file = dir + "/" + name + ".v" + std::to_string(qdiag::kMonitorVersion);
        if (c.obstacle == Obstacle::LinkedDir) {
            ASSERT_EQ(::symlink("/tmp", dir.c_str()), 0);
        } else {
            ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        }
        switch (c.obstacle) {
            case Obstacle::ForeignFile:
            case Obstacle::OpenFile: {
                const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(ftruncate(fd, static_cast<off_t>(qdiag::MonitorRing::bytesFor(2048))), 0);
                if (c.obstacle == Obstacle::ForeignFile) {
                    ASSERT_EQ(fchown(fd, qtest::kNobody, qtest::kNobody), 0);
                } else {
                    ASSERT_EQ(fchmod(fd, 0666), 0);
                }
                ::close(fd);
                break;
            }
            case Obstacle::ForeignDir:
                ASSERT_EQ(::chown(dir.c_str(), qtest::kNobody, qtest::kNobody), 0);
                break;
            case Obstacle::OpenDir:
                ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
                break;
            case Obstacle::LinkedDir:
                break;
        }
        S_SIXDTRACKER s;
        Access::setMonitorMemoryName(s, name.c_str());
        QUORIN::ClearLastError();
        EXPECT_FALSE(s.setDataForMonitoring(true));
        const QUORIN::LASTERROR e = QUORIN::LastError();
        EXPECT_EQ(e.code, QUORIN::ERR_LINK);
        EXPECT_NE(std::strstr(e.message, name.c_str()), nullptr) << e.message;
        EXPECT_EQ(::access(("/tmp/" + name).c_str(), F_OK), -1) << "nothing made through the link";
    }
}

// ---- tracker-monitor's screen --------------------------------------------------------------

// The line tracker-monitor prints for a record of heartbeat `hb`, split into
// its columns; empty when the output holds none.
std::vector<std::string> monitorLineOf(const std::string& out, std::int32_t hb) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream cols(line);
        std::vector<std::string> c;
        for (std::string w; cols >> w;) c.push_back(w);
        if (c.size() == 11 && c[0] == std::to_string(hb)) return c;
    }
    return {};
}

// The monitor names its units, shows the feeding session's heartbeat counts
// beside each record, says when records stop coming instead of leaving the
// last line standing, and says when they come again.
TEST(MonitorProgram, ShowsUnitsAndHeartbeatCountsAndSaysWhenTheFeedStops) {
    const std::string monitor = qtest::builtProgram("apps", "tracker-monitor").string();
    ASSERT_TRUE(std::filesystem::exists(monitor)) << monitor;
    const std::string name = uniqueName("stops");
    S_SIXDTRACKER s;
    Access::setMonitorMemoryName(s, name.c_str());
    ASSERT_TRUE(s.setDataDumpFreq(0.0f));
    ASSERT_TRUE(s.setDataForMonitoring(true)) << QUORIN::LastError().message;

    qtest::ProgramRun run(monitor, {"--name", name, "--rate", "20"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(
        run.readUntil([](const std::string& out,
                         const std::string&) { return out.find("heartbeat") != std::string::npos; },
                      std::chrono::seconds(10)))
        << run.out() << run.err();
    EXPECT_NE(run.out().find("(deg)"), std::string::npos) << run.out();
    EXPECT_NE(run.out().find("(mm)"), std::string::npos) << run.out();

    // Records are fed until the monitor has shown one (it shows only records
    // newer than its start), each with the session's counts.
    const QUORIN::HEARTBEATCOUNTS counts{700, 3, 5, 11};
    std::int32_t hb = 424242000;
    const auto shown = [&hb](const std::string& out, const std::string&) {
        return !monitorLineOf(out, hb).empty();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        TCKESSENTIALDATA r = withHeartbeat(++hb);
        r.ADMDistance = 2500.25f;
        Access::feed(s, r, counts);
        if (run.readUntil(shown, std::chrono::milliseconds(20))) break;
    }
    const std::vector<std::string> line = monitorLineOf(run.out(), hb);
    ASSERT_FALSE(line.empty()) << run.out() << run.err();
    EXPECT_EQ(line[4], "2500.250");
    EXPECT_EQ((std::vector<std::string>(line.end() - 3, line.end())),
              (std::vector<std::string>{"3", "5", "11"}))
        << run.out();
    EXPECT_EQ(run.out().find("no record for"), std::string::npos) << run.out();

    // The feed stops: within a second and a bit the monitor says so.
    const std::size_t before = run.out().size();
    ASSERT_TRUE(run.readUntil(
        [before](const std::string& out, const std::string&) {
            return out.find("(no record for 1 s: the feed has stopped)", before) !=
                   std::string::npos;
        },
        std::chrono::seconds(10)))
        << run.out() << run.err();

    // Records again: it says so and shows the next one.
    const std::size_t stopped = run.out().size();
    ++hb;
    Access::feed(s, withHeartbeat(hb), counts);
    EXPECT_TRUE(run.readUntil(
        [stopped](const std::string& out, const std::string&) {
            return out.find("(records again after", stopped) != std::string::npos;
        },
        std::chrono::seconds(10)))
        << run.out() << run.err();
    run.signal(SIGINT);
    EXPECT_EQ(qtest::runToEnd(run, std::chrono::seconds(10)), 0) << run.err();
}

// The counts the monitor shows come from the session's own tally through the
// publication of a record: a repeated and a skipped heartbeat are counted.
TEST_F(SessionFeed, TheSessionsHeartbeatCountsTravelWithTheRecord) {
    ASSERT_TRUE(s_.setDataForMonitoring(true));
    Access::setAccessoryState(s_, 1);
    // Layout A with another heartbeat, its checksum (bytes 60-61) computed again.
    const auto rec = [](std::uint32_t hb) {
        auto b = payloads::bytes(payloads::kLayoutA);
        for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(hb >> (8 * i));
        const std::uint16_t crc = payloads::referenceCrc(b.data(), 60);
        b[60] = static_cast<std::uint8_t>(crc);
        b[61] = static_cast<std::uint8_t>(crc >> 8);
        return b;
    };
    for (std::uint32_t hb : {0x1234u, 0x1235u, 0x1235u, 0x1238u}) Access::deliver(s_, 54, rec(hb));
    const QUORIN::HEARTBEATCOUNTS c = reader_.heartbeatCounts();
    QUORIN::HEARTBEATCOUNTS own{};
    ASSERT_EQ(s_.GetHeartbeatCounts(&own), 1);
    EXPECT_EQ(c.records, 4u);
    EXPECT_EQ(c.repeated, 1u);
    EXPECT_EQ(c.missing, 2u);
    EXPECT_EQ(c.backwards, 0u);
    EXPECT_EQ(c.records, own.records);
}

}  // namespace
