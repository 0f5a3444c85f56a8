/*
 * Keeps records and their stamps in two parallel rings under one lock and tells readers through an
 * event and, on request, an eventfd whether anything waits. append() works out gap records and
 * stores everything through pushBackLocked(), which grows the rings or gives up the oldest entry;
 * take() removes at head_. Methods ending in Locked expect the caller to hold lock_. Code that
 * moves count_ away from 0 or back to it must also call filledLocked() or emptiedLocked(), or
 * waiting readers miss the change.
 */
#include "streams/rt_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace qstream {

using QUORIN::RTDATASTAMP;
using QUORIN::TCKESSENTIALDATA;

TCKESSENTIALDATA* RtRecordQueue::allocateRecords(std::size_t n) {
    return new (std::nothrow) TCKESSENTIALDATA[n];
}

// A bound of 0 is raised to 1. No ring is allocated until the first append.
RtRecordQueue::RtRecordQueue(std::size_t maxRecords, Allocate allocate)
    : max_(maxRecords == 0 ? 1 : maxRecords),
      allocate_(allocate),
      ready_(qp::createEvent(true, false)) {}

RtRecordQueue::~RtRecordQueue() {
    if (ready_ != nullptr) qp::closeHandle(ready_);
    if (fd_ >= 0) ::close(fd_);
}

int RtRecordQueue::descriptor() {
    qp::Guard g(lock_);
    // Starts at 1 if records already wait, since filledLocked() writes only at the next change
    // from empty. After a failure fd_ stays -1 and the next call tries again.
    if (fd_ < 0) fd_ = ::eventfd(count_ > 0 ? 1u : 0u, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd_;
}

void RtRecordQueue::filledLocked() {
    qp::setEvent(ready_);
    if (fd_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(fd_, &one, sizeof one);
    }
}

void RtRecordQueue::emptiedLocked() {
    qp::resetEvent(ready_);
    if (fd_ >= 0) {
        // One read returns an eventfd's whole counter and sets it to 0; being non-blocking, it
        // cannot hang under the lock.
        std::uint64_t drained;
        (void)!::read(fd_, &drained, sizeof drained);
    }
}

// Index `offset` places after the oldest record (offset < 2 * cap_). The ring's
// size is not a power of two at the bound, and a division per record costs
// more than this comparison.
std::size_t RtRecordQueue::slotLocked(std::size_t offset) const {
    const std::size_t i = head_ + offset;
    return i >= cap_ ? i - cap_ : i;
}

const TCKESSENTIALDATA& RtRecordQueue::backLocked() const {
    return ring_[slotLocked(count_ - 1)];
}

void RtRecordQueue::pushBackLocked(const TCKESSENTIALDATA& rec, const RTDATASTAMP& stamp) {
    if (count_ == cap_ && cap_ < max_) {
        // With the default bound the capacity runs 1024, 2048 and so on to 65536, then 100000.
        const std::size_t grown = std::min(max_, std::max<std::size_t>(1024, 2 * cap_));
        std::unique_ptr<TCKESSENTIALDATA[]> next(allocate_(grown));
        std::unique_ptr<RTDATASTAMP[]> nextStamps;
        if (next != nullptr) nextStamps.reset(new (std::nothrow) RTDATASTAMP[grown]);
        // The old rings are replaced only when both new arrays exist, so a failed allocation loses
        // nothing stored.
        if (nextStamps != nullptr) {
            for (std::size_t i = 0; i < count_; ++i) {
                // Copying oldest first unrolls the ring, which lets head_ restart at 0: with cap_
                // 1024 and head_ 1000, entry 30 comes from slot 6.
                next[i] = ring_[(head_ + i) % cap_];
                nextStamps[i] = stamps_[(head_ + i) % cap_];
            }
            ring_ = std::move(next);
            stamps_ = std::move(nextStamps);
            cap_ = grown;
            head_ = 0;
        }
    }
    if (cap_ == 0) {  // no storage at all: the new record is the one dropped
        ++dropped_;
        return;
    }
    if (count_ == cap_) {  // at the bound (or out of memory): the oldest gives way
        head_ = slotLocked(1);
        --count_;
        ++dropped_;
    }
    const std::size_t slot = slotLocked(count_);
    ring_[slot] = rec;
    stamps_[slot] = stamp;
    ++count_;
}

void RtRecordQueue::append(const TCKESSENTIALDATA& n, const RTDATASTAMP& stamp, bool fillGaps) {
    qp::Guard g(lock_);
    const bool wasEmpty = count_ == 0;
    if (fillGaps && count_ > 0) {
        // A copy, because pushBackLocked() may replace the ring or overwrite this slot.
        const TCKESSENTIALDATA last = backLocked();
        const auto d = static_cast<std::int32_t>(n.sR9TriggerCounter - last.sR9TriggerCounter);
        if (last.bPICStatus == 5 && d >= 2 && d <= 5) {
            TCKESSENTIALDATA t = last;
            TCKESSENTIALDATA c = last;  // the record at the back of the queue
            // Unsigned, so that counting past the largest heartbeat wraps instead of overflowing a
            // signed integer.
            std::uint32_t h = static_cast<std::uint32_t>(last.HeartBeat);
            // Dividing by the steps still left keeps the steps equal. For counters 10 to 13 and
            // distances 1.0 to 4.0, r = 3 gives 2.0 and r = 2 gives 3.0; the new record follows as
            // the third.
            for (std::int32_t r = d; r > 1; --r) {
                h += 1;
                t.HeartBeat = static_cast<std::int32_t>(h);
                t.sProbeTriggerCounter = t.sR9TriggerCounter = c.sProbeTriggerCounter + 1;
                const float rf = static_cast<float>(r);
                t.ADMDistance = c.ADMDistance + (n.ADMDistance - c.ADMDistance) / rf;
                t.fLaser = c.fLaser + (n.fLaser - c.fLaser) / rf;
                t.CurPos.w = c.CurPos.w + (n.CurPos.w - c.CurPos.w) / rf;
                t.CurPos.x = c.CurPos.x + (n.CurPos.x - c.CurPos.x) / rf;
                t.CurPos.y = c.CurPos.y + (n.CurPos.y - c.CurPos.y) / rf;
                t.CurPos.z = c.CurPos.z + (n.CurPos.z - c.CurPos.z) / rf;
                pushBackLocked(t, stamp);
                c = t;
            }
        }
    }
    pushBackLocked(n, stamp);
    // count_ is still 0 when there was no storage, and signalling then would wake readers for
    // nothing.
    if (wasEmpty && count_ > 0) filledLocked();
}

bool RtRecordQueue::take(TCKESSENTIALDATA& out) {
    RTDATASTAMP unused;
    return take(out, unused);
}

bool RtRecordQueue::take(TCKESSENTIALDATA& out, RTDATASTAMP& stamp) {
    qp::Guard g(lock_);
    if (count_ == 0) return false;
    out = ring_[head_];
    stamp = stamps_[head_];
    head_ = slotLocked(1);
    if (--count_ == 0) emptiedLocked();
    return true;
}

// Keeps the storage and the drop count; the records discarded here are not counted as dropped.
void RtRecordQueue::clear() {
    qp::Guard g(lock_);
    const bool hadRecords = count_ > 0;
    head_ = 0;
    count_ = 0;
    if (hadRecords) emptiedLocked();
}

std::size_t RtRecordQueue::size() const {
    qp::Guard g(lock_);
    return count_;
}

std::uint64_t RtRecordQueue::dropped() const {
    qp::Guard g(lock_);
    return dropped_;
}

}  // namespace qstream
