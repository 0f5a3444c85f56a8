#include "streams/realtime.h"

namespace qstream {

using QUORIN::TCKDIAGNOSISDATA;
using QUORIN::TCKESSENTIALDATA;

namespace {
// The run from the operating mode to the ADM distance (39 bytes) that the
// common block carries at byte 4 and layout B, behind its kind value, at
// byte 8. Its bytes 21-22 are the first tilt value or, with `tiltX` false, the
// extra word.
void decodeStatusRun(const PayloadReader& p, std::size_t at, bool tiltX, TCKESSENTIALDATA& r) {
    r.OpMode = p.u8(at);
    r.CurPos.x = p.f32(at + 1);
    r.CurPos.y = p.f32(at + 5);
    r.BasePhoto.x = p.i16f(at + 9);
    r.BasePhoto.y = p.i16f(at + 11);
    r.BasePhoto.z = p.i16f(at + 13);
    r.BasePhoto.w = p.i16f(at + 15);
    r.fLaser = p.f32(at + 17);
    if (tiltX) {
        r.BaseTilt.x = p.i16f(at + 21);
    } else {
        r.extraWord = p.u16(at + 21);
    }
    r.BaseTilt.y = p.i16f(at + 23);
    r.fLaserTubeIntensity = p.u16f(at + 25);
    r.fADMTemp1 = p.u16f(at + 27);
    r.fADMTemp2 = p.u16f(at + 29);
    r.ADMLaserIntensity = p.u16f(at + 31);
    r.fLaserTubeTemp = p.u16f(at + 33);
    r.ADMDistance = p.f32(at + 35);
}
}  // namespace

void decodeCommonBlock(const PayloadReader& p, CommonBlockForm form, TCKESSENTIALDATA& r) {
    r.HeartBeat = p.i32(0);
    decodeStatusRun(p, 4, form.bytes25AreTiltX, r);
    if (form.decodeStatus) r.sysStatus = p.u8(43) >> 1;
    r.OpticTemp1 = p.f32(44);
    r.OpticTemp2 = p.f32(48);
    r.bOpticalRefSwitchOn = p.u32(52) != 0;
    r.ADMFrequency = p.i32(56);
}

void decodeLayoutA(const PayloadReader& p, bool dual, TCKESSENTIALDATA& r) {
    QUORIN::ClearRecord(r);
    decodeCommonBlock(p, kEssentialForm, r);
    if (dual) {
        r.BaseTilt.x = p.i32f(60);
        r.BaseTilt.y = p.i32f(64);
    }
}

void decodeLayoutB(const PayloadReader& p, TCKESSENTIALDATA& r) {
    QUORIN::ClearRecord(r);
    r.HeartBeat = p.i32(0);
    r.Kind2Value = p.i16(4);  // sign-extended
    decodeStatusRun(p, 8, true, r);
    r.TgPhoto.x = 0.5f;
    r.TgPhoto.y = p.u16f(47);
    r.TgPhoto.z = 0.5f;
    r.TgPhoto.w = p.u16f(49);
    r.sProbeTimeStamp = p.u16(51);
    r.StatusWord2 = p.u16(53);
    r.Tilt2.x = p.i16f(55);
    r.sysStatus = p.u8(57) >> 1;
    r.StatusWord1 = p.u8(58);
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
    decodeCommonBlock(p, kDiagnosisForm, d.essential);
    d.diagRaw[0] = p.u32(60);
    d.diagRaw[1] = p.u32(64);
    d.diag4 = p.f32(68);
    d.diag5 = p.f32(72);
    d.diag3 = p.f32(76);
    d.diag2 = p.f32(80);
    d.diag7 = p.f32(84);
    d.diag6 = p.f32(88);
    d.diag8 = p.u32f(92);
}

}  // namespace qstream
