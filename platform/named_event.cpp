// Named events, shared between the processes of one user through a POSIX
// shared-memory object "/quorin-<uid>-<name>" (mode 0600).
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
// Trust: an object that is not owned by the user, is open to other users, has
// the wrong size or never gets the magic word is neither resized nor used;
// createEvent then hands out a private event, so its caller keeps working
// (other programs simply do not see that event). The only repair made is the
// removal of an object of the user's own that a creator left unsized or
// unpublished when it died.
//
// Liveness: every process that holds the event has a slot with its process id
// in the object. Opens and closes drop the slots of processes that no longer
// exist, and the close that leaves no live holder marks the object dead and
// unlinks it, so a killed process leaks nothing for good. An opener that
// finds the dead mark starts again with a new object.
#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "platform/named_event_shm.h"
#include "platform/object.h"

namespace qp {

namespace {

// Bound on the lock for opening and closing (not on the decoder's path).
constexpr std::uint32_t kSetupLockMs = 1000;
// Bound on the lock for set, reset and pulse of an auto-reset event.
constexpr std::uint32_t kSignalLockMs = 20;
// How long an opener waits for a racing creator to publish the object.
constexpr int kPublishWaitMs = 200;

struct NamedEvent final : Object {
    NamedEvent(SharedEvent* s, std::uint32_t slot, std::string p)
        : Object(Kind::NamedEvent), shared(s), slot(slot), path(std::move(p)) {}
    SharedEvent* shared;
    std::uint32_t slot;  // this process's holder slot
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

// Takes the mutex within `ms` milliseconds (0: only tries), making it
// consistent again when its owner died holding it.
bool lockWithin(SharedEvent* s, std::uint32_t ms) {
    // Tried first: a lock whose owner died is recovered here at once.
    int rc = pthread_mutex_trylock(&s->mutex);
    if (rc == EBUSY && ms != 0) {
        // The wall clock, as pthread_mutex_timedlock wants; the bound is short
        // enough that a clock step only lengthens or shortens one lock.
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += static_cast<time_t>(ms / 1000);
        until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_nsec -= 1000000000L;
            ++until.tv_sec;
        }
        do {
            rc = pthread_mutex_timedlock(&s->mutex, &until);
        } while (rc == EINTR);
    }
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&s->mutex);
        return true;
    }
    return rc == 0;
}

void unlockShared(SharedEvent* s) {
    pthread_mutex_unlock(&s->mutex);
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

// Frees the slots of processes that no longer exist, and the releases handed
// out to their waiters. Called with the mutex held.
void dropDeadHolders(SharedEvent* s) {
    const pid_t self = getpid();
    for (SharedHolder& h : s->holders) {
        const pid_t pid = h.pid.load(std::memory_order_relaxed);
        if (pid == 0 || pid == self || processAlive(pid)) continue;
        h.handles = 0;
        h.waiting.store(0, std::memory_order_relaxed);
        h.pid.store(0, std::memory_order_relaxed);
    }
    const std::uint32_t waiting = totalWaiting(s);
    if (s->grants > waiting) s->grants = waiting;
}

bool anyHolder(const SharedEvent* s) {
    for (const SharedHolder& h : s->holders) {
        if (h.pid.load(std::memory_order_relaxed) != 0) return true;
    }
    return false;
}

// Counts one more handle of this process; its slot index, or kMaxHolders when
// the table is full. Called with the mutex held.
std::uint32_t addHolder(SharedEvent* s) {
    const pid_t self = getpid();
    std::uint32_t free = kMaxHolders;
    for (std::uint32_t i = 0; i < kMaxHolders; ++i) {
        const pid_t pid = s->holders[i].pid.load(std::memory_order_relaxed);
        if (pid == self) {
            ++s->holders[i].handles;
            return i;
        }
        if (pid == 0 && free == kMaxHolders) free = i;
    }
    if (free == kMaxHolders) return free;
    SharedHolder& h = s->holders[free];
    h.handles = 1;
    h.waiting.store(0, std::memory_order_relaxed);
    h.pid.store(self, std::memory_order_relaxed);
    return free;
}

void initialise(SharedEvent* s, bool manual, bool state) {
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s->mutex, &ma);
    pthread_mutexattr_destroy(&ma);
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

SharedEvent* mapShared(int fd) {
    void* p = mmap(nullptr, sizeof(SharedEvent), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<SharedEvent*>(p);
}

bool validName(const char* name) {
    const std::size_t n = std::strlen(name);
    return n > 0 && n < NAME_MAX - 32 && std::strchr(name, '/') == nullptr;
}

bool sameObject(const std::string& path, const struct stat& mine) {
    const int fd = shm_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st;
    const bool same = fstat(fd, &st) == 0 && st.st_ino == mine.st_ino && st.st_dev == mine.st_dev;
    close(fd);
    return same;
}

enum class Step { Done, Retry, Unusable, Absent };

void release(NamedEvent* e);

Step finish(SharedEvent* s, std::uint32_t slot, const std::string& path, Handle* out) {
    NamedEvent* e = new (std::nothrow) NamedEvent(s, slot, path);
    if (e == nullptr) return Step::Unusable;
    *out = e;
    return Step::Done;
}

// Creates the object; Retry when the name exists (or was taken from under us).
Step create(const std::string& path, bool manual, bool initial, Handle* out) {
    const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? Step::Retry : Step::Unusable;
    struct stat st;
    SharedEvent* s = nullptr;
    // fchmod: the mode of a new object is filtered by the umask.
    if (fchmod(fd, 0600) == 0 && ftruncate(fd, sizeof(SharedEvent)) == 0 && fstat(fd, &st) == 0) {
        s = mapShared(fd);
    }
    close(fd);
    if (s == nullptr) {
        shm_unlink(path.c_str());
        return Step::Unusable;
    }
    initialise(s, manual, initial);
    const std::uint32_t slot = addHolder(s);  // nobody else can see it yet
    s->magic.store(kSharedLive, std::memory_order_release);
    // An opener that took too long a pause of ours for a creator's death may
    // have removed the name: then this object is nobody's, and we start over.
    if (!sameObject(path, st)) {
        munmap(s, sizeof(SharedEvent));
        return Step::Retry;
    }
    const Step step = finish(s, slot, path, out);
    if (step != Step::Done) {
        NamedEvent undo(s, slot, path);
        release(&undo);
    }
    return step;
}

// Opens the existing object at `path`.
Step open(const std::string& path, Handle* out) {
    const int fd = shm_open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return errno == ENOENT ? Step::Absent : Step::Unusable;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        return Step::Unusable;
    }
    // A racing creator sizes and publishes it in a moment; give it that moment.
    SharedEvent* s = nullptr;
    for (int waited = 0;; ++waited) {
        if (static_cast<std::size_t>(st.st_size) == sizeof(SharedEvent)) {
            if (s == nullptr) s = mapShared(fd);
            if (s == nullptr) break;
            if (s->magic.load(std::memory_order_acquire) != 0) break;
        } else if (st.st_size != 0) {
            break;  // another layout or another program's object: never resized
        }
        if (waited == kPublishWaitMs) break;
        sleepMs(1);
        if (fstat(fd, &st) != 0) break;
    }
    close(fd);
    const std::uint32_t magic = s == nullptr ? 0 : s->magic.load(std::memory_order_acquire);
    if (magic != kSharedLive) {
        if (s != nullptr) munmap(s, sizeof(SharedEvent));
        if (magic == kSharedDead) return Step::Retry;  // being unlinked: use a new one
        // Left unsized or unpublished by a creator that died: remove it, so the
        // name works again. Anything else is not ours to touch.
        if (magic == 0 && (st.st_size == 0 || st.st_size == sizeof(SharedEvent))) {
            shm_unlink(path.c_str());
            return Step::Retry;
        }
        return Step::Unusable;
    }
    if (!lockWithin(s, kSetupLockMs)) {
        munmap(s, sizeof(SharedEvent));
        return Step::Unusable;
    }
    if (s->magic.load(std::memory_order_acquire) != kSharedLive) {
        unlockShared(s);
        munmap(s, sizeof(SharedEvent));
        return Step::Retry;
    }
    dropDeadHolders(s);
    const std::uint32_t slot = addHolder(s);
    unlockShared(s);
    if (slot == kMaxHolders) {
        munmap(s, sizeof(SharedEvent));
        return Step::Unusable;
    }
    const Step step = finish(s, slot, path, out);
    if (step != Step::Done) {
        NamedEvent undo(s, slot, path);
        release(&undo);
    }
    return step;
}

}  // namespace

std::string sharedEventPath(const char* name) {
    return "/quorin-" + std::to_string(geteuid()) + "-" + name;
}

bool processAlive(pid_t pid) {
    if (pid <= 0) return false;
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    // A killed process that nobody has reaped yet still answers kill().
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::FILE* f = std::fopen(path, "re");
    if (f == nullptr) return true;  // no /proc: trust kill()
    char state = 0;
    const int got = std::fscanf(f, "%*d (%*[^)]) %c", &state);
    std::fclose(f);
    return got != 1 || (state != 'Z' && state != 'X');
}

Handle namedCreate(bool manual, bool initial, const char* name, bool mayCreate) {
    if (name == nullptr || !validName(name)) return nullptr;
    const std::string path = sharedEventPath(name);
    // A retry happens only when the object is unlinked under our feet; a few
    // rounds are plenty even against a process that opens and closes in a loop.
    for (int round = 0; round < 100; ++round) {
        Handle h = nullptr;
        Step step = open(path, &h);
        if (step == Step::Absent) {
            if (!mayCreate) return nullptr;
            step = create(path, manual, initial, &h);
        }
        switch (step) {
            case Step::Done:
                return h;
            case Step::Retry:
                continue;
            case Step::Absent:
            case Step::Unusable:
                round = 100;
                break;
        }
    }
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
    SharedHolder& me = s->holders[e->slot];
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

namespace {

// Counts one handle out, drops dead holders, unlinks the object when no live
// holder is left, and unmaps it.
void release(NamedEvent* e) {
    SharedEvent* s = e->shared;
    if (lockWithin(s, kSetupLockMs)) {
        SharedHolder& me = s->holders[e->slot];
        if (me.pid.load(std::memory_order_relaxed) == getpid() && me.handles > 0 &&
            --me.handles == 0) {
            me.waiting.store(0, std::memory_order_relaxed);
            me.pid.store(0, std::memory_order_relaxed);
        }
        dropDeadHolders(s);
        if (!anyHolder(s)) {
            s->magic.store(kSharedDead, std::memory_order_release);
            shm_unlink(e->path.c_str());
        }
        unlockShared(s);
    }
    // Without the lock this process's count stays until it exits; the next
    // open or close after that drops it.
    munmap(s, sizeof(SharedEvent));
}

}  // namespace

bool namedClose(Object* o) {
    NamedEvent* e = named(o);
    release(e);
    delete e;
    return true;
}

}  // namespace qp
