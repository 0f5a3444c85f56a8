// Layouts of the accessory data messages, as pure functions over the payload
// byte string (no lock, no session state). Each fills a zero-filled record
// from one or more field tables (streams/fields.h); the decoders of the
// session (streams/accessory.cpp) do the rest: checksum, averaging,
// snapshots, queue, logs, monitoring.
//
//   message       accessory            words           layout
//   0x9A/57       probe                24              decodeProbeData
//   0x9A/58       probe (diagnosis)    21              decodeProbeDiagnosis
//   0x9A/59       probe (sync)         30, 32 (arg 1)  decodeProbeSync
//   0x9A/57 ext 2 hand probe           28, 30 (dual)   decodeHandProbeData
//   0x9A/59 ext 2 hand probe (sync)    35, 37 (dual)   decodeHandProbeSyncHead + Tail
//   0x9A/57 ext 4 scanner              40              decodeScannerData
//   0x9A/59 ext 4 scanner (sync)       46              decodeScannerSync
//   0x9A/66       scanner (packed)     39, 41 (arg 1)  decodeScannerPackedSync
//   0x9A/57 ext 3 6-DoF, new type      25              decodeMrvData
//   0x9A/59 ext 3 6-DoF, new (sync)    31              decodeMrvSync
//   0x9A/103      6-DoF, old type      5               decodeMrvOld
//   0x9A/111      external sync        22, 24 (arg 1)  decodeExternalSync
//
// "arg" is the message argument (the header's object-index byte); "dual" the
// session's dual-level flag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorin/types.h"
#include "streams/reader.h"

namespace qstream {

// Payload words of each message (and of its variant).
constexpr std::size_t kProbeDataWords = 24;
constexpr std::size_t kProbeDiagnosisWords = 21;
constexpr std::size_t kProbeSyncWords = 30;
constexpr std::size_t kProbeSyncArg1Words = 32;
constexpr std::size_t kHandProbeDataWords = 28;
constexpr std::size_t kHandProbeDataDualWords = 30;
constexpr std::size_t kHandProbeSyncWords = 35;
constexpr std::size_t kHandProbeSyncDualWords = 37;
constexpr std::size_t kScannerDataWords = 40;
constexpr std::size_t kScannerSyncWords = 46;
constexpr std::size_t kScannerPackedSyncWords = 39;
constexpr std::size_t kScannerPackedSyncArg1Words = 41;
constexpr std::size_t kMrvDataWords = 25;
constexpr std::size_t kMrvSyncWords = 31;
constexpr std::size_t kMrvOldWords = 5;
constexpr std::size_t kExternalSyncWords = 22;
constexpr std::size_t kExternalSyncArg1Words = 24;

// The sync tails of the hand probe and the scanner carry the tracker's values
// only when the received camera intensity is above this (signed 16-bit).
constexpr std::int16_t kSyncTailIntensity = 400;

void decodeProbeData(const PayloadReader& p, QUORIN::TCKESSENTIALDATA& r);
void decodeProbeDiagnosis(const PayloadReader& p, QUORIN::TCKESSENTIALDATA& r);
void decodeProbeSync(const PayloadReader& p, bool arg1, QUORIN::TCKESSENTIALDATA& r);
// The accessory's own ADM distance and intensity (bytes 39-42 and 35-36 of
// the probe block), which the probe and 6-DoF sync messages do not store but
// average.
float ownAdmDistance(const PayloadReader& p);
float ownAdmIntensity(const PayloadReader& p);

void decodeHandProbeData(const PayloadReader& p, bool dual, QUORIN::TCKESSENTIALDATA& r);
// Bytes 0-109 of the hand-probe sync message (zero-filled record first), then
// its tail: the tracker's values when the intensity is above 400, and with
// dual level the two tilt values.
void decodeHandProbeSyncHead(const PayloadReader& p, QUORIN::TCKESSENTIALDATA& r);
void decodeHandProbeSyncTail(const PayloadReader& p, bool dual, QUORIN::TCKESSENTIALDATA& r);

void decodeScannerData(const PayloadReader& p, QUORIN::TCKESSENTIALDATA& r);
void decodeScannerSync(const PayloadReader& p, QUORIN::TCKESSENTIALDATA& r);
void decodeScannerPackedSync(const PayloadReader& p, bool arg1, QUORIN::TCKESSENTIALDATA& r);

void decodeMrvData(const PayloadReader& p, QUORIN::TCKESSENTIALDATA& r);
void decodeMrvSync(const PayloadReader& p, QUORIN::TCKESSENTIALDATA& r);
// The old-type message's six values into `r` (zero-filled first): CurPos.z,
// CurPos.w, Tilt2.x, Tilt2.y, MrvValue, StatusWord1.
void decodeMrvOld(const PayloadReader& p, QUORIN::TCKESSENTIALDATA& r);
// Copies those six values from `from` into `to`.
void applyMrvOld(const QUORIN::TCKESSENTIALDATA& from, QUORIN::TCKESSENTIALDATA& to);

void decodeExternalSync(const PayloadReader& p, bool arg1, QUORIN::TCKESSENTIALDATA& r);

}  // namespace qstream
