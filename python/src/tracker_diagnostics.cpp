// quorin.Tracker's diagnostics: the data log files and the feed of the
// monitoring tool.

#include "tracker.h"

namespace qpy {

void bindTrackerDiagnostics(TrackerClass& c) {
    boolCommand(
        c, "set_monitoring", &S::setDataForMonitoring,
        "Starts (True) or stops (False) feeding records to the monitoring tool (tracker-monitor) "
        "through the shared-memory feed. No traffic.",
        py::arg("on"));
    flag(c, "monitoring", &S::getDataForMonitoring,
         "True while records are fed to the monitoring tool (set_monitoring()). No traffic.");
    boolCommand(c, "set_monitoring_interval", &S::setDataDumpFreq,
                "Feeds a record to the monitoring tool only when its heartbeat is at least "
                "`interval` heartbeats (data messages) above the last one fed (0: every record). "
                "No traffic.",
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
        "Writes the data log files (Tck_Raw_N.dat, ..., N the system tick count in ms) into "
        "the current directory from now on, one row per record, and a signal row at most every "
        "signal_period_ms milliseconds. quorin.Error LINK when they cannot be opened. No "
        "traffic; python3 -m quorin.plot --log draws them.");
    c.def(
        "stop_data_log",
        [](Tracker& t) {
            shared(t, [&] {
                session(t).startDataLog(false, 0);
                return 0;
            });
        },
        "Stops writing the data log files and closes them. No traffic.");
    c.def_property_readonly(
        "data_log_on",
        [](Tracker& t) { return shared(t, [&] { return session(t).getDataLogFlag(); }); },
        "True while the data log files are written (start_data_log()). No traffic.");
}

}  // namespace qpy
