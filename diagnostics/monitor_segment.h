// The shared-memory feed behind the monitoring component: one shared segment
// per name and user (a file "shmTckLayerHV2" of mode 0600 in the place of the
// user's cross-process names, platform/shared_names.h), holding a ring of the
// latest real-time records. Every session of every process of the
// same user that feeds the monitor writes into the same segment; any number of
// monitor programs read it.
//
// Layout: a header, then `slotCount` slots. Each slot holds a sequence word
// and the record as 32-bit words. Record n (counting every record published
// into the segment since it was made, from 0) goes to slot n % slotCount.
//
// Writing (MonitorRing::write) is a per-slot seqlock: the writer stores the
// odd value 2n+1 into the slot's sequence, then the record words, then the
// even value 2n+2, and finally publishes n+1 as the count of records. A
// reader of record n reads the sequence, copies the words, and reads the
// sequence again: the copy is good only when both reads gave 2n+2, so a slot
// that a writer was changing meanwhile (a torn read) is detected and never
// handed out. All accesses are atomic (record words with release stores and
// acquire loads, which order them against the sequence word without fences),
// so the protocol is also free of data races in the language's sense.
//
// Writers are serialised by a process-shared robust mutex in the header; a
// writer only ever try-locks it, so it never blocks: when another writer holds
// the lock the record is dropped and counted (header `dropped`). A writer that
// died holding the lock leaves it to the next one, which recovers it
// (EOWNERDEAD); the slot it may have left odd is simply read as in progress
// until it is overwritten.
//
// Nothing read from the segment is trusted: the geometry is checked against
// the segment's real size when it is attached and kept in local copies; slot
// indexes are reduced modulo the local slot count; texts are copied with a
// bound and terminated.
//
// Attaching, trust and liveness are those of every shared segment
// (platform/shared_segment.h): the first process creates the segment, sizes
// it, initialises it and publishes the magic word last; the others check
// owner, mode, size, magic, version and geometry, and record their process id
// in the header's holder table under the writer lock (taken with a bound).
// The detach that leaves no live holder marks the segment dead and unlinks
// the name, so that a process attaching at that moment starts over with a
// fresh segment instead of joining the one that is going away. The name lives
// in a directory only the user can write (when the user has a runtime
// directory), so another user can neither take it first nor read it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/shared_segment.h"
#include "quorin/fn_ref.h"
#include "quorin/types.h"

namespace qdiag {

constexpr std::uint32_t kMonitorMagic = 0x514D4F4Eu;  // "NOMQ" in memory
// 3: the header carries the feeding session's heartbeat counts.
constexpr std::uint32_t kMonitorVersion = 3;
constexpr std::size_t kRecordWords = sizeof(QUORIN::TCKESSENTIALDATA) / 4;
static_assert(sizeof(QUORIN::TCKESSENTIALDATA) % 4 == 0, "records travel as whole words");
constexpr std::uint32_t kSlotsPerCount = 1024;
constexpr std::uint32_t kMaxSlots = 64 * kSlotsPerCount;
constexpr std::size_t kQueueNameBytes = 64;

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

struct MonitorSlot {
    std::atomic<std::uint64_t> seq;
    std::atomic<std::uint32_t> words[kRecordWords];
};

// The heartbeat counts in MonitorHeader::heartbeats, by index.
enum : std::size_t {
    kHeartbeatRecords,
    kHeartbeatRepeated,
    kHeartbeatBackwards,
    kHeartbeatMissing
};

// Processes attached at once; a further one is refused.
constexpr std::uint32_t kMonitorHolders = 32;

struct MonitorHolder {
    std::atomic<std::int32_t> pid;  // 0: free
    std::uint32_t handles;          // its attachments (under the lock)
};

struct MonitorHeader {
    std::atomic<std::uint32_t> magic;  // published last by the creator
    std::uint32_t version;
    std::uint32_t slotCount;
    std::uint32_t recordBytes;
    std::uint32_t headerBytes;
    std::uint32_t slotBytes;
    char queueName[kQueueNameBytes];              // the feed's label, as the creator gave it
    pthread_mutex_t writerLock;                   // process-shared, robust
    std::atomic<std::uint64_t> published;         // records published so far
    std::atomic<std::uint64_t> dropped;           // records dropped: the lock was busy
    std::atomic<std::uint32_t> stallSecondsBits;  // float: see CMonitoringTool
    std::atomic<std::uint32_t> dead;              // set by the last detach, before the unlink
    // The heartbeat counts (S_SIXDTRACKER::GetHeartbeatCounts) of the session
    // that published the newest record, as of that record: records counted,
    // repeated, backwards, missing (kHeartbeat* below). Written with the
    // record under the writer lock; a reader may see them one record apart.
    std::atomic<std::uint64_t> heartbeats[4];
    MonitorHolder holders[kMonitorHolders];  // under the lock
};

// The ring in an attached segment, with the geometry kept locally. Pure
// operations over memory: the tests run them on a plain buffer.
class MonitorRing {
  public:
    MonitorRing() = default;
    MonitorRing(MonitorHeader* h, MonitorSlot* slots, std::uint32_t slotCount)
        : h_(h), slots_(slots), count_(slotCount) {}

    bool valid() const { return h_ != nullptr && count_ != 0; }
    std::uint32_t slotCount() const { return count_; }
    MonitorHeader* header() const { return h_; }

    // Lays out a fresh header and empty slots over `mem` (headerBytes +
    // slotCount slots). The writer lock is initialised process-shared and
    // robust. The magic word is not set: the creator publishes it.
    static MonitorRing format(void* mem, std::size_t bytes, std::uint32_t slotCount,
                              const char* queueName);
    // Bytes a segment with `slotCount` slots needs.
    static std::size_t bytesFor(std::uint32_t slotCount);
    static std::size_t headerBytes();

    // Publishes one record. The caller holds the writer lock.
    void write(const QUORIN::TCKESSENTIALDATA& r);
    // The two halves of write(), for tests that look at a slot mid-write:
    // begin() claims the next record number and marks its slot in progress,
    // finish() fills it and publishes it.
    std::uint64_t begin();
    void finish(std::uint64_t n, const QUORIN::TCKESSENTIALDATA& r);

    std::uint64_t published() const;

    enum class Read {
        Ok,           // `out` holds record n, read whole
        NotYet,       // record n has not been published
        InProgress,   // its slot is being written (or a writer died while writing it)
        Overwritten,  // the ring has moved past it
        Torn,         // a writer changed the slot during the copy
    };
    // Reads record n. `afterCopy`, when given, runs between the copy and the
    // second look at the sequence word (a test seam for the torn case).
    Read read(std::uint64_t n, QUORIN::TCKESSENTIALDATA& out,
              qp::FnRef<void()> afterCopy = {}) const;

  private:
    MonitorHeader* h_ = nullptr;
    MonitorSlot* slots_ = nullptr;
    std::uint32_t count_ = 0;
};

// The header as the shared-segment machinery sees it.
struct MonitorLayout {
    using Header = MonitorHeader;
    static pthread_mutex_t& lock(MonitorHeader& h) { return h.writerLock; }
    static auto& holders(MonitorHeader& h) { return h.holders; }
    static void clearSlot(MonitorHolder&) {}
    static void droppedDead(MonitorHeader&) {}
    static bool gone(const MonitorHeader& h) { return h.dead.load(std::memory_order_relaxed) != 0; }
    static void markGone(MonitorHeader& h) { h.dead.store(1, std::memory_order_relaxed); }
    // Null when the version and the geometry are this build's and fit `bytes`.
    static const char* refusal(const MonitorHeader& h, std::size_t bytes);
};

// An attached segment (creating it when it does not exist). Not copyable.
class MonitorSegment {
  public:
    MonitorSegment() = default;
    ~MonitorSegment() { detach(); }
    MonitorSegment(const MonitorSegment&) = delete;
    MonitorSegment& operator=(const MonitorSegment&) = delete;

    // `name` without any '/'; `slotCount` is used only when this call creates
    // the segment. False (see error()) when it cannot be attached. The
    // segment's file is pathFor(name).
    bool attach(const char* name, std::uint32_t slotCount, const char* queueName);
    void detach();
    bool attached() const { return ring_.valid(); }
    const std::string& error() const { return error_; }

    MonitorRing& ring() { return ring_; }
    const MonitorRing& ring() const { return ring_; }

    // Try-locks the writer lock (recovering one whose owner died); never
    // blocks. False when another writer holds it.
    bool tryLockWriter();
    void unlockWriter();

    // The segment's file for the effective user; "" (with the reason in
    // `why`) when there is no usable place for it.
    static std::string pathFor(const char* name, std::string* why = nullptr);

  private:
    std::string name_;
    qp::AttachedSegment<MonitorLayout> segment_;
    MonitorRing ring_;
    std::string error_;
};

}  // namespace qdiag
