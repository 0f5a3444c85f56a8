/*
 * Decodes the payloads of tracker accessory messages (probe, hand probe, scanner, 6-DoF sensor,
 * external sync) into a TCKESSENTIALDATA record. Layouts are constexpr tables whose entries tie a
 * byte offset, a wire type and a conversion to a record member, and static_asserts check the
 * tables at compile time. A base table is decoded into a freshly cleared record; optional parts,
 * chosen by a flag or by the decoded intensity, are then laid over that record without clearing
 * it. The order matters, because those later parts replace members that the base table may already
 * have filled. The hand-probe sync message is split into a head call and a tail call that must
 * work on the same record.
 */
#include "streams/accessory_layouts.h"

#include "streams/blocks.h"
#include "streams/fields.h"

namespace qstream {

using QUORIN::TCKESSENTIALDATA;

namespace {

// Fixes the record type so that a table row names just offset, wire type, conversion and member.
// The macro is undefined again after the last table, which keeps the short name out of the code
// below.
#define F(off, wire, conv, member) QSTREAM_FIELD(TCKESSENTIALDATA, off, wire, conv, member)

using blocks::kHeartBeat;
using blocks::kStatusByte;
using blocks::laserTiltRun;
using blocks::opticsRun;
using blocks::statusRun;

// ---- shared blocks ------------------------------------------------------------------

// Bytes 0-59: the common block with the first tilt value and the status byte.
constexpr auto kCommon60 = join(kHeartBeat, statusRun(4, true), kStatusByte, opticsRun(44));

// Bytes 60-75 of the probe block.
constexpr std::array<Field, 8> kProbeExtras{{
    F(60, U16, None, sProbeTimeStamp),
    F(62, U16, None, camFrameCounter),
    F(64, U8, None, bPowerStatus),
    F(65, U8, None, bAuxStatus),
    F(66, U8, None, bStatus2),
    F(67, U8, None, bEncoderStatus),
    F(68, F32, None, fCentroidX),
    F(72, F32, None, fCentroidY),
}};

// The probe block (bytes 0-75), and the copies that the hand-probe, scanner
// and new-type 6-DoF messages also take of its heartbeat and distance.
constexpr auto kProbeBlock = join(kCommon60, kProbeExtras);
// These two fields read bytes that the probe block reads as well, so the overlap is intended.
// syncTail later replaces HeartBeat and ADMDistance but leaves the copies alone, so after a sync
// tail they still hold the values from bytes 0 and 39.
constexpr std::array<Field, 2> kCopies{{
    F(0, U32, None, HeartBeatCopy),
    F(39, F32, None, ADMDistanceCopy),
}};

// One inertial block of 14 bytes at `at` into Gyro[K]. The z rate of the
// fourth block travels unscaled.
template <std::size_t K>
constexpr std::array<Field, 7> inertial(std::uint16_t at) {
    // K has to be a template parameter because it becomes part of the member that the field names,
    // while the offset is an ordinary argument. In kScanner the fourth block starts at 100 + 42 =
    // 142, so its z rate is read at 146 with None, where blocks 0 to 2 use GyroRate. The
    // temperature is unscaled in all four blocks.
    return {{
        F(at + 0, I16, GyroRate, Gyro[K].x),
        F(at + 2, I16, GyroRate, Gyro[K].y),
        K == 3 ? F(at + 4, I16, None, Gyro[K].z) : F(at + 4, I16, GyroRate, Gyro[K].z),
        F(at + 6, I16, Accel, Gyro[K].accX),
        F(at + 8, I16, Accel, Gyro[K].accY),
        F(at + 10, I16, Accel, Gyro[K].accZ),
        F(at + 12, I16, None, Gyro[K].temp),
    }};
}
// Four blocks of 14 bytes lie back to back and cover 56 bytes: 100-155 in kScanner and 70-125 in
// kScannerPacked.
constexpr auto inertialBlocks(std::uint16_t at) {
    return join(inertial<0>(at), inertial<1>(at + 14), inertial<2>(at + 28), inertial<3>(at + 42));
}

// The tracker's values of a sync message: heartbeat, trigger counter, the
// photo values in the order the message gives (the third into x and z),
// azimuth, elevation and distance.
constexpr std::array<Field, 9> syncTail(std::uint16_t at, bool yFirst) {
    // The run covers 26 bytes, the last field being four bytes at at + 22. yFirst only swaps which
    // member takes the two photo values at at + 8 and at + 10. With at = 92 and yFirst set, y
    // comes from 100 and w from 102; with at = 156 and yFirst clear, w comes from 164 and y from
    // 166.
    return {{
        F(at + 0, U32, None, HeartBeat),
        F(at + 4, U32, None, sR9TriggerCounter),
        yFirst ? F(at + 8, I16, None, BasePhoto.y) : F(at + 8, I16, None, BasePhoto.w),
        yFirst ? F(at + 10, I16, None, BasePhoto.w) : F(at + 10, I16, None, BasePhoto.y),
        F(at + 12, I16, None, BasePhoto.x),
        F(at + 12, I16, None, BasePhoto.z),
        F(at + 14, F32, None, CurPos.x),
        F(at + 18, F32, None, CurPos.y),
        F(at + 22, F32, None, ADMDistance),
    }};
}

// Two tilt values as 32-bit integers at `at` (dual level).
constexpr std::array<Field, 2> dualTilt(std::uint16_t at) {
    // Both values go to BaseTilt, the member that other tables fill from 16-bit tilt values, so
    // this run has to be decoded after the base table for the 32-bit values to stay.
    return {{
        F(at + 0, I32, None, BaseTilt.x),
        F(at + 4, I32, None, BaseTilt.y),
    }};
}

// ---- probe ---------------------------------------------------------------------------

constexpr std::array<Field, 7> kProbeDataTail{{
    F(76, I32, None, dwRoll),
    F(80, I32, None, dwYaw),
    F(84, U16, None, sProbeTriggerCounter),
    F(86, I16, None, sLevel),
    F(88, U8, None, bButton),
    F(89, U8, None, bPICStatus),
    F(90, I16, None, sIntensity),
}};
// The tail starts at byte 76, where the probe block ends. kProbeSync uses the same tail and the
// same extras at the same offsets, so moving a field in either array changes both messages.
constexpr auto kProbeData = join(kProbeBlock, kProbeDataTail);

// This message has a layout of its own and shares no block with the others. Its four status bytes
// at 44-47 run from encoder to power, the reverse of kProbeExtras. Bytes 68 and 69 are read twice,
// together as DiagWord[1] and singly as bPICStatus and DiagByte[4], while bytes 70-71 are not
// read.
constexpr std::array<Field, 39> kProbeDiagnosis{{
    F(0, U32, None, HeartBeat),
    F(4, F32, None, CurPos.x),
    F(8, F32, None, CurPos.y),
    F(12, F32, None, fLaser),
    F(16, I16, None, BaseTilt.x),
    F(18, I16, None, BaseTilt.y),
    F(20, I16, None, BasePhoto.x),
    F(20, I16, None, BasePhoto.y),
    F(22, I16, None, BasePhoto.z),
    F(24, I16, None, BasePhoto.w),
    F(26, I16, None, fLaserTubeIntensity),
    F(28, I16, None, fADMTemp1),
    F(30, I16, None, fADMTemp2),
    F(32, I16, None, ADMLaserIntensity),
    F(34, I16, None, fLaserTubeTemp),
    F(36, F32, None, ADMDistance),
    F(40, U32, None, sProbeTimeStamp),
    F(44, U8, None, bEncoderStatus),
    F(45, U8, None, bStatus2),
    F(46, U8, None, bAuxStatus),
    F(47, U8, None, bPowerStatus),
    F(48, F32, None, fCentroidX),
    F(52, F32, None, fCentroidY),
    F(56, I32, None, dwRoll),
    F(60, U8, None, DiagByte[0]),
    F(61, U8, None, DiagByte[1]),
    F(62, U8, None, DiagByte[2]),
    F(63, U8, None, DiagByte[3]),
    F(64, U16, None, DiagWord[0]),
    F(66, I16, None, sLevel),
    F(68, U8, None, bPICStatus),
    F(68, U16, None, DiagWord[1]),
    F(69, U8, None, DiagByte[4]),
    F(72, U16, None, DiagWord[2]),
    F(74, U16, None, DiagWord[3]),
    F(76, U16, None, DiagWord[4]),
    F(78, U16, None, DiagWord[5]),
    F(80, U8, None, OpMode),
    F(81, U8, None, sysStatus),  // not shifted
}};

// The probe sync message stores neither the probe's heartbeat (0-3), its
// angles and photo values (5-20) nor its distance (39-42): the tracker's
// values at the trigger follow from byte 92.
constexpr auto kProbeSync =
    join(std::array<Field, 1>{{F(4, U8, None, OpMode)}}, laserTiltRun(21, true), kStatusByte,
         opticsRun(44), kProbeExtras, kProbeDataTail, syncTail(92, true));
// Extension of kProbeSync, starting at 118 where that table ends. The single tilt value at 122
// fills both x and y, and the 32-bit switch word is reduced by NonZero to whether it is set.
constexpr std::array<Field, 4> kProbeSyncArg1{{
    F(118, U32, NonZero, bOpticalRefSwitchOn),
    F(122, I16, None, BaseTilt.x),
    F(122, I16, None, BaseTilt.y),
    F(124, U16, None, ADMLaserIntensity),
}};

// ---- hand probe ------------------------------------------------------------------------

constexpr auto kHandProbe = join(kProbeBlock, kCopies,
                                 std::array<Field, 18>{{
                                     F(76, U16, None, sProbeTriggerCounter),
                                     F(78, I16, None, Level.x),
                                     F(80, I16, None, Level.y),
                                     F(82, I16, None, Level.z),
                                     F(84, U8, None, bButton),
                                     F(85, U8, None, bPICStatus),
                                     F(86, I16, None, sIntensity),
                                     F(88, I16, GyroRate, Gyro[0].x),
                                     F(90, I16, GyroRate, Gyro[0].y),
                                     F(92, I16, GyroRate, Gyro[0].z),
                                     F(94, I16, None, Gyro[0].temp),
                                     F(96, I16, GyroRate, Gyro[1].x),
                                     F(98, I16, GyroRate, Gyro[1].y),
                                     F(100, I16, GyroRate, Gyro[1].z),
                                     F(102, I16, None, Gyro[1].temp),
                                     F(104, I16, Accel, Gyro[0].accX),
                                     F(106, I16, Accel, Gyro[0].accY),
                                     F(108, I16, Accel, Gyro[0].accZ),
                                 }});
// For the data message only: there the dual-level tilt follows the base fields directly, at
// 110-117. In the sync message those bytes belong to the tracker's tail, so the two tables must
// not be exchanged.
constexpr auto kHandProbeDual = dualTilt(110);
constexpr auto kHandProbeSyncTail = syncTail(110, true);
// The sync tail takes 26 bytes from 110, which moves the dual-level tilt to 110 + 26 = 136.
constexpr auto kHandProbeSyncDual = dualTilt(136);

// ---- scanner ---------------------------------------------------------------------------

constexpr auto kScanner = join(kProbeBlock, kCopies,
                               std::array<Field, 9>{{
                                   F(76, U16, None, sProbeTriggerCounter),
                                   F(78, I32, AngleDeg, fYaw),
                                   F(82, I32, AngleDeg, fRoll),
                                   F(90, I16, None, Level.x),
                                   F(92, I16, None, Level.y),
                                   F(94, I16, None, Level.z),
                                   F(96, U8, None, bButton),
                                   F(97, U8, None, bPICStatus),
                                   F(98, I16, None, sIntensity),
                               }},
                               inertialBlocks(100));
// Starts where kScanner ends. Here w comes before y, unlike in the probe and hand-probe tails,
// hence the false.
constexpr auto kScannerSyncTail = syncTail(156, false);

// The packed form rearranges the scanner fields, so it cannot reuse the probe block. Bytes 0-15
// are not read; the heartbeat comes from 132, and the two copy members are not filled. Level.x is
// listed ahead of the inertial blocks although its bytes follow them: 70 + 56 = 126. The tracker's
// values at 132-155 belong to the base table and so do not depend on the intensity.
constexpr auto kScannerPacked = join(std::array<Field, 28>{{
                                         F(16, U16, None, BasePhoto.x),
                                         F(16, U16, None, BasePhoto.z),
                                         F(18, I16, None, BasePhoto.y),
                                         F(20, I16, None, BasePhoto.w),
                                         F(22, U16, None, fLaserTubeIntensity),
                                         F(24, U16, None, fADMTemp1),
                                         F(26, U16, None, fADMTemp2),
                                         F(28, U16, None, ADMLaserIntensity),
                                         F(30, U16, None, fLaserTubeTemp),
                                         F(32, F32, None, ADMDistance),
                                         F(36, U16, None, sProbeTimeStamp),
                                         F(38, U16, None, camFrameCounter),
                                         F(40, U8, None, bPowerStatus),
                                         F(41, U8, None, bAuxStatus),
                                         F(42, U8, None, bStatus2),
                                         F(43, U8, None, bEncoderStatus),
                                         F(44, F32, None, fCentroidX),
                                         F(48, F32, None, fCentroidY),
                                         F(52, I32, AngleDeg, fYaw),
                                         F(56, I32, AngleDeg, fRoll),
                                         F(60, U16, None, sProbeTriggerCounter),
                                         F(62, I16, None, sLevel),
                                         F(64, U8, None, bButton),
                                         F(65, U8, None, bPICStatus),
                                         F(66, U8, None, OpMode),
                                         F(67, U8, Shr1, sysStatus),
                                         F(68, I16, None, sIntensity),
                                         F(126, I16, None, Level.x),
                                     }},
                                     inertialBlocks(70),
                                     std::array<Field, 9>{{
                                         F(128, I16, None, Level.y),
                                         F(130, I16, None, Level.z),
                                         F(132, U32, None, HeartBeat),
                                         F(136, U32, None, sR9TriggerCounter),
                                         F(140, F32, None, fLaser),
                                         F(144, F32, None, CurPos.x),
                                         F(148, F32, None, CurPos.y),
                                         F(152, I16, None, BaseTilt.x),
                                         F(154, I16, None, BaseTilt.y),
                                     }});
// Four more bytes after the packed message, 156-159. Without argument 1 they are not read and
// ScanSyncValue stays as ClearRecord left it.
constexpr std::array<Field, 1> kScannerPackedArg1{{F(156, F32, None, ScanSyncValue)}};

// ---- 6-DoF sensor ------------------------------------------------------------------------

// Bytes 60-91 of both new-type messages.
constexpr std::array<Field, 11> kMrvBody{{
    F(60, I32, AngleDeg, MrvAngle[1]),
    F(64, I32, AngleDeg, MrvAngle[0]),
    F(68, U16, None, MrvPair[0]),
    F(70, U16, None, MrvPair[1]),
    F(72, U32, None, MrvData[0]),
    F(76, U32, None, MrvData[1]),
    F(80, U32, None, MrvData[2]),
    F(84, U16, None, MrvStatus),
    F(86, U16, None, MrvWord[0]),
    F(88, U16, None, MrvWord[1]),
    F(90, U16, None, MrvWord[2]),
}};
// The byte at 92 is stored in two members. In kMrvSync the same members come from different places
// and widths: MrvWord[3] from two bytes at 92 and MrvExtra from four bytes at 99.
constexpr auto kMrvData = join(kCommon60, kCopies, kMrvBody,
                               std::array<Field, 2>{{
                                   F(92, U8, None, MrvWord[3]),
                                   F(92, U8, None, MrvExtra),
                               }});

// The sync message keeps its own heartbeat and distance only as copies; its
// photo value at 17-18 gives way to the tracker's at 107-108.
constexpr auto kMrvSync = join(std::array<Field, 3>{{
                                   F(0, U32, None, HeartBeatCopy),
                                   F(4, U8, None, OpMode),
                                   F(17, I16, None, BasePhoto.z),
                               }},
                               laserTiltRun(21, true),
                               std::array<Field, 2>{{
                                   F(39, F32, None, ADMDistanceCopy),
                                   F(43, U8, Shr1, sysStatus),
                               }},
                               opticsRun(44), kMrvBody,
                               std::array<Field, 10>{{
                                   F(92, U16, None, MrvWord[3]),
                                   F(95, U32, None, HeartBeat),
                                   F(99, U32, None, MrvExtra),
                                   F(103, I16, None, BasePhoto.w),
                                   F(105, I16, None, BasePhoto.y),
                                   F(107, I16, None, BasePhoto.x),
                                   F(107, I16, None, BasePhoto.z),
                                   F(109, F32, None, CurPos.x),
                                   F(113, F32, None, CurPos.y),
                                   F(117, F32, None, ADMDistance),
                               }});

// The members listed here are exactly those that applyMrvOld copies. A field added to this table
// also has to be added there, or its value will not reach the target record.
constexpr std::array<Field, 6> kMrvOld{{
    F(0, F32, None, CurPos.z),
    F(4, F32, None, CurPos.w),
    F(8, I16, None, Tilt2.x),
    F(10, I16, None, Tilt2.y),
    F(12, F32, None, MrvValue),
    F(16, U8, None, StatusWord1),
}};

// ---- external sync -------------------------------------------------------------------------

// Bytes 44+e to 85+e (e = 8 with argument 1).
constexpr auto externalTail(std::uint16_t e) {
    // Every offset moves by e, the optics run included. With e = 8 the optics run starts at 52,
    // the heartbeat is at 68 and the distance at 90, so the message ends at 94 instead of 86.
    return join(opticsRun(44 + e), std::array<Field, 8>{{
                                       F(60 + e, U32, None, HeartBeat),
                                       F(64 + e, U32, None, sR9TriggerCounter),
                                       F(68 + e, I16, None, BasePhoto.w),
                                       F(70 + e, I16, None, BasePhoto.y),
                                       F(72 + e, I16, None, BasePhoto.x),
                                       F(74 + e, F32, None, CurPos.x),
                                       F(78 + e, F32, None, CurPos.y),
                                       F(82 + e, F32, None, ADMDistance),
                                   }});
}
// The heartbeat at bytes 0-3 is not taken, since HeartBeat is filled from the tail. Byte 17
// supplies BasePhoto.z because the photo fields listed in externalTail cover only w, y and x.
constexpr std::array<Field, 2> kExternalHead{{
    F(4, U8, None, OpMode),
    F(17, I16, None, BasePhoto.z),
}};
constexpr auto kExternalSync =
    join(kExternalHead, laserTiltRun(21, true), kStatusByte, externalTail(0));
// With argument 1 eight more bytes stand in front of the optics run, so the status byte is read at
// 43 + 8 = 51 instead of through kStatusByte. The one tilt value at 46 fills both axes.
constexpr auto kExternalSyncArg1 = join(kExternalHead, laserTiltRun(21, true),
                                        std::array<Field, 4>{{
                                            F(46, I16, None, BaseTilt.x),
                                            F(46, I16, None, BaseTilt.y),
                                            F(48, U16, None, ADMLaserIntensity),
                                            F(51, U8, Shr1, sysStatus),
                                        }},
                                        externalTail(8));

#undef F

// A new table has to be added to this list by hand; one that is left out still compiles, but
// without the check.
static_assert(validFields(kProbeData) && validFields(kProbeDiagnosis) && validFields(kProbeSync) &&
              validFields(kProbeSyncArg1) && validFields(kHandProbe) &&
              validFields(kHandProbeDual) && validFields(kHandProbeSyncTail) &&
              validFields(kHandProbeSyncDual) && validFields(kScanner) &&
              validFields(kScannerSyncTail) && validFields(kScannerPacked) &&
              validFields(kScannerPackedArg1) && validFields(kMrvData) && validFields(kMrvSync) &&
              validFields(kMrvOld) && validFields(kExternalSync) && validFields(kExternalSyncArg1));
// Every table ends where its message's fields end.
static_assert(bytesRead(kProbeData) == 92 && bytesRead(kProbeDiagnosis) == 82);
// A table's end is its last field's offset plus that field's width. For the sync message this is
// 92 + 22 + 4 = 118, and the argument 1 part ends at 124 + 2 = 126.
static_assert(bytesRead(kProbeSync) == 118 && bytesRead(kProbeSyncArg1) == 126);
static_assert(bytesRead(kHandProbe) == 110 && bytesRead(kHandProbeDual) == 118);
static_assert(bytesRead(kHandProbeSyncTail) == 136 && bytesRead(kHandProbeSyncDual) == 144);
// The fourth inertial block starts at 142 and its temperature ends at 142 + 12 + 2 = 156, exactly
// where the sync tail begins. If one of these numbers changes, the offset passed to syncTail must
// change with it.
static_assert(bytesRead(kScanner) == 156 && bytesRead(kScannerSyncTail) == 182);
static_assert(bytesRead(kScannerPacked) == 156 && bytesRead(kScannerPackedArg1) == 160);
static_assert(bytesRead(kMrvData) == 93 && bytesRead(kMrvSync) == 121);
static_assert(bytesRead(kMrvOld) == 17);
// The two ends differ by the 8 that is passed to externalTail.
static_assert(bytesRead(kExternalSync) == 86 && bytesRead(kExternalSyncArg1) == 94);

// A template because the tables are arrays of different lengths. It is meant for base tables only:
// an extension decoded through it would wipe what the base table has just stored, which is why
// extensions call decodeFields directly.
template <class Table>
void decodeInto(const PayloadReader& p, const Table& t, TCKESSENTIALDATA& r) {
    // Clearing has to come before decoding. Members that the table does not name then hold the
    // cleared state and not values of an earlier message.
    QUORIN::ClearRecord(r);
    decodeFields(p, t, r);
}

// Tests the intensity already stored in the record, so the base table must have been decoded
// first. The comparison is strict: an intensity equal to kSyncTailIntensity does not take the
// tail.
bool tailTaken(const TCKESSENTIALDATA& r) {
    return r.sIntensity > kSyncTailIntensity;
}

}  // namespace

void decodeProbeData(const PayloadReader& p, TCKESSENTIALDATA& r) {
    decodeInto(p, kProbeData, r);
}

void decodeProbeDiagnosis(const PayloadReader& p, TCKESSENTIALDATA& r) {
    decodeInto(p, kProbeDiagnosis, r);
}

// The argument 1 part is laid over the decoded record, so its tilt and laser intensity replace
// whatever the base table stored in those members.
void decodeProbeSync(const PayloadReader& p, bool arg1, TCKESSENTIALDATA& r) {
    decodeInto(p, kProbeSync, r);
    if (arg1) decodeFields(p, kProbeSyncArg1, r);
}

// Reads the payload directly because after decodeProbeSync the record's ADMDistance holds the
// tracker's value from byte 92 + 22 = 114, not the one at 39-42.
float ownAdmDistance(const PayloadReader& p) {
    return p.f32(39);
}

// Reads the 16-bit value at 35-36 straight from the payload. It stays available there even when
// the argument 1 part of the probe sync has set ADMLaserIntensity from byte 124.
float ownAdmIntensity(const PayloadReader& p) {
    return p.u16f(35);
}

// With dual set, the message is read up to byte 117, and the 32-bit tilt values end up in
// BaseTilt.
void decodeHandProbeData(const PayloadReader& p, bool dual, TCKESSENTIALDATA& r) {
    decodeInto(p, kHandProbe, r);
    if (dual) decodeFields(p, kHandProbeDual, r);
}

// First half of the hand-probe sync. Afterwards the record holds the message's values from before
// the tail, including the sIntensity that the second half tests, so a caller can use them before
// they are replaced.
void decodeHandProbeSyncHead(const PayloadReader& p, TCKESSENTIALDATA& r) {
    decodeInto(p, kHandProbe, r);
}

// Second half: needs the payload and the record that decodeHandProbeSyncHead has filled, and does
// not clear the record. If sIntensity is altered in between, the choice below changes.
void decodeHandProbeSyncTail(const PayloadReader& p, bool dual, TCKESSENTIALDATA& r) {
    if (tailTaken(r)) decodeFields(p, kHandProbeSyncTail, r);
    // Not tied to the intensity test: the dual-level tilt is taken even when the tracker's tail is
    // skipped, and its offset stays 136 in both cases.
    if (dual) decodeFields(p, kHandProbeSyncDual, r);
}

void decodeScannerData(const PayloadReader& p, TCKESSENTIALDATA& r) {
    decodeInto(p, kScanner, r);
}

// Does head and tail in one call. When the intensity does not exceed the limit, HeartBeat, CurPos
// and ADMDistance keep what kScanner gave them, and bytes 156-181 are not read.
void decodeScannerSync(const PayloadReader& p, TCKESSENTIALDATA& r) {
    decodeInto(p, kScanner, r);
    if (tailTaken(r)) decodeFields(p, kScannerSyncTail, r);
}

// Unlike decodeScannerSync, this takes the tracker's values whatever the intensity is, since they
// are part of the base table.
void decodeScannerPackedSync(const PayloadReader& p, bool arg1, TCKESSENTIALDATA& r) {
    decodeInto(p, kScannerPacked, r);
    if (arg1) decodeFields(p, kScannerPackedArg1, r);
}

void decodeMrvData(const PayloadReader& p, TCKESSENTIALDATA& r) {
    decodeInto(p, kMrvData, r);
}

// HeartBeat and ADMDistance come from the tracker part at 95 and 117, while the message's own
// values at 0 and 39 are found only in HeartBeatCopy and ADMDistanceCopy.
void decodeMrvSync(const PayloadReader& p, TCKESSENTIALDATA& r) {
    decodeInto(p, kMrvSync, r);
}

// Clears the whole record and then fills just a few members, so decoding straight into a record
// with live values would lose them. Decode into a separate record and carry the values over with
// applyMrvOld.
void decodeMrvOld(const PayloadReader& p, TCKESSENTIALDATA& r) {
    decodeInto(p, kMrvOld, r);
}

// Copies only what kMrvOld decodes. All other members of the target, among them CurPos.x and
// CurPos.y, keep their values.
void applyMrvOld(const TCKESSENTIALDATA& from, TCKESSENTIALDATA& to) {
    to.CurPos.z = from.CurPos.z;
    to.CurPos.w = from.CurPos.w;
    to.Tilt2 = from.Tilt2;
    to.MrvValue = from.MrvValue;
    to.StatusWord1 = from.StatusWord1;
}

// Argument 1 selects a whole table here and not an extension, because its extra bytes lie inside
// the message and shift all that follows; the probe sync can use an extension because its extra
// bytes come at the end.
void decodeExternalSync(const PayloadReader& p, bool arg1, TCKESSENTIALDATA& r) {
    if (arg1) {
        decodeInto(p, kExternalSyncArg1, r);
    } else {
        decodeInto(p, kExternalSync, r);
    }
}

}  // namespace qstream
