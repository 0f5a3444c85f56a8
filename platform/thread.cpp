// Threads as waitable objects: the handle becomes signalled (and stays so)
// when the thread's procedure has returned.
//
// Lifetime: the object is shared by its handle and by the running thread.
// closeHandle joins the thread (waiting for it to end if it has not); a thread
// that closes its own handle is detached instead, and the object lives on
// until the thread's procedure has returned. No std::thread is ever destroyed
// while joinable.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "platform/object.h"

namespace qp {

namespace {

struct Thread final : Waitable {
    Thread(ThreadProc p, void* a) : Waitable(Kind::Thread, true, false), proc(p), arg(a) {}

    ThreadProc proc;
    void* arg;
    std::thread thread;
    std::atomic<int> refs{2};  // the handle and the running thread
    // Guarded by `mutex`:
    pid_t tid = 0;
    bool started = false;
    std::uint32_t exitCode = 0;
    MonoCond startedCond;
};

void release(Thread* t) {
    if (t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete t;
}

void run(Thread* t) {
    pthread_mutex_lock(&t->mutex);
    t->tid = static_cast<pid_t>(currentThreadId());
    t->started = true;
    t->startedCond.broadcast();
    pthread_mutex_unlock(&t->mutex);

    const std::uint32_t code = t->proc(t->arg);

    // Once `signalled` is set under the lock the thread may end and its id be
    // reused, so setThreadPriority checks it under the same lock.
    {
        Wakes wakes;
        pthread_mutex_lock(&t->mutex);
        t->exitCode = code;
        t->signalLocked(false, wakes);
        pthread_mutex_unlock(&t->mutex);
    }  // joiners woken here, before the last reference may go
    release(t);
}

Thread* asThread(Handle h) {
    Object* o = checked(h);
    return (o != nullptr && o->kind == Kind::Thread) ? static_cast<Thread*>(o) : nullptr;
}

// Nice values for the priorities. A lower value needs CAP_SYS_NICE (or a
// matching RLIMIT_NICE); without it the call fails and nothing changes.
int niceFor(Priority p) {
    switch (p) {
        case Priority::Normal:
            return 0;
        case Priority::AboveNormal:
            return -5;
        case Priority::Highest:
            return -10;
        case Priority::TimeCritical:
            return -15;
    }
    return 0;
}

}  // namespace

Handle createThread(ThreadProc proc, void* arg, std::uint32_t* threadId) {
    if (proc == nullptr) return nullptr;
    Thread* t = new (std::nothrow) Thread(proc, arg);
    if (t == nullptr) return nullptr;
    try {
        t->thread = std::thread(run, t);
    } catch (const std::system_error&) {
        delete t;
        return nullptr;
    }
    pthread_mutex_lock(&t->mutex);
    while (!t->started) t->startedCond.wait(&t->mutex, nullptr);
    const pid_t tid = t->tid;
    pthread_mutex_unlock(&t->mutex);
    if (threadId != nullptr) *threadId = static_cast<std::uint32_t>(tid);
    return t;
}

bool threadClose(Object* o) {
    Thread* t = static_cast<Thread*>(o);
    pthread_mutex_lock(&t->mutex);
    const pid_t tid = t->tid;
    pthread_mutex_unlock(&t->mutex);
    if (static_cast<std::uint32_t>(tid) == currentThreadId()) {
        t->thread.detach();
    } else {
        t->thread.join();
    }
    release(t);
    return true;
}

bool setThreadPriority(Handle h, Priority p) {
    Thread* t = asThread(h);
    if (t == nullptr) return false;
    pthread_mutex_lock(&t->mutex);
    const bool ok =
        !t->signalled && setpriority(PRIO_PROCESS, static_cast<id_t>(t->tid), niceFor(p)) == 0;
    pthread_mutex_unlock(&t->mutex);
    return ok;
}

bool getExitCodeThread(Handle h, std::uint32_t* code) {
    Thread* t = asThread(h);
    if (t == nullptr || code == nullptr) return false;
    pthread_mutex_lock(&t->mutex);
    *code = t->signalled ? t->exitCode : kStillActive;
    pthread_mutex_unlock(&t->mutex);
    return true;
}

std::uint32_t currentThreadId() {
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(gettid());
    return id;
}

}  // namespace qp
