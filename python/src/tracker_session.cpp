// quorin.Tracker's session: opening on a UDP address or a serial port,
// closing as a closing host does, binding the firmware objects, pushing a
// parameter block, and the session's own state (flags read without traffic,
// its identity, the tracker event).

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host_address.h"
#include "tracker.h"

namespace qpy {

namespace {

// ---- the parameter block --------------------------------------------------------------

// One field of the parameter block as Python gives it: an attribute of a
// quorin.ParamBlock (or of any object with the field names), or an item of a
// dict.
py::object field(const py::handle& params, const char* name) {
    if (py::isinstance<py::dict>(params)) {
        py::dict d = py::reinterpret_borrow<py::dict>(params);
        if (!d.contains(name)) {
            throw py::value_error(std::string("the parameter block has no field '") + name + "'");
        }
        return d[name];
    }
    if (!py::hasattr(params, name)) {
        throw py::value_error(std::string("the parameter block has no field '") + name + "'");
    }
    return params.attr(name);
}

// `n` numbers of a sequence into `out`; a ValueError names the field when the
// value is not a sequence of n numbers.
template <class T>
void numbers(const py::handle& v, const std::string& name, T* out, std::size_t n) {
    if (!PySequence_Check(v.ptr()) || PyUnicode_Check(v.ptr()) || py::len(v) != n) {
        throw py::value_error(name + ": " + std::to_string(n) + " values expected");
    }
    auto seq = py::reinterpret_borrow<py::sequence>(v);
    for (std::size_t i = 0; i < n; ++i) {
        try {
            out[i] = seq[i].cast<T>();
        } catch (const py::cast_error&) {
            throw py::value_error(name + "[" + std::to_string(i) + "] is not a number");
        }
    }
}

// `rows` records of `n` numbers each (a sequence of sequences).
template <class T>
void records(const py::handle& v, const std::string& name, T* out, std::size_t rows,
             std::size_t n) {
    if (!PySequence_Check(v.ptr()) || py::len(v) != rows) {
        throw py::value_error(name + ": " + std::to_string(rows) + " records expected");
    }
    auto seq = py::reinterpret_borrow<py::sequence>(v);
    for (std::size_t r = 0; r < rows; ++r) {
        numbers(seq[r], name + "[" + std::to_string(r) + "]", out + r * n, n);
    }
}

// The Python parameter block as the library's record; the reserved words
// stay 0. Field names are the record's members in snake_case.
QUORIN::TCKPARAMBLOCK paramBlock(const py::handle& p) {
    QUORIN::TCKPARAMBLOCK b;
    QUORIN::ClearRecord(b);
    records(field(p, "pid_a"), "pid_a", &b.pidA[0][0], 8, 6);
    records(field(p, "pid_b"), "pid_b", &b.pidB[0][0], 8, 4);
    float v4[4];
    numbers(field(p, "home_pos"), "home_pos", v4, 4);
    b.homePos = F_VECTOR4{v4[0], v4[1], v4[2], v4[3]};
    b.initTrackDistance = field(p, "init_track_distance").cast<float>();
    b.photoThreshold = field(p, "photo_threshold").cast<float>();
    float v2[2];
    numbers(field(p, "photo_setpt"), "photo_setpt", v2, 2);
    b.photoSetpt = F_VECTOR2{v2[0], v2[1]};
    b.admFactor = field(p, "adm_factor").cast<float>();
    records(field(p, "encoder"), "encoder", &b.encoder[0][0], 4, 2);
    numbers(field(p, "photo_factor"), "photo_factor", v4, 4);
    b.photoFactor = F_VECTOR4{v4[0], v4[1], v4[2], v4[3]};
    numbers(field(p, "env_coeffs1"), "env_coeffs1", b.envCoeffs1, 4);
    numbers(field(p, "env_coeffs0"), "env_coeffs0", b.envCoeffs0, 4);
    numbers(field(p, "roll_factors"), "roll_factors", b.rollFactors, 2);
    return b;
}

// A call that needs the session to itself (binding, the parameter setup):
// the lifecycle lock held alone, the GIL released.
template <class F>
void exclusive(Tracker& t, const char* call, F&& f) {
    bool ok;
    std::unique_ptr<CallFailed> failure;
    {
        py::gil_scoped_release nogil;
        std::unique_lock<std::shared_mutex> g(t.lifecycle);
        QUORIN::ClearLastError();
        ok = f() == 1;
        if (!ok) failure = std::make_unique<CallFailed>(reasonOfFailure(call));
    }
    if (!ok) throw *failure;
}

// ---- opening and closing ------------------------------------------------------------

void openUdp(Tracker& t, const std::string& address) {
    refuseNul(address, "open", "address");
    // A host name is looked up here (platform/host_address.h), without the
    // GIL; the session is given the four address bytes.
    std::string why;
    bool resolved;
    {
        py::gil_scoped_release nogil;
        resolved = qp::resolveIPv4(address, t.addressRecord, &why);
    }
    if (!resolved) fail("open", QUORIN::ERR_BAD_ARGUMENT, why);
    t.addressRecord[4] = 1;  // the system picks the local port
    t.session = std::make_unique<Session>(1);
    t.link = "udp " + qp::dottedIPv4(t.addressRecord);
}

void openSerial(Tracker& t, const std::string& port, unsigned long baud) {
    refuseNul(port, "open", "serial port");
    t.portName = port;
    t.serialRecord = {t.portName.c_str(), static_cast<std::uint32_t>(baud), 8, 0, 0};
    t.session = std::make_unique<Session>(0);
    t.link = "serial " + port;
}

// Opens the link; with `ping`, then checks that a tracker answers on it (one
// Ping, answered within 1000 ms). A link that opens but where nothing answers
// is closed again (Quit: nothing is sent, there is no one to tell) and the
// opening fails with the ping's reason, so that an object is returned only
// for a tracker that is there.
void init(Tracker& t, bool ping) {
    void* arg = t.session->TransportKind() == 0 ? static_cast<void*>(&t.serialRecord)
                                                : static_cast<void*>(t.addressRecord);
    bool ok;
    std::unique_ptr<CallFailed> failure;
    {
        py::gil_scoped_release nogil;
        std::unique_lock<std::shared_mutex> g(t.lifecycle);
        QUORIN::ClearLastError();
        ok = t.session->Init(arg) == 1;
        if (!ok) failure = std::make_unique<CallFailed>(reasonOfFailure("open"));
        if (ok && ping) {
            QUORIN::ClearLastError();
            if (t.session->Ping() != 1) {
                CallFailed why = reasonOfFailure("open");
                // The reason names the address or port where the library
                // gives it; where not, the link is named in front.
                const std::string where = t.link.substr(t.link.find(' ') + 1);
                std::string message = "nothing answered the opening ping: " + why.message;
                if (why.message.find(where) == std::string::npos) message = t.link + ": " + message;
                failure = std::make_unique<CallFailed>("open", why.code, std::move(message));
                t.session->Quit();
                ok = false;
            }
        }
        t.open = ok;
        if (ok) t.runner = std::make_unique<QUORIN::CommandRunner>(*t.session);
    }
    if (!ok) throw *failure;
}

// The command runner first (its waiting calls complete with CANCELLED, the
// one under way returns), then Close (the tracker hears that the host
// closes), then Quit (threads stopped, link closed, objects deleted), as a
// closing host does. Quit runs whether Close was answered or not; Close's
// failure is raised afterwards when `raise` is set.
void closeTracker(Tracker& t, bool raise) {
    std::unique_ptr<CallFailed> failure;
    {
        py::gil_scoped_release nogil;
        closeRunner(t);
        std::unique_lock<std::shared_mutex> g(t.lifecycle);
        if (!t.open) return;
        QUORIN::ClearLastError();
        if (t.session->Close() != 1)
            failure = std::make_unique<CallFailed>(reasonOfFailure("close"));
        t.session->Quit();
        t.open = false;
        signalClosed(t);
    }
    // The task manager is gone: nothing writes into the retrieval arrays now.
    {
        CallLock::Hold tasks = t.tasks.takeUnlessHeld();
        t.retrievalBuffers.clear();
    }
    if (failure && raise) throw *failure;
}

}  // namespace

void bindTrackerSession(TrackerClass& c) {
    c.def(py::init([](const py::object& address, const py::object& serial, unsigned long baud,
                      bool check) {
              if (address.is_none() == serial.is_none()) {
                  throw py::value_error("give either address or serial");
              }
              auto t = std::make_unique<Tracker>();
              if (!address.is_none()) {
                  openUdp(*t, address.cast<std::string>());
              } else {
                  openSerial(*t, serial.cast<std::string>(), baud);
              }
              init(*t, check);
              return t;
          }),
          py::arg("address") = py::none(), py::kw_only(), py::arg("serial") = py::none(),
          py::arg("baud") = 115200, py::arg("check") = true,
          "Opens a session on a UDP address (the controller's port 40975) or a serial port "
          "(baud in bit/s) and, with check=True (the "
          "default), sends one ping and waits up to 1000 ms for its answer. quorin.Error "
          "(call \"open\") when the link cannot open (LINK, BAD_ARGUMENT) or when nothing "
          "answers the ping (TIMEOUT; the message names the address or port and the library's "
          "reason); the link is then closed again. check=False opens the link without "
          "sending anything, for a tracker that is not there yet. An address or port name "
          "with a NUL character is refused (BAD_ARGUMENT): the link would open the name "
          "before it.");
    c.def_property_readonly(
        "link", [](Tracker& t) { return t.link; },
        "What the session talks to, as text: \"udp A.B.C.D\" (the controller's IPv4 address) or "
        "\"serial PORT\" (the port's name). No traffic.");
    c.def_property_readonly(
        "is_open", [](Tracker& t) { return shared(t, [&] { return t.open; }); },
        "True from the opening until close() (or leaving the with block). No traffic.");
    c.def(
        "close", [](Tracker& t) { closeTracker(t, true); },
        "Tells the tracker that the host closes, then stops the link's threads, closes the "
        "port and deletes the firmware objects. Raises quorin.Error when the tracker did not "
        "acknowledge the close (the link is closed all the same). Does nothing when closed.");
    c.def(
        "__enter__", [](py::object self) { return self; },
        "Returns the tracker itself (the with block's value).");
    c.def(
        "__exit__",
        [](Tracker& t, const py::object& type, const py::object&, const py::object&) {
            // With an exception on its way out, a failing close must not hide it.
            closeTracker(t, type.is_none());
            return false;
        },
        "Closes the tracker as close() does; a failing close raises only when no exception is on "
        "its way out of the block. Returns False (an exception goes on).");
    c.def(
        "bind",
        [](Tracker& t) { exclusive(t, "bind", [&] { return t.session->TckObjectBind(0); }); },
        "Creates the firmware objects and reads the tracker's identity (TckObjectBind), one "
        "request after another (each answered within 1000 ms, so a silent tracker holds the "
        "call for seconds); the objects are then the attributes abs_laser, encoders, "
        "photo_sensors, tilt_sensors, roll_detector, sensor_id, mode_object, timer, "
        "environment_sensors, pids, beeper and leds. Runs alone (other calls wait).");
    c.def(
        "param_setup",
        [](Tracker& t, const py::object& params) {
            QUORIN::TCKPARAMBLOCK b = paramBlock(params);
            exclusive(t, "param_setup", [&] { return t.session->TckParamSetup(&b); });
        },
        py::arg("params"),
        R"(Pushes a parameter block (quorin.ParamBlock, or a dict with its fields) to the
tracker through the bound objects (TckParamSetup): the control laws' blocks,
the ADM factor, the encoders' lines and subdivisions, the environment
sensors' coefficients, the base photo-sensor's factor, set point and
threshold, the home position, the initial tracking distance and the roll
factors. A setting the tracker does not acknowledge is sent again and then
skipped, so a silent tracker holds the call for seconds per setting. Call
after bind(), from one thread.)");

    // ---- the session's own state (no traffic) ----
    flag(
        c, "dual_level", &S::IsDualLevel,
        "True once the tracker answered request_dual_level() as dual level (the records then carry "
        "the dual-level layout). No traffic.");
    flag(c, "mrv_present", &S::isMRVPresent,
         "True once an identification or the model number (340, 380) said that a 6-DoF sensor is "
         "attached. No traffic.");
    flag(c, "mrv_new", &S::isMRVNew,
         "True once an identification or the model number (380) said that the 6-DoF sensor is of "
         "the "
         "new type. No traffic.");
    flag(c, "mrv_dynamic", &S::IsMrvDynamic,
         "True while the 6-DoF sensor's messages say that it streams dynamically. No traffic.");
    flag(c, "accessory_data_receiving", &S::IsAccessoryDataReceiving,
         "True while the records come merged with an attached accessory's data. No traffic.");
    flag(
        c, "reference_map_complete", &S::getORQueryStatus,
        "True once the optical reference map started last (start_reference_map()) has come in full "
        "(reference_map_records() then holds it). No traffic.");
    flag(
        c, "low_speed_link", &S::IsLowSpeedLink,
        "True for a serial session opened at 19200 baud, where the target and ADM searches and the "
        "remote id are refused. No traffic.");
    flag(c, "transport_kind", &S::TransportKind,
         "The link's kind as an int: 0 a serial port, 1 UDP. No traffic.");
    c.def_property_readonly(
        "manual_environment",
        [](Tracker& t) {
            return shared(t, [&] {
                Session& s = session(t);
                return py::make_tuple(s.ManualEnvironmentMask(), s.ManualTemperature(),
                                      s.ManualPressure());
            });
        },
        "The manual environment the session holds, without traffic: (mask, temperature in "
        "degrees Celsius, pressure in mmHg); mask bit 0: the manual pressure is used, bit 1: the "
        "manual temperature. The opening sets mask 3, 20.0 and 760.0 (mask 0 on a 19200 baud "
        "link); set_environment() changes them.");
    c.def(
        "object_id",
        [](Tracker& t) {
            OBJECT_VERSIONINFO info{};
            session(t).ObjectID(&info);
            return py::make_tuple(text(info.objectName), info.version, info.revision);
        },
        "The session object's identity, without traffic: (name, version, revision); version is a "
        "64-bit number, high 32 bits major, low 32 bits minor.");

    c.def(
        "signal_tracker_event",
        [](Tracker& t) {
            check(t, "signal_tracker_event", [&] { return session(t).SetTrackerEvent(0); });
        },
        "Signals the tracker event (\"Event\" and the serial number, opened by serial_number() and "
        "bind()) that other processes wait on; does nothing before it is open. No traffic.");
}

}  // namespace qpy
