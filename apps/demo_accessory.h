// The demo's stream reading, shared by its tracker stream and its accessory
// stream (tracker-demo --accessory KIND): the library told which accessory is
// attached, that accessory's stream started with the command that starts it,
// read through the public API for a while, stopped, and summed up.
#pragma once

#include <chrono>
#include <thread>

#include "apps/cli_report.h"
#include "apps/cli_session.h"
#include "quorin/tracker.h"
#include "sim/accessory.h"

namespace sim {
class Simulator;
}

namespace demo {

using cli::pollFor;

// What reading a started stream brought.
struct StreamTaken {
    QUORIN::TCKESSENTIALDATA first{}, last{};
    unsigned long records = 0;
    double seconds = 0.0;    // how long it was read before the stop
    bool stopped = false;    // the stop was acknowledged
    bool receiving = false;  // the session reported accessory data arriving
    // The arrival stamps of the first and last record, and the longest time
    // between two records' arrivals (monotonic clock, ns).
    QUORIN::RTDATASTAMP firstAt{}, lastAt{};
    long long longestGapNs = 0;
};

// Reads the started stream for `seconds`, stops it (the scanner's with
// StopScan) and takes the records that were already on their way.
StreamTaken readStream(QUORIN::S_SIXDTRACKER& t, double seconds, bool scanner);

struct AccessoryRun {
    sim::AccessoryKind kind = sim::AccessoryKind::None;
    bool ttl = false;  // the TTL trigger on: the accessory's sync messages
    double seconds = 2.0;
};

// Reports its lines through `r`; `sim` is the simulator in this process, or
// null for a real controller. False when the tracker did not acknowledge the
// stream's start or stop, or no record arrived.
bool streamAccessory(QUORIN::S_SIXDTRACKER& t, sim::Simulator* sim, const AccessoryRun& run,
                     cli::Report& r);

}  // namespace demo
