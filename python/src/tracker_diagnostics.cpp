// quorin.Tracker's diagnostics: the data log files and the feed of the
// monitoring tool.

#include "tracker.h"

namespace qpy {

void bindTrackerDiagnostics(TrackerClass& c) {
    boolCommand(c, "set_monitoring", &S::setDataForMonitoring,
                "Feeds records to the monitoring tool (True) or stops (False).", py::arg("on"));
    flag(c, "monitoring", &S::getDataForMonitoring, "Whether records feed the monitoring tool.");
    boolCommand(c, "set_monitoring_interval", &S::setDataDumpFreq,
                "Feeds a record to the monitoring tool when its heartbeat is at least `interval` "
                "above the last one fed (0: every record).",
                py::arg("interval"));

    c.def(
        "start_data_log",
        [](Tracker& t, unsigned long signalPeriodMs) {
            const bool on = shared(t, [&] {
                session(t).startDataLog(true, signalPeriodMs);
                return session(t).getDataLogFlag();
            });
            if (!on) {
                fail("start_data_log", QUORIN::ERR_LINK, "the data log files could not be opened");
            }
        },
        py::arg("signal_period_ms") = 1000,
        "Writes the data log files (Tck_Raw_N.dat, ...) into the current directory from now "
        "on; signal rows every signal_period_ms. quorin.plot draws them.");
    c.def(
        "stop_data_log",
        [](Tracker& t) {
            shared(t, [&] {
                session(t).startDataLog(false, 0);
                return 0;
            });
        },
        "Stops writing the data log files (and closes them).");
    c.def_property_readonly(
        "data_log_on",
        [](Tracker& t) { return shared(t, [&] { return session(t).getDataLogFlag(); }); },
        "True while the data log files are written.");
}

}  // namespace qpy
