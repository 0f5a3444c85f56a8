// Texts of the data log files: the header lines and the row formats, and the
// functions that format one row into a buffer.
//
// Numbers are always formatted in the "C" numeric convention (a point for the
// decimal separator), whatever locale the application has set: the formatting
// switches the calling thread to the "C" locale for the duration of the call
// and back (uselocale), which touches no other thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "quorin/types.h"

namespace qdiag {

// ---- headers ---------------------------------------------------------------

// Raw file, when the latest data came from the tracker alone at start.
extern const char kRawTrackerHeader[];
// Reference and signal files, same condition.
extern const char kReferenceSignalHeader[];
// Raw file when accessory data was arriving at start (reference and signal
// files then get no header).
extern const char kRawSyncHeader[];
// Data files.
extern const char kScannerDataHeader[];
extern const char kHandProbeDataHeader[];
extern const char kMrvDataHeader[];

// ---- row formats -------------------------------------------------------------

// Tracker, reference and signal rows (17 columns).
extern const char kTrackerRowFormat[];
// Raw sync rows; SyncMode 0 or 1 leads the row (26 columns).
extern const char kRawSyncRowFormat0[];
extern const char kRawSyncRowFormat1[];

// Longest row any of these functions formats (63 floats in fixed notation
// with 12 decimals stay far below it).
constexpr std::size_t kRowMax = 8192;

// A tracker row of `r` (raw and signal files). Returns the length.
std::size_t formatTrackerRow(const QUORIN::TCKESSENTIALDATA& r, char* out, std::size_t cap);
// A reference row: heartbeat, mode, the two optics temperatures and the ADM
// frequency of `message`; every other column from `current`.
std::size_t formatReferenceRow(const QUORIN::TCKESSENTIALDATA& message,
                               const QUORIN::TCKESSENTIALDATA& current, char* out, std::size_t cap);
// A raw sync row (accessory decoders) with the session's camera frame offset.
std::size_t formatRawSyncRow(const QUORIN::TCKESSENTIALDATA& r, int syncMode,
                             std::uint16_t cameraFrameOffset, char* out, std::size_t cap);

// Float notation of the data file's stream: the stream's default (general
// notation, 6 significant digits) until a scanner or hand-probe file is
// opened, fixed with 12 decimals from then on.
enum class FloatNotation { General6, Fixed12 };

// A data file row of `type` (1 scanner, 2 hand probe: 63 values beginning
// with isTTL; 3 6-DoF: 16 values). 0 for any other type.
std::size_t formatDataRow(int type, const QUORIN::TCKESSENTIALDATA& r, bool isTTL,
                          FloatNotation notation, char* out, std::size_t cap);

}  // namespace qdiag
