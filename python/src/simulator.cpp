// quorin.Simulator: the tracker controller simulator in this process, so a
// notebook or a test runs without hardware; its fault settings (quorin.Faults),
// the accessory it reports, and what it streamed.
#include <memory>
#include <optional>

#include "binding.h"
#include "sim/accessory.h"
#include "sim/commands.h"
#include "sim/scenario.h"
#include "sim/simulator.h"
#include "sim/stream.h"

namespace qpy {

namespace {

// Exposes the in-process simulator to Python through PySimulator, which joins the simulator to a
// run lock and an optional scenario. Construction validates its arguments, parses the scenario,
// creates the simulator, writes the stream settings and then, unless told otherwise, starts it.
// start and stop take the run lock first and then release the GIL while the simulator works. Most
// settings and counters go through withState, whose callback gets the live tracker state, and they
// keep the GIL held meanwhile. Bad names and malformed scenarios turn into Python exceptions
// before anything is started.
sim::AccessoryKind accessoryOf(const std::string& name) {
    // Left unset here and read only after parseAccessory has returned true.
    sim::AccessoryKind k;
    if (!sim::parseAccessory(name, k)) {
        // The list of names is written out by hand here and again in the class's docstring, so a
        // new accessory name has to be added to both.
        throw py::value_error("unknown accessory '" + name +
                              "' (none, probe, handprobe, handprobe-dual, scanner, 6dof, "
                              "6dof-old, extsync)");
    }
    return k;
}

// Serialised: start() and stop() (and leaving the block) hold `run`, so that
// one of them at a time changes the simulator's run state and the reason a
// start failed is read before another start can change it. Everything else
// takes the simulator's own locks (sim/simulator.h) and may run at any time.
struct PySimulator {
    // Created by the Python constructor before the object is handed out, so the methods below use
    // it without a null check.
    std::unique_ptr<sim::Simulator> s;
    CallLock run;
    // Played from every start.
    std::optional<sim::Scenario> scenario;
};

// A scenario from a file's path or from a dict of the file's shape (given to
// the same reader as JSON, which is YAML too; its lines are those of that
// text, its fields the dict's keys). ValueError with the reason when it is
// malformed.
sim::Scenario scenarioOf(const py::object& given) {
    sim::Scenario sc;
    std::string why;
    bool ok;
    if (py::isinstance<py::dict>(given)) {
        const std::string text = py::module_::import("json")
                                     .attr("dumps")(given, py::arg("indent") = 1)
                                     .cast<std::string>();
        ok = sim::parseScenario(text, "<scenario>", ".", sc, &why);
    } else if (py::isinstance<py::str>(given)) {
        ok = sim::loadScenario(given.cast<std::string>(), sc, &why);
    } else {
        // Only str counts as a path: a pathlib.Path is neither a dict nor a str and ends up here,
        // so callers convert it with str() first.
        throw py::type_error("scenario: a file's path or a dict");
    }
    // Both readers report through the same flag and reason, so this one test serves the dict and
    // the file.
    if (!ok) throw py::value_error(why);
    return sc;
}

// RuntimeError with the simulator's reason, decoded leniently.
[[noreturn]] void notStarted(const sim::Simulator& s) {
    py::str why = text("the simulator did not start: " + s.error());
    // PyErr_SetObject takes its own reference to the text, and the exception thrown next picks up
    // the pending Python error. Both need the GIL, so this function must not be called while it is
    // released.
    PyErr_SetObject(PyExc_RuntimeError, why.ptr());
    throw py::error_already_set();
}

// Starts the simulator, then plays the stored scenario if there is one. A failed start plays
// nothing and raises RuntimeError.
void start(PySimulator& p) {
    // Held until the function returns, so it still covers the reading of the error text in
    // notStarted.
    CallLock::Hold run = p.run.take("start");
    // Declared outside the block so that the result is still there once the GIL has been taken
    // back.
    bool ok;
    {
        // Lets other Python threads run while the link opens. The inner block ends the release
        // before notStarted creates Python objects.
        py::gil_scoped_release nogil;
        ok = p.s->start();
        // Reads the scenario without the GIL. That works because it is assigned only in the
        // constructor, before the object is visible to Python, and holds plain C++ data.
        if (ok && p.scenario) sim::playScenario(*p.s, *p.scenario);
    }
    if (!ok) notStarted(*p.s);
}

void stop(PySimulator& p) {
    // Taken before the GIL is released. Locals are destroyed in reverse order, so on return the
    // GIL is taken back first and the run lock is let go after that.
    CallLock::Hold run = p.run.take("stop");
    py::gil_scoped_release nogil;
    p.s->stop();
}

// Binds one member of the stream state as a read-write property. T is deduced from the member
// pointer, so pybind11 converts to and from the member's real type and rejects a value that does
// not fit it. No range is checked here: a share of 2.0 would be stored as given.
template <class T>
void stateProperty(py::class_<PySimulator>& c, const char* name,
                   T sim::TrackerState::Stream::*field, const char* doc) {
    // Both lambdas capture the member pointer by value, because they are called long after this
    // function has returned.
    c.def_property(
        name,
        [field](PySimulator& p) {
            // The callback has no declared return type, so it returns a copy of the member and not
            // a reference into the shared state.
            return p.s->withState([&](sim::TrackerState& st) { return st.stream.*field; });
        },
        [field](PySimulator& p, T v) {
            p.s->withState([&](sim::TrackerState& st) {
                st.stream.*field = v;
                // The 0 is discarded; it merely gives the callback a result, as the other setters
                // in this file do.
                return 0;
            });
        },
        doc);
}

}  // namespace

void bindSimulator(py::module_& m) {
    // The fields can also be set one by one after construction. As in the constructor, the shares
    // are not held to 0..1 here.
    py::class_<sim::Faults>(m, "Faults", "What the simulated link does wrong on purpose.")
        .def(py::init([](double dropReceived, double dropSent, std::uint32_t delayMs,
                         double corrupt, bool foreignSender, std::size_t pieceBytes,
                         double duplicate, double reorder) {
                 // All eight fields are assigned, so the defaults a Python caller sees are those
                 // in the py::arg list. That list must keep the order of the lambda's parameters:
                 // swapping two of the doubles would still compile and would set the wrong fault.
                 sim::Faults f;
                 f.dropReceived = dropReceived;
                 f.dropSent = dropSent;
                 f.delayMs = delayMs;
                 f.corrupt = corrupt;
                 f.foreignSender = foreignSender;
                 f.pieceBytes = pieceBytes;
                 f.duplicate = duplicate;
                 f.reorder = reorder;
                 return f;
             }),
             py::kw_only(), py::arg("drop_received") = 0.0, py::arg("drop_sent") = 0.0,
             py::arg("delay_ms") = 0, py::arg("corrupt") = 0.0, py::arg("foreign_sender") = false,
             py::arg("piece_bytes") = 0, py::arg("duplicate") = 0.0, py::arg("reorder") = 0.0,
             "Faults; every one off by default.")
        .def_readwrite("drop_received", &sim::Faults::dropReceived,
                       "Share (0..1) of received datagrams discarded.")
        .def_readwrite("drop_sent", &sim::Faults::dropSent,
                       "Share (0..1) of sent datagrams discarded.")
        .def_readwrite("delay_ms", &sim::Faults::delayMs, "Every answer leaves this many ms late.")
        .def_readwrite("corrupt", &sim::Faults::corrupt, "Share (0..1) of sent bytes replaced.")
        .def_readwrite("foreign_sender", &sim::Faults::foreignSender,
                       "Answers leave from a foreign address (which the library ignores).")
        .def_readwrite("piece_bytes", &sim::Faults::pieceBytes,
                       "Messages cut into pieces of this many bytes (0: whole).")
        .def_readwrite("duplicate", &sim::Faults::duplicate,
                       "Share (0..1) of sent datagrams sent twice, one right after the other.")
        .def_readwrite("reorder", &sim::Faults::reorder,
                       "Share (0..1) of sent datagrams held back behind the next (at most 5 ms).")
        .def(
            "__repr__",
            [](const sim::Faults& f) {
                // The text has the form of a constructor call. std::to_string writes doubles with
                // six decimals, so 0.25 appears as 0.250000 and 0.0000001 as 0.000000.
                return "Faults(drop_received=" + std::to_string(f.dropReceived) +
                       ", drop_sent=" + std::to_string(f.dropSent) +
                       ", delay_ms=" + std::to_string(f.delayMs) +
                       ", corrupt=" + std::to_string(f.corrupt) +
                       ", foreign_sender=" + (f.foreignSender ? "True" : "False") +
                       ", piece_bytes=" + std::to_string(f.pieceBytes) +
                       ", duplicate=" + std::to_string(f.duplicate) +
                       ", reorder=" + std::to_string(f.reorder) + ")";
            },
            "The faults as text.");

    // No holder type is named, so pybind11 keeps the object in a std::unique_ptr, which matches
    // what the constructor's factory returns.
    py::class_<PySimulator> c(m, "Simulator",
                              R"(The tracker controller simulator, started in this process.

    Simulator(address="127.0.0.1")          UDP on address:40975
    Simulator(pty=True)                     a pseudo-terminal (open slave_path as a serial port)

Keyword arguments: accessory ("none", "probe", "handprobe", "handprobe-dual",
"scanner", "6dof", "6dof-old", "extsync"), faults (quorin.Faults), rate_hz
(messages per second of the stream), corrupt_share (share of stream
messages sent with a wrong checksum), frames_per_datagram, seed, scenario
(a scenario file's path, or a dict of the same shape: played from every
start; a malformed one is refused with ValueError naming its line and
field, before anything starts). A context
manager: leaving the block stops it. An address with a NUL character is
refused (ValueError).

Threads: start(), stop() and leaving the block are serialised (a second
caller waits, GIL released, for the one under way); the settings, counters
and history may be read and changed from any thread at any time (each takes
the simulator's own lock).)");
    c.def(py::init([](const std::string& address, std::uint16_t port, bool pty,
                      const std::string& accessory, const py::object& faults, double rateHz,
                      double corruptShare, std::uint32_t framesPerDatagram, std::uint64_t seed,
                      const py::object& scenario, bool start) {
              // An empty reason means the address is acceptable; this is tested before anything is
              // built.
              const std::string nul = nulReason(address, "address");
              if (!nul.empty()) throw py::value_error(nul);
              sim::Options o;
              o.transport = pty ? sim::Options::Transport::Pty : sim::Options::Transport::Udp;
              o.address = address;
              o.port = port;
              // The same seed is also written into the stream state further down, so one argument
              // governs both places.
              o.seed = seed;
              o.accessory = accessoryOf(accessory);
              // None keeps the defaults of sim::Options. Anything else must be a Faults object,
              // otherwise the cast throws and no simulator is made.
              if (!faults.is_none()) o.faults = faults.cast<sim::Faults>();
              // Held by a unique_ptr from here on, so an exception in a later step frees the
              // partly built object.
              auto p = std::make_unique<PySimulator>();
              // Parsed before the simulator is created, so a malformed scenario leaves nothing to
              // undo.
              if (!scenario.is_none()) p->scenario = scenarioOf(scenario);
              p->s = std::make_unique<sim::Simulator>(o);
              // Done before the start below, so that the first stream message already goes out
              // with the requested rate, share and seed.
              p->s->withState([&](sim::TrackerState& st) {
                  st.stream.rateHz = rateHz;
                  st.stream.corruptShare = corruptShare;
                  st.stream.framesPerDatagram = framesPerDatagram;
                  st.stream.seed = seed;
                  return 0;
              });
              // The qualified name is needed because the bool parameter start hides the function.
              // If the start fails, the exception destroys the object and the Python constructor
              // raises instead of returning a stopped simulator.
              if (start) qpy::start(*p);
              return p;
          }),
          py::arg("address") = "127.0.0.1", py::kw_only(), py::arg("port") = sim::kControllerPort,
          py::arg("pty") = false, py::arg("accessory") = "none", py::arg("faults") = py::none(),
          py::arg("rate_hz") = 1000.0, py::arg("corrupt_share") = 0.0,
          py::arg("frames_per_datagram") = 1, py::arg("seed") = 1, py::arg("scenario") = py::none(),
          py::arg("start") = true, "Makes the simulator and (unless start=False) starts it.");
    c.def("start", &start,
          "Opens the link and starts the simulator's threads (RuntimeError with the reason when "
          "it cannot, or when it runs already).");
    c.def("stop", &stop, "Stops the threads and closes the link (idempotent).");
    // Takes the Python object itself, so the "as" name refers to the same instance. It does not
    // start anything: a simulator made with start=False is still stopped inside the block until
    // start() is called.
    c.def(
        "__enter__", [](py::object self) { return self; }, "Returns the simulator.");
    c.def(
        "__exit__",
        [](PySimulator& p, const py::object&, const py::object&, const py::object&) {
            // Goes through the same function as stop(), so it waits for a start or stop under way
            // in another thread.
            stop(p);
            // False tells Python not to swallow an exception raised inside the block.
            return false;
        },
        "Stops the simulator.");
    // Read without the run lock, so another thread's start or stop can make the answer out of date
    // as soon as it is returned.
    c.def_property_readonly(
        "running", [](PySimulator& p) { return p.s->running(); }, "True while started.");
    c.def_property_readonly(
        "endpoint", [](PySimulator& p) { return text(p.s->endpoint()); },
        "\"udp A.B.C.D:40975\" or \"pty /dev/pts/N\".");
    c.def_property_readonly(
        "address", [](PySimulator& p) { return text(p.s->options().address); }, "The UDP address.");
    c.def_property_readonly(
        "slave_path", [](PySimulator& p) { return text(p.s->slavePath()); },
        "The pseudo-terminal to open as a serial port (\"\" for UDP).");
    // The getter returns a copy: sim.faults.corrupt = 0.1 changes that copy and not the link. To
    // alter one fault, read the object, change it and assign it back.
    c.def_property(
        "faults", [](PySimulator& p) { return p.s->faults(); },
        [](PySimulator& p, const sim::Faults& f) { p.s->setFaults(f); },
        "The faults (quorin.Faults); assign to change them while running.");
    c.def_property(
        "accessory",
        [](PySimulator& p) {
            // Only the accessory kind leaves the callback; turning it into a name and a Python
            // string happens afterwards.
            return text(sim::accessoryName(p.s->withState(
                [](sim::TrackerState& st) { return sim::accessorySetup(st).kind; })));
        },
        [](PySimulator& p, const std::string& name) {
            // Parsed before the state is touched, so an unknown name raises ValueError and the
            // current accessory stays as it was.
            const sim::AccessoryKind k = accessoryOf(name);
            p.s->withState([&](sim::TrackerState& st) {
                sim::applyAccessory(st, k);
                return 0;
            });
        },
        "The accessory the tracker reports (its identification code and flags).");
    // Written out by hand because this flag lies directly in TrackerState, while stateProperty
    // reaches only members of its Stream part.
    c.def_property(
        "acknowledge_commands",
        [](PySimulator& p) {
            return p.s->withState([](sim::TrackerState& st) { return st.acknowledgeCommands; });
        },
        [](PySimulator& p, bool on) {
            p.s->withState([&](sim::TrackerState& st) {
                st.acknowledgeCommands = on;
                return 0;
            });
        },
        "Whether session commands are acknowledged (False: a silent controller).");
    stateProperty(c, "rate_hz", &sim::TrackerState::Stream::rateHz, "Stream messages per second.");
    stateProperty(c, "corrupt_share", &sim::TrackerState::Stream::corruptShare,
                  "Share of stream messages sent with a wrong checksum.");
    stateProperty(c, "frames_per_datagram", &sim::TrackerState::Stream::framesPerDatagram,
                  "Stream messages per datagram.");
    stateProperty(c, "diagnosis", &sim::TrackerState::Stream::diagnosis,
                  "Whether diagnosis data (0x9A/179) is sent.");
    c.def(
        "stream_counters",
        [](PySimulator& p) {
            // All six values are read in one callback, so they belong to the same moment; separate
            // reads could pair an old sent_good with a newer next_heartbeat. The dict is built
            // inside the callback and needs the GIL, so code that runs under withState must not
            // wait for the GIL from another thread, or the two could block each other.
            return p.s->withState([](sim::TrackerState& st) {
                py::dict d;
                d["starts"] = st.stream.starts;
                d["stops"] = st.stream.stops;
                d["sent_good"] = st.stream.sentGood;
                d["sent_corrupted"] = st.stream.sentCorrupted;
                d["send_failures"] = st.stream.sendFailures;
                d["next_heartbeat"] = st.stream.nextHeartBeat;
                return d;
            });
        },
        "What the stream sent: starts, stops, sent_good, sent_corrupted, send_failures, "
        "next_heartbeat.");
    c.def(
        "corrupted_heartbeats",
        [](PySimulator& p) {
            // Returns the container by value, so the conversion to a Python object works on a copy
            // while the stream goes on adding to the original.
            return p.s->withState(
                [](sim::TrackerState& st) { return st.stream.corruptedHeartBeats; });
        },
        "Heartbeats of the stream messages sent with a wrong checksum.");
    c.def(
        "received",
        [](PySimulator& p, int cls, int sub) {
            // Both codes are cut to 8 bits: cls=410 (0x19A) counts the same frames as cls=154
            // (0x9A). history() compares its arguments without that cut.
            return p.s->stats().received(static_cast<std::uint8_t>(cls),
                                         static_cast<std::uint8_t>(sub));
        },
        py::arg("cls"), py::arg("sub"), "Frames of (class code, sub-code) received.");
    c.def(
        "history",
        [](PySimulator& p, const py::object& cls, const py::object& sub) {
            py::list out;
            for (const sim::ReceivedFrame& f : p.s->history()) {
                // The two filters combine: cls=0x9A with sub=179 keeps only frames that match
                // both, and None matches everything. The casts run per frame, so an argument that
                // is not an integer raises only when there is a frame to compare it with; on an
                // empty history the result is just an empty list.
                if (!cls.is_none() && f.cls() != cls.cast<int>()) continue;
                if (!sub.is_none() && f.sub() != sub.cast<int>()) continue;
                // The payload is copied word by word into Python integers, so the returned list
                // stays valid after clear_history().
                py::list words;
                for (std::uint32_t w : f.words) words.append(w);
                // The object index stands between the two codes, so the sub-code is item 2 of the
                // tuple and not item 1.
                out.append(py::make_tuple(f.cls(), f.index(), f.sub(), words));
            }
            return out;
        },
        py::arg("cls") = py::none(), py::arg("sub") = py::none(),
        "The frames received, oldest first (the last 4096), as (class code, object index, "
        "sub-code, payload words); cls and sub select some.");
    c.def(
        "clear_history", [](PySimulator& p) { p.s->clearHistory(); },
        "Forgets the frames received so far (history() starts again).");
    c.def(
        "forward_radio",
        [](PySimulator& p, const py::bytes& data, std::size_t packetBytes) {
            // Copies the bytes with their full length, so zero bytes inside the data are kept.
            const std::string bytes = data;
            // packet_bytes is handed on as given, and a false result becomes RuntimeError. A
            // negative number does not get this far, since it cannot be converted to std::size_t.
            if (!sim::forwardRadio(*p.s, bytes, packetBytes)) {
                throw std::runtime_error("the simulator could not forward the radio bytes");
            }
        },
        py::arg("data"), py::arg("packet_bytes") = 8,
        "Forwards bytes as the radio received them (packets of at most packet_bytes, 1 to "
        "255), as the tracker does unasked.");
    c.def(
        "drop_retrieval_packets",
        [](PySimulator& p, const std::vector<std::uint32_t>& packets) {
            p.s->withState([&](sim::TrackerState& st) {
                // Inserting adds to the packets already marked and does not replace them, so two
                // calls before a retrieval combine and an empty list changes nothing.
                st.objects.dropPackets.insert(packets.begin(), packets.end());
                return 0;
            });
        },
        py::arg("packets"),
        "Leaves these packets (by index) out of the next retrieval of a recording task; a "
        "resend of one still sends it.");
    c.def_property(
        "answer_objects",
        [](PySimulator& p) {
            return p.s->withState([](sim::TrackerState& st) { return st.objects.answer; });
        },
        [](PySimulator& p, bool on) {
            p.s->withState([&](sim::TrackerState& st) {
                st.objects.answer = on;
                return 0;
            });
        },
        "Whether firmware-object requests are answered (False: the objects keep quiet).");
    c.def_static(
        "sample",
        [](std::int32_t heartBeat) {
            // The sample is computed from the heartbeat number alone, without a Simulator object,
            // so a test can work out the expected values for a record it received.
            const sim::StreamSample v = sim::sampleFor(heartBeat);
            py::dict d;
            d["elevation"] = v.elevation;
            d["azimuth"] = v.azimuth;
            d["distance"] = v.distance;
            d["laser"] = v.laser;
            return d;
        },
        py::arg("heartbeat"),
        "What essential-data message `heartbeat` carries: elevation, azimuth, distance, laser "
        "(the laser may be sent a few ulps higher to keep marker runs out of the frame).");
    c.def(
        "accessory_sample",
        [](PySimulator& p, std::int32_t n) {
            // The accessory setup and the sample are taken in one callback, so another thread
            // cannot switch the accessory between the two. What comes out is a plain C++ value,
            // and the dict is filled from it after the callback has ended.
            const sim::AccessorySample v = p.s->withState([&](sim::TrackerState& st) {
                return sim::accessorySample(sim::accessorySetup(st), n);
            });
            py::dict d;
            d["n"] = v.n;
            d["corrupted"] = v.corrupted;
            d["heart_beat"] = v.heartBeat;
            d["elevation"] = v.elevation;
            d["azimuth"] = v.azimuth;
            d["distance"] = v.distance;
            d["laser"] = v.laser;
            d["probe_trigger"] = v.probeTrigger;
            d["intensity"] = v.intensity;
            d["button"] = v.button;
            d["pic_status"] = v.picStatus;
            return d;
        },
        py::arg("n"),
        "What message n of the accessory stream carries now (a selection of its values, as "
        "sent).");
}

}  // namespace qpy
