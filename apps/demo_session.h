// The demo's session: what an application does with a tracker, commanded
// through the library while the simulator plays what the world does (the
// reflector on a circle, someone crossing the beam): a target search and the
// lock, tracking while the reflector moves, the loss and a new search, a
// move of the axes and the way home, each with what the tracker reported.
#pragma once

#include <string>

#include "apps/cli_report.h"
#include "quorin/tracker.h"

namespace sim {
class Simulator;
}

namespace demo {

struct SessionRun {
    // The scenario the simulator plays from the step's start (a file in the
    // scenario format of sim/README.md); ignored against a real controller.
    std::string scenario;
    // How long the tracker follows the reflector before the move, in s from
    // the step's start.
    double trackSeconds = 3.6;
};

// Reports its lines through `r`; `sim` is the simulator in this process or
// null for a real controller (whose world is what it is). False when a
// command was not acknowledged, no record came, or the search, the move or
// the way home did not end as asked.
bool runSession(QUORIN::S_SIXDTRACKER& t, sim::Simulator* sim, const SessionRun& run,
                cli::Report& r);

// The name of a mode value ("track"), "mode N" for one the tracker does not
// name.
std::string modeName(int mode);
// What an accessory state (GetAccessoryState) stands for, as a phrase
// ("the tracker alone (identification code 320)").
const char* accessoryStateText(int state);
// What the status word says ("ready, beam on the reflector").
std::string statusText(int status);

}  // namespace demo
