// What the parts of the Python module share: the failure of a library call
// turned into quorin.Error (one place reads the reason), the library's text
// turned into Python text, the strings that become C strings, the lock that
// serialises the callers of one object, the call wrapper that releases the
// GIL, the record arrays, the vector conversions, and the tracker holder that
// the session, stream and firmware-object bindings work on.
//
// Threads. Every object of the module may be used from several Python
// threads. Each either serialises its callers (a CallLock, taken with the GIL
// released) or, where the library refuses a second concurrent request (a
// firmware object's, a session command's), raises the library's
// quorin.Error(BUSY). No call changes state of the binding's own with the GIL
// released unless it holds the lock that guards that state.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "quorin/async.h"
#include "quorin/error.h"
#include "quorin/proxies.h"
#include "quorin/tracker.h"

namespace qpy {

namespace py = pybind11;

// ---- failures ---------------------------------------------------------------------

// A library call that failed, with the reason it gave. The module's
// exception translator raises it as quorin.Error(call, code, code name,
// message).
struct CallFailed : std::exception {
    std::string call;
    QUORIN::ERRORCODE code;
    std::string message;
    CallFailed(std::string c, QUORIN::ERRORCODE k, std::string m)
        : call(std::move(c)), code(k), message(std::move(m)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

// The reason the library recorded on this thread for the call that just
// failed; a call that recorded none is reported as failed without a reason.
// The one place that reads the library's failure record.
CallFailed reasonOfFailure(const char* call);
// A failure the binding itself finds (an object that is not bound, a closed
// tracker), with a code of the library's list.
[[noreturn]] void fail(const char* call, QUORIN::ERRORCODE code, std::string message);
// Registers the translator of CallFailed to quorin.Error.
void registerErrors(py::module_& m);
// The quorin.Error object of a failure (what the translator raises).
py::object errorObject(const CallFailed& e);

// ---- text -------------------------------------------------------------------------

// Text of the library (a failure's reason, an object's name, the simulator's
// endpoint) as a Python str. The library's text is meant to be UTF-8, but a
// message may be cut or carry bytes of a name it was given: what is not UTF-8
// is replaced (U+FFFD), never raised as UnicodeDecodeError.
py::str text(std::string_view s);

// Why a string given by Python cannot become a C string: empty when it holds
// no NUL character; else the reason, naming `what` ("address", "serial port",
// "path") and showing the string with its NULs written as \0. A C string
// ends at its first NUL, so the library would use another name than the
// caller gave.
std::string nulReason(std::string_view s, const char* what);
// The same as a failure of `call`: quorin.Error(BAD_ARGUMENT) with the reason.
void refuseNul(const std::string& s, const char* call, const char* what);

// ---- vectors ----------------------------------------------------------------------

// The Python vector types (quorin.Vector2, Vector3, Vector4: named tuples).
py::object vectorType(int n);

// ---- the tracker --------------------------------------------------------------------

// The session with its bound firmware objects by name.
class Session : public QUORIN::S_SIXDTRACKER {
  public:
    explicit Session(int transportKind) : S_SIXDTRACKER(transportKind) {}
    S_ABSLASER* absLaser() const { return BoundProxy<S_ABSLASER>(); }
    S_ENCODER* encoder(int i) const { return BoundProxy<S_ENCODER>(i); }
    S_PHOTOSENSOR* photoSensor(int i) const { return BoundProxy<S_PHOTOSENSOR>(i); }
    S_TILTSENSOR* tiltSensor(int i) const { return BoundProxy<S_TILTSENSOR>(i); }
    S_ROLLDETECTOR* rollDetector() const { return BoundProxy<S_ROLLDETECTOR>(); }
    S_SENSORID* sensorId() const { return BoundProxy<S_SENSORID>(); }
    S_TCKMODE* trackerMode() const { return BoundProxy<S_TCKMODE>(); }
    S_TIMER* timer() const { return BoundProxy<S_TIMER>(); }
    S_ENVIRON_SENSOR* environmentSensor(int i) const { return BoundProxy<S_ENVIRON_SENSOR>(i); }
    S_PID* pid(int i) const { return BoundProxy<S_PID>(i); }
    S_BEEP_MANAGER* beeper() const { return BoundProxy<S_BEEP_MANAGER>(); }
    S_LED_MANAGER* leds() const { return BoundProxy<S_LED_MANAGER>(); }
    S_SIMMGRLEVEL0* taskManager() const { return BoundProxy<S_SIMMGRLEVEL0>(); }
};

// ---- serialising the callers of one object -------------------------------------------

// A lock for the callers of one object. It is taken with the GIL held and
// waits with the GIL released, so its holder (which takes the GIL back
// between the parts of its work) never waits for a thread that waits for the
// lock. Taken again on the thread that holds it (a signal handler or a
// finaliser that Python ran in the middle of the call), it raises
// quorin.Error(BUSY) instead of waiting for itself.
class CallLock {
  public:
    class Hold {
      public:
        Hold() = default;
        Hold(Hold&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (lock_ != nullptr) lock_->unlock();
        }

      private:
        friend class CallLock;
        explicit Hold(CallLock* l) : lock_(l) {}
        CallLock* lock_ = nullptr;
    };

    // Waits (GIL released) until the lock is free; `call` names the failure
    // when this thread holds it already.
    Hold take(const char* call);
    // The same for a finaliser, which must not raise: nothing is taken (an
    // empty Hold) when this thread holds the lock already.
    Hold takeUnlessHeld() noexcept;

  private:
    bool heldHere() const { return owner_.load() == std::this_thread::get_id(); }
    void lockReleasingGil();
    void unlock() {
        owner_.store(std::thread::id());
        mutex_.unlock();
    }

    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

// One Python quorin.Tracker: the session, what Init was given (it must
// outlive the opening), and the lifecycle lock. Every call holds the lock
// shared while it runs; opening, binding and closing hold it alone, so a
// call on another Python thread never meets a session half closed or objects
// half deleted.
struct Tracker {
    Tracker();
    ~Tracker();
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    // The arrays the recording task manager retrieves into, by task handle:
    // the library writes into them until the task is ended or deleted, so
    // they are kept until then (or until close()). Declared before the
    // session, so that they outlive it when the tracker is destroyed open.
    // Changed only under `tasks`.
    std::map<std::uint32_t, std::vector<py::object>> retrievalBuffers;
    std::unique_ptr<Session> session;
    std::string link;  // "udp 127.0.0.1" or "serial /dev/ttyUSB0"
    unsigned char addressRecord[5] = {};
    std::string portName;
    QUORIN::S_SIXDTRACKER::SerialPortRecord serialRecord{};
    bool open = false;
    std::shared_mutex lifecycle;
    // The collections of real-time records (stream(), read(), each step of a
    // batches() iterator): one at a time, so that each holds consecutive
    // records of the queue and no collection's stop ends another's stream.
    CallLock records;
    // The task manager's retrievals and the ends of tasks: a retrieval array
    // is kept exactly while the library may write into it.
    CallLock tasks;
    // The runner of the awaitable forms (runner.cpp), made at the opening.
    // Declared after the session it calls: destroyed before it.
    std::unique_ptr<QUORIN::CommandRunner> runner;
    // An eventfd, readable once the tracker is closed: what astream() waits
    // on beside the records' descriptor. -1 when none could be made.
    int closedFd = -1;
};

// Closes the tracker's runner (runner.cpp): the calls that wait complete
// with CANCELLED, the one under way returns first. Called with the GIL
// released. On the runner's own thread (a finaliser run by one of its calls)
// the waiting calls are cancelled and the runner stays for the destructor.
void closeRunner(Tracker& t);
// Makes Tracker::closedFd readable.
void signalClosed(Tracker& t);

// Runs `f` (a library call returning 1 for success) with the GIL released
// and the lifecycle lock shared; raises quorin.Error with the library's
// reason when it returns anything else.
template <class F>
void check(Tracker& t, const char* call, F&& f) {
    bool ok;
    std::unique_ptr<CallFailed> failure;
    {
        py::gil_scoped_release nogil;
        std::shared_lock<std::shared_mutex> g(t.lifecycle);
        QUORIN::ClearLastError();
        ok = f() == 1;
        // The record belongs to this thread: read it before anything else
        // can run a call here.
        if (!ok) failure = std::make_unique<CallFailed>(reasonOfFailure(call));
    }
    if (!ok) throw *failure;
}

// The same for a call that needs no result check (a read of counters or
// flags): the lock shared, `f` run with the GIL held. When opening, binding or
// closing holds the lock, the wait for it releases the GIL.
template <class F>
auto shared(Tracker& t, F&& f) {
    std::shared_lock<std::shared_mutex> g(t.lifecycle, std::try_to_lock);
    if (!g.owns_lock()) {
        py::gil_scoped_release nogil;
        g.lock();
    }
    return f();
}

// ---- records into numpy ------------------------------------------------------------------

// The records taken for one array, in memory of their own that is handed to
// numpy without a copy. malloc'd: glibc grows a large block by remapping its
// pages (realloc of an mmapped block) instead of copying it, so a growing
// buffer never holds its records twice, and the pages of the capacity not
// yet written take no memory.
class RecordBuffer {
  public:
    RecordBuffer() = default;
    RecordBuffer(const RecordBuffer&) = delete;
    RecordBuffer& operator=(const RecordBuffer&) = delete;
    ~RecordBuffer() { std::free(p_); }

    void reserve(std::size_t n) {
        if (n > cap_) resize(n);
    }
    // The slot of record i (i <= the records so far), grown when needed. The
    // caller's part of the record (callerFloats, which RetrieveRTData keeps)
    // is zeroed.
    QUORIN::TCKESSENTIALDATA* slot(std::size_t i) {
        if (i >= cap_) resize(std::max<std::size_t>(64, cap_ * 2));
        QUORIN::TCKESSENTIALDATA* r = p_ + i;
        std::memset(static_cast<void*>(r->callerFloats), 0, sizeof r->callerFloats);
        return r;
    }
    // A numpy array of the essential dtype over the first n records; the
    // array owns the memory from now on (the capacity beyond n given back).
    py::array release(std::size_t n);

  private:
    void resize(std::size_t n) {
        void* q = std::realloc(p_, n * sizeof(QUORIN::TCKESSENTIALDATA));
        if (q == nullptr) throw std::bad_alloc();
        p_ = static_cast<QUORIN::TCKESSENTIALDATA*>(q);
        cap_ = n;
    }

    QUORIN::TCKESSENTIALDATA* p_ = nullptr;
    std::size_t cap_ = 0;
};

// Parts of the module.
void bindRecords(py::module_& m);
void bindTracker(py::module_& m);
void bindObjects(py::module_& m, py::class_<Tracker>& tracker);
void bindRunner(py::class_<Tracker>& tracker);
void bindSimulator(py::module_& m);

// The record dtypes (built once by bindRecords).
py::dtype essentialDtype();
// quorin.STAMP_DTYPE, and an array of it holding `stamps`.
py::dtype stampDtype();
py::array stampArray(const std::vector<QUORIN::RTDATASTAMP>& stamps);
// quorin.read_capture (capture.cpp).
void bindCapture(py::module_& m);
py::dtype diagnosisDtype();
py::dtype latchedDtype();
py::dtype referenceMapDtype();

}  // namespace qpy

// ---- vector conversions -----------------------------------------------------------------
//
// F_VECTOR2/3/4 and I_VECTOR2 go to Python as quorin.Vector2/3/4 (named tuples,
// so both `v.x` and `x, y, z, w = v` work) and come from any sequence of the
// right length.
namespace pybind11::detail {

template <class V, class E, int N>
struct vector_caster {
    V value;
    static constexpr auto name = const_name("quorin.Vector") + const_name<N>();
    bool load(handle src, bool) {
        if (!src || !PySequence_Check(src.ptr()) || PyUnicode_Check(src.ptr())) return false;
        auto seq = reinterpret_borrow<sequence>(src);
        if (seq.size() != static_cast<std::size_t>(N)) return false;
        E* fields[4] = {&value.x, &value.y, nullptr, nullptr};
        if constexpr (N >= 3) fields[2] = &value.z;
        if constexpr (N >= 4) fields[3] = &value.w;
        for (int i = 0; i < N; ++i) {
            make_caster<E> c;
            if (!c.load(seq[static_cast<std::size_t>(i)], true)) return false;
            *fields[i] = cast_op<E>(c);
        }
        return true;
    }
    static handle cast(const V& v, return_value_policy, handle) {
        pybind11::object t = qpy::vectorType(N);
        if constexpr (N == 2) return t(v.x, v.y).release();
        if constexpr (N == 3) return t(v.x, v.y, v.z).release();
        if constexpr (N == 4) return t(v.x, v.y, v.z, v.w).release();
    }
    operator V*() { return &value; }
    operator V&() { return value; }
    template <class T>
    using cast_op_type = pybind11::detail::cast_op_type<T>;
};

template <>
struct type_caster<QUORIN::F_VECTOR2> : vector_caster<QUORIN::F_VECTOR2, float, 2> {};
template <>
struct type_caster<QUORIN::F_VECTOR3> : vector_caster<QUORIN::F_VECTOR3, float, 3> {};
template <>
struct type_caster<QUORIN::F_VECTOR4> : vector_caster<QUORIN::F_VECTOR4, float, 4> {};
template <>
struct type_caster<QUORIN::I_VECTOR2> : vector_caster<QUORIN::I_VECTOR2, std::int32_t, 2> {};

}  // namespace pybind11::detail
