// Shared-memory segments of one user, shared between its processes through a
// file of mode 0600 that each of them maps, in the place of the user's
// cross-process names (platform/shared_names.h: the library's directory in the
// user's runtime directory, or /dev/shm when there is none): the named events
// and the monitoring feed are both laid out over one.
//
// Creating: the first process creates the object with O_EXCL, sizes it, lays
// it out, makes itself its first holder and publishes the magic word (the
// first word of every layout) last. If an opener removed the name meanwhile
// (taking too long a pause of the creator's for its death), the object is
// nobody's and the creator starts over.
//
// Attaching: an opener checks type, owner, mode and size before it trusts any of
// the object, gives a racing creator a moment to publish, and then joins the
// holder table under the segment's lock. An object that is not the user's
// own, is open to others, has a size the layout does not allow or carries
// another magic word is never resized, written or removed. The only repair
// made is the removal of an object of the user's own that a creator left
// unsized or unpublished when it died.
//
// The lock is a process-shared robust mutex in the layout, always taken with
// a bound: a peer that keeps it (stopped, or hostile) costs a refusal, never
// a frozen thread, and one that died holding it leaves it to the next taker.
//
// Liveness: every process that holds the segment has a slot with its process
// id in the holder table. Attaches and detaches drop the slots of processes
// that no longer exist (zombies count as gone), and the detach that leaves no
// live holder marks the segment gone and unlinks the name, so a killed
// process leaks nothing for good. An opener that finds the segment gone
// starts again with a new one.
//
// A layout L describes itself to this machinery by static members:
//   using Header = ...;                       the segment's header, whose
//                                             first member is the magic word
//                                             `std::atomic<std::uint32_t> magic`
//   static pthread_mutex_t& lock(Header&);    its robust lock
//   static auto& holders(Header&);            its holder table: an array of
//                                             slots with `std::atomic<std::int32_t>
//                                             pid` (0: free) and `std::uint32_t
//                                             handles`
//   static void clearSlot(Slot&);             resets what else a slot keeps
//   static void droppedDead(Header&);         after dead holders were dropped
//   static bool gone(const Header&);          the last holder has let it go
//   static void markGone(Header&);            marks that, before the unlink
//   static const char* refusal(const Header&, std::size_t bytes);
//                                             why a published segment is not
//                                             usable (null: it is)
// Everything that touches the holder table runs with the lock held.
#pragma once

#include <pthread.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "platform/shared_names.h"
#include "quorin/fn_ref.h"

namespace qp {

// True while process `pid` exists and is not a zombie.
bool processAlive(pid_t pid);

// ---- the robust process-shared lock ----------------------------------------------

// Initialises `m` process-shared and robust.
void initSharedLock(pthread_mutex_t& m);
// Takes `m` within `ms` milliseconds (0: only tries), making it consistent
// again when its owner died holding it.
bool lockShared(pthread_mutex_t& m, std::uint32_t ms);
inline void unlockShared(pthread_mutex_t& m) {
    pthread_mutex_unlock(&m);
}

// ---- the object --------------------------------------------------------------------

// What a layout lets an opener accept before it reads anything else.
struct SegmentShape {
    std::size_t minBytes;         // sizes an opener accepts, from minBytes ...
    std::size_t maxBytes;         // ... to maxBytes (another size is never resized)
    std::uint32_t live;           // the magic word once published
    std::uint32_t dead;           // the magic word once gone (0: the layout marks that elsewhere)
    std::uint32_t publishWaitMs;  // how long an opener gives a racing creator
};

struct SegmentMap {
    void* mem = nullptr;
    std::size_t bytes = 0;
    dev_t dev = 0;  // of the object created, to see that the name still is it
    ino_t ino = 0;
};

enum class SegmentStep {
    Done,      // mapped (created: laid out by the caller; opened: published)
    Retry,     // the name exists, or went away, or was repaired: start over
    Unusable,  // not to be used (see `why`)
    Absent,    // no object of that name
};

// Creates the file `path` with O_EXCL and mode 0600 (never through a link),
// sized to `bytes` and mapped; Retry when the name exists.
SegmentStep createSegment(const std::string& path, std::size_t bytes, SegmentMap& out,
                          std::string* why);
// True while `path` names the object `m` was created as.
bool stillNamed(const std::string& path, const SegmentMap& m);
// Opens and maps the object at `path` (a regular file, not a link) after the
// owner, mode and size checks,
// waiting for its publication; Retry when it is gone or was removed as left
// half-made by a creator that died.
SegmentStep openSegment(const std::string& path, const SegmentShape& shape, SegmentMap& out,
                        std::string* why);
void unmapSegment(SegmentMap& m);

// ---- the holder table ---------------------------------------------------------------

template <class L>
struct SegmentHolders {
    using Header = typename L::Header;

    // Frees the slots of processes that no longer exist.
    static void dropDead(Header& h) {
        const pid_t self = getpid();
        for (auto& slot : L::holders(h)) {
            const pid_t pid = slot.pid.load(std::memory_order_relaxed);
            if (pid == 0 || pid == self || processAlive(pid)) continue;
            vacate(slot);
        }
        L::droppedDead(h);
    }

    // Counts one more handle of this process; its slot, or the table's size
    // when the table is full.
    static std::uint32_t add(Header& h) {
        auto& table = L::holders(h);
        const pid_t self = getpid();
        const std::uint32_t n = static_cast<std::uint32_t>(std::size(table));
        std::uint32_t free = n;
        for (std::uint32_t i = 0; i < n; ++i) {
            const pid_t pid = table[i].pid.load(std::memory_order_relaxed);
            if (pid == self) {
                ++table[i].handles;
                return i;
            }
            if (pid == 0 && free == n) free = i;
        }
        if (free == n) return n;
        auto& slot = table[free];
        slot.handles = 1;
        L::clearSlot(slot);
        slot.pid.store(self, std::memory_order_relaxed);
        return free;
    }

    static bool any(Header& h) {
        for (const auto& slot : L::holders(h)) {
            if (slot.pid.load(std::memory_order_relaxed) != 0) return true;
        }
        return false;
    }

    // Joins a published segment as one more handle of this process: under the
    // lock (taken within `lockMs`), unless the segment is gone (Retry), drops
    // dead holders and takes a slot (Unusable when the lock is kept or the
    // table is full).
    static SegmentStep join(Header& h, std::uint32_t lockMs, std::uint32_t* slot,
                            std::string* why) {
        if (!lockShared(L::lock(h), lockMs)) {
            *why = "the segment's lock is not released";
            return SegmentStep::Unusable;
        }
        if (L::gone(h)) {
            unlockShared(L::lock(h));
            return SegmentStep::Retry;
        }
        dropDead(h);
        *slot = add(h);
        unlockShared(L::lock(h));
        if (*slot == std::size(L::holders(h))) {
            *why = "too many processes hold the segment";
            return SegmentStep::Unusable;
        }
        return SegmentStep::Done;
    }

    // Counts one handle of this process out of `slot`, drops dead holders and,
    // when no live holder is left, marks the segment gone and unlinks `path`.
    // Without the lock this process's count stays until it exits; the next
    // attach or detach after that drops it.
    static void leave(Header& h, std::uint32_t slot, const std::string& path,
                      std::uint32_t lockMs) {
        if (!lockShared(L::lock(h), lockMs)) return;
        auto& me = L::holders(h)[slot];
        if (me.pid.load(std::memory_order_relaxed) == getpid() && me.handles > 0 &&
            --me.handles == 0) {
            vacate(me);
        }
        dropDead(h);
        if (!any(h)) {
            L::markGone(h);
            ::unlink(path.c_str());
        }
        unlockShared(L::lock(h));
    }

  private:
    template <class Slot>
    static void vacate(Slot& slot) {
        slot.handles = 0;
        L::clearSlot(slot);
        slot.pid.store(0, std::memory_order_relaxed);
    }
};

// ---- attaching ----------------------------------------------------------------------

template <class L>
struct AttachedSegment {
    typename L::Header* header = nullptr;
    SegmentMap map;
    std::uint32_t slot = 0;  // this process's holder slot
};

// Attaches to the segment at `path`, creating it with `createBytes` when it
// does not exist and `mayCreate`: `layOut(mem)` lays out a new one (lock and
// empty holder table included, magic word 0); this process then becomes its
// first holder and the magic word is published. Done, or Unusable (`why`
// says why), or Absent (no segment, and not to be created).
template <class L>
SegmentStep attachSegment(const std::string& path, const SegmentShape& shape,
                          std::size_t createBytes, bool mayCreate, std::uint32_t lockMs,
                          FnRef<void(void*)> layOut, AttachedSegment<L>& out, std::string* why) {
    static_assert(offsetof(typename L::Header, magic) == 0, "the magic word comes first");
    // A retry happens only when the object is unlinked under our feet; a few
    // rounds are plenty even against a process that attaches and detaches in
    // a loop.
    for (int round = 0; round < 100; ++round) {
        SegmentMap m;
        SegmentStep step = openSegment(path, shape, m, why);
        if (step == SegmentStep::Done) {
            auto* h = static_cast<typename L::Header*>(m.mem);
            if (const char* refused = L::refusal(*h, m.bytes)) {
                unmapSegment(m);
                *why = refused;
                return SegmentStep::Unusable;
            }
            step = SegmentHolders<L>::join(*h, lockMs, &out.slot, why);
            if (step == SegmentStep::Done) {
                out.header = h;
                out.map = m;
                return step;
            }
            unmapSegment(m);
            if (step == SegmentStep::Retry) continue;
            return step;
        }
        if (step == SegmentStep::Retry) continue;
        if (step == SegmentStep::Unusable || !mayCreate) return step;
        step = createSegment(path, createBytes, m, why);
        if (step == SegmentStep::Retry) continue;
        if (step != SegmentStep::Done) return step;
        layOut(m.mem);
        auto* h = static_cast<typename L::Header*>(m.mem);
        out.slot = SegmentHolders<L>::add(*h);  // nobody else can see it yet
        h->magic.store(shape.live, std::memory_order_release);
        if (!stillNamed(path, m)) {
            unmapSegment(m);
            continue;
        }
        out.header = h;
        out.map = m;
        return SegmentStep::Done;
    }
    *why = "the segment could not be attached in time";
    return SegmentStep::Unusable;
}

// Detaches one handle (see SegmentHolders::leave) and unmaps the segment.
template <class L>
void detachSegment(AttachedSegment<L>& a, const std::string& path, std::uint32_t lockMs) {
    if (a.header == nullptr) return;
    SegmentHolders<L>::leave(*a.header, a.slot, path, lockMs);
    unmapSegment(a.map);
    a = {};
}

}  // namespace qp
