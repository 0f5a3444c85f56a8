// Named events, shared between processes through a POSIX shared-memory object.
//
// Opening and creating: every process that opens the name takes an exclusive
// flock on the object's descriptor while it looks at it. Whoever holds that
// lock and finds the object not yet initialised (size short or magic word 0)
// initialises it and publishes the magic word last; whoever finds it live
// takes a reference. So two processes racing to create wait for each other
// exactly as long as initialisation takes, and an object left half made by a
// creator that died (its flock went with it) is initialised by the next one.
// The last close marks the object dead and unlinks the name under the same
// lock; an opener that then finds the dead mark starts again with a new
// object.
//
// A process that dies while holding the event's mutex blocks nobody: the
// mutex is robust, and the next locker makes it consistent again (the event's
// few fields are always left valid between stores). A process that dies with
// its handles open leaves the reference count too high, so the object is not
// unlinked at the last close but reused by the next process that opens the
// name, with its state as it was.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/named_event_shm.h"
#include "platform/object.h"

namespace qp {

namespace {

struct NamedEvent final : Object {
    NamedEvent(int f, SharedEvent* s, std::string p)
        : Object(Kind::NamedEvent), fd(f), shared(s), path(std::move(p)) {}
    int fd;
    SharedEvent* shared;
    std::string path;
};

void lockFile(int fd) {
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void unlockFile(int fd) {
    flock(fd, LOCK_UN);
}

bool lockShared(SharedEvent* s) {
    const int rc = pthread_mutex_lock(&s->mutex);
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&s->mutex);
        return true;
    }
    return rc == 0;
}

void unlockShared(SharedEvent* s) {
    pthread_mutex_unlock(&s->mutex);
}

// Waits on the shared condition; false on time-out.
bool waitShared(SharedEvent* s, const timespec* deadline) {
    const int rc = deadline == nullptr ? pthread_cond_wait(&s->cond, &s->mutex)
                                       : pthread_cond_timedwait(&s->cond, &s->mutex, deadline);
    if (rc == EOWNERDEAD) pthread_mutex_consistent(&s->mutex);
    return rc != ETIMEDOUT;
}

void initialise(SharedEvent* s, bool manual, bool state) {
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s->mutex, &ma);
    pthread_mutexattr_destroy(&ma);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&s->cond, &ca);
    pthread_condattr_destroy(&ca);
    s->manual = manual ? 1 : 0;
    s->state = state ? 1 : 0;
    s->generation = 0;
    s->waiters = 0;
    s->grants = 0;
    s->refcount = 1;
    s->magic.store(kSharedLive, std::memory_order_release);
}

SharedEvent* mapShared(int fd) {
    void* p = mmap(nullptr, sizeof(SharedEvent), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<SharedEvent*>(p);
}

bool validName(const char* name) {
    const std::size_t n = std::strlen(name);
    return n > 0 && n < NAME_MAX && std::strchr(name, '/') == nullptr;
}

enum class Step { Done, Retry, Fail };

// One attempt at opening (and, when allowed, creating) the object at `path`.
Step attempt(const std::string& path, bool manual, bool initial, bool mayCreate, Handle* out) {
    int fd = -1;
    if (mayCreate) {
        fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return Step::Fail;
    }
    if (fd < 0) {
        fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) return (errno == ENOENT && mayCreate) ? Step::Retry : Step::Fail;
    }
    lockFile(fd);
    Step step = Step::Fail;
    SharedEvent* s = nullptr;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        const bool sized = static_cast<std::size_t>(st.st_size) >= sizeof(SharedEvent);
        if (sized || mayCreate) {
            if (sized || ftruncate(fd, sizeof(SharedEvent)) == 0) s = mapShared(fd);
        }
    }
    if (s != nullptr) {
        const std::uint32_t magic = s->magic.load(std::memory_order_acquire);
        if (magic == kSharedLive) {
            ++s->refcount;
            step = Step::Done;
        } else if (magic == kSharedDead) {
            step = Step::Retry;  // the last holder is unlinking it; use a new one
        } else if (magic == 0 && mayCreate) {
            initialise(s, manual, initial);  // new, or left half made by a creator that died
            step = Step::Done;
        }
    }
    if (step == Step::Done) {
        NamedEvent* e = new (std::nothrow) NamedEvent(fd, s, path);
        if (e != nullptr) {
            unlockFile(fd);
            *out = e;
            return step;
        }
        --s->refcount;
        step = Step::Fail;
    }
    unlockFile(fd);
    if (s != nullptr) munmap(s, sizeof(SharedEvent));
    close(fd);
    return step;
}

}  // namespace

Handle namedCreate(bool manual, bool initial, const char* name, bool mayCreate) {
    if (name == nullptr || !validName(name)) return nullptr;
    const std::string path = std::string("/") + name;
    // A retry happens only when the object is unlinked under our feet; a few
    // rounds are plenty even against a process that opens and closes in a loop.
    for (int round = 0; round < 100; ++round) {
        Handle h = nullptr;
        switch (attempt(path, manual, initial, mayCreate, &h)) {
            case Step::Done:
                return h;
            case Step::Fail:
                return nullptr;
            case Step::Retry:
                break;
        }
    }
    return nullptr;
}

bool namedSet(Object* o) {
    SharedEvent* s = static_cast<NamedEvent*>(o)->shared;
    if (!lockShared(s)) return false;
    if (s->manual != 0) {
        s->state = 1;
        ++s->generation;
        pthread_cond_broadcast(&s->cond);
    } else if (s->waiters > s->grants) {
        ++s->grants;  // released at once; the event stays reset
        pthread_cond_broadcast(&s->cond);
    } else {
        s->state = 1;
    }
    unlockShared(s);
    return true;
}

bool namedReset(Object* o) {
    SharedEvent* s = static_cast<NamedEvent*>(o)->shared;
    if (!lockShared(s)) return false;
    s->state = 0;
    unlockShared(s);
    return true;
}

bool namedPulse(Object* o) {
    SharedEvent* s = static_cast<NamedEvent*>(o)->shared;
    if (!lockShared(s)) return false;
    if (s->manual != 0) {
        ++s->generation;
        pthread_cond_broadcast(&s->cond);
    } else if (s->waiters > s->grants) {
        ++s->grants;
        pthread_cond_broadcast(&s->cond);
    }
    s->state = 0;
    unlockShared(s);
    return true;
}

std::uint32_t namedWait(Object* o, std::uint32_t ms) {
    SharedEvent* s = static_cast<NamedEvent*>(o)->shared;
    const timespec deadline = ms == kInfinite ? timespec{} : deadlineAfter(ms);
    const timespec* limit = ms == kInfinite ? nullptr : &deadline;
    if (!lockShared(s)) return kWaitFailed;
    bool released = false;
    if (s->manual != 0) {
        released = s->state != 0;
        if (!released && ms != 0) {
            const std::uint64_t start = s->generation;
            ++s->waiters;
            bool inTime = true;
            while (inTime && s->state == 0 && s->generation == start) {
                inTime = waitShared(s, limit);
            }
            released = s->state != 0 || s->generation != start;
            --s->waiters;
        }
    } else {
        released = s->state != 0;
        if (released) {
            s->state = 0;
        } else if (ms != 0) {
            ++s->waiters;
            bool inTime = true;
            while (inTime && s->grants == 0 && s->state == 0) inTime = waitShared(s, limit);
            if (s->grants > 0) {
                --s->grants;
                released = true;
            } else if (s->state != 0) {
                s->state = 0;
                released = true;
            }
            --s->waiters;
        }
    }
    unlockShared(s);
    return released ? kWaitObject0 : kWaitTimeout;
}

std::uint32_t namedWaiters(Object* o) {
    SharedEvent* s = static_cast<NamedEvent*>(o)->shared;
    if (!lockShared(s)) return 0;
    const std::uint32_t n = s->waiters;
    unlockShared(s);
    return n;
}

bool namedClose(Object* o) {
    NamedEvent* e = static_cast<NamedEvent*>(o);
    lockFile(e->fd);
    if (e->shared->refcount > 0) --e->shared->refcount;
    if (e->shared->refcount == 0) {
        e->shared->magic.store(kSharedDead, std::memory_order_release);
        shm_unlink(e->path.c_str());
    }
    unlockFile(e->fd);
    munmap(e->shared, sizeof(SharedEvent));
    close(e->fd);
    delete e;
    return true;
}

}  // namespace qp
