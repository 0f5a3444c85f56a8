// Internal layout of the waitable objects behind qp::Handle. Only platform/
// includes this.
//
// In-process objects (unnamed events and threads) share one wait mechanism: a
// waiting thread registers a link on each object it waits for, and the thread
// that signals an object hands the signal to registered waiters directly (a
// "grant") while it holds the object's lock. A waiter released by a set is
// therefore released at the set itself, whatever happens to the event after
// that (a reset, a second waiter consuming an auto-reset event), and an
// auto-reset event is consumed by exactly the one wait that it releases.
//
// The released thread is woken only after its signaller has let go of the
// object's lock (see Wakes): a woken thread must never run straight into a
// lock that its waker still holds, which on a busy machine costs it a second
// sleep and wake-up (and, when the woken thread has the higher priority and
// shares the signaller's core, a third).
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "quorin/platform.h"

namespace qp {

enum class Kind : std::uint32_t { Event, NamedEvent, Thread };

constexpr std::uint32_t kObjectMagic = 0x51504F42u;  // "QPOB"

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() { magic = 0; }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    std::uint32_t magic = kObjectMagic;
    const Kind kind;
};

// Null, the invalid value and objects whose magic word is wrong are refused.
// (A pointer to freed memory cannot be detected; using a closed handle is the
// caller's error, as the header says.)
inline Object* checked(Handle h) {
    if (!isValid(h) || h->magic != kObjectMagic) return nullptr;
    return h;
}

// Condition variable on CLOCK_MONOTONIC (a wall-clock change never shortens or
// stretches a time-out) used with a plain pthread mutex.
class MonoCond {
  public:
    MonoCond();
    ~MonoCond();
    MonoCond(const MonoCond&) = delete;
    MonoCond& operator=(const MonoCond&) = delete;
    // Waits until signalled or `deadline` (CLOCK_MONOTONIC, null: no limit).
    // Returns false on time-out. May wake spuriously; callers loop.
    bool wait(pthread_mutex_t* m, const timespec* deadline);
    void signal() { pthread_cond_signal(&c_); }
    void broadcast() { pthread_cond_broadcast(&c_); }

  private:
    pthread_cond_t c_;
};

// Deadline `ms` from now on `clock` (CLOCK_MONOTONIC unless a caller needs
// another, as pthread_mutex_timedlock needs the wall clock).
timespec deadlineAfter(std::uint32_t ms, clockid_t clock = CLOCK_MONOTONIC);

struct Waiter;

// One registration of a waiter on one object.
struct Link {
    Waiter* waiter = nullptr;
    std::uint32_t index = 0;
    Link* prev = nullptr;
    Link* next = nullptr;
};

constexpr std::uint32_t kMaxWaitObjects = 16;

// The waiters released by one signal, woken once the signaller has let go of
// the object's lock. Holds the addresses of their wait words only: a released
// waiter may already have left, and a wake-up at an address nobody waits on
// any more does nothing (one that reaches a later wait at the same address is
// a spurious wake-up, which every wait loop re-checks).
class Wakes {
  public:
    Wakes() = default;
    ~Wakes() { flush(); }
    Wakes(const Wakes&) = delete;
    Wakes& operator=(const Wakes&) = delete;
    // More releases than fit are woken at once (still correct, only slower).
    void add(std::atomic<std::int32_t>* word) {
        if (n_ == kCapacity) flush();
        words_[n_++] = word;
    }
    void flush();

  private:
    static constexpr std::uint32_t kCapacity = 16;
    std::atomic<std::int32_t>* words_[kCapacity];
    std::uint32_t n_ = 0;
};

// An in-process waitable object. Everything below is guarded by `mutex`.
struct Waitable : Object {
    Waitable(Kind k, bool manualReset, bool initialState);
    ~Waitable() override;

    // Makes the object signalled: hands the signal to every registered waiter
    // (manual reset) or to the oldest registered waiter not yet released (auto
    // reset, in which case the object stays reset). With `pulse`, the object is
    // left reset in any case. Caller holds `mutex`, and calls wakes.flush()
    // (or lets `wakes` go) after unlocking it.
    void signalLocked(bool pulse, Wakes& wakes);

    pthread_mutex_t mutex;
    bool manual;
    bool signalled;
    Link* head = nullptr;
    Link* tail = nullptr;
};

struct Event final : Waitable {
    Event(bool manualReset, bool initialState) : Waitable(Kind::Event, manualReset, initialState) {}
};

// Named events (named_event.cpp).
// `mayCreate` false: open an existing event only. The other calls take an
// object of kind NamedEvent.
Handle namedCreate(bool manualReset, bool initialState, const char* name, bool mayCreate);
bool namedSet(Object* e);
bool namedReset(Object* e);
bool namedPulse(Object* e);
std::uint32_t namedWait(Object* e, std::uint32_t ms);
bool namedClose(Object* e);

std::uint32_t namedWaiters(Object* e);

// Threads currently registered in a wait on `h` (an event of either kind).
// For tests, which must know that threads are waiting before they signal.
std::size_t waiterCount(Handle h);

// Threads (thread.cpp).
bool threadClose(Object* t);

}  // namespace qp
