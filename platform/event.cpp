// Unnamed events, and the one wait mechanism shared by events and threads.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#include "platform/object.h"

namespace qp {

// ---- monotonic condition variable -----------------------------------------

MonoCond::MonoCond() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&c_, &attr);
    pthread_condattr_destroy(&attr);
}

MonoCond::~MonoCond() {
    pthread_cond_destroy(&c_);
}

bool MonoCond::wait(pthread_mutex_t* m, const timespec* deadline) {
    if (deadline == nullptr) {
        pthread_cond_wait(&c_, m);
        return true;
    }
    return pthread_cond_timedwait(&c_, m, deadline) != ETIMEDOUT;
}

timespec deadlineAfter(std::uint32_t ms, clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

// ---- waiters ----------------------------------------------------------------

namespace {

constexpr std::int32_t kWaiting = -1;   // registered, not released, not asleep
constexpr std::int32_t kGaveUp = -2;    // the wait ended on its time-out
constexpr std::int32_t kSleeping = -3;  // as kWaiting, and asleep or about to be

static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t) &&
                  std::atomic<std::int32_t>::is_always_lock_free,
              "the wait word is handed to the kernel as a plain 32-bit futex word");

std::int32_t* futexWord(std::atomic<std::int32_t>* a) {
    return reinterpret_cast<std::int32_t*>(a);
}

// Sleeps while *word == expected, until woken or the absolute CLOCK_MONOTONIC
// `deadline` (null: no limit). Returns false only on time-out; spurious
// returns are the caller's to re-check.
bool futexWait(std::atomic<std::int32_t>* word, std::int32_t expected, const timespec* deadline) {
    const long r = ::syscall(SYS_futex, futexWord(word), FUTEX_WAIT_BITSET_PRIVATE, expected,
                             deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    return r == 0 || errno != ETIMEDOUT;
}

void futexWake(std::atomic<std::int32_t>* word) {
    ::syscall(SYS_futex, futexWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

// One call of waitAny. Lives on the waiting thread's stack. `state` is the
// futex word the thread sleeps on. It starts at kWaiting; the waiting thread
// alone may move it once from kWaiting to kSleeping, just before it first
// sleeps; and it is decided once, from kWaiting or kSleeping, either to the
// index of the object that released the wait (by that object's signaller,
// under its lock) or to kGaveUp (by the waiting thread at its time-out):
// whoever decides it first decides how the wait ended. Every link is removed
// (under its object's lock) before the wait returns.
//
// Wake only a sleeper. A signaller makes the wake-up system call only when it
// decided a word that stood at kSleeping; a waiter it released while still at
// kWaiting (registered but not yet at its sleep, e.g. still on its way from
// the last drain) is not woken, since it is not asleep. No release is lost:
//  - the waiter sleeps only in futexWait(word, kSleeping), and the kernel
//    compares the word with kSleeping and queues the thread in one step,
//    atomically with respect to a wake at that address;
//  - a signaller that decides the word from kSleeping stores the decision
//    first and wakes after (Wakes::flush, once it has let go of the lock):
//    either the waiter's compare sees the decision and it does not sleep, or
//    it is queued already and that wake reaches it;
//  - a signaller that decides the word from kWaiting does not wake, and then
//    the waiter's own move from kWaiting to kSleeping (a compare-exchange)
//    fails, so it finds the decision without ever sleeping;
//  - kSleeping is written only by the waiter, only once and only from
//    kWaiting, so a signaller can never mistake one state for the other.
// A wake-up that reaches the word after the wait has returned is spurious at
// worst for a later wait at the same address, which every wait re-checks.
struct Waiter {
    std::atomic<std::int32_t> state{kWaiting};
    Link links[kMaxWaitObjects];
};

void Wakes::flush() {
    for (std::uint32_t i = 0; i < n_; ++i) futexWake(words_[i]);
    n_ = 0;
}

// ---- wake-ups kept back while the signaller holds a lock --------------------

namespace {

struct HeldWakes {
    std::uint32_t depth = 0;  // CriticalSection holds of this thread
    Wakes wakes;              // owed, made when depth returns to 0
};

HeldWakes& held() {
    thread_local HeldWakes h;
    return h;
}

// The wake-ups of one set or pulse: made at once (`wakes` flushed after the
// event's lock), or kept back while the thread holds a CriticalSection.
class SignalWakes {
  public:
    SignalWakes() : h_(held()) {}
    Wakes& wakes() { return h_.depth > 0 ? h_.wakes : own_; }

  private:
    HeldWakes& h_;
    Wakes own_;  // flushed by its destructor, after the event's lock is let go
};

}  // namespace

namespace detail {

void lockTaken() {
    ++held().depth;
}

void lockReleased() {
    HeldWakes& h = held();
    if (h.depth > 0 && --h.depth == 0) h.wakes.flush();
}

void flushHeldWakes() {
    held().wakes.flush();
}

}  // namespace detail

namespace {

void append(Waitable* o, Link* l) {
    l->prev = o->tail;
    l->next = nullptr;
    if (o->tail != nullptr) {
        o->tail->next = l;
    } else {
        o->head = l;
    }
    o->tail = l;
}

void unlink(Waitable* o, Link* l) {
    if (l->prev != nullptr) {
        l->prev->next = l->next;
    } else {
        o->head = l->next;
    }
    if (l->next != nullptr) {
        l->next->prev = l->prev;
    } else {
        o->tail = l->prev;
    }
    l->prev = l->next = nullptr;
}

// Releases the wait of `l` through object `l->index`, unless another object
// released it first or it has timed out. Called with the object's lock held.
// Once the state has moved the waiter may leave as soon as it gets the lock,
// so nothing of it is touched after that but the address of its wait word,
// which `wakes` wakes after the lock is let go.
// Only a waiter that is asleep (or about to be, kSleeping) is woken; one
// still at kWaiting finds the decision itself (see Waiter).
bool grant(Link* l, Wakes& wakes) {
    std::atomic<std::int32_t>* word = &l->waiter->state;
    std::int32_t expected = word->load(std::memory_order_acquire);
    for (;;) {
        if (expected != kWaiting && expected != kSleeping) return false;
        if (word->compare_exchange_weak(expected, static_cast<std::int32_t>(l->index),
                                        std::memory_order_acq_rel))
            break;
    }
    if (expected == kSleeping) wakes.add(word);
    return true;
}

// The objects of one wait, locked together in address order so that two
// waits over overlapping sets never deadlock.
class LockSet {
  public:
    LockSet(Waitable* const* objs, std::uint32_t count) : count_(count) {
        std::copy(objs, objs + count, sorted_);
        std::sort(sorted_, sorted_ + count);
    }
    bool hasDuplicates() const {
        return std::adjacent_find(sorted_, sorted_ + count_) != sorted_ + count_;
    }
    void lock() {
        for (std::uint32_t i = 0; i < count_; ++i) pthread_mutex_lock(&sorted_[i]->mutex);
    }
    void unlock() {
        for (std::uint32_t i = count_; i > 0; --i) pthread_mutex_unlock(&sorted_[i - 1]->mutex);
    }

  private:
    Waitable* sorted_[kMaxWaitObjects];
    std::uint32_t count_;
};

Event* asEvent(Handle h) {
    Object* o = checked(h);
    return (o != nullptr && o->kind == Kind::Event) ? static_cast<Event*>(o) : nullptr;
}

Object* asNamed(Handle h) {
    Object* o = checked(h);
    return (o != nullptr && o->kind == Kind::NamedEvent) ? o : nullptr;
}

}  // namespace

// ---- waitable objects -------------------------------------------------------

Waitable::Waitable(Kind k, bool manualReset, bool initialState)
    : Object(k), manual(manualReset), signalled(initialState) {
    pthread_mutex_init(&mutex, nullptr);
}

Waitable::~Waitable() {
    pthread_mutex_destroy(&mutex);
}

void Waitable::signalLocked(bool pulse, Wakes& wakes) {
    if (manual) {
        for (Link* l = head; l != nullptr; l = l->next) grant(l, wakes);
        signalled = !pulse;
        return;
    }
    for (Link* l = head; l != nullptr; l = l->next) {
        if (grant(l, wakes)) {
            signalled = false;  // consumed by the wait it released
            return;
        }
    }
    signalled = !pulse;
}

// ---- events -----------------------------------------------------------------

Handle createEvent(bool manualReset, bool initialState, const char* name) {
    if (name != nullptr) return namedCreate(manualReset, initialState, name, true);
    return new (std::nothrow) Event(manualReset, initialState);
}

Handle openEvent(const char* name) {
    if (name == nullptr) return nullptr;
    return namedCreate(false, false, name, false);
}

bool isNamed(Handle h) {
    return asNamed(h) != nullptr;
}

bool setEvent(Handle h) {
    if (Object* n = asNamed(h)) return namedSet(n);
    Event* e = asEvent(h);
    if (e == nullptr) return false;
    SignalWakes wakes;
    pthread_mutex_lock(&e->mutex);
    e->signalLocked(false, wakes.wakes());
    pthread_mutex_unlock(&e->mutex);
    // Woken after the unlock (or after this thread's last CriticalSection):
    // the woken thread never meets the lock held.
    return true;
}

bool resetEvent(Handle h) {
    if (Object* n = asNamed(h)) return namedReset(n);
    Event* e = asEvent(h);
    if (e == nullptr) return false;
    pthread_mutex_lock(&e->mutex);
    e->signalled = false;
    pthread_mutex_unlock(&e->mutex);
    return true;
}

bool pulseEvent(Handle h) {
    if (Object* n = asNamed(h)) return namedPulse(n);
    Event* e = asEvent(h);
    if (e == nullptr) return false;
    SignalWakes wakes;
    pthread_mutex_lock(&e->mutex);
    e->signalLocked(true, wakes.wakes());
    pthread_mutex_unlock(&e->mutex);
    return true;
}

// ---- waits ------------------------------------------------------------------

std::uint32_t waitAny(const Handle* handles, std::uint32_t count, std::uint32_t ms) {
    if (handles == nullptr || count == 0 || count > kMaxWaitObjects) return kWaitFailed;
    Waitable* objs[kMaxWaitObjects];
    for (std::uint32_t i = 0; i < count; ++i) {
        Object* o = checked(handles[i]);
        if (o == nullptr || o->kind == Kind::NamedEvent) return kWaitFailed;
        objs[i] = static_cast<Waitable*>(o);
    }
    LockSet locks(objs, count);
    if (locks.hasDuplicates()) return kWaitFailed;

    locks.lock();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (objs[i]->signalled) {
            if (!objs[i]->manual) objs[i]->signalled = false;
            locks.unlock();
            return kWaitObject0 + i;
        }
    }
    if (ms == 0) {
        locks.unlock();
        return kWaitTimeout;
    }
    Waiter w;
    for (std::uint32_t i = 0; i < count; ++i) {
        w.links[i].waiter = &w;
        w.links[i].index = i;
        append(objs[i], &w.links[i]);
    }
    locks.unlock();

    // Straight to sleep, without a spin first: the library's waits (a reply, the
    // next request, the next datagram) last a whole round trip or longer, and a
    // spin only delays the thread that shares this core and is about to run.
    // Whoever this thread released under a lock it still holds must not wait
    // for this wait to end.
    detail::flushHeldWakes();
    const bool timed = ms != kInfinite;
    const timespec deadline = timed ? deadlineAfter(ms) : timespec{};
    // Announce the sleep; a grant made since the registration makes this
    // fail and leaves the decision in `state` (no signaller woke us, none
    // needs to).
    std::int32_t state = kWaiting;
    if (w.state.compare_exchange_strong(state, kSleeping, std::memory_order_acq_rel))
        state = kSleeping;
    while (state == kSleeping) {
        const bool inTime = futexWait(&w.state, kSleeping, timed ? &deadline : nullptr);
        state = w.state.load(std::memory_order_acquire);
        // At the time-out, a grant that beats the give-up is still honoured
        // (an auto-reset event has already been consumed for this wait).
        if (!inTime && state == kSleeping &&
            w.state.compare_exchange_strong(state, kGaveUp, std::memory_order_acq_rel)) {
            state = kGaveUp;
        }
    }

    // The links come off under the objects' locks, which also means that no
    // signaller is still at work on any of them when the wait returns (the
    // caller may close an event it was released by). Signallers wake only
    // after letting go of the lock, so this normally finds it free.
    locks.lock();
    for (std::uint32_t i = 0; i < count; ++i) unlink(objs[i], &w.links[i]);
    locks.unlock();
    return state >= 0 ? kWaitObject0 + static_cast<std::uint32_t>(state) : kWaitTimeout;
}

std::uint32_t waitOne(Handle h, std::uint32_t ms) {
    if (Object* n = asNamed(h)) {
        if (ms != 0) detail::flushHeldWakes();
        return namedWait(n, ms);
    }
    return waitAny(&h, 1, ms);
}

std::size_t waiterCount(Handle h) {
    if (Object* n = asNamed(h)) return namedWaiters(n);
    Event* e = asEvent(h);
    if (e == nullptr) return 0;
    std::size_t n = 0;
    pthread_mutex_lock(&e->mutex);
    for (Link* l = e->head; l != nullptr; l = l->next) ++n;
    pthread_mutex_unlock(&e->mutex);
    return n;
}

bool closeHandle(Handle h) {
    Object* o = checked(h);
    if (o == nullptr) return false;
    switch (o->kind) {
        case Kind::Event:
            delete static_cast<Event*>(o);
            return true;
        case Kind::NamedEvent:
            return namedClose(o);
        case Kind::Thread:
            return threadClose(o);
    }
    return false;
}

}  // namespace qp
