// The firmware objects as attributes of quorin.Tracker (tracker.abs_laser,
// tracker.encoders[0], ...). An attribute is a reference (the tracker and
// the object's index), not the proxy: every operation finds the proxy anew
// under the tracker's lifecycle lock, so an object used before bind() or
// after close() raises quorin.Error(NOT_BOUND) instead of touching a deleted
// proxy. Operations are rows of two shapes (one value out, one value in),
// bound by one helper each.
#include <vector>

#include "binding.h"
#include "platform/last_error.h"

namespace qpy {

namespace {

template <class P>
struct Ref {
    py::object owner;  // keeps the tracker alive
    Tracker* t;
    int index;
};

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

// Runs `f(proxy)` as check() does; an object that does not exist (not bound,
// or closed) fails with the library's NOT_BOUND code.
template <class P, class F>
void onObject(Ref<P>& r, const char* call, F&& f) {
    check(*r.t, call, [&] {
        P* p = locate<P>(*r.t->session, r.index);
        if (p == nullptr) {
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
    c.def(
        name,
        [name, fn](Ref<P>& r) {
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
    c.def(
        name,
        [name, fn](Ref<P>& r, V v) {
            onObject(r, name, [&](P& p) {
                if constexpr (std::is_pointer_v<A>) {
                    return (p.*fn)(&v);
                } else {
                    return (p.*fn)(v);
                }
            });
        },
        doc, arg);
}

template <class P>
RefClass<P> refClass(py::module_& m, const char* name, const char* doc) {
    RefClass<P> c(m, name, doc);
    c.def_property_readonly(
        "index", [](Ref<P>& r) { return r.index; }, "The object's index on the tracker.");
    return c;
}

template <class P>
Ref<P> refOf(py::object self, int index) {
    return Ref<P>{self, &self.cast<Tracker&>(), index};
}

template <class P>
void attribute(py::class_<Tracker>& tracker, const char* name, const char* doc) {
    tracker.def_property_readonly(
        name, [](py::object self) { return refOf<P>(self, 0); }, doc);
}

template <class P>
void attributes(py::class_<Tracker>& tracker, const char* name, int count, const char* doc) {
    tracker.def_property_readonly(
        name,
        [count](py::object self) {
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
        c.def(
            "reset",
            [](Ref<S_ABSLASER>& r) {
                onObject(r, "reset", [](S_ABSLASER& p) { return p.Reset(); });
            },
            "Resets the laser.");
        attribute<S_ABSLASER>(tracker, "abs_laser", "The absolute distance laser (after bind()).");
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
        c.def(
            "clear",
            [](Ref<S_ENCODER>& r) { onObject(r, "clear", [](S_ENCODER& p) { return p.Clear(); }); },
            "Clears the encoder.");
        attributes<S_ENCODER>(tracker, "encoders", 4, "The four angle encoders (after bind()).");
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
        attributes<S_PHOTOSENSOR>(tracker, "photo_sensors", 2,
                                  "The base and target photo-sensors.");
    }
    {
        auto c =
            refClass<S_TILTSENSOR>(m, "TiltSensor", "A tilt sensor (tracker.tilt_sensors[i]).");
        get(c, "reading", &S_TILTSENSOR::Reading, "The tilt (x, y), from the tracker.");
        get(c, "factor", &S_TILTSENSOR::Factor, "The factors (x, y).");
        set(c, "set_factor", &S_TILTSENSOR::SetFactor, "Sets the factors.", py::arg("factor"));
        attributes<S_TILTSENSOR>(tracker, "tilt_sensors", 2, "The base and target tilt sensors.");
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
        attribute<S_ROLLDETECTOR>(tracker, "roll_detector", "The roll detector (after bind()).");
    }
    {
        auto c = refClass<S_SENSORID>(m, "SensorId",
                                      "The tracker's identity object (tracker.sensor_id).");
        get(c, "manufacturer_id", &S_SENSORID::GetManufacturersId, "The manufacturer's id.");
        get(c, "model_number", &S_SENSORID::GetModelNumber, "The model number.");
        get(c, "major_revision", &S_SENSORID::GetMajorRevision, "The major revision.");
        get(c, "minor_revision", &S_SENSORID::GetMinorRevision, "The minor revision.");
        get(c, "serial_number", &S_SENSORID::GetSerialNumber, "The serial number.");
        get(c, "remote_id", &S_SENSORID::GetRemoteID, "The remote id.");
        attribute<S_SENSORID>(tracker, "sensor_id", "The identity object (after bind()).");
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
        attribute<S_TCKMODE>(tracker, "mode_object", "The tracker-mode object (after bind()).");
    }
    {
        auto c = refClass<S_TIMER>(m, "Timer", "The tracker's timer (tracker.timer).");
        get(c, "time", &S_TIMER::GetTime, "The timer's value, from the tracker.");
        attribute<S_TIMER>(tracker, "timer", "The timer (after bind()).");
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
                                     "The two environment sensors.");
    }
}

}  // namespace qpy
