// quorin.Tracker's accessories and radio: identifying the attached
// accessory, the wireless status and logic version, and the radio
// pass-through.

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "tracker.h"

namespace qpy {

// Adds the accessory and radio methods to the Tracker class, with lambdas written by hand because
// the results need polling, pairing or conversion to Python objects. Requests and their answers
// are separate steps: a command goes out and is acknowledged, the report arrives later in the
// session, and the readers here fetch what the session holds. Calls that must succeed go through
// check, which raises on failure; where having nothing yet is an ordinary result, None is returned
// instead. The two waiting methods poll the session against a steady clock, so a change of the
// system time does not stretch or cut the wait.
void bindTrackerAccessories(TrackerClass& c) {
    c.def(
        "detect_accessory",
        [](Tracker& t, double timeout) {
            check(t, "detect_accessory", [&] { return session(t).DetectAccessory(); });
            int state = -1;
            check(t, "detect_accessory", [&] {
                // The deadline is set after the acknowledgement, so the default of 1.0 can mean up
                // to about 2 seconds in all: 1000 ms for the command and 1 s here.
                const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(timeout));
                for (;;) {
                    // The state is read before the clock, so a timeout of 0 still gets one look,
                    // and an identification already there is not reported as late.
                    if (session(t).GetAccessoryState(&state) == 1) return 1;
                    if (Clock::now() >= until) {
                        return qerr::fail(QUORIN::ERR_TIMEOUT,
                                          "detect_accessory: no identification arrived in time");
                    }
                    qp::sleepMs(2);
                }
            });
            return state;
        },
        py::arg("timeout") = 1.0,
        "Asks the tracker which accessory is attached (0x9A/0x73; up to 1000 ms for the "
        "acknowledgement), then waits up to `timeout` seconds for the identification and "
        "returns the accessory state it gave (an int: 0 to 9, e.g. 8 the line scanner, 9 the "
        "hand probe; see set_model_number()). Records queue only once the accessory is known.");
    c.def(
        "accessory_state",
        [](Tracker& t) -> py::object {
            int state = 0;
            // Goes through shared, not check, so that a result other than 1 becomes None here
            // instead of an exception.
            if (shared(t, [&] { return session(t).GetAccessoryState(&state); }) != 1) {
                return py::none();
            }
            return py::int_(state);
        },
        "The accessory state (an int, see detect_accessory()) the last identification set, None "
        "when none arrived since the last accessory command. No traffic.");
    c.def(
        "wireless_status",
        [](Tracker& t) {
            unsigned short battery = 0, signal = 0;
            check(t, "wireless_status", [&] {
                return session(t).RetriveHVIIBatteryStatus(battery) == 1 &&
                               session(t).RetriveHVIISignalStrength(signal) == 1
                           ? 1
                           : 0;
            });
            return py::make_tuple(battery, signal);
        },
        "The handheld unit's wireless status last reported (request_wireless_status() asks for "
        "it), "
        "without traffic: (battery, signal strength), two unsigned 16-bit values of the radio's, "
        "passed through; (0, 0) before a report.");
    c.def(
        "logic_version",
        [](Tracker& t) {
            unsigned char v[12] = {};
            check(t, "logic_version", [&] { return session(t).RetriveHVIILogicVersionNumber(v); });
            // The length is given explicitly, so zero bytes inside the 12 are kept; without it the
            // result would end at the first one.
            return py::bytes(reinterpret_cast<const char*>(v), sizeof v);
        },
        "The radio's logic version last reported: its 12 bytes (zeros until a report came; "
        "request_logic_version() asks for one).");

    // ---- the radio pass-through ----
    c.def(
        "radio_send",
        [](Tracker& t, const py::bytes& data) {
            const std::string bytes = data;  // keeps a terminating zero after the data
            check(t, "radio_send", [&] {
                return session(t).XbeeComm(const_cast<char*>(bytes.data()), bytes.size());
            });
        },
        py::arg("data"),
        "Sends bytes to the radio through the tracker (0x9A/0xA7, at most 242 bytes per call); "
        "pre-empts a command under way; waits up to 1000 ms for the acknowledgement. b\"+++\" "
        "(the radio's command-mode escape) also empties the receive buffer first.");
    c.def(
        "radio_receive",
        [](Tracker& t, double timeout) -> py::object {
            std::vector<char> text(S::kWirelessTextBytes, '\0');
            int stamp = 0;
            int n = 0;
            {
                // The GIL is given up before the lock is sought: waiting for the lock with the GIL
                // held could block a thread that holds the lock and needs the GIL. On leaving the
                // scope the lock is released first, then the GIL is taken back.
                py::gil_scoped_release nogil;
                std::shared_lock<std::shared_mutex> g(t.lifecycle);
                const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(timeout));
                for (;;) {
                    n = session(t).RetriveXbeeBuffer(text.data(), stamp, text.size());
                    if (n > 0 || Clock::now() >= until) break;
                    qp::sleepMs(1);
                }
            }
            if (n <= 0) return py::none();
            // n only tells that a message is there; the length is taken from the first zero byte
            // in the buffer, so the unused rest is not returned.
            return py::make_tuple(py::bytes(text.data(), std::strlen(text.data())), stamp);
        },
        py::arg("timeout") = 0.0,
        "The radio's text once a complete message (ending with a carriage return) has come, "
        "as (bytes, heartbeat when the last packet arrived); waits up to `timeout` seconds, "
        "None when none is complete by then. Each packet contributes its bytes up to its first "
        "zero byte.");
    c.def_property_readonly(
        "radio_dropped",
        [](Tracker& t) { return shared(t, [&] { return session(t).GetWirelessDropCount(); }); },
        "How many radio packets were dropped from the full receive buffer since the session was "
        "made (a count). No traffic.");
}

}  // namespace qpy
