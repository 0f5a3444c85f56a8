// Named events, shared between the processes of one user through a shared
// segment (mode 0600) in the place of the user's cross-process names
// (platform/shared_names.h).
//
// Waking never waits on anybody. Waiters sleep on the generation word as a
// shared futex; a set or pulse that releases them bumps the word and wakes it.
// A manual-reset event needs no lock at all for set, reset, pulse and wait
// (its state and generation are atomic words), so the decoder thread that
// pulses it cannot be held up by any peer. An auto-reset event hands a set to
// exactly one waiter under the robust mutex, which every caller takes with a
// bound: a peer that keeps it (stopped, or hostile) costs a dropped signal,
// never a frozen thread, and after one such failure the handle only tries the
// lock until it gets it again. There is deliberately no process-shared
// condition variable: a waiter killed inside one leaves counts behind that
// make a later broadcast block for ever.
//
// The object's creation, trust checks, holder table and unlinking by the last
// live holder are those of every shared segment (platform/shared_segment.h):
// an object that cannot be used safely makes createEvent hand out a private
// event instead, so its caller keeps working (other programs simply do not
// see that event).
#include <linux/futex.h>
#include <sys/syscall.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <new>
#include <string>

#include "platform/named_event_shm.h"
#include "platform/object.h"
#include "platform/shared_segment.h"

namespace qp {

namespace {

// Bound on the lock for opening and closing (not on the decoder's path).
constexpr std::uint32_t kSetupLockMs = 1000;
// Bound on the lock for set, reset and pulse of an auto-reset event.
constexpr std::uint32_t kSignalLockMs = 20;

// The event's object as the segment machinery sees it: exactly one size, and
// the magic word doubles as the mark of an object being unlinked.
struct EventLayout {
    using Header = SharedEvent;
    static pthread_mutex_t& lock(SharedEvent& s) { return s.mutex; }
    static auto& holders(SharedEvent& s) { return s.holders; }
    static void clearSlot(SharedHolder& h) { h.waiting.store(0, std::memory_order_relaxed); }
    // The releases handed out to waiters of dropped holders are taken back.
    static void droppedDead(SharedEvent& s);
    static bool gone(const SharedEvent& s) {
        return s.magic.load(std::memory_order_acquire) != kSharedLive;
    }
    static void markGone(SharedEvent& s) { s.magic.store(kSharedDead, std::memory_order_release); }
    static const char* refusal(const SharedEvent&, std::size_t) { return nullptr; }
};

constexpr SegmentShape kEventShape{
    sizeof(SharedEvent),
    sizeof(SharedEvent),
    kSharedLive,
    kSharedDead,
    200,  // ms an opener waits for a racing creator to publish the object
};

using Attached = AttachedSegment<EventLayout>;

struct NamedEvent final : Object {
    NamedEvent(const Attached& a, std::string p)
        : Object(Kind::NamedEvent), segment(a), shared(a.header), path(std::move(p)) {}
    Attached segment;     // with this process's holder slot
    SharedEvent* shared;  // segment.header, as the signals use it
    std::string path;
    // Set after a bounded lock failed: later signals only try the lock, so a
    // peer that keeps it costs each of them nothing, until one gets it.
    std::atomic<bool> contended{false};
};

NamedEvent* named(Object* o) {
    return static_cast<NamedEvent*>(o);
}

// ---- the robust mutex, always with a bound --------------------------------------

std::uint32_t msUntil(const timespec& deadline) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ms = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000 +
                         (deadline.tv_nsec - now.tv_nsec) / 1000000;
    return ms <= 0 ? 0u : static_cast<std::uint32_t>(ms);
}

bool lockWithin(SharedEvent* s, std::uint32_t ms) {
    return lockShared(s->mutex, ms);
}

void unlockShared(SharedEvent* s) {
    qp::unlockShared(s->mutex);
}

// The lock for a signal: bounded, and only tried while the handle has met a
// peer that keeps it.
bool lockForSignal(NamedEvent* e) {
    const bool contended = e->contended.load(std::memory_order_relaxed);
    const bool got = lockWithin(e->shared, contended ? 0 : kSignalLockMs);
    if (got == contended) e->contended.store(!got, std::memory_order_relaxed);
    return got;
}

// ---- the futex --------------------------------------------------------------------

std::uint32_t* futexWord(std::atomic<std::uint32_t>* a) {
    return reinterpret_cast<std::uint32_t*>(a);
}

// Sleeps while the generation is `seen`, until woken or the absolute
// CLOCK_MONOTONIC `deadline` (null: no limit). Shared (not private) futex: the
// word lives in memory other processes map. False only on time-out.
bool futexWait(std::atomic<std::uint32_t>* word, std::uint32_t seen, const timespec* deadline) {
    const long r = ::syscall(SYS_futex, futexWord(word), FUTEX_WAIT_BITSET, seen, deadline, nullptr,
                             FUTEX_BITSET_MATCH_ANY);
    return r == 0 || errno != ETIMEDOUT;
}

// True when a thread of any process counts itself waiting. Every slot is
// read, whatever its process id says: a slot without a holder counts 0, and a
// count left by a waiter that died only costs a wake-up nobody needed.
bool anyWaiting(const SharedEvent* s) {
    for (const SharedHolder& h : s->holders) {
        if (h.waiting.load(std::memory_order_seq_cst) != 0) return true;
    }
    return false;
}

// Releases the waiters of this moment. The wake-up system call is made only
// when somebody waits: a set that finds nobody waiting (the decoder signals
// the tracker event after every drain, mostly with nobody watching) costs no
// system call. No waiter is missed: a waiter counts itself (seq_cst) before
// it reads the generation and the state, and a signaller changes the state
// or the generation (seq_cst) before it reads the counts. In the single
// order of these operations either the count comes first, and the signaller
// sees it and wakes, or the signaller's change comes first, and the waiter
// sees the new state or generation and does not sleep on the old one.
void bumpAndWake(SharedEvent* s) {
    s->generation.fetch_add(1, std::memory_order_seq_cst);
    if (!anyWaiting(s)) return;
    ::syscall(SYS_futex, futexWord(&s->generation), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// ---- holders ----------------------------------------------------------------------

std::uint32_t totalWaiting(const SharedEvent* s) {
    std::uint32_t n = 0;
    for (const SharedHolder& h : s->holders) {
        if (h.pid.load(std::memory_order_relaxed) != 0)
            n += h.waiting.load(std::memory_order_seq_cst);
    }
    return n;
}

void EventLayout::droppedDead(SharedEvent& s) {
    const std::uint32_t waiting = totalWaiting(&s);
    if (s.grants > waiting) s.grants = waiting;
}

void initialise(SharedEvent* s, bool manual, bool state) {
    initSharedLock(s->mutex);
    s->generation.store(0, std::memory_order_relaxed);
    s->state.store(state ? 1 : 0, std::memory_order_relaxed);
    s->manual = manual ? 1 : 0;
    s->grants = 0;
    for (SharedHolder& h : s->holders) {
        h.pid.store(0, std::memory_order_relaxed);
        h.handles = 0;
        h.waiting.store(0, std::memory_order_relaxed);
    }
}

}  // namespace

std::string sharedEventPath(const char* name, std::string* why) {
    return sharedObjectPath(name, why);
}

Handle namedCreate(bool manual, bool initial, const char* name, bool mayCreate) {
    if (!validSharedName(name)) return nullptr;
    std::string why;
    const std::string path = sharedEventPath(name, &why);
    Attached a;
    const SegmentStep step =
        path.empty()
            ? SegmentStep::Unusable  // no place of the user's own for names
            : attachSegment<EventLayout>(
                  path, kEventShape, sizeof(SharedEvent), mayCreate, kSetupLockMs,
                  [&](void* mem) { initialise(static_cast<SharedEvent*>(mem), manual, initial); },
                  a, &why);
    if (step == SegmentStep::Done) {
        if (NamedEvent* e = new (std::nothrow) NamedEvent(a, path)) return e;
        detachSegment(a, path, kSetupLockMs);
    }
    if (step == SegmentStep::Absent) return nullptr;
    // The name cannot be used safely: a private event keeps the caller going.
    return mayCreate ? new (std::nothrow) Event(manual, initial) : nullptr;
}

bool namedSet(Object* o) {
    NamedEvent* e = named(o);
    SharedEvent* s = e->shared;
    if (s->manual != 0) {
        s->state.store(1, std::memory_order_seq_cst);
        bumpAndWake(s);
        return true;
    }
    if (!lockForSignal(e)) return false;
    if (totalWaiting(s) > s->grants) {
        ++s->grants;  // released at once; the event stays reset
        bumpAndWake(s);
    } else {
        s->state.store(1, std::memory_order_relaxed);
    }
    unlockShared(s);
    return true;
}

bool namedReset(Object* o) {
    NamedEvent* e = named(o);
    SharedEvent* s = e->shared;
    if (s->manual != 0) {
        s->state.store(0, std::memory_order_seq_cst);
        return true;
    }
    if (!lockForSignal(e)) return false;
    s->state.store(0, std::memory_order_relaxed);
    unlockShared(s);
    return true;
}

bool namedPulse(Object* o) {
    NamedEvent* e = named(o);
    SharedEvent* s = e->shared;
    if (s->manual != 0) {
        s->state.store(0, std::memory_order_seq_cst);
        bumpAndWake(s);
        return true;
    }
    if (!lockForSignal(e)) return false;
    if (totalWaiting(s) > s->grants) {
        ++s->grants;
        bumpAndWake(s);
    }
    s->state.store(0, std::memory_order_relaxed);
    unlockShared(s);
    return true;
}

namespace {

// A manual-reset wait: released by the state, or by any set or pulse (a bump
// of the generation) after it started. No lock.
bool waitManual(SharedEvent* s, const timespec* deadline) {
    while (true) {
        const std::uint32_t seen = s->generation.load(std::memory_order_seq_cst);
        if (s->state.load(std::memory_order_seq_cst) != 0) return true;
        if (!futexWait(&s->generation, seen, deadline)) {
            return s->generation.load(std::memory_order_seq_cst) != seen;
        }
        if (s->generation.load(std::memory_order_seq_cst) != seen) return true;
    }
}

// An auto-reset wait: takes the state, or a release handed out by a set or
// pulse while it waited. The mutex is held on entry and on return (unless
// the return is kWaitFailed: then it could not be taken back).
std::uint32_t waitAuto(SharedEvent* s, const timespec* deadline) {
    while (true) {
        if (s->grants > 0) {
            --s->grants;
            return kWaitObject0;
        }
        if (s->state.load(std::memory_order_relaxed) != 0) {
            s->state.store(0, std::memory_order_relaxed);
            return kWaitObject0;
        }
        const std::uint32_t seen = s->generation.load(std::memory_order_seq_cst);
        unlockShared(s);
        const bool inTime = futexWait(&s->generation, seen, deadline);
        const std::uint32_t left = deadline == nullptr ? kSetupLockMs : msUntil(*deadline);
        if (!lockWithin(s, left == 0 ? 1 : left)) {
            return inTime ? kWaitFailed : kWaitTimeout;
        }
        if (!inTime) {
            // A release that beat the time-out is still honoured.
            if (s->grants > 0) {
                --s->grants;
                return kWaitObject0;
            }
            return kWaitTimeout;
        }
    }
}

}  // namespace

std::uint32_t namedWait(Object* o, std::uint32_t ms) {
    NamedEvent* e = named(o);
    SharedEvent* s = e->shared;
    SharedHolder& me = s->holders[e->segment.slot];
    const timespec deadline = ms == kInfinite ? timespec{} : deadlineAfter(ms);
    const timespec* limit = ms == kInfinite ? nullptr : &deadline;
    if (s->manual != 0) {
        if (s->state.load(std::memory_order_seq_cst) != 0) return kWaitObject0;
        if (ms == 0) return kWaitTimeout;
        me.waiting.fetch_add(1, std::memory_order_seq_cst);
        const bool released = waitManual(s, limit);
        me.waiting.fetch_sub(1, std::memory_order_seq_cst);
        return released ? kWaitObject0 : kWaitTimeout;
    }
    if (!lockWithin(s, ms == kInfinite ? kSetupLockMs : (ms == 0 ? 0 : ms))) {
        return ms == 0 ? kWaitTimeout : kWaitFailed;
    }
    if (s->state.load(std::memory_order_relaxed) != 0) {
        s->state.store(0, std::memory_order_relaxed);
        unlockShared(s);
        return kWaitObject0;
    }
    if (ms == 0) {
        unlockShared(s);
        return kWaitTimeout;
    }
    me.waiting.fetch_add(1, std::memory_order_seq_cst);
    const std::uint32_t r = waitAuto(s, limit);
    me.waiting.fetch_sub(1, std::memory_order_seq_cst);
    if (r != kWaitFailed) unlockShared(s);
    return r;
}

std::uint32_t namedWaiters(Object* o) {
    // Threads of live processes only: a process killed inside a wait keeps its
    // count until the next open or close drops it.
    const SharedEvent* s = named(o)->shared;
    std::uint32_t n = 0;
    for (const SharedHolder& h : s->holders) {
        const pid_t pid = h.pid.load(std::memory_order_relaxed);
        if (pid != 0 && processAlive(pid)) n += h.waiting.load(std::memory_order_seq_cst);
    }
    return n;
}

bool namedClose(Object* o) {
    NamedEvent* e = named(o);
    detachSegment(e->segment, e->path, kSetupLockMs);
    delete e;
    return true;
}

}  // namespace qp
