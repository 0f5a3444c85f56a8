// The command runner (quorin/async.h): one thread, one bounded list of
// accepted calls, run in order.
//
// Lock discipline: m guards the list, the running flag and the closed flag.
// The thread takes a call off the list under it and runs the call and its
// completion without it; cancelled calls are taken off under it and
// completed without it, so no completion ever runs under the lock (a
// completion may Post again).
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "platform/last_error.h"
#include "quorin/async.h"
#include "quorin/tracker.h"

namespace QUORIN {

namespace {
struct Queued {
    CommandRunner::Call call;
    CommandRunner::Done done;
    void* context;
};

void complete(const Queued& p, ERRORCODE code, const char* message) {
    p.done(p.context, 0, LASTERROR{code, message});
}
}  // namespace

struct CommandRunner::State {
    S_SIXDTRACKER& session;
    const unsigned capacity;
    mutable std::mutex m;
    std::condition_variable wake;
    std::deque<Queued> list;  // m; at most `capacity`
    bool running = false;     // m: a call (or its completion) is on the thread
    bool closed = false;      // m
    bool closing = false;     // m: Close has taken the thread to join
    std::thread thread;

    State(S_SIXDTRACKER& s, unsigned cap) : session(s), capacity(cap) {}

    void loop() {
        std::unique_lock<std::mutex> g(m);
        for (;;) {
            wake.wait(g, [this] { return closed || !list.empty(); });
            if (closed) return;  // what still waits is Close's to cancel
            const Queued p = list.front();
            list.pop_front();
            running = true;
            g.unlock();
            ClearLastError();
            const int value = p.call(session, p.context);
            const LASTERROR why = value == 0 ? LastError() : LASTERROR{ERR_NONE, ""};
            p.done(p.context, value, why);
            g.lock();
            running = false;
        }
    }

    // Takes every call that has not started off the list.
    std::deque<Queued> takeWaiting() {
        std::lock_guard<std::mutex> g(m);
        std::deque<Queued> out;
        out.swap(list);
        return out;
    }
};

CommandRunner::CommandRunner(S_SIXDTRACKER& session, unsigned capacity)
    : d_(new State(session, capacity == 0 ? 1 : capacity)) {}

CommandRunner::~CommandRunner() {
    Close();
    delete d_;
}

int CommandRunner::Post(Call call, Done done, void* context) {
    if (call == nullptr || done == nullptr) {
        return qerr::fail(ERR_BAD_ARGUMENT, "CommandRunner::Post: no call or no completion");
    }
    std::lock_guard<std::mutex> g(d_->m);
    if (d_->closed) return qerr::fail(ERR_NOT_OPEN, "the command runner is closed");
    if (d_->list.size() >= d_->capacity) {
        return qerr::failf(ERR_BUSY, "refused: %u calls already wait in the command runner",
                           d_->capacity);
    }
    // The thread starts with the first call.
    if (!d_->thread.joinable()) {
        try {
            d_->thread = std::thread([s = d_] { s->loop(); });
        } catch (...) {
            return qerr::fail(ERR_OUT_OF_MEMORY, "the command runner's thread could not start");
        }
    }
    d_->list.push_back(Queued{call, done, context});
    d_->wake.notify_one();
    return 1;
}

unsigned CommandRunner::Cancel() {
    const std::deque<Queued> cancelled = d_->takeWaiting();
    for (const Queued& p : cancelled) complete(p, ERR_CANCELLED, "cancelled before it ran");
    return static_cast<unsigned>(cancelled.size());
}

void CommandRunner::Close() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> g(d_->m);
        d_->closed = true;
        if (d_->closing) return;
        d_->closing = true;
        thread.swap(d_->thread);
        d_->wake.notify_one();
    }
    for (const Queued& p : d_->takeWaiting()) {
        complete(p, ERR_CANCELLED, "the command runner closed before this call ran");
    }
    if (thread.joinable()) thread.join();
}

unsigned CommandRunner::Pending() const {
    std::lock_guard<std::mutex> g(d_->m);
    return static_cast<unsigned>(d_->list.size()) + (d_->running ? 1u : 0u);
}

}  // namespace QUORIN
