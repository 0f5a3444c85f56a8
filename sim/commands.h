// The simulated controller's answers to the session commands, and what a test
// or the simulator program can send on its own: a latched record, radio
// packets forwarded from the radio module, an accessory identification.
#pragma once

#include <cstdint>
#include <string>

#include "sim/simulator.h"

namespace sim {

// 0x9A/96 with the latched values of the state.
bool sendLatchedRecord(Simulator& s);
// `bytes` forwarded from the radio as 0x9A/168 packets of at most
// `packetBytes` bytes each (1..255), in order.
bool forwardRadio(Simulator& s, const std::string& bytes, std::size_t packetBytes = 8);
// 0x9A/115 with the accessory code of the state.
bool sendAccessoryIdentification(Simulator& s);

}  // namespace sim
