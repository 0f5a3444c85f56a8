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

void bindTrackerAccessories(TrackerClass& c) {
    c.def(
        "detect_accessory",
        [](Tracker& t, double timeout) {
            check(t, "detect_accessory", [&] { return session(t).DetectAccessory(); });
            int state = -1;
            check(t, "detect_accessory", [&] {
                const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(timeout));
                for (;;) {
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
        "Asks the tracker which accessory is attached and waits (up to `timeout` seconds) for "
        "the identification; returns the accessory state. Records queue only once the "
        "accessory is known.");
    c.def(
        "accessory_state",
        [](Tracker& t) -> py::object {
            int state = 0;
            if (shared(t, [&] { return session(t).GetAccessoryState(&state); }) != 1) {
                return py::none();
            }
            return py::int_(state);
        },
        "The accessory state the last identification set, None before one arrived.");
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
        "The wireless (battery, signal) last reported.");
    c.def(
        "logic_version",
        [](Tracker& t) {
            unsigned char v[12] = {};
            check(t, "logic_version", [&] { return session(t).RetriveHVIILogicVersionNumber(v); });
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
        "Sends bytes to the radio (at most 242 per call); b\"+++\" (the radio's command-mode "
        "escape) also empties the receive buffer first.");
    c.def(
        "radio_receive",
        [](Tracker& t, double timeout) -> py::object {
            std::vector<char> text(S::kWirelessTextBytes, '\0');
            int stamp = 0;
            int n = 0;
            {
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
        "Radio packets dropped from the full receive buffer since the session was made.");
}

}  // namespace qpy
