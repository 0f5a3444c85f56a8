// What the simulated tracker controller knows and remembers.
//
// One TrackerState per simulator, guarded by the simulator's state lock: every
// handler runs with the lock held (Reply::state()), and code outside a handler
// reaches it only through Simulator::withState(). Each extension adds its own
// block of fields here, in its own section, with the defaults a freshly powered
// controller has; handlers then read and change them as the tracker would.
#pragma once

#include <cstdint>

#include "sim/object_state.h"

namespace sim {

struct TrackerState {
    // ---- session service (core) -----------------------------------------------
    // Whether session commands are acknowledged at all; a test turns this off
    // to watch the library's time-outs against a controller that keeps quiet.
    bool acknowledgeCommands = true;
    // Sub-code of the acknowledgement frame 0x9A/<sub> sent for session
    // commands of classes 0x9A and 0xA1 (48 to 51 all end the library's wait;
    // 48 is what this controller sends).
    std::uint8_t acknowledgementSub = 48;
    // Sub-code of the acknowledgement of the accessory pass-through 0x9F.
    std::uint8_t passThroughAckSub = 3;
    // Link checks (0x9A/11) and host closes (0x9A/8) seen since start.
    std::uint32_t pings = 0;
    std::uint32_t hostCloses = 0;
    // Set by a host close, cleared by the next session command.
    bool hostClosed = false;

    // ---- firmware objects (objects.cpp) ---------------------------------------
    FirmwareObjects objects;

    // ---- session commands and replies (commands.cpp) -------------------------

    // ---- real-time data streaming (stream.cpp) ---------------------------------
};

}  // namespace sim
