// Fault injection: what the simulated link does wrong on purpose, so that the
// library's time-outs, filters and decoder are exercised deliberately.
//
// The faults apply per unit on the wire: a datagram (UDP) or one read or
// write (pty). Every random choice comes from one generator seeded by
// Options::seed, so a run with the same seed, traffic and faults makes the
// same choices.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

struct Faults {
    // Share (0..1) of received units discarded before they are decoded.
    double dropReceived = 0.0;
    // Share (0..1) of outgoing units discarded instead of sent.
    double dropSent = 0.0;
    // Every outgoing message leaves this many milliseconds after it was sent
    // (order kept).
    std::uint32_t delayMs = 0;
    // Share (0..1) of outgoing bytes replaced by a different random value.
    double corrupt = 0.0;
    // Outgoing datagrams leave from the foreign socket (another loopback
    // address), which a correct library ignores. UDP only.
    bool foreignSender = false;
    // 0: one unit per message. n > 0: every outgoing message is cut into
    // units of at most n bytes (1 = one byte per datagram or write).
    std::size_t pieceBytes = 0;
    // Share (0..1) of outgoing units sent twice, one right after the other.
    double duplicate = 0.0;
    // Share (0..1) of outgoing units held back and sent after the next unit
    // (or on their own kReorderHoldMs later, when no other unit follows).
    double reorder = 0.0;
    // Share (0..1) of outgoing frames with the sub-code `recodeFrom` that
    // leave with `recodeTo` in its place, the rest of the frame as it was:
    // line noise striking the one header byte the receiver routes by (the
    // default turns essential data, 54, into a dual-level reply, 150 =
    // 54 ^ 0xA0). Chosen per frame, in the order the frames leave.
    double recode = 0.0;
    std::uint8_t recodeFrom = 54;
    std::uint8_t recodeTo = 150;
};

// The longest a unit held back by the reorder fault waits for one to pass it.
constexpr std::uint32_t kReorderHoldMs = 5;

}  // namespace sim
