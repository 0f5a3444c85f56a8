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

#include "sim/faults.h"
#include "sim/model.h"

namespace sim {

class Simulator;

struct ScenarioStep {
    enum class Kind { Path, BeamBreak, Restart, Environment, Faults, Mode, Move, Home };
    Kind kind = Kind::Path;
    double at = 0;       // seconds after the scenario started
    double seconds = 0;  // beam break, restart: how long
    PathPtr path;        // Path
    std::string what;    // for the log: "circle", "track", ...
    // Environment: pressure, temperature, humidity (each when given).
    std::array<std::optional<float>, 3> environment;
    Faults faults;                      // Faults: the whole set from then on
    std::int32_t mode = 0;              // Mode
    double elevation = 0, azimuth = 0;  // Move
    int line = 0;                       // where the step is in its file (1-based)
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

// Plays `sc` on the running simulator `s` from now on: each step on the timer
// thread at its time (steps of one time in the file's order). A restart
// silences the link both ways for its time (whatever faults say meanwhile;
// they hold once it is over), stops every stream, puts the tracker in idle
// and counts the stream's heartbeats from 1 again. `log` (optional) gets one
// line per step as it happens. Dropped when the simulator stops.
void playScenario(Simulator& s, const Scenario& sc,
                  std::function<void(const std::string&)> log = nullptr);

}  // namespace sim
