// What the parts of the Python module share: the failure of a library call
// turned into quorin.Error (one place reads the reason), the call wrapper that
// releases the GIL, the vector conversions, and the tracker holder that the
// session, stream and firmware-object bindings work on.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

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

// One Python quorin.Tracker: the session, what Init was given (it must
// outlive the opening), and the lifecycle lock. Every call holds the lock
// shared while it runs; opening, binding and closing hold it alone, so a
// call on another Python thread never meets a session half closed or objects
// half deleted.
struct Tracker {
    // The arrays the recording task manager retrieves into, by task handle:
    // the library writes into them until the task is ended or deleted, so
    // they are kept until then (or until close()). Declared before the
    // session, so that they outlive it when the tracker is destroyed open.
    std::map<std::uint32_t, std::vector<py::object>> retrievalBuffers;
    std::unique_ptr<Session> session;
    std::string link;  // "udp 127.0.0.1" or "serial /dev/ttyUSB0"
    unsigned char addressRecord[5] = {};
    std::string portName;
    QUORIN::S_SIXDTRACKER::SerialPortRecord serialRecord{};
    bool open = false;
    std::shared_mutex lifecycle;
};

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

// The same for a call that needs no session lock or result check (a read of
// counters): just the lock, with the GIL held (it does not block).
template <class F>
auto shared(Tracker& t, F&& f) {
    std::shared_lock<std::shared_mutex> g(t.lifecycle);
    return f();
}

// Parts of the module.
void bindRecords(py::module_& m);
void bindTracker(py::module_& m);
void bindObjects(py::module_& m, py::class_<Tracker>& tracker);
void bindSimulator(py::module_& m);

// The record dtypes (built once by bindRecords).
py::dtype essentialDtype();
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
