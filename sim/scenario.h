// Scenarios: a script of what happens to the simulated tracker and its link
// at given times (the reflector's paths, beam breaks, a controller restart,
// the weather, the link's faults, the mode and the axes), read from a
// versioned YAML file (sim/README.md describes the format) and played on a
// running simulator by its timer thread.
//
// A file is read and checked whole before anything runs: a malformed one is
// refused with its file, line and field named.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/accessory.h"
#include "sim/faults.h"
#include "sim/model.h"

namespace sim {

class Simulator;
struct TrackerState;

// The most down-and-up cycles one link flap makes.
constexpr double kMostFlaps = 10000;

struct ScenarioStep {
    enum class Kind {
        Path,
        BeamBreak,
        Restart,
        Environment,
        Faults,
        Mode,
        Move,
        Home,
        Accessory,
        LinkDrop,
        LinkFlap,
        BeamClear
    };
    Kind kind = Kind::Path;
    double at = 0;       // seconds after the scenario started
    double seconds = 0;  // beam break, restart, link drop and flap: how long
    double period = 0;   // link flap: seconds of one down and up
    PathPtr path;        // Path
    std::string what;    // for the log: "circle", "track", ...
    // Environment: pressure (mmHg), temperature (C), humidity (%) (each when
    // given), and their drift from then on (units per minute, when given).
    std::array<std::optional<double>, 3> environment;
    std::array<std::optional<double>, 3> drift;
    Faults faults;                                  // Faults: the whole set from then on
    std::int32_t mode = 0;                          // Mode
    double elevation = 0, azimuth = 0;              // Move
    AccessoryKind accessory = AccessoryKind::None;  // Accessory (None: detached)
    int line = 0;                                   // where the step is in its file (1-based)
};

struct Scenario {
    int version = 1;
    std::vector<ScenarioStep> steps;  // in the order of their times
};

// Reads `text` as a scenario; `name` is the file it came from (for the
// messages) and `dir` where CSV point files are looked for. False with `why`
// set to "NAME:LINE: FIELD: what is wrong" when it is malformed.
bool parseScenario(const std::string& text, const std::string& name, const std::string& dir,
                   Scenario& out, std::string* why);
bool loadScenario(const std::string& path, Scenario& out, std::string* why);

// What a step does to the tracker at `t`: the paths, the beam, the mode,
// the axes, the weather, the accessory, and a restart's reset (the link's
// part of a step, faults and silence, is playScenario's). A beam break's end
// is a step of its own kind, BeamClear, at the break's time plus its length.
// playScenario applies each step so with the state lock held; a test may
// drive a TrackerState on a clock of its own.
void applyStep(TrackerState& st, const ScenarioStep& step, Model::Clock::time_point t);

// Plays `sc` on the running simulator `s` from now on: each step on the timer
// thread at its time (steps of one time in the file's order). A restart
// silences the link both ways for its time (whatever faults say meanwhile;
// they hold once it is over), stops every stream, puts the tracker in idle
// and counts the stream's heartbeats from 1 again; a link drop silences the
// link the same way and does nothing else; a flap silences it for the first
// half of each period. `log` (optional) gets one line per step as it
// happens. Dropped when the simulator stops.
void playScenario(Simulator& s, const Scenario& sc,
                  std::function<void(const std::string&)> log = nullptr);

}  // namespace sim
