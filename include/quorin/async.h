//! @file
//! Commands without blocking the caller (an addition of this library): a
//! CommandRunner runs a session's calls, in the order they were handed to it,
//! on a thread of its own (never the session's decoder thread), and reports
//! each call's result through a future or a completion callback. The
//! session's blocking calls stay as they are; a GUI or an event loop hands
//! them to the runner instead of building a worker thread of its own.
//!
//!   QUORIN::CommandRunner runner(tracker);
//!   std::future<QUORIN::CALLRESULT> home =
//!       runner.Submit([](QUORIN::S_SIXDTRACKER& s) { return s.TckGoHome(); });
//!   ...                                   // the caller goes on
//!   QUORIN::CALLRESULT r = home.get();    // r.value 1, or 0 with r.code and r.message
//!
//! Rules
//! - Calls run one at a time, in the order Post or Submit accepted them.
//! - Each call's result is what the session call returned; when it is 0, the
//!   reason the session recorded on the runner's thread comes with it
//!   (quorin/error.h).
//! - Cancel completes every accepted call that has not started with
//!   ERR_CANCELLED, "cancelled before it ran"; the running call is not
//!   interrupted (closing the session ends its wait at once). Close does the
//!   same with "the command runner closed before this call ran", refuses
//!   every later call (ERR_NOT_OPEN), and returns once the running call has
//!   returned and the thread has ended. The destructor closes.
//! - At most `capacity` calls wait at once; one more is refused (ERR_BUSY).
//! - Completion callbacks run on the runner's thread, one at a time: they
//!   must not block for long, and may Post (not Close) from there.
//! - The runner keeps a reference to the session: close it (or destroy it)
//!   before the session.
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "quorin/error.h"
#include "quorin/export.h"

namespace QUORIN {

class S_SIXDTRACKER;

/// What a call handed to a CommandRunner returned. \addition
struct CALLRESULT {
    int value = 0;              //!< the session call's result
    ERRORCODE code = ERR_NONE;  //!< with value 0: why (ERR_NONE: nothing recorded)
    std::string message;        //!< with value 0: the reason's text
};

/// Runs session calls on a thread of its own and reports each one through a completion (an addition
/// of this library): the application queues a call without blocking, and the runner makes it, one
/// at a time, in the order queued. \addition
class QUORIN_EXPORT CommandRunner {
  public:
    /// A call: runs on the runner's thread with the session; returns the
    /// session call's result.
    using Call = int (*)(S_SIXDTRACKER& session, void* context);
    /// Its completion: the call's result and, with 0, the reason (the
    /// message is valid during the callback only).
    using Done = void (*)(void* context, int value, LASTERROR why);

    /// How many calls may wait in the runner's queue unless the constructor says otherwise; a call
    /// queued beyond that is refused.
    static constexpr unsigned kDefaultCapacity = 256;

    /// Starts the runner's thread for `session` (which must outlive the runner); at most
    /// `capacity` calls wait at a time.
    explicit CommandRunner(S_SIXDTRACKER& session, unsigned capacity = kDefaultCapacity);
    ~CommandRunner();
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    /// Accepts `call`: 1, and `done` will be called exactly once (after the
    /// call ran, or when it is cancelled). 0 when refused (closed: ERR_NOT_OPEN;
    /// full: ERR_BUSY; no thread: ERR_OUT_OF_MEMORY): nothing runs and `done`
    /// is not called.
    int Post(Call call, Done done, void* context);
    /// Completes every accepted call that has not started with ERR_CANCELLED;
    /// returns how many.
    unsigned Cancel();
    /// Cancels what waits, refuses what follows, waits for the running call
    /// and ends the thread. Closing again does nothing.
    void Close();
    /// Calls accepted and not yet completed (the running one included).
    unsigned Pending() const;

    /// Post with a callable `f(S_SIXDTRACKER&) -> int`: the future holds the
    /// call's CALLRESULT, or the exception `f` threw. Refused calls complete
    /// the future at once with the refusal's reason.
    template <class F>
    std::future<CALLRESULT> Submit(F&& f) {
        struct Job {
            std::decay_t<F> f;
            std::promise<CALLRESULT> promise;
            std::exception_ptr thrown;
        };
        auto job = std::make_unique<Job>(Job{std::forward<F>(f), {}, nullptr});
        std::future<CALLRESULT> result = job->promise.get_future();
        const Call call = [](S_SIXDTRACKER& s, void* c) -> int {
            Job* j = static_cast<Job*>(c);
            try {
                return static_cast<int>(j->f(s));
            } catch (...) {
                j->thrown = std::current_exception();
                return 0;
            }
        };
        const Done done = [](void* c, int value, LASTERROR why) {
            std::unique_ptr<Job> j(static_cast<Job*>(c));
            if (j->thrown) {
                j->promise.set_exception(j->thrown);
                return;
            }
            j->promise.set_value(CALLRESULT{value, why.code, why.message});
        };
        if (Post(call, done, job.get()) == 1) {
            job.release();  // the completion owns it now
        } else {
            const LASTERROR why = LastError();
            job->promise.set_value(CALLRESULT{0, why.code, why.message});
        }
        return result;
    }

  private:
    struct State;
    State* d_;
};

}  // namespace QUORIN
