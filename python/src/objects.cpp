// The firmware objects as attributes of quorin.Tracker (tracker.abs_laser,
// tracker.encoders[0], ...). An attribute is a reference (the tracker and
// the object's index), not the proxy: every operation finds the proxy anew
// under the tracker's lifecycle lock, so an object used before bind() or
// after close() raises quorin.Error(NOT_BOUND) instead of touching a deleted
// proxy. Operations are rows of a few shapes (one value out, one value in,
// a command without arguments, a four-word block in or out), bound by one
// helper each.
#include <array>
#include <string>
#include <vector>

#include "binding.h"
#include "platform/last_error.h"

namespace qpy {

namespace {

// P appears in no member. It makes each firmware class a C++ type of its own, which pybind11 needs
// to register a separate Python class for it, and it selects the locate() specialisation that
// finds the proxy.
template <class P>
struct Ref {
    py::object owner;  // keeps the tracker alive
    // Points into the Tracker that `owner` holds, so it stays valid for the life of this Ref and
    // must be set together with it.
    Tracker* t;
    // Handed to locate(); kinds with a single object carry 0 here and ignore it.
    int index;
};

// Declared without a body, so a kind that gets operations but no specialisation breaks the build
// instead of failing at run time. The result may be null, and the pointer may be used only while
// the lifecycle lock is held.
template <class P>
P* locate(Session& s, int index);
template <>
S_ABSLASER* locate(Session& s, int) {
    return s.absLaser();
}
template <>
S_ENCODER* locate(Session& s, int i) {
    return s.encoder(i);
}
template <>
S_PHOTOSENSOR* locate(Session& s, int i) {
    return s.photoSensor(i);
}
template <>
S_TILTSENSOR* locate(Session& s, int i) {
    return s.tiltSensor(i);
}
template <>
S_ROLLDETECTOR* locate(Session& s, int) {
    return s.rollDetector();
}
template <>
S_SENSORID* locate(Session& s, int) {
    return s.sensorId();
}
template <>
S_TCKMODE* locate(Session& s, int) {
    return s.trackerMode();
}
template <>
S_TIMER* locate(Session& s, int) {
    return s.timer();
}
template <>
S_ENVIRON_SENSOR* locate(Session& s, int i) {
    return s.environmentSensor(i);
}
template <>
S_PID* locate(Session& s, int i) {
    return s.pid(i);
}
template <>
S_BEEP_MANAGER* locate(Session& s, int) {
    return s.beeper();
}
template <>
S_LED_MANAGER* locate(Session& s, int) {
    return s.leds();
}
template <>
S_SIMMGRLEVEL0* locate(Session& s, int) {
    return s.taskManager();
}

// A task handle as the task manager takes it.
void* handle(std::uint32_t h) {
    // Widens through uintptr_t, so handle 18 becomes the pointer value 18 with the upper bits
    // zero. It is a number in pointer form and is not dereferenced here; create_task() does the
    // reverse.
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(h));
}

// Runs `f(proxy)` as check() does; an object that does not exist (not bound,
// or closed) fails with the library's NOT_BOUND code.
template <class P, class F>
void onObject(Ref<P>& r, const char* call, F&& f) {
    // The lookup sits inside the callback so that finding the proxy and using it fall under one
    // holding of the shared lock. If it came before check(), closing the tracker on another thread
    // could delete the proxy in between. The callback runs without the GIL, so f must not touch
    // Python objects.
    check(*r.t, call, [&] {
        P* p = locate<P>(*r.t->session, r.index);
        if (p == nullptr) {
            // Recorded after check() has cleared this thread's record, so reasonOfFailure() finds
            // this text. Both returns of the lambda must have one type, hence f has to return int,
            // not bool.
            return qerr::fail(QUORIN::ERR_NOT_BOUND,
                              "the firmware objects are not bound: call bind() first");
        }
        return f(*p);
    });
}

template <class P>
using RefClass = py::class_<Ref<P>>;

// int P::f(T*): one value out.
template <class P, class T>
void get(RefClass<P>& c, const char* name, int (P::*fn)(T*), const char* doc) {
    // T comes from the method's own pointer parameter, so float* yields a Python float and
    // F_VECTOR2* a quorin.Vector2. The lambda keeps the `name` pointer for later calls, so it has
    // to be a literal or live as long as the module.
    c.def(
        name,
        [name, fn](Ref<P>& r) {
            // Starts from zero and is written without the GIL; the conversion to Python happens
            // after onObject() returns, and a failed call throws before it.
            T v{};
            onObject(r, name, [&](P& p) { return (p.*fn)(&v); });
            return v;
        },
        doc);
}

// int P::f(A): one value in (by value, reference or pointer).
template <class P, class A>
void set(RefClass<P>& c, const char* name, int (P::*fn)(A), const char* doc, py::arg arg) {
    using V = std::remove_cv_t<std::remove_reference_t<std::remove_pointer_t<A>>>;
    // V is A without pointer, reference and const: F_VECTOR2* and const F_VECTOR2& both become
    // F_VECTOR2, float stays float. pybind11 converts the argument to V before the lambda runs, so
    // a wrong type raises TypeError with nothing sent.
    c.def(
        name,
        [name, fn](Ref<P>& r, V v) {
            onObject(r, name, [&](P& p) {
                if constexpr (std::is_pointer_v<A>) {
                    // Points at this call's own copy, which is gone once the call returns.
                    return (p.*fn)(&v);
                } else {
                    return (p.*fn)(v);
                }
            });
        },
        doc, arg);
}

// int P::f(): a command without arguments.
template <class P>
void action(RefClass<P>& c, const char* name, int (P::*fn)(), const char* doc) {
    c.def(
        name, [name, fn](Ref<P>& r) { onObject(r, name, [&](P& p) { return (p.*fn)(); }); }, doc);
}

// int P::f(void*) that writes a four-word block: the block out, as a tuple.
template <class P>
void blockOut(RefClass<P>& c, const char* name, int (P::*fn)(void*), const char* doc) {
    c.def(
        name,
        [name, fn](Ref<P>& r) {
            // fn takes an untyped pointer, so a method bound here must write no more than the
            // block's four values. The tuple is built after onObject(), when the GIL is held
            // again.
            QUORIN::PIDBLK b;
            onObject(r, name, [&](P& p) { return (p.*fn)(b.param); });
            return py::make_tuple(b.param[0], b.param[1], b.param[2], b.param[3]);
        },
        doc);
}

// int P::f(void*) that sends a four-word block: any sequence of four numbers in.
template <class P>
void blockIn(RefClass<P>& c, const char* name, int (P::*fn)(void*), const char* doc) {
    // The array caster accepts exactly four numbers; a sequence of three or five raises TypeError
    // before the tracker is involved. The method gets the address of this call's copy.
    c.def(
        name,
        [name, fn](Ref<P>& r, std::array<float, 4> block) {
            onObject(r, name, [&](P& p) { return (p.*fn)(block.data()); });
        },
        doc, py::arg("params"));
}

// int P::f(void* handle): a task command.
template <class P>
void taskCommand(RefClass<P>& c, const char* name, int (P::*fn)(void*), const char* doc) {
    // The 32-bit parameter makes pybind11 refuse a negative number or one above 4294967295, so a
    // handle is never silently cut.
    c.def(
        name,
        [name, fn](Ref<P>& r, std::uint32_t h) {
            onObject(r, name, [&](P& p) { return (p.*fn)(handle(h)); });
        },
        doc, py::arg("handle"));
}

// int P::f(void* handle, A): a task command with one value.
template <class P, class A>
void taskSet(RefClass<P>& c, const char* name, int (P::*fn)(void*, A), const char* doc,
             py::arg arg) {
    // A is taken from the method's signature, so pybind11 checks the Python value against the type
    // the method expects before the lock is taken.
    c.def(
        name,
        [name, fn](Ref<P>& r, std::uint32_t h, A v) {
            onObject(r, name, [&](P& p) { return (p.*fn)(handle(h), v); });
        },
        doc, py::arg("handle"), arg);
}

// int P::f(void* handle, unsigned long*): a task query of one count.
template <class P>
void taskCount(RefClass<P>& c, const char* name, int (P::*fn)(void*, unsigned long*),
               const char* doc) {
    c.def(
        name,
        [name, fn](Ref<P>& r, std::uint32_t h) {
            unsigned long v = 0;
            onObject(r, name, [&](P& p) { return (p.*fn)(handle(h), &v); });
            return v;
        },
        doc, py::arg("handle"));
}

template <class P>
RefClass<P> refClass(py::module_& m, const char* name, const char* doc) {
    // pybind11 copies the class's docstring.
    const std::string full =
        std::string(doc) +
        "\n\nThreads: the object runs one request at a time (the library's rule): a request "
        "made while another of the same object is under way on another thread is refused "
        "with quorin.Error(BUSY). Different objects are independent.";
    RefClass<P> c(m, name, full.c_str());
    c.def_property_readonly(
        "index", [](Ref<P>& r) { return r.index; }, "The object's index on the tracker.");
    if constexpr (requires(P & p, OBJECT_VERSIONINFO * info) { p.ObjectID(info); }) {
        c.def(
            "object_id",
            [](Ref<P>& r) {
                OBJECT_VERSIONINFO info{};
                onObject(r, "object_id", [&](P& p) {
                    p.ObjectID(&info);
                    return 1;
                });
                return py::make_tuple(text(info.objectName), info.version, info.revision);
            },
            "The object's (name, version, revision), kept here (nothing is sent).");
    }
    return c;
}

template <class P>
Ref<P> refOf(py::object self, int index) {
    // The cast throws if self is not a Tracker. `owner` takes a reference to the same object the
    // pointer comes from, which is what keeps the pointer valid.
    return Ref<P>{self, &self.cast<Tracker&>(), index};
}

template <class P>
void attribute(py::class_<Tracker>& tracker, const char* name, const char* doc) {
    // A new Ref is made at each access and nothing is looked up, so reading the attribute succeeds
    // before bind() too; the error comes from the operation. The tracker does not store the Ref,
    // so the two form no reference cycle.
    tracker.def_property_readonly(
        name, [](py::object self) { return refOf<P>(self, 0); }, doc);
}

template <class P>
void attributes(py::class_<Tracker>& tracker, const char* name, int count, const char* doc) {
    tracker.def_property_readonly(
        name,
        [count](py::object self) {
            // Built from the fixed count, not from what is bound: a count of 4 gives a list with
            // indices 0 to 3 even before bind(). Each Ref holds its own reference to the tracker,
            // so keeping one element keeps the tracker alive.
            std::vector<Ref<P>> v;
            for (int i = 0; i < count; ++i) v.push_back(refOf<P>(self, i));
            return py::cast(v);
        },
        doc);
}

}  // namespace

void bindObjects(py::module_& m, py::class_<Tracker>& tracker) {
    {
        auto c =
            refClass<S_ABSLASER>(m, "AbsLaser", "The absolute distance laser (tracker.abs_laser).");
        get(c, "reading", static_cast<int (S_ABSLASER::*)(float*)>(&S_ABSLASER::Reading),
            "The distance (mm), read from the tracker.");
        get(c, "factor", &S_ABSLASER::Factor, "The laser's factor.");
        set(c, "set_factor", &S_ABSLASER::SetFactor, "Sets the laser's factor.", py::arg("factor"));
        get(c, "error", &S_ABSLASER::GetError, "The laser's error value.");
        action(c, "reset", &S_ABSLASER::Reset, "Resets the laser.");
        attribute<S_ABSLASER>(tracker, "abs_laser",
                              "The absolute distance meter's firmware object (AbsLaser: its "
                              "distance in mm, its "
                              "factor, its reset)."
                              " Needs bind(); using it before, or after close(), raises "
                              "quorin.Error NOT_BOUND. No traffic to read the attribute.");
    }
    {
        auto c = refClass<S_ENCODER>(m, "Encoder", "One angle encoder (tracker.encoders[i]).");
        get(c, "reading", &S_ENCODER::Reading, "The angle, read from the tracker.");
        get(c, "eng_scale", &S_ENCODER::EngScale, "The engineering scale.");
        set(c, "set_eng_scale", &S_ENCODER::SetEngScale, "Sets the engineering scale.",
            py::arg("scale"));
        get(c, "lines", &S_ENCODER::EncoderLines, "The encoder's lines.");
        set(c, "set_lines", &S_ENCODER::SetEncoderLines, "Sets the encoder's lines.",
            py::arg("lines"));
        get(c, "subdivision", &S_ENCODER::EncoderSubdivision, "The encoder's subdivision.");
        set(c, "set_subdivision", &S_ENCODER::SetEncoderSubdivision, "Sets the subdivision.",
            py::arg("subdivision"));
        get(c, "error", &S_ENCODER::GetError, "The encoder's error value.");
        get(c, "index_value", &S_ENCODER::GetIndex, "The encoder's index value.");
        action(c, "clear", &S_ENCODER::Clear, "Clears the encoder.");
        attributes<S_ENCODER>(tracker, "encoders", 4,
                              "The four angle encoders' firmware objects, a tuple by index "
                              "(Encoder: 0 elevation, "
                              "1 azimuth; readings in degrees with the session's 5000 lines x 256)."
                              " Needs bind(); using it before, or after close(), raises "
                              "quorin.Error NOT_BOUND. No traffic to read the attribute.");
    }
    {
        auto c = refClass<S_PHOTOSENSOR>(
            m, "PhotoSensor", "A photo-sensor (tracker.photo_sensors[0] base, [1] target).");
        get(c, "reading", &S_PHOTOSENSOR::Photoreading, "The reading, from the tracker.");
        get(c, "factor", &S_PHOTOSENSOR::PhotoFactor, "The four factors.");
        set(c, "set_factor", &S_PHOTOSENSOR::SetPhotoFactor, "Sets the four factors.",
            py::arg("factor"));
        get(c, "setpoint", &S_PHOTOSENSOR::PhotoSetpt, "The set point (x, y).");
        set(c, "change_setpoint", &S_PHOTOSENSOR::ChgPhotoSetpt, "Changes the set point.",
            py::arg("setpoint"));
        get(c, "threshold", &S_PHOTOSENSOR::PhotoThreshold, "The threshold.");
        set(c, "change_threshold", &S_PHOTOSENSOR::ChgPhotoThreshold, "Changes the threshold.",
            py::arg("threshold"));
        attributes<S_PHOTOSENSOR>(
            tracker, "photo_sensors", 2,
            "The photo-sensors' firmware objects, (base, target) (PhotoSensor: reading, set "
            "point, threshold, factors, in the sensors' units)."
            " Needs bind(); using it before, or after close(), raises quorin.Error NOT_BOUND. No "
            "traffic to read the attribute.");
    }
    {
        auto c =
            refClass<S_TILTSENSOR>(m, "TiltSensor", "A tilt sensor (tracker.tilt_sensors[i]).");
        get(c, "reading", &S_TILTSENSOR::Reading, "The tilt (x, y), from the tracker.");
        get(c, "factor", &S_TILTSENSOR::Factor, "The factors (x, y).");
        set(c, "set_factor", &S_TILTSENSOR::SetFactor, "Sets the factors.", py::arg("factor"));
        attributes<S_TILTSENSOR>(tracker, "tilt_sensors", 2,
                                 "The tilt sensors' firmware objects, (base, target) "
                                 "(TiltSensor: the tilt (x, y) "
                                 "and its factors, in the sensor's units)."
                                 " Needs bind(); using it before, or after close(), raises "
                                 "quorin.Error NOT_BOUND. No traffic to read the attribute.");
    }
    {
        auto c = refClass<S_ROLLDETECTOR>(m, "RollDetector",
                                          "The roll detector (tracker.roll_detector).");
        get(c, "reading", &S_ROLLDETECTOR::Reading, "The roll angle.");
        c.def(
            "factor",
            [](Ref<S_ROLLDETECTOR>& r) {
                float a = 0, b = 0;
                onObject(r, "factor", [&](S_ROLLDETECTOR& p) { return p.Factor(&a, &b); });
                return py::make_tuple(a, b);
            },
            "The two factors.");
        c.def(
            "set_factor",
            [](Ref<S_ROLLDETECTOR>& r, float a, float b) {
                onObject(r, "set_factor", [&](S_ROLLDETECTOR& p) { return p.SetFactor(a, b); });
            },
            py::arg("first"), py::arg("second"), "Sets the two factors.");
        get(c, "intensity", &S_ROLLDETECTOR::Intensity,
            "The intensity of the last reading (kept here, nothing is sent).");
        get(c, "raw_angle", &S_ROLLDETECTOR::RawAngle,
            "The raw angle of the last reading (kept here, nothing is sent).");
        attribute<S_ROLLDETECTOR>(
            tracker, "roll_detector",
            "The roll detector's firmware object (RollDetector: its roll angle and factors)."
            " Needs bind(); using it before, or after close(), raises quorin.Error NOT_BOUND. No "
            "traffic to read the attribute.");
    }
    {
        auto c = refClass<S_SENSORID>(m, "SensorId",
                                      "The tracker's identity object (tracker.sensor_id).");
        get(c, "manufacturer_id", &S_SENSORID::GetManufacturersId, "The manufacturer's id.");
        get(c, "model_number", &S_SENSORID::GetModelNumber, "The model number.");
        get(c, "major_revision", &S_SENSORID::GetMajorRevision, "The major revision.");
        get(c, "minor_revision", &S_SENSORID::GetMinorRevision, "The minor revision.");
        get(c, "serial_number", &S_SENSORID::GetSerialNumber, "The serial number.");
        get(c, "remote_id", &S_SENSORID::GetRemoteID, "The remote id (its low 8 bits).");
        get(c, "target_serial_number", &S_SENSORID::GetTgSerialNumber,
            "The target's serial number.");
        struct IdSet {
            const char* name;
            int (S_SENSORID::*fn)(unsigned long);
            const char* doc;
        };
        static const IdSet kSet[] = {
            {"set_manufacturer_id", &S_SENSORID::SetManufacturersId, "Sets the manufacturer's id."},
            {"set_model_number", &S_SENSORID::SetModelNumber, "Sets the model number."},
            {"set_major_revision", &S_SENSORID::SetMajorRevision, "Sets the major revision."},
            {"set_minor_revision", &S_SENSORID::SetMinorRevision, "Sets the minor revision."},
            {"set_serial_number", &S_SENSORID::SetSerialNumber, "Sets the serial number."},
            {"set_remote_id", &S_SENSORID::SetRemoteID, "Sets the remote id."},
            {"set_target_serial_number", &S_SENSORID::SetTgSerialNumber,
             "Sets the target's serial number."},
        };
        for (const IdSet& row : kSet) set(c, row.name, row.fn, row.doc, py::arg("value"));
        attribute<S_SENSORID>(
            tracker, "sensor_id",
            "The identity firmware object (SensorId: manufacturer, model, revisions, serial "
            "numbers, remote id, each asked of the tracker)."
            " Needs bind(); using it before, or after close(), raises quorin.Error NOT_BOUND. No "
            "traffic to read the attribute.");
    }
    {
        auto c =
            refClass<S_TCKMODE>(m, "ModeObject", "The tracker-mode object (tracker.mode_object).");
        c.def(
            "get",
            [](Ref<S_TCKMODE>& r) {
                QUORIN::TRACKEROPMODE v{};
                onObject(r, "get", [&](S_TCKMODE& p) { return p.GetMode(&v); });
                return static_cast<int>(v);
            },
            "The operating mode (quorin.Mode).");
        c.def(
            "set",
            [](Ref<S_TCKMODE>& r, int mode) {
                onObject(r, "set", [&](S_TCKMODE& p) {
                    return p.SetMode(static_cast<QUORIN::TRACKEROPMODE>(mode));
                });
            },
            py::arg("mode"), "Selects the operating mode (quorin.Mode).");
        attribute<S_TCKMODE>(
            tracker, "mode_object",
            "The operating-mode firmware object (ModeObject: reads and selects the mode, "
            "quorin.Mode)."
            " Needs bind(); using it before, or after close(), raises quorin.Error NOT_BOUND. No "
            "traffic to read the attribute.");
    }
    {
        auto c = refClass<S_TIMER>(m, "Timer", "The tracker's timer (tracker.timer).");
        get(c, "time", &S_TIMER::GetTime, "The timer's value, from the tracker.");
        attribute<S_TIMER>(
            tracker, "timer",
            "The timer's firmware object (Timer: the tracker's timer value, a count in the "
            "firmware's unit)."
            " Needs bind(); using it before, or after close(), raises quorin.Error NOT_BOUND. No "
            "traffic to read the attribute.");
    }
    {
        auto c = refClass<S_ENVIRON_SENSOR>(
            m, "EnvironmentSensor", "An environment sensor (tracker.environment_sensors[i]).");
        c.def(
            "coefficients",
            [](Ref<S_ENVIRON_SENSOR>& r) {
                float k[3] = {0, 0, 0}, f = 0;
                onObject(r, "coefficients",
                         [&](S_ENVIRON_SENSOR& p) { return p.Get_Coeffs(k, &f); });
                return py::make_tuple(py::make_tuple(k[0], k[1], k[2]), f);
            },
            "The three coefficients and the fourth value, from the tracker.");
        c.def(
            "set_coefficients",
            [](Ref<S_ENVIRON_SENSOR>& r, QUORIN::F_VECTOR3 k, float f) {
                float c3[3] = {k.x, k.y, k.z};
                onObject(r, "set_coefficients",
                         [&](S_ENVIRON_SENSOR& p) { return p.Set_Coeffs(c3, f); });
            },
            py::arg("coefficients"), py::arg("fourth"),
            "Sets the three coefficients and the fourth value.");
        attributes<S_ENVIRON_SENSOR>(tracker, "environment_sensors", 2,
                                     "The two environment sensors' firmware objects, a tuple by "
                                     "index (EnvironmentSensor: "
                                     "their calibration coefficients)."
                                     " Needs bind(); using it before, or after close(), raises "
                                     "quorin.Error NOT_BOUND. No traffic to read the attribute.");
    }
    {
        auto c = refClass<S_PID>(
            m, "Pid", "One PID control law of the servo loops (tracker.pids[i], i from 0 to 15).");
        action(c, "init", &S_PID::Init, "Initialises the control law on the tracker.");
        get(c, "setpoint", &S_PID::Setpt, "The set point, read from the tracker.");
        set(c, "change_setpoint", &S_PID::ChgSetpt, "Changes the set point.", py::arg("setpoint"));
        blockOut(c, "control_params", &S_PID::ControlParam,
                 "The control-parameter block (four floats), read from the tracker.");
        blockIn(c, "update_control_params", &S_PID::UpdateControlParam,
                "Sends a control-parameter block (four floats, in the order they travel).");
        blockIn(c, "update_arvel_control_params", &S_PID::UpdateArvelCtrlParam,
                "Sends the other control-parameter block (four floats; its own request).");
        attributes<S_PID>(tracker, "pids", 16,
                          "The sixteen servo control laws' firmware objects, a tuple by object "
                          "index (Pid: set "
                          "point and control-parameter blocks, in the firmware's units)."
                          " Needs bind(); using it before, or after close(), raises quorin.Error "
                          "NOT_BOUND. No traffic to read the attribute.");
    }
    {
        auto c = refClass<S_BEEP_MANAGER>(m, "Beeper", "The tracker's beeper (tracker.beeper).");
        action(c, "enable", &S_BEEP_MANAGER::Enable_Beep, "Enables the beeper.");
        action(c, "disable", &S_BEEP_MANAGER::Disable_Beep, "Disables the beeper.");
        c.def(
            "beep",
            [](Ref<S_BEEP_MANAGER>& r, long a1, long a2, long a3, long a4, long a5) {
                onObject(r, "beep", [&](S_BEEP_MANAGER& p) { return p.Beep(a1, a2, a3, a4, a5); });
            },
            py::arg("first"), py::arg("second"), py::arg("third"), py::arg("fourth"),
            py::arg("fifth"),
            "Beeps; the values are the firmware's and travel as first, second, third, fifth "
            "(the fourth is not sent).");
        attribute<S_BEEP_MANAGER>(
            tracker, "beeper",
            "The beeper's firmware object (Beeper: enable, disable, beep)."
            " Needs bind(); using it before, or after close(), raises quorin.Error NOT_BOUND. No "
            "traffic to read the attribute.");
    }
    {
        auto c = refClass<S_LED_MANAGER>(m, "Leds", "The tracker's LED manager (tracker.leds).");
        c.def(
            "status",
            [](Ref<S_LED_MANAGER>& r) {
                LEDSTATUS v = LED_STATUS_DEFAULT;
                onObject(r, "status", [&](S_LED_MANAGER& p) { return p.getStatus(&v); });
                return static_cast<int>(v);
            },
            "The LED status last acknowledged (0 to 4; 2 until one is set); nothing is sent.");
        set(c, "set_status", &S_LED_MANAGER::setStatus,
            "Sets the LED status: 0, 1, 3 and 4 are sent as they are, any other value as 2.",
            py::arg("status"));
        set(c, "set_accessory_led", &S_LED_MANAGER::setAccLEDStatusGeneric,
            "Sends one byte (0 to 255) to the accessory's LEDs.", py::arg("value"));
        attribute<S_LED_MANAGER>(
            tracker, "leds",
            "The LED manager's firmware object (Leds: the tracker's and the accessory's "
            "LEDs)."
            " Needs bind(); using it before, or after close(), raises quorin.Error NOT_BOUND. No "
            "traffic to read the attribute.");
    }
    {
        using M = S_SIMMGRLEVEL0;
        auto c = refClass<M>(m, "TaskManager",
                             R"(The recording task manager (tracker.task_manager): tasks that
record data channels on the tracker when their trigger fires and hand the
stored records over in packets of 40 values. A task is named by the handle
create_task() returns. retrieve(), end_task() and delete_task() of one
tracker are serialised (a second caller waits, GIL released), so that a
retrieval array is kept exactly as long as the library may write into it.)");
        c.attr("UNFILLED_BITS") = py::int_(M::kUnfilledBits);
        c.attr("PACKET_VALUES") = py::int_(M::kPacketValues);
        action(c, "init", &M::Init, "Initialises the task manager on the tracker.");
        c.def(
            "tasks_created",
            [](Ref<M>& r) {
                unsigned long n = 0;
                onObject(r, "tasks_created", [&](M& p) {
                    n = p.NumTasksCreated();
                    return 1;
                });
                return n;
            },
            "The tasks created and not deleted (kept here, nothing is sent).");
        c.def(
            "create_task",
            [](Ref<M>& r) {
                void* h = nullptr;
                onObject(r, "create_task", [&](M& p) { return p.CreateSimTask(&h); });
                return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h));
            },
            "Creates a task on the tracker; returns its handle.");
        struct Row {
            const char* name;
            int (M::*fn)(void*);
            const char* doc;
        };
        static const Row kCommands[] = {
            {"start_task", &M::StartSimTask, "Starts the task."},
            {"pause_task", &M::PauseSimTask, "Pauses the task."},
            {"resume_task", &M::ResumeSimTask, "Resumes the paused task."},
            {"restart_task", &M::RestartSimTask, "Restarts the task (its records start anew)."},
            {"abort_task", &M::AbortSimTask, "Aborts the task."},
        };
        for (const Row& row : kCommands) taskCommand(c, row.name, row.fn, row.doc);
        c.def(
            "soft_trigger",
            [](Ref<M>& r, std::uint32_t h) {
                onObject(r, "soft_trigger",
                         [&](M& p) { return p.Trig_SoftTrigger(handle(h), nullptr); });
            },
            py::arg("handle"), "Fires the task's trigger from the host: one record is stored.");
        taskSet(c, "set_latch_count", &M::SetNumDataRecordTobeLatched,
                "Sets how many records the task stores when it starts.", py::arg("count"));
        taskSet(c, "select_channels", &M::SelectStoreChannel,
                "Selects the data channels the task stores (bits 0 to 26 of the mask, one "
                "value per channel and record).",
                py::arg("mask"));
        taskSet(c, "unselect_channels", &M::UnselectStoreChannel,
                "Removes data channels from the task's selection.", py::arg("mask"));
        c.def(
            "select_trigger_event",
            [](Ref<M>& r, std::uint32_t h, std::int32_t event, long param) {
                onObject(r, "select_trigger_event", [&](M& p) {
                    return p.SelectTrigEvent(handle(h), static_cast<SIMEVENT>(event), param);
                });
            },
            py::arg("handle"), py::arg("event"), py::arg("param"),
            "Selects the event that triggers the task and its parameter (the firmware's values).");
        c.def(
            "task_status",
            [](Ref<M>& r, std::uint32_t h) {
                SIMTASK st;
                onObject(r, "task_status",
                         [&](M& p) { return p.GetSimTaskStatus(handle(h), &st); });
                py::dict d;
                d["status1"] = st.status1;
                d["status2"] = st.status2;
                d["stored_size"] = st.storedSize;
                d["status4"] = st.status4;
                d["status5"] = st.status5;
                d["channel_count"] = st.channelCount;
                d["channel_mask"] = st.channelMask;
                return d;
            },
            py::arg("handle"),
            "The task's status, read from the tracker: status1, status2, stored_size, status4, "
            "status5, channel_count, channel_mask.");
        taskCount(c, "stored_record_count", &M::ReportStoredRecordSize,
                  "The records the task has stored, read from the tracker.");
        taskCount(c, "transmitted_size", &M::ReportTransmittedSize,
                  "The transmitted size of the task's retrieval (asks the tracker).");
        c.def(
            "retrieve",
            [](Ref<M>& r, std::uint32_t h, std::size_t values) {
                py::array_t<float> a(static_cast<py::ssize_t>(values));
                float* data = a.mutable_data();
                // Kept from now on: the library may write into it even when the
                // request then fails. Under the tasks lock, so that an end or a
                // delete of the task on another thread does not let go of it
                // while the library is attaching it.
                CallLock::Hold tasks = r.t->tasks.take("retrieve");
                r.t->retrievalBuffers[h].push_back(a);
                onObject(r, "retrieve", [&](M& p) {
                    return p.RetrieveStoredRecord(handle(h), data, static_cast<int>(values));
                });
                return a;
            },
            py::arg("handle"), py::arg("values"),
            R"(Asks for the task's stored records and returns the float32 array of
`values` values they arrive into, packet after packet, while the task lives:
received_record_count() says how many records are in, missed_packet() finds
a packet that did not come. Values not received hold the bit pattern
UNFILLED_BITS. The array stays written to until end_task() or delete_task()
(or another retrieve() of the task). retrieve(), end_task() and delete_task()
of one tracker are serialised across threads.)");
        c.def(
            "received_record_count",
            [](Ref<M>& r, std::uint32_t h) {
                unsigned long n = 0;
                onObject(r, "received_record_count", [&](M& p) {
                    n = p.NumOfDataRecordReceived(handle(h));
                    return 1;
                });
                return n;
            },
            py::arg("handle"), "The records received so far by the task's retrieval.");
        c.def(
            "missed_packet",
            [](Ref<M>& r, std::uint32_t h, int values) -> py::object {
                int packet = 0;
                int complete = 0;
                onObject(r, "missed_packet", [&](M& p) {
                    complete = p.getMissedPacketIndex(handle(h), &packet, values);
                    if (complete == 0 && packet == -2) {
                        return qerr::fail(QUORIN::ERR_BAD_ARGUMENT,
                                          "missed_packet: give the number of values expected");
                    }
                    if (complete == 0 && packet == -1) {
                        return qerr::fail(QUORIN::ERR_BAD_ARGUMENT,
                                          "missed_packet: the task has no retrieval");
                    }
                    return 1;
                });
                if (complete == 1) return py::none();
                return py::int_(packet);
            },
            py::arg("handle"), py::arg("values"),
            "The first packet (of 40 values) of the `values` expected that has not arrived, "
            "None when all have.");
        taskSet(c, "resend_packet", &M::ResendFIFOPackage,
                "Asks the tracker to send one packet of the retrieval again.", py::arg("packet"));
        c.def(
            "end_task",
            [](Ref<M>& r, std::uint32_t h) {
                CallLock::Hold tasks = r.t->tasks.take("end_task");
                onObject(r, "end_task", [&](M& p) { return p.EndSimTask(handle(h)); });
                r.t->retrievalBuffers.erase(h);
            },
            py::arg("handle"), "Ends the task; its retrieval array is no longer written.");
        c.def(
            "delete_task",
            [](Ref<M>& r, std::uint32_t h) {
                CallLock::Hold tasks = r.t->tasks.take("delete_task");
                onObject(r, "delete_task", [&](M& p) { return p.DeleteSimTask(handle(h)); });
                r.t->retrievalBuffers.erase(h);
            },
            py::arg("handle"), "Deletes the task on the tracker and here.");
        attribute<M>(tracker, "task_manager",
                     "The recording task manager's firmware object (TaskManager: tasks that "
                     "record on "
                     "the tracker and are retrieved into numpy arrays)."
                     " Needs bind(); using it before, or after close(), raises quorin.Error "
                     "NOT_BOUND. No traffic to read the attribute.");
    }
}

}  // namespace qpy
