// Live replay: the simulator plays the controller's side of a link capture
// back to a live session, so that a field session can be reproduced against
// the library in the lab.
//
// The capture becomes a script of steps in file order: each unit the host
// sent becomes "wait until the session has sent as many frames as it held",
// each unit the controller sent becomes "send these bytes" (to the session's
// address, the latest sender). The script answers in the capture's order: a
// controller unit that followed a host unit in the capture leaves only once
// the session has sent the frames of that unit. Timed: a controller unit also
// waits as long after the step before it as it did in the capture (at most
// kMaxGap); untimed, it leaves as fast as the link takes it.
//
// The simulator serves on the address it is given, as always; the capture's
// addresses are never used.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class Simulator;

struct ReplayStep {
    // Host unit: frames to wait for (0 for a controller unit).
    std::uint64_t expectFrames = 0;
    // Controller unit: its bytes, and its distance from the step before.
    std::vector<std::uint8_t> bytes;
    std::chrono::nanoseconds gap{0};
};

struct ReplayScript {
    std::vector<ReplayStep> steps;
    bool serial = false;
    std::uint64_t hostFrames = 0;
    std::uint64_t controllerUnits = 0;
};

// A quiet stretch of a capture is replayed at most this long.
constexpr std::chrono::milliseconds kMaxReplayGap{2000};

// Reads the script from a capture; false with the reason in `why`.
bool loadReplay(const std::string& path, ReplayScript& out, std::string* why);

// Adds the thread that plays `script` on `s` (before s.start()). `timed`:
// with the capture's timing. The thread ends at the script's end or at
// stop(); `done` (if given) is called once the last step has been played.
void installReplay(Simulator& s, ReplayScript script, bool timed,
                   std::function<void(const std::string&)> done = {});

}  // namespace sim
