// Layouts of the tracker's own real-time data messages, as pure functions over
// the payload byte string (no lock, no session state):
//
//   0x9A/54 layout A  accessory states 1, 3, 4, 5, 7, 8, 9: one new record;
//                     16 payload words, 18 when the tracker reports two tilt
//                     levels (the last word carries the checksum)
//   0x9A/54 layout B  accessory state 2: values for the session's current record
//   0x9A/179          the diagnosis snapshot (25 words)
//
// Each layout is a table of fields (streams/fields.h) read by the one field
// loop; what is not a field is a line of code beside it. The decoders fill a
// zero-filled record from the bytes and leave the checksum
// to the caller (checksumOk with the coverage row the layout names), so that
// a rejected message still yields the heartbeat its failure line shows.
#pragma once

#include <cstdint>

#include "quorin/types.h"
#include "streams/crc.h"
#include "streams/reader.h"

namespace qstream {

// Payload words each layout needs.
constexpr std::size_t kLayoutAWords = 16;
constexpr std::size_t kLayoutADualWords = 18;
constexpr std::size_t kLayoutBWords = 16;
constexpr std::size_t kDiagnosisWords = 25;

// Layout A into `r` (zero-filled first). With `dual` the two tilt values come
// from bytes 60-67 as 32-bit integers.
void decodeLayoutA(const PayloadReader& p, bool dual, QUORIN::TCKESSENTIALDATA& r);
inline const ChecksumCoverage& layoutACoverage(bool dual) {
    return dual ? kTrackerDataDual : kTrackerData;
}

// Layout B into `r` (zero-filled first); see applyLayoutB for what it changes
// in the current record.
void decodeLayoutB(const PayloadReader& p, QUORIN::TCKESSENTIALDATA& r);
// Copies the members that layout B carries from `b` into `current`; every
// other member of `current` keeps its value.
void applyLayoutB(const QUORIN::TCKESSENTIALDATA& b, QUORIN::TCKESSENTIALDATA& current);

// The diagnosis snapshot into `d` (zero-filled first).
void decodeDiagnosis(const PayloadReader& p, QUORIN::TCKDIAGNOSISDATA& d);

}  // namespace qstream
