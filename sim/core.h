// The core of the simulated controller: the acknowledgement every session
// command receives. Extensions that answer a command with something more
// (a reply value, a report) call acknowledge() where the tracker also
// acknowledges.
#pragma once

#include "sim/simulator.h"

namespace sim {

// Sends the acknowledgement of a session command of class 0x9A or 0xA1:
// 80 80 80 80 9A 00 <acknowledgementSub> FF 81 81 81 81 (48 by default).
// Nothing when acknowledgeCommands is off. Needs the state lock (a handler).
bool acknowledge(Reply& r);
// The acknowledgement of the accessory pass-through: 0x9F/<passThroughAckSub>.
bool acknowledgePassThrough(Reply& r);

}  // namespace sim
