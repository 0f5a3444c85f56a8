// What the other parts of the session may ask of the commands (their state is
// theirs: commands/command_state.h).
#pragma once

#include "session/core.h"

namespace qcmd {

using QUORIN::Core;

// The TTL-trigger stop command's frame, sent without waiting for its
// acknowledgement: for the decoder thread, which must never wait for a reply
// that only it could deliver (the external sync stops the trigger this way).
// 1 when the frame went out.
int sendTtlTriggerStopFrameOnly(Core& core);

}  // namespace qcmd
