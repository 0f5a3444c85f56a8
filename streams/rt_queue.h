// The real-time record queue: records produced on the decoder thread (the
// tracker's real-time data and the accessory streams) wait here, in arrival
// order, until an application thread takes them with RetrieveRTData.
//
// Records are copied in on append and out on take; nobody holds a reference
// into the queue. Storage is a ring that grows by doubling up to the bound and
// is kept after that (so a steady stream runs without allocating). At the
// bound (kRtQueueMaxRecords) the oldest record is dropped for each new one and
// the drop is counted; below it nothing is ever dropped, unless there is no
// memory to grow: then the queue stays at the size it has and drops the oldest
// in the same way (it never throws; with no storage at all the new record is
// the one dropped).
//
// Gap filling (append with fillGaps): some accessory streams skip samples; when
// the back record reports the probe controller status 5 and the new record's
// tracker trigger counter is 2 to 5 steps beyond the back record's (32-bit
// wrap-around difference), the missing records are synthesised: copies of the
// back record whose heartbeats count on from it, whose two trigger counters
// count on from the probe counter of the record before them, and whose
// distance, laser and four position values step linearly towards the new
// record in equal single-precision steps. The whole fill and the append of
// the new record happen in one hold of the lock, so a reader never sees a
// partial fill.
//
// Readiness: the ready event is set exactly while records wait (what a
// blocking read-out waits on), and the descriptor, made on first request, is
// readable exactly while records wait (what poll, epoll and select watch).
// Both change only when the queue goes from empty to not empty and back, and
// the descriptor costs a system call at such a change only once someone has
// asked for it: a steady stream that is read as it comes makes no more calls
// than one per record its reader waits for.
//
// Stamps: every record keeps the arrival stamp it was appended with in the
// same slot index of a parallel ring under the same lock, so take() hands out
// a record and its own stamp in one step. Records synthesised by gap filling
// carry the stamp of the record whose arrival made them.
//
// Threading: append runs on the decoder thread (possibly while the caller
// holds the session lock: lock order session lock, then queue lock); take,
// clear and the counters on any thread. The queue never takes another lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "quorin/platform.h"
#include "quorin/types.h"

namespace qstream {

constexpr std::size_t kRtQueueMaxRecords = 100000;

class RtRecordQueue {
  public:
    // Storage for `n` records, or null when there is no memory for it (the
    // default: nothrow new[]; tests give one that fails). Released with
    // delete[].
    using Allocate = QUORIN::TCKESSENTIALDATA* (*)(std::size_t n);
    static QUORIN::TCKESSENTIALDATA* allocateRecords(std::size_t n);

    explicit RtRecordQueue(std::size_t maxRecords = kRtQueueMaxRecords,
                           Allocate allocate = &allocateRecords);
    ~RtRecordQueue();
    RtRecordQueue(const RtRecordQueue&) = delete;
    RtRecordQueue& operator=(const RtRecordQueue&) = delete;

    void append(const QUORIN::TCKESSENTIALDATA& rec, const QUORIN::RTDATASTAMP& stamp,
                bool fillGaps);
    // The same with a zero stamp (records of no link).
    void append(const QUORIN::TCKESSENTIALDATA& rec, bool fillGaps) {
        append(rec, QUORIN::RTDATASTAMP{0, 0}, fillGaps);
    }
    // False (and `out` untouched) when empty; else the oldest record, removed.
    bool take(QUORIN::TCKESSENTIALDATA& out);
    // The same with the record's stamp.
    bool take(QUORIN::TCKESSENTIALDATA& out, QUORIN::RTDATASTAMP& stamp);
    void clear();

    std::size_t size() const;
    // Records dropped at the bound (or for want of memory) since the queue
    // was made.
    std::uint64_t dropped() const;
    std::size_t maxRecords() const { return max_; }

    // Manual-reset event, set while records wait (never null once made; the
    // queue owns it).
    qp::Handle readyEvent() const { return ready_; }
    // A descriptor readable while records wait (an eventfd the queue owns and
    // closes; the caller only watches it). -1 when none could be made.
    int descriptor();

  private:
    // The queue went from empty to not empty, or back.
    void filledLocked();
    void emptiedLocked();

    void pushBackLocked(const QUORIN::TCKESSENTIALDATA& rec, const QUORIN::RTDATASTAMP& stamp);
    const QUORIN::TCKESSENTIALDATA& backLocked() const;
    std::size_t slotLocked(std::size_t offset) const;

    mutable qp::CriticalSection lock_{200};
    const std::size_t max_;
    const Allocate allocate_;
    std::unique_ptr<QUORIN::TCKESSENTIALDATA[]> ring_;
    std::unique_ptr<QUORIN::RTDATASTAMP[]> stamps_;  // stamps_[i] is ring_[i]'s
    std::size_t cap_ = 0;
    std::size_t head_ = 0;  // index of the oldest record
    std::size_t count_ = 0;
    std::uint64_t dropped_ = 0;
    qp::Handle ready_;
    int fd_ = -1;  // lock_; made by descriptor()
};

}  // namespace qstream
