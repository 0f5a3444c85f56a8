// The comm module base, through a transport whose write primitive records
// what it is given and can be held mid-write.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorin/comm.h"
#include "tests/transport/transport_test_util.h"

namespace {

using ttest::StatusRecord;

class RecordingTransport : public _CComModule {
  public:
    explicit RecordingTransport(unsigned long fifoCapacity = 64) : capacity_(fifoCapacity) {}
    // A writer parked in WriterGeneric waits without a time limit, so the release must come before
    // CloseWriter, which has to see that thread end. Both closes run here because the mutex,
    // condition variable and vector the writer uses are gone by the time the base destructor runs.
    ~RecordingTransport() override {
        release();
        CloseReader();
        CloseWriter();
    }

    int InitWriter(SCOMMEVENT* record) override {
        // The thread is started only if the writer side opened. The && also turns the result into
        // exactly 1 or 0, and the tests compare it with 1.
        return OpenWriterSide(record, 2, 4) && StartWriterThread(qp::Priority::Normal);
    }
    // The FIFO without a reader thread: the tests push themselves.
    int InitReader(SCOMMEVENT* record) override { return OpenReaderSide(record, 1, 34, capacity_); }

    // The next write blocks, after being recorded, until release().
    void holdNextWrite() {
        std::lock_guard<std::mutex> g(m_);
        holdNext_ = true;
    }
    // True means that the write is already in writes_ and its thread is parked: held_ is set under
    // the lock after the entry was added, and the lock is only given up by the wait for release().
    bool waitHeld(int ms = 5000) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return held_; });
    }
    // Call it while a write is held, unless the object is going away: only a held write sets
    // released_ back to false, and a later hold needs it false.
    void release() {
        std::lock_guard<std::mutex> g(m_);
        holdNext_ = false;
        released_ = true;
        cv_.notify_all();
    }
    // The count runs from construction, not from the last call, and more than n entries also
    // satisfy it. Tests that need the exact set compare writes() afterwards.
    bool waitWrites(std::size_t n, int ms = 5000) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return writes_.size() >= n; });
    }
    // Returns a copy made under the lock, because the writer thread may append while the test
    // looks at the result.
    std::vector<std::string> writes() {
        std::lock_guard<std::mutex> g(m_);
        return writes_;
    }

    // The driver-facing interface, opened up for the tests.
    using _CComModule::ExitFIFO;
    using _CComModule::FreeFIFO;
    using _CComModule::InitFIFO;
    using _CComModule::PopFIFO;
    using _CComModule::PopFIFOBlock;
    using _CComModule::PushFIFO;
    using _CComModule::PushFIFOBlock;
    using _CComModule::SignalWriterStop;
    using _CComModule::WriterAddFirstNodeTimeout;
    using _CComModule::WriterAddNewNode;
    using _CComModule::WriterAddNewNodeTimeout;
    SFIFO* queue() { return &ttest::CommAccess::state(*this).fifo; }
    qp::Heap* heap() { return ttest::CommAccess::state(*this).writeHeap; }
    qp::Handle completion() { return ttest::CommAccess::state(*this).completionEvent; }
    bool listEmpty() {
        auto& s = ttest::CommAccess::state(*this);
        qp::Guard g(s.listLock);
        return s.head->next == s.tail && s.tail->previous == s.head;
    }

  protected:
    // Runs on whichever thread makes the write: the writer thread, or the sender's own thread for
    // a write-through.
    void WriterGeneric(char* data, unsigned long length) override {
        std::unique_lock<std::mutex> g(m_);
        // The bytes are copied with their length, so an embedded zero byte survives, an empty
        // write gets its own entry, and the module is free to release its buffer after the call.
        writes_.emplace_back(data, length);
        cv_.notify_all();
        if (holdNext_ && !released_) {
            // Cleared before waiting, so one holdNextWrite() holds one write and those that follow
            // run freely.
            holdNext_ = false;
            held_ = true;
            cv_.notify_all();
            // Waiting gives up the mutex; otherwise writes(), waitHeld() and release() would block
            // while the write is held.
            cv_.wait(g, [&] { return released_; });
            // Both flags go back to false for the next hold. A released_ left true would make the
            // condition above skip it.
            released_ = false;
            held_ = false;
        }
    }

  private:
    unsigned long capacity_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> writes_;
    bool holdNext_ = false;
    bool held_ = false;
    bool released_ = false;
};

// The cast only satisfies the parameter type. Some callers let their string die right after the
// call, so the module must have copied the bytes by the time this returns 1.
int send(RecordingTransport& t, const std::string& s) {
    return t.WriterSend(const_cast<char*>(s.data()), s.size());
}

class CommModuleWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(t.InitWriter(writer.get()), 1);
        EXPECT_EQ(writer.status(), COMM_NONE);
        // Measured before the first send, so a return to this figure means that each copy and node
        // taken since was given back.
        baseline = qp::heapBytesInUse(t.heap());  // the two sentinels
    }
    // Holds the writer in the middle of writing `s`.
    void holdOn(const std::string& s) {
        // The hold is armed before the send, or the writer could finish the write first. It
        // catches whichever write comes next, so the list must be empty on entry.
        t.holdNextWrite();
        ASSERT_EQ(send(t, s), 1);
        ASSERT_TRUE(t.waitHeld());
    }
    // Releases the writer and waits until the list is drained.
    void finish(std::size_t writes) {
        // `writes` is the total since the transport was made, the held write included. The list is
        // polled as well because requests that write nothing leave no entry to count.
        t.release();
        ASSERT_TRUE(t.waitWrites(writes));
        ASSERT_TRUE(ttest::eventually([&] { return t.listEmpty(); }));
    }

    // Declared before the transport and therefore destroyed after it: the transport's destructor
    // still closes a writer that was given this record.
    StatusRecord writer;
    RecordingTransport t;
    std::size_t baseline = 0;
};

TEST_F(CommModuleWriter, WritesInTheOrderOfSendsEachAsOneWrite) {
    std::vector<std::string> sent;
    // Within the write heap's budget even if the writer has not started yet.
    for (int i = 0; i < 60; ++i) {
        // The tail has 0 to 29 letters: frame-29 ends in 29 of them and frame-30 in none. Changing
        // sizes would expose a length carried over from another request.
        sent.push_back("frame-" + std::to_string(i) +
                       std::string(static_cast<size_t>(i % 30), 'x'));
        ASSERT_EQ(send(t, sent.back()), 1);
    }
    sent.push_back("");  // an empty send is one empty write
    ASSERT_EQ(send(t, sent.back()), 1);
    ASSERT_TRUE(t.waitWrites(sent.size()));
    ASSERT_TRUE(ttest::eventually([&] { return t.listEmpty(); }));
    // Comparing the 61 entries one by one catches a merged, split, lost or reordered write alike.
    EXPECT_EQ(t.writes(), sent);
    EXPECT_EQ(qp::heapBytesInUse(t.heap()), baseline) << "copies and nodes released";
    EXPECT_EQ(writer.status(), COMM_NONE);
}

TEST_F(CommModuleWriter, ConcurrentSendersKeepTheirOwnOrder) {
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> senders;
    for (int th = 0; th < kThreads; ++th) {
        senders.emplace_back([&, th] {
            for (int i = 0; i < kEach; ++i) {
                const std::string s = std::to_string(th) + ":" + std::to_string(i);
                // The bounded heap may be full for a moment: retry until queued.
                while (send(t, s) != 1) std::this_thread::yield();
            }
        });
    }
    for (auto& s : senders) s.join();
    ASSERT_TRUE(t.waitWrites(kThreads * kEach));
    // next[th] is the index due from thread th. Threads may interleave freely, but an entry such
    // as 2:17 is accepted only when thread 2 has already shown 0 to 16, so a lost or doubled send
    // fails at once.
    std::vector<int> next(kThreads, 0);
    for (const std::string& w : t.writes()) {
        const int th = std::stoi(w.substr(0, w.find(':')));
        const int i = std::stoi(w.substr(w.find(':') + 1));
        ASSERT_EQ(i, next[th]) << "thread " << th;
        ++next[th];
    }
    // waitWrites would also accept more than 800 entries; this pins each thread to exactly 200.
    EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

TEST_F(CommModuleWriter, FrontInsertionOvertakesWaitingRequestsButNotTheOneBeingWritten) {
    holdOn("X");
    ASSERT_EQ(send(t, "B"), 1);
    ASSERT_EQ(send(t, "C"), 1);
    // A borrowed request carries only the pointer, and the writer reads the bytes later. Static
    // storage outlasts the writer thread even if a failed assertion ends the test with the request
    // still queued.
    static char front[] = "F";
    ASSERT_EQ(t.WriterAddFirstNodeTimeout(WRQ_BORROWED, 1, 0, front, nullptr, 0), 1);
    finish(4);
    // X had already reached the write primitive, so the front of the list for F is the place
    // before B: the waiting B, C became F, B, C.
    EXPECT_EQ(t.writes(), (std::vector<std::string>{"X", "F", "B", "C"}));
    EXPECT_EQ(qp::heapBytesInUse(t.heap()), baseline);
}

TEST_F(CommModuleWriter, AbortDiscardsOnlyWhatLiesBehindIt) {
    holdOn("X");
    ASSERT_EQ(send(t, "B"), 1);
    ASSERT_EQ(t.WriterAddNewNode(WRQ_ABORT, 0, 0, nullptr, nullptr), 1);
    ASSERT_EQ(send(t, "C"), 1);
    ASSERT_EQ(send(t, "D"), 1);
    static char front[] = "F";
    ASSERT_EQ(t.WriterAddFirstNodeTimeout(WRQ_BORROWED, 1, 0, front, nullptr, 0), 1);
    // Behind X the list now reads F, B, abort, C, D. F and B come before the abort and are
    // written; C and D are dropped.
    t.release();
    ASSERT_EQ(qp::waitOne(t.completion(), 5000), qp::kWaitObject0) << "abort signals completion";
    ASSERT_TRUE(ttest::eventually([&] { return t.listEmpty(); }));
    // The module goes on after the abort.
    ASSERT_EQ(send(t, "E"), 1);
    // Four writes are X, F, B and E. Had C slipped through, the count would still be met, and the
    // comparison below would fail.
    ASSERT_TRUE(t.waitWrites(4));
    ASSERT_TRUE(ttest::eventually([&] { return t.listEmpty(); }));
    EXPECT_EQ(t.writes(), (std::vector<std::string>{"X", "F", "B", "E"}));
    EXPECT_EQ(qp::heapBytesInUse(t.heap()), baseline) << "discarded copies released";
    EXPECT_EQ(writer.status(), COMM_NONE);
}

TEST_F(CommModuleWriter, KindsOtherThanOneToSixReportEightAndAreStillRemoved) {
    // 0 and 7 lie just outside the valid range, and 0xFFFFFFFF would look like -1 to a comparison
    // that treats the kind as signed.
    for (std::uint32_t bad : {0u, 7u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        // The previous round left its status and signal on the record. Both are cleared, or the
        // checks below could pass on an old report.
        writer.reset();
        writer.rec.status.store(COMM_NONE);
        // The recorded writes grow by X and Y each round, so this is 0, 2 and 4. The wait counts
        // from here, and only the last two entries are compared.
        const std::size_t before = t.writes().size();
        holdOn("X");
        ASSERT_EQ(t.WriterAddNewNode(bad, 0, 0, nullptr, nullptr), 1);
        // Y behind the bad request shows that the writer thread goes on after reporting it.
        ASSERT_EQ(send(t, "Y"), 1);
        finish(before + 2);
        const auto w = t.writes();
        EXPECT_EQ(std::vector<std::string>(w.end() - 2, w.end()),
                  (std::vector<std::string>{"X", "Y"}));
        EXPECT_TRUE(writer.signalled());
        EXPECT_EQ(writer.status(), COMM_BAD_REQUEST_KIND);
        EXPECT_EQ(qp::heapBytesInUse(t.heap()), baseline) << "the bad node was released";
    }
}

TEST_F(CommModuleWriter, EachKindDoesWhatItsRowSays) {
    static char borrowed[] = "borrowed";
    holdOn("X");
    // The byte travels in the character argument with a length of 0 and no buffer, yet it must
    // come out as a write of one byte.
    ASSERT_EQ(t.WriterAddNewNode(WRQ_CHAR, 0, '\xFF', nullptr, nullptr), 1);
    // The length, character and pointer are bait: a request handled as some other kind would write
    // one of them, and the expected list would show it.
    ASSERT_EQ(t.WriterAddNewNode(WRQ_NOTHING, 5, 'n', borrowed, nullptr), 1);
    ASSERT_EQ(t.WriterAddNewNode(WRQ_COMPLETE, 0, 0, nullptr, nullptr), 1);
    ASSERT_EQ(t.WriterAddNewNode(WRQ_BORROWED, 8, 0, borrowed, nullptr), 1);
    // The writer is still held, so the event must be unset: completion is signalled when the
    // request is reached, not when it is queued.
    EXPECT_EQ(qp::waitOne(t.completion(), 0), qp::kWaitTimeout);
    // Five requests give three writes: X, the single character and the borrowed block.
    finish(3);
    EXPECT_EQ(t.writes(), (std::vector<std::string>{"X", "\xFF", "borrowed"}));
    // No waiting is needed, because the completion request stood before the borrowed block, whose
    // write has already been seen.
    EXPECT_EQ(qp::waitOne(t.completion(), 0), qp::kWaitObject0);
    EXPECT_STREQ(borrowed, "borrowed") << "kind 6 data stays with the caller";
    EXPECT_EQ(qp::heapBytesInUse(t.heap()), baseline);
}

TEST_F(CommModuleWriter, AFullWriteHeapMakesSendFailWithFifteenInsteadOfGrowing) {
    holdOn("X");
    const std::string block(1000, 'b');
    int accepted = 0;
    while (send(t, block) == 1) {
        ++accepted;
        // With pages of 4096 bytes the heap has 16384, so at most 16 blocks of 1000 can fit. The
        // limit of 100 only ends the loop if the heap has no bound.
        ASSERT_LT(accepted, 100) << "the write heap keeps growing";
    }
    EXPECT_EQ(writer.status(), COMM_NODE_ALLOC_FAILED);
    EXPECT_TRUE(writer.signalled());
    EXPECT_LE(qp::heapBytesInUse(t.heap()), 4 * qp::pageSize());
    EXPECT_GE(accepted, 10) << "four pages hold more than ten 1000-byte copies";
    // Nothing of the refused send was queued, and the writer catches up.
    finish(static_cast<std::size_t>(accepted) + 1);
    // waitWrites is content with more; the exact count, X plus the accepted blocks, shows that the
    // refused block was not written.
    EXPECT_EQ(t.writes().size(), static_cast<std::size_t>(accepted) + 1);
    EXPECT_EQ(qp::heapBytesInUse(t.heap()), baseline);
    // The same block that was refused is accepted once the drained list has given its memory back.
    EXPECT_EQ(send(t, block), 1);
    EXPECT_TRUE(t.waitWrites(static_cast<std::size_t>(accepted) + 2));
}

TEST_F(CommModuleWriter, NodeAllocationFailureReportsFifteenAfterTheRetryWait) {
    holdOn("X");
    // Large blocks use up most of the heap quickly; the bare nodes below then take the gaps too
    // small for another 600 bytes.
    const std::string block(600, 'b');
    while (send(t, block) == 1) {
    }
    // Fill what is left with bare nodes, then one more fails.
    while (t.WriterAddNewNode(WRQ_NOTHING, 0, 0, nullptr, nullptr) == 1) {
    }
    // The refused send above has already stored the failure, so it is cleared to let the timed
    // call report for itself.
    writer.rec.status.store(COMM_NONE);
    const auto start = ttest::Clock::now();
    // The held writer frees nothing during the 20 ms, so the retry cannot succeed and the whole
    // wait must pass.
    EXPECT_EQ(t.WriterAddNewNodeTimeout(WRQ_NOTHING, 0, 0, nullptr, nullptr, 20), 0);
    EXPECT_GE(ttest::Clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_EQ(writer.status(), COMM_NODE_ALLOC_FAILED);
    t.release();
    ASSERT_TRUE(ttest::eventually([&] { return t.listEmpty(); }));
    EXPECT_EQ(qp::heapBytesInUse(t.heap()), baseline);
}

TEST_F(CommModuleWriter, ClosingWithRequestsQueuedDoesNotWriteThem) {
    holdOn("X");
    ASSERT_EQ(send(t, "B"), 1);
    ASSERT_EQ(send(t, "C"), 1);
    // The stop is signalled before the release. The other way round, the writer could start on B
    // before it saw the stop.
    t.SignalWriterStop();
    t.release();
    const auto start = ttest::Clock::now();
    t.CloseWriter();
    EXPECT_LT(ttest::Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(t.writes(), (std::vector<std::string>{"X"}));
    EXPECT_EQ(send(t, "D"), 0) << "no writer any more";
    t.CloseWriter();  // again: harmless
}

TEST_F(CommModuleWriter, AnIdleWriterStopsWithinOnePeriod) {
    const auto start = ttest::Clock::now();
    t.CloseWriter();
    EXPECT_LT(ttest::Clock::now() - start, std::chrono::milliseconds(500));
}

// ---- write-through --------------------------------------------------------

// The recording transport with write-through on. A try is refused ("no
// room") when `refuse(n)` says so for the n-th try; a refused try may say that
// it was recorded already, as a driver with a capture does. Every write
// records a capture entry unless the module says it was taken already.
class WriteThroughTransport : public RecordingTransport {
  public:
    enum class Try { Send, Refuse, RefuseRecorded };
    explicit WriteThroughTransport(std::function<Try(int)> policy) : policy_(std::move(policy)) {}
    int InitWriter(SCOMMEVENT* record) override {
        if (!OpenWriterSide(record, 2, 4)) return 0;
        ttest::CommAccess::state(*this).writeThrough = true;
        return StartWriterThread(qp::Priority::Normal);
    }
    int through() const { return through_.load(); }
    int tries() const { return tries_.load(); }
    std::vector<std::string> captured() {
        std::lock_guard<std::mutex> g(cm_);
        return captured_;
    }

  protected:
    // Runs on the sender's thread. A refusal returns without writing, which leaves the block for
    // the module to queue.
    WriteNow WriterSendNow(char* data, unsigned long length) override {
        const Try t = policy_(tries_++);
        if (t == Try::RefuseRecorded) capture(data, length);
        if (t != Try::Send) return t == Try::Refuse ? WriteNow::Later : WriteNow::LaterRecorded;
        capture(data, length);
        ++through_;
        // The qualified call bypasses this class's own WriterGeneric, which would capture the
        // block a second time.
        RecordingTransport::WriterGeneric(data, length);  // the write itself
        return WriteNow::Done;
    }
    void WriterGeneric(char* data, unsigned long length) override {
        // True for a block whose refused try was already captured; recording it here as well would
        // give two entries for one write.
        if (!WriterSkipsCapture()) capture(data, length);
        RecordingTransport::WriterGeneric(data, length);
    }

  private:
    void capture(const char* data, unsigned long length) {
        std::lock_guard<std::mutex> g(cm_);
        captured_.emplace_back(data, length);
    }
    std::function<Try(int)> policy_;
    std::atomic<int> tries_{0};
    std::atomic<int> through_{0};
    // Senders capture on their own threads while the writer captures on its own, so the entries
    // need a lock; it is separate from the one held during a write.
    std::mutex cm_;
    std::vector<std::string> captured_;
};

int send(WriteThroughTransport& t, const std::string& s) {
    return t.WriterSend(const_cast<char*>(s.data()), s.size());
}

TEST(CommModuleWriteThrough, InterleavedThroughAndQueuedWritesKeepEachThreadsOrder) {
    // Refusals now and then send a thread's block to the queue; every send of
    // any thread made while something is queued must then queue too, or it
    // would overtake.
    constexpr int kThreads = 4, kEach = 300;
    // Tries 3, 10, 17 and so on are refused, one in seven, which keeps switching the senders
    // between the two paths.
    WriteThroughTransport t([](int n) {
        return n % 7 == 3 ? WriteThroughTransport::Try::Refuse : WriteThroughTransport::Try::Send;
    });
    StatusRecord writer;
    ASSERT_EQ(t.InitWriter(writer.get()), 1);
    const std::size_t baseline = qp::heapBytesInUse(t.heap());
    std::vector<std::thread> senders;
    for (int th = 0; th < kThreads; ++th) {
        senders.emplace_back([&, th] {
            for (int i = 0; i < kEach; ++i) {
                const std::string s = std::to_string(th) + ":" + std::to_string(i);
                while (send(t, s) != 1) std::this_thread::yield();  // heap full for a moment
            }
        });
    }
    for (auto& s : senders) s.join();
    ASSERT_TRUE(t.waitWrites(kThreads * kEach));
    ASSERT_TRUE(ttest::eventually([&] { return t.listEmpty(); }));
    const std::vector<std::string> w = t.writes();
    ASSERT_EQ(w.size(), static_cast<std::size_t>(kThreads * kEach));
    ttest::expectEachThreadsOrder(w, kThreads, kEach);
    // Both ways were taken, and queued ones were not tried at all.
    EXPECT_GT(t.through(), 0);
    EXPECT_LT(t.through(), kThreads * kEach);
    EXPECT_LT(t.tries(), kThreads * kEach) << "a send behind a queued one is not tried";
    // Equal order, not just equal content, means that no other thread's block came between the
    // capture and the write of a block.
    EXPECT_EQ(t.captured(), w) << "every write recorded once, where it was made";
    EXPECT_EQ(qp::heapBytesInUse(t.heap()), baseline);
    // Stopped while the object is whole: the writer uses cm_ and captured_, which are destroyed
    // before the base destructor closes it, and the status record is destroyed before the
    // transport.
    t.CloseWriter();
}

TEST(CommModuleWriteThrough, NothingIsSentThroughWhileAWriteIsInProgressOrWaiting) {
    WriteThroughTransport t([](int) { return WriteThroughTransport::Try::Send; });
    StatusRecord writer;
    ASSERT_EQ(t.InitWriter(writer.get()), 1);
    ASSERT_EQ(send(t, "A"), 1);
    EXPECT_EQ(t.through(), 1) << "an idle writer: sent on the caller's thread";
    // A block queued by the driver's own means (front insertion here) is
    // being written and held there: later sends wait behind it.
    t.holdNextWrite();
    static char x[] = "X";
    // Under this policy a plain send would be written on the test's own thread and park it in the
    // hold. Front insertion goes through the writer thread instead.
    ASSERT_EQ(t.WriterAddFirstNodeTimeout(WRQ_BORROWED, 1, 0, x, nullptr, 0), 1);
    ASSERT_TRUE(t.waitHeld());
    ASSERT_EQ(send(t, "B"), 1);
    ASSERT_EQ(send(t, "C"), 1);
    EXPECT_EQ(t.through(), 1);
    // The single try was A. B and C found X being written and were queued without asking the
    // driver.
    EXPECT_EQ(t.tries(), 1);
    t.release();
    ASSERT_TRUE(t.waitWrites(4));
    ASSERT_TRUE(ttest::eventually([&] { return t.listEmpty(); }));
    ASSERT_EQ(send(t, "D"), 1);
    EXPECT_EQ(t.through(), 2) << "idle again";
    EXPECT_EQ(t.writes(), (std::vector<std::string>{"A", "X", "B", "C", "D"}));
    t.CloseWriter();
}

TEST(CommModuleWriteThrough, ABlockRecordedByARefusedTryIsNotRecordedAgainByTheWriter) {
    // Every try is refused after the capture took its record.
    WriteThroughTransport t([](int) { return WriteThroughTransport::Try::RefuseRecorded; });
    StatusRecord writer;
    ASSERT_EQ(t.InitWriter(writer.get()), 1);
    const std::vector<std::string> sent = {"one", "two", "three"};
    for (const std::string& s : sent) {
        ASSERT_EQ(send(t, s), 1);
        // The address difference is the index of s, so this waits for 1, 2 and then 3 writes.
        // Draining in between lets each send find an idle writer and be tried.
        ASSERT_TRUE(t.waitWrites(static_cast<std::size_t>(&s - sent.data()) + 1));
        ASSERT_TRUE(ttest::eventually([&] { return t.listEmpty(); }));
    }
    EXPECT_EQ(t.writes(), sent);
    EXPECT_EQ(t.captured(), sent) << "one record per write";
    // Queued behind a write in progress, a block is not tried and the writer
    // records it as usual.
    t.holdNextWrite();
    ASSERT_EQ(send(t, "four"), 1);
    ASSERT_TRUE(t.waitHeld());
    ASSERT_EQ(send(t, "five"), 1);
    t.release();
    ASSERT_TRUE(t.waitWrites(5));
    ASSERT_TRUE(ttest::eventually([&] { return t.listEmpty(); }));
    EXPECT_EQ(t.captured(), (std::vector<std::string>{"one", "two", "three", "four", "five"}));
    // The tries were one, two, three and four; five found four being written and went straight to
    // the queue.
    EXPECT_EQ(t.tries(), 4);
    t.CloseWriter();
}

TEST(CommModuleWriteThrough, ABlockTheWriteHeapCouldNotHoldFailsWithFifteenAndIsNotSent) {
    // Four pages of write heap: a block of five pages could not be queued, so
    // it does not go through either.
    WriteThroughTransport t([](int) { return WriteThroughTransport::Try::Send; });
    StatusRecord writer;
    ASSERT_EQ(t.InitWriter(writer.get()), 1);
    const std::string big(5 * qp::pageSize(), 'b');
    EXPECT_EQ(send(t, big), 0);
    EXPECT_EQ(writer.status(), COMM_NODE_ALLOC_FAILED);
    // The policy would have accepted the block, so no try at all shows that the size is checked
    // first.
    EXPECT_EQ(t.tries(), 0);
    ASSERT_EQ(send(t, "small"), 1);
    ASSERT_TRUE(t.waitWrites(1));
    EXPECT_EQ(t.writes(), (std::vector<std::string>{"small"}));
    t.CloseWriter();
}

// ---- FIFO -----------------------------------------------------------------

class CommModuleFifo : public ::testing::TestWithParam<unsigned long> {};

TEST_P(CommModuleFifo, CapacityNHoldsNBytesAndRefusesTheNextOne) {
    const unsigned long n = GetParam();
    StatusRecord reader;
    RecordingTransport t(n);
    ASSERT_EQ(t.InitReader(reader.get()), 1);
    EXPECT_EQ(t.FreeFIFO(t.queue()), n);
    // The values start at 0x80, negative where char is signed, and repeat after 256 bytes, so at
    // capacity 1024 each occurs four times.
    for (unsigned long i = 0; i < n; ++i)
        ASSERT_EQ(t.PushFIFO(t.queue(), static_cast<char>(0x80 + i)), 1) << i;
    EXPECT_EQ(t.PushFIFO(t.queue(), 'z'), 0);
    EXPECT_EQ(t.FreeFIFO(t.queue()), 0u);
    for (unsigned long i = 0; i < n; ++i) {
        char c = 0;
        ASSERT_EQ(t.RetrieveDatafromSReader(&c), 1);
        EXPECT_EQ(c, static_cast<char>(0x80 + i));
    }
    char untouched = 'u';
    EXPECT_EQ(t.RetrieveDatafromSReader(&untouched), 0);
    EXPECT_EQ(untouched, 'u');
}

INSTANTIATE_TEST_SUITE_P(Capacities, CommModuleFifo, ::testing::Values(1ul, 2ul, 7ul, 1024ul));

TEST(CommModuleFifoOps, MatchesABoundedQueueThroughManyWraps) {
    // Random single and bulk pushes and pops against a model, long enough to
    // wrap the ring many times at every alignment.
    constexpr unsigned long kCap = 13;
    StatusRecord reader;
    RecordingTransport t(kCap);
    ASSERT_EQ(t.InitReader(reader.get()), 1);
    std::deque<char> model;
    // The fixed seed makes a failing step come back in the next run.
    std::mt19937 rng(7);
    unsigned value = 0;
    for (int step = 0; step < 20000; ++step) {
        const int op = static_cast<int>(rng() % 4);
        // Lengths run from 0 to 15 against a capacity of 13, so empty blocks and blocks that can
        // never fit are both tried.
        const unsigned long k = rng() % (kCap + 3);
        if (op == 0) {
            const char c = static_cast<char>(value++);
            const bool fits = model.size() < kCap;
            ASSERT_EQ(t.PushFIFO(t.queue(), c), fits ? 1 : 0);
            if (fits) model.push_back(c);
        } else if (op == 1) {
            std::vector<char> block(k);
            for (char& c : block) c = static_cast<char>(value++);
            // A bulk push is all or nothing: with 10 bytes held, a block of 4 is refused whole and
            // counts as one dropped block.
            const bool fits = model.size() + k <= kCap;
            const std::uint32_t dropped = t.DroppedBlocks();
            ASSERT_EQ(t.PushFIFOBlock(t.queue(), block.data(), k), fits ? 1 : 0);
            ASSERT_EQ(t.DroppedBlocks(), dropped + (fits ? 0 : 1));
            if (fits) model.insert(model.end(), block.begin(), block.end());
        } else if (op == 2) {
            char c = 0;
            ASSERT_EQ(t.PopFIFO(t.queue(), &c), model.empty() ? 0 : 1);
            if (!model.empty()) {
                ASSERT_EQ(c, model.front());
                model.pop_front();
            }
        } else {
            std::vector<char> out(k + 1, '#');
            const int got = t.RetrieveDatafromSReader(out.data(), static_cast<int>(k));
            // A bulk pop, unlike a push, gives what there is: asking for 9 with 4 held returns 4.
            ASSERT_EQ(static_cast<std::size_t>(got), std::min<std::size_t>(k, model.size()));
            for (int i = 0; i < got; ++i) {
                ASSERT_EQ(out[static_cast<std::size_t>(i)], model.front()) << step;
                model.pop_front();
            }
            ASSERT_EQ(out[static_cast<std::size_t>(got)], '#') << "wrote past the count";
        }
        ASSERT_EQ(t.FreeFIFO(t.queue()), kCap - model.size());
    }
}

TEST(CommModuleFifoOps, AFifoOutsideTheModuleHeapsLivesInTheGeneralHeap) {
    // A null heap: the buffer comes from the process's general heap and goes
    // back there at ExitFIFO; the ring behaves as any other.
    RecordingTransport t;
    for (unsigned long n : {1ul, 5ul, 70000ul}) {
        SCOPED_TRACE(n);
        SFIFO f;
        ASSERT_EQ(t.InitFIFO(&f, nullptr, n), 1);
        // One slot more than the capacity stays unused when the ring is full, which keeps full
        // apart from empty, where the two indices are equal.
        EXPECT_EQ(f.size, n + 1);
        EXPECT_EQ(f.readIndex, n);
        EXPECT_EQ(f.writeIndex, n);
        // Each round moves both indices n steps through n + 1 slots, so the next one starts a slot
        // away from the last and the wrap falls elsewhere.
        for (int round = 0; round < 3; ++round) {  // wraps the ring
            for (unsigned long i = 0; i < n; ++i)
                ASSERT_EQ(t.PushFIFO(&f, static_cast<char>(i * 3 + round)), 1) << i;
            EXPECT_EQ(t.PushFIFO(&f, 'z'), 0);
            for (unsigned long i = 0; i < n; ++i) {
                char c = 0;
                ASSERT_EQ(t.PopFIFO(&f, &c), 1);
                ASSERT_EQ(c, static_cast<char>(i * 3 + round)) << i;
            }
            char untouched = 'u';
            EXPECT_EQ(t.PopFIFO(&f, &untouched), 0);
            EXPECT_EQ(untouched, 'u');
        }
        EXPECT_EQ(t.ExitFIFO(&f, nullptr), 1);
        EXPECT_EQ(f.readIndex, n);
        EXPECT_EQ(f.writeIndex, n);
        EXPECT_EQ(t.PushFIFO(&f, 'a'), 0);
    }
}

TEST(CommModuleFifoOps, BulkRetrieveReturnsExactlyWhatIsHeld) {
    StatusRecord reader;
    RecordingTransport t(100);
    ASSERT_EQ(t.InitReader(reader.get()), 1);
    // The length is passed because the block contains a zero byte. The z is no hexadecimal digit,
    // so the escape before it ends there.
    ASSERT_EQ(t.PushFIFOBlock(t.queue(), "\x80\x81\xFF\x00z", 5), 1);
    char out[64];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(t.RetrieveDatafromSReader(out, 0), 0);
    EXPECT_EQ(t.RetrieveDatafromSReader(out, -3), 0);
    EXPECT_EQ(out[0], '#');
    ASSERT_EQ(t.RetrieveDatafromSReader(out, 64), 5);
    EXPECT_EQ(std::string(out, 5), std::string("\x80\x81\xFF\x00z", 5));
    EXPECT_EQ(t.RetrieveDatafromSReader(out, 64), 0);
}

// The arrival marks: each pop reports the stamps of exactly the bytes it took,
// in order, split where the blocks they were pushed in meet.
TEST(CommModuleFifoOps, EachPopReportsTheArrivalOfTheBytesItTook) {
    using Runs = std::vector<std::pair<std::uint32_t, long long>>;  // bytes, wall stamp
    StatusRecord reader;
    RecordingTransport t(100);
    ASSERT_EQ(t.InitReader(reader.get()), 1);
    const auto at = [](long long ns) { return LINKARRIVAL{ns, ns + 1}; };
    const auto pop = [&](int max, bool givenStamps = true) {
        char out[128];
        const int n = t.RetrieveDatafromSReader(out, max);
        const SFIFOARRIVAL* runs = nullptr;
        const int k = t.LastPopArrivals(&runs);
        Runs got;
        std::uint32_t sum = 0;
        for (int i = 0; i < k; ++i) {
            got.emplace_back(runs[i].bytes, runs[i].arrival.wallNs);
            if (givenStamps) {
                EXPECT_EQ(runs[i].arrival.monotonicNs, runs[i].arrival.wallNs + 1);
            }
            sum += runs[i].bytes;
        }
        EXPECT_EQ(sum, static_cast<std::uint32_t>(n)) << "the runs cover what was popped";
        return got;
    };
    std::string b(40, 'x');
    ASSERT_EQ(t.PushFIFOBlock(t.queue(), b.data(), 10, at(100)), 1);
    ASSERT_EQ(t.PushFIFOBlock(t.queue(), b.data(), 5, at(200)), 1);
    ASSERT_EQ(t.PushFIFOBlock(t.queue(), b.data(), 20, at(300)), 1);
    // A block that does not fit leaves no mark.
    ASSERT_EQ(t.PushFIFOBlock(t.queue(), std::string(70, 'y').data(), 70, at(999)), 0);
    struct Pop {
        int max;
        Runs runs;
    };
    const Pop pops[] = {
        {4, {{4, 100}}},              // inside the first block
        {8, {{6, 100}, {2, 200}}},    // across a block boundary
        {30, {{3, 200}, {20, 300}}},  // the rest, split at the boundary
        {10, {}},                     // nothing left: no runs
    };
    for (const Pop& p : pops) {
        SCOPED_TRACE(p.max);
        EXPECT_EQ(pop(p.max), p.runs);
    }
    // A single byte pushed on its own joins the newest block (or, with none
    // waiting, is stamped when pushed).
    ASSERT_EQ(t.PushFIFOBlock(t.queue(), b.data(), 3, at(400)), 1);
    ASSERT_EQ(t.PushFIFO(t.queue(), 'z'), 1);
    EXPECT_EQ(pop(64), (Runs{{4, 400}}));
    const LINKARRIVAL before = _CComModule::ArrivalNow();
    ASSERT_EQ(t.PushFIFO(t.queue(), 'z'), 1);
    const Runs lone = pop(64, false);
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_GE(lone[0].second, before.wallNs);
}

TEST(CommModuleFifoOps, MoreBlocksThanMarksJoinTheNewestWithTheLaterStamp) {
    // One-byte blocks beyond the marks' capacity: the last mark takes the
    // surplus and the latest stamp; nothing is lost and a pop never reports
    // more runs than it may.
    constexpr std::uint32_t kMarks = 2048;
    StatusRecord reader;
    RecordingTransport t(kMarks + 10);
    ASSERT_EQ(t.InitReader(reader.get()), 1);
    for (std::uint32_t i = 0; i < kMarks + 10; ++i)
        ASSERT_EQ(t.PushFIFOBlock(t.queue(), "a", 1, LINKARRIVAL{1000 + i, 0}), 1);
    std::vector<char> out(kMarks + 10);
    std::uint32_t popped = 0;
    long long lastWall = 0;
    std::uint32_t lastRun = 0;
    for (int n; (n = t.RetrieveDatafromSReader(out.data(), static_cast<int>(out.size()))) > 0;) {
        const SFIFOARRIVAL* runs = nullptr;
        const int k = t.LastPopArrivals(&runs);
        ASSERT_LE(k, _CComModule::kMaxArrivalRuns);
        for (int i = 0; i < k; ++i) {
            EXPECT_GT(runs[i].arrival.wallNs, lastWall) << "stamps keep their order";
            lastWall = runs[i].arrival.wallNs;
            lastRun = runs[i].bytes;
        }
        popped += static_cast<std::uint32_t>(n);
    }
    EXPECT_EQ(popped, kMarks + 10);
    EXPECT_EQ(lastWall, 1000 + kMarks + 9) << "the newest mark has the newest stamp";
    EXPECT_EQ(lastRun, 11u) << "the newest mark covers its own byte and the ten beyond";
}

TEST(CommModuleFifoOps, AfterInitBothIndicesAreCapacityAndExitLeavesItEmpty) {
    StatusRecord reader;
    RecordingTransport t(10);
    ASSERT_EQ(t.InitReader(reader.get()), 1);
    EXPECT_EQ(t.queue()->size, 11u);
    EXPECT_EQ(t.queue()->readIndex, 10u);
    EXPECT_EQ(t.queue()->writeIndex, 10u);
    // A byte is left in the ring on purpose: the failed read after CloseReader shows that closing
    // discards it.
    ASSERT_EQ(t.PushFIFO(t.queue(), 'a'), 1);
    t.CloseReader();
    char c = 'u';
    EXPECT_EQ(t.RetrieveDatafromSReader(&c), 0);
    EXPECT_EQ(c, 'u');
    EXPECT_EQ(t.PushFIFO(t.queue(), 'a'), 0);
    t.CloseReader();  // again: harmless
}

TEST(CommModuleFifoOps, ReaderInitClearsTheRecordAndItsEvent) {
    StatusRecord reader;
    // The record is made dirty first, or the checks after InitReader would pass without any
    // clearing.
    reader.rec.status.store(COMM_LINE_BREAK);
    qp::setEvent(reader.rec.event);
    RecordingTransport t(10);
    ASSERT_EQ(t.InitReader(reader.get()), 1);
    EXPECT_EQ(reader.status(), COMM_NONE);
    EXPECT_FALSE(reader.signalled());
}

// ---- status hook -------------------------------------------------------------

TEST(CommModuleStatus, EventInCommStoresAndSignalsAsTheRecordSays) {
    RecordingTransport t;
    struct Row {
        const char* what;
        qp::Handle event;
        bool expectSignal;
    };
    qp::Handle ev = qp::createEvent(true, false);
    const Row rows[] = {
        {"real event", ev, true},
        {"store only", INVALID_HANDLE_VALUE, false},
        {"no event yet", nullptr, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The first row leaves the event set; without the reset the two rows that expect no signal
        // would find it.
        qp::resetEvent(ev);
        SCOMMEVENT rec{r.event, COMM_NONE};
        t.EventInComm(&rec, COMM_WRITE_TIMEOUT);
        EXPECT_EQ(rec.status.load(), COMM_WRITE_TIMEOUT);
        // The store-only rows check the same real event, though their record does not name it, to
        // show that it stayed unset.
        EXPECT_EQ(qp::waitOne(ev, 0) == qp::kWaitObject0, r.expectSignal);
    }
    t.EventInComm(nullptr, COMM_WRITE_TIMEOUT);  // nothing happens
    qp::closeHandle(ev);
}

TEST(CommModuleStatus, StoreOnlyRecordWrittenWithTheInterfaceNames) {
    // A record set up the way an owner without events of its own writes it:
    // the store-only value, a status given by number.
    EXPECT_EQ(static_cast<qp::Handle>(INVALID_HANDLE_VALUE), qp::invalidHandle());
    static_assert(std::is_same_v<QUORIN::COMMSTATUS, COMMSTATUS>);
    RecordingTransport t;
    SCOMMEVENT rec{INVALID_HANDLE_VALUE, static_cast<QUORIN::COMMSTATUS>(0)};
    EXPECT_EQ(rec.event, INVALID_HANDLE_VALUE);
    t.EventInComm(&rec, static_cast<COMMSTATUS>(12));
    EXPECT_EQ(rec.status, 12);
    EXPECT_EQ(rec.event, INVALID_HANDLE_VALUE);
    // A writer record that stores only: a send refused for want of heap
    // room is still reported on it.
    ASSERT_EQ(t.InitWriter(&rec), 1);
    EXPECT_EQ(rec.status, 0);
    std::vector<char> big(5 * qp::pageSize());
    EXPECT_EQ(t.WriterSend(big.data(), big.size()), 0);
    EXPECT_EQ(rec.status, 15);
    // The record was declared after the transport and is destroyed first, so the writer must be
    // closed while the record still exists.
    t.CloseWriter();
}

}  // namespace
