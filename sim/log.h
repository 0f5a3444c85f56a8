// The simulator's watch log: one line per message received or sent, so that a
// person can follow a session.
//
//   rx  9A/11   idx 0   Ping
//   tx  9A/48   idx 0   Acknowledge
//   rx  9A/24   idx 0   TckServoMoveTo        3F800000 3F000000 00000000 00000000
//
// Direction, class code in hex / sub-code in decimal, object index, the
// message's name where one is registered (else "?"), the payload words in hex
// as they were assembled from the wire (least significant byte first), and
// the extension byte when it is not 0xFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/link.h"

namespace sim {

class Simulator;
enum class Direction;

std::string formatFrame(Direction d, std::uint32_t header, const std::uint32_t* words,
                        std::size_t count, const std::string& name, const char* note);
std::string formatRaw(const std::uint8_t* p, std::size_t n);
std::string formatDropped(Direction d, std::size_t n, const Peer& peer);

// The names of the messages the core knows in both directions.
void registerCoreNames(Simulator& s);

}  // namespace sim
