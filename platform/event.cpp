// Unnamed events, and the one wait mechanism shared by events and threads.
#include <algorithm>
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

timespec deadlineAfter(std::uint32_t ms) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

// ---- waiters ----------------------------------------------------------------

// One call of waitAny. Lives on the waiting thread's stack; every link is
// removed (under the object's lock) before it goes out of scope.
struct Waiter {
    Waiter() { pthread_mutex_init(&mutex, nullptr); }
    ~Waiter() { pthread_mutex_destroy(&mutex); }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    pthread_mutex_t mutex;
    MonoCond cond;
    int granted = -1;  // index of the object that released this wait
    Link links[kMaxWaitObjects];
};

namespace {

// Releases the wait of `l` through object `l->index`, unless another object
// released it first. Called with the object's lock held.
bool grant(Link* l) {
    Waiter* w = l->waiter;
    pthread_mutex_lock(&w->mutex);
    const bool taken = w->granted < 0;
    if (taken) {
        w->granted = static_cast<int>(l->index);
        w->cond.signal();
    }
    pthread_mutex_unlock(&w->mutex);
    return taken;
}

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

void Waitable::signalLocked(bool pulse) {
    if (manual) {
        for (Link* l = head; l != nullptr; l = l->next) grant(l);
        signalled = !pulse;
        return;
    }
    for (Link* l = head; l != nullptr; l = l->next) {
        if (grant(l)) {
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
    pthread_mutex_lock(&e->mutex);
    e->signalLocked(false);
    pthread_mutex_unlock(&e->mutex);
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
    pthread_mutex_lock(&e->mutex);
    e->signalLocked(true);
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

    const timespec deadline = ms == kInfinite ? timespec{} : deadlineAfter(ms);
    pthread_mutex_lock(&w.mutex);
    while (w.granted < 0) {
        if (!w.cond.wait(&w.mutex, ms == kInfinite ? nullptr : &deadline)) break;
    }
    pthread_mutex_unlock(&w.mutex);

    // A grant may still arrive until the links are gone; one that does is
    // honoured (an auto-reset event has already been consumed for this wait).
    locks.lock();
    for (std::uint32_t i = 0; i < count; ++i) unlink(objs[i], &w.links[i]);
    pthread_mutex_lock(&w.mutex);
    const int granted = w.granted;
    pthread_mutex_unlock(&w.mutex);
    locks.unlock();
    return granted >= 0 ? kWaitObject0 + static_cast<std::uint32_t>(granted) : kWaitTimeout;
}

std::uint32_t waitOne(Handle h, std::uint32_t ms) {
    if (Object* n = asNamed(h)) return namedWait(n, ms);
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
