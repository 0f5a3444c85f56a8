// What the other parts of the session may ask of the logs and the monitoring
// feed (their state is theirs: diagnostics/diagnostics_state.h). Decoder
// thread; each takes the session lock itself (re-entrant, so a decoder may
// already hold it) and writes only while logging or monitoring is on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorin/types.h"
#include "session/core.h"

namespace qdiag {

using QUORIN::Core;
using QUORIN::TCKESSENTIALDATA;

// Logging is on (a failure line is worth formatting).
bool loggingOn(Core& core);
// The raw, reference or signal rows of one accepted tracker record.
void logTrackerRecord(Core& core, const TCKESSENTIALDATA& rec);
// A checksum failure line, as qstream::formatFailureLine made it, to the raw
// file.
void logChecksumFailureLine(Core& core, const char* line, std::size_t n);
// A raw sync row (SyncMode 0 or 1) to the raw file.
void logRawSyncRow(Core& core, const TCKESSENTIALDATA& rec, int syncMode,
                   std::uint16_t cameraFrameOffset);
// The monitoring feed step for one published record.
void monitoringFeedStep(Core& core, TCKESSENTIALDATA& rec);

}  // namespace qdiag
