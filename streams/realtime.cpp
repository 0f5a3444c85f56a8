#include "streams/realtime.h"

#include "streams/blocks.h"
#include "streams/fields.h"

namespace qstream {

using QUORIN::TCKDIAGNOSISDATA;
using QUORIN::TCKESSENTIALDATA;

namespace {

#define F(off, wire, conv, member) QSTREAM_FIELD(TCKESSENTIALDATA, off, wire, conv, member)
#define D(off, wire, conv, member) QSTREAM_FIELD(TCKDIAGNOSISDATA, off, wire, conv, member)

using blocks::kHeartBeat;
using blocks::kStatusByte;
using blocks::statusRun;
constexpr auto kOpticsTail = blocks::opticsRun(44);

// Layout A: the common block with the extra word and the status byte; with
// dual level the two tilt values follow as 32-bit integers.
constexpr auto kLayoutA = join(kHeartBeat, statusRun(4, false), kStatusByte, kOpticsTail);
constexpr std::array<Field, 2> kLayoutADualTilt{{
    F(60, I32, None, BaseTilt.x),
    F(64, I32, None, BaseTilt.y),
}};

// Layout B: its own order, the run at byte 8, and the target values behind it.
constexpr auto kLayoutB =
    join(std::array<Field, 2>{{
             F(0, I32, None, HeartBeat), F(4, I16, None, Kind2Value),  // sign-extended
         }},
         statusRun(8, true),
         std::array<Field, 7>{{
             F(47, U16, None, TgPhoto.y),
             F(49, U16, None, TgPhoto.w),
             F(51, U16, None, sProbeTimeStamp),
             F(53, U16, None, StatusWord2),
             F(55, I16, None, Tilt2.x),
             F(57, U8, Shr1, sysStatus),
             F(58, U8, None, StatusWord1),
         }});

// Diagnosis data: the common block with the first tilt value and without the
// status byte into the snapshot's essential record, then the snapshot's own.
constexpr auto kDiagnosisCommon = join(kHeartBeat, statusRun(4, true), kOpticsTail);
constexpr std::array<Field, 9> kDiagnosisOwn{{
    D(60, U32, None, diagRaw[0]),
    D(64, U32, None, diagRaw[1]),
    D(68, F32, None, diag4),
    D(72, F32, None, diag5),
    D(76, F32, None, diag3),
    D(80, F32, None, diag2),
    D(84, F32, None, diag7),
    D(88, F32, None, diag6),
    D(92, U32, None, diag8),
}};

#undef F
#undef D

static_assert(validFields(kLayoutA) && validFields(kLayoutADualTilt) && validFields(kLayoutB) &&
              validFields(kDiagnosisCommon) && validFields(kDiagnosisOwn));
static_assert(bytesRead(kLayoutA) == 60 && bytesRead(kLayoutADualTilt) == 68);
static_assert(bytesRead(kLayoutB) == 59 && bytesRead(kDiagnosisOwn) == 96);

}  // namespace

void decodeLayoutA(const PayloadReader& p, bool dual, TCKESSENTIALDATA& r) {
    QUORIN::ClearRecord(r);
    decodeFields(p, kLayoutA, r);
    if (dual) decodeFields(p, kLayoutADualTilt, r);
}

void decodeLayoutB(const PayloadReader& p, TCKESSENTIALDATA& r) {
    QUORIN::ClearRecord(r);
    decodeFields(p, kLayoutB, r);
    // The target's first and third photo values are not on the wire: the
    // layout reports them centred.
    r.TgPhoto.x = 0.5f;
    r.TgPhoto.z = 0.5f;
}

void applyLayoutB(const TCKESSENTIALDATA& b, TCKESSENTIALDATA& c) {
    c.HeartBeat = b.HeartBeat;
    c.OpMode = b.OpMode;
    c.CurPos.x = b.CurPos.x;
    c.CurPos.y = b.CurPos.y;
    c.BasePhoto = b.BasePhoto;
    c.TgPhoto = b.TgPhoto;
    c.fLaser = b.fLaser;
    c.BaseTilt = b.BaseTilt;
    c.Tilt2.x = b.Tilt2.x;
    c.sysStatus = b.sysStatus;
    c.StatusWord1 = b.StatusWord1;
    c.StatusWord2 = b.StatusWord2;
    c.fLaserTubeIntensity = b.fLaserTubeIntensity;
    c.fADMTemp1 = b.fADMTemp1;
    c.fADMTemp2 = b.fADMTemp2;
    c.ADMLaserIntensity = b.ADMLaserIntensity;
    c.fLaserTubeTemp = b.fLaserTubeTemp;
    c.ADMDistance = b.ADMDistance;
    c.sProbeTimeStamp = b.sProbeTimeStamp;
    c.Kind2Value = b.Kind2Value;
}

void decodeDiagnosis(const PayloadReader& p, TCKDIAGNOSISDATA& d) {
    QUORIN::ClearRecord(d);
    decodeFields(p, kDiagnosisCommon, d.essential);
    decodeFields(p, kDiagnosisOwn, d);
}

}  // namespace qstream
