// The awaitable forms' machinery: one CommandRunner per tracker runs the
// calls handed to it, in order, on its own thread; each completion hands the
// call's result (or its exception) to the asyncio loop that awaits it with
// call_soon_threadsafe. The calls are the tracker's own Python methods, so
// an awaitable form does exactly what the blocking call does (the GIL
// released while it waits, quorin.Error with the library's reason, read on
// the runner's thread where the call failed). Also here: the descriptors
// astream() waits on, and the tracker's construction and destruction.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "binding.h"

namespace qpy {

namespace {

// Set on the runner's thread by its first call: a tracker must not close or
// destroy its runner from the runner's own thread.
thread_local bool onRunnerThread = false;

// One accepted call.
struct Job {
    std::string name;   // the command's Python name, for a cancellation's quorin.Error
    py::object call;    // the command with its arguments bound (it holds the tracker)
    py::object loop;    // the asyncio loop that awaits the result
    py::object settle;  // settle(result, error, call): run on the loop's thread
    py::object result = py::none();
    py::object error = py::none();
    bool ran = false;
};

int run(QUORIN::S_SIXDTRACKER&, void* context) {
    onRunnerThread = true;
    Job* j = static_cast<Job*>(context);
    py::gil_scoped_acquire gil;
    j->ran = true;
    try {
        j->result = j->call();
        return 1;
    } catch (py::error_already_set& e) {
        if (e.trace()) PyException_SetTraceback(e.value().ptr(), e.trace().ptr());
        j->error = e.value();
    } catch (const std::exception& e) {
        j->error = py::module_::import("builtins").attr("RuntimeError")(e.what());
    }
    return 0;
}

// On the runner's thread after the call, or on the closing thread for a call
// cancelled before it ran.
void done(void* context, int, QUORIN::LASTERROR why) {
    py::gil_scoped_acquire gil;
    std::unique_ptr<Job> j(static_cast<Job*>(context));
    try {
        if (!j->ran) j->error = errorObject(CallFailed(j->name, why.code, why.message));
        // The call goes to the loop too, which lets go of it on its own
        // thread: the last reference to the tracker is not dropped here.
        j->loop.attr("call_soon_threadsafe")(j->settle, j->result, j->error, j->call);
    } catch (py::error_already_set&) {
        // The loop is closed: nobody awaits the result any more.
    } catch (const std::exception&) {
    }
}

}  // namespace

Tracker::Tracker() : closedFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Tracker::~Tracker() {
    if (runner && onRunnerThread) {
        // The last reference went with a completion on the runner's thread
        // (its loop closed before the call returned): the runner cannot end
        // its own thread. The session is closed here, so nothing writes into
        // the retrieval arrays any more; the runner and then the session are
        // let go on a thread of their own once this completion has returned.
        {
            py::gil_scoped_release nogil;
            std::unique_lock<std::shared_mutex> g(lifecycle);
            if (open) session->Quit();
            open = false;
        }
        try {
            std::thread([r = std::move(runner), s = std::move(session)]() mutable {
                r.reset();
                s.reset();
            }).detach();
        } catch (...) {
            // No thread: both stay (a closed session and an idle runner).
            static_cast<void>(runner.release());
            static_cast<void>(session.release());
        }
    }
    // Otherwise no call waits (each would hold the tracker): the runner's
    // thread, if any, is idle and ends at once.
    runner.reset();
    if (closedFd >= 0) ::close(closedFd);
}

void closeRunner(Tracker& t) {
    if (!t.runner) return;
    if (onRunnerThread) {
        t.runner->Cancel();
    } else {
        t.runner->Close();
    }
}

void signalClosed(Tracker& t) {
    const std::uint64_t one = 1;
    if (t.closedFd >= 0 && ::write(t.closedFd, &one, sizeof one) < 0) {
        // Already readable (the counter is far from full): nothing to do.
    }
}

void bindRunner(py::class_<Tracker>& c) {
    c.def(
        "_post",
        [](Tracker& t, std::string name, py::object call, py::object loop, py::object settle) {
            if (!t.runner) fail(name.c_str(), QUORIN::ERR_NOT_OPEN, "the tracker is not open");
            auto job = std::make_unique<Job>();
            job->name = std::move(name);
            job->call = std::move(call);
            job->loop = std::move(loop);
            job->settle = std::move(settle);
            QUORIN::ClearLastError();
            if (t.runner->Post(run, done, job.get()) != 1) throw reasonOfFailure(job->name.c_str());
            job.release();  // the completion owns it now
        },
        py::arg("name"), py::arg("call"), py::arg("loop"), py::arg("settle"),
        "For the awaitable forms: runs call() on the tracker's command runner, after the calls "
        "posted before it; then, on the loop's thread, settle(result, None, call) or "
        "settle(None, exception, call). A call cancelled before it ran (the tracker closed) "
        "settles with quorin.Error(CANCELLED). Raises quorin.Error when the runner refuses it "
        "(closed: NOT_OPEN, full: BUSY).");
    c.def_property_readonly(
        "records_descriptor",
        [](Tracker& t) {
            QUORIN::ClearLastError();
            const int fd = shared(t, [&] { return t.session->RTDataDescriptor(); });
            if (fd < 0) throw reasonOfFailure("records_descriptor");
            return fd;
        },
        "A descriptor (for select, poll or an event loop's add_reader) readable exactly while "
        "records wait to be taken. The session owns it: never read from or close it.");
    c.def_property_readonly(
        "_closed_descriptor",
        [](Tracker& t) {
            if (t.closedFd < 0) {
                fail("astream", QUORIN::ERR_OUT_OF_MEMORY, "no descriptor for the close");
            }
            return t.closedFd;
        },
        "For astream(): a descriptor readable once the tracker is closed.");
}

}  // namespace qpy
