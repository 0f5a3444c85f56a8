// The demo's accessory stream (tracker-demo --accessory KIND): the library
// told which accessory is attached, that accessory's stream started with the
// command that starts it, read through the public API for a while, stopped,
// and summed up.
#pragma once

#include "quorin/tracker.h"
#include "sim/accessory.h"

namespace sim {
class Simulator;
}

namespace demo {

struct AccessoryRun {
    sim::AccessoryKind kind = sim::AccessoryKind::None;
    bool ttl = false;  // the TTL trigger on: the accessory's sync messages
    double seconds = 2.0;
};

// Prints its lines through `say`; `sim` is the simulator in this process, or
// null for a real controller. False when the tracker did not acknowledge the
// stream's start or stop.
bool streamAccessory(QUORIN::S_SIXDTRACKER& t, sim::Simulator* sim, const AccessoryRun& run,
                     void (*say)(const char* step, const char* fmt, ...));

}  // namespace demo
