// What the other parts of the session may ask of the streams and the radio
// pass-through (their state is theirs: streams/stream_state.h,
// streams/radio_state.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorin/types.h"
#include "session/core.h"

namespace qstream {

using QUORIN::Core;

// Empties the real-time record queue (a scan starts or stops).
void clearRecordQueue(Core& core);
// The current record's home position follows the held one (session lock).
void setCurrentHomePos(Core& core, const QUORIN::F_VECTOR4& pos);
// The current record's heartbeat (the decoder thread, which alone writes it,
// or a holder of the session lock).
std::int32_t currentHeartBeat(Core& core);
// The TTL mode the tracker reported last (session lock).
std::int32_t ttlMode(Core& core);
// A new reference map is requested: the complete flag is cleared.
void restartReferenceMap(Core& core);

// The radio: whether received packets wait, and dropping them all (the old
// contents are released outside the wireless lock).
bool radioHoldsBytes(Core& core);
void clearRadioBuffer(Core& core);

}  // namespace qstream
