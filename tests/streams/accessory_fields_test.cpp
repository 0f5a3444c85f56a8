// Every accessory message's fields, decoded through the session's routes from
// literal payloads: one row per message and size variant. And every
// accessory message's checksum rule: one row per message.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "streams/crc.h"
#include "tests/streams/accessory_payloads.h"
#include "tests/streams/streams_access.h"

namespace {

using payloads::Payload;
using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKESSENTIALDATA;
using Access = QUORIN::TestAccess<QUORIN::StreamsTestSeam>;

// Where a message's record ends up.
enum class Out { Queue, Current, Snapshot };

// One row holds a message and what it must decode to. LiteralPayloadDecodesToItsFields sends
// payload() to a fresh session with the row's sub, index, ext and dual, fetches the record from
// the place named by out, and passes it to expect.
struct FieldCase {
    const char* name;
    std::uint8_t sub;
    // For sub 57 and 59 this byte picks the decoder: 2 is the hand probe, 3 the Mrv, 4 the
    // scanner, and other values such as 0xFF fall to the probe.
    std::uint8_t ext;
    // The message's argument. Value 1 selects the longer form of the probe sync, the packed
    // scanner sync and the external sync.
    std::uint8_t index;
    // Must be set on the session before delivery, because it changes the length a hand-probe
    // message needs: 120 bytes instead of 112 for data, 148 instead of 140 for sync.
    bool dual;
    std::function<Payload()> payload;
    Out out;
    std::function<void(const TCKESSENTIALDATA&)> expect;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of FieldCase. Without it a failing row would be printed as raw object bytes.
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

// Counterpart of payloads::common60, so the two must change together. The floats are all exactly
// representable, which is why EXPECT_EQ can be used. It suits data messages; a sync tail replaces
// some of these fields, so the sync rows list their own values.
void expectCommon60(const TCKESSENTIALDATA& r, bool switchOn) {
    EXPECT_EQ(r.HeartBeat, 0x01020304);
    EXPECT_EQ(r.OpMode, 2);
    EXPECT_EQ(r.CurPos.x, 1.5f);
    EXPECT_EQ(r.CurPos.y, -2.25f);
    EXPECT_EQ(r.BasePhoto.x, -100.0f);
    EXPECT_EQ(r.BasePhoto.y, 200.0f);
    EXPECT_EQ(r.BasePhoto.z, -300.0f);
    EXPECT_EQ(r.BasePhoto.w, 400.0f);
    EXPECT_EQ(r.fLaser, 0.5f);
    EXPECT_EQ(r.BaseTilt.x, -7.0f);
    EXPECT_EQ(r.BaseTilt.y, 8.0f);
    // Bytes 29-30 are all ones, so this also pins the unsigned reading: a signed one would give
    // -1. In the same way the 40000 below would turn into -25536.
    EXPECT_EQ(r.fLaserTubeIntensity, 65535.0f);
    EXPECT_EQ(r.fADMTemp1, 1000.0f);
    EXPECT_EQ(r.fADMTemp2, 2000.0f);
    EXPECT_EQ(r.ADMLaserIntensity, 40000.0f);
    EXPECT_EQ(r.fLaserTubeTemp, 25.0f);
    EXPECT_EQ(r.ADMDistance, 1234.5f);
    // The status byte 43 is sent as 0x07 and arrives shifted right by one bit: 7 >> 1 = 3.
    EXPECT_EQ(r.sysStatus, 3);
    EXPECT_EQ(r.OpticTemp1, 21.5f);
    EXPECT_EQ(r.OpticTemp2, 22.75f);
    // The switch word is sent as 0x100 when on. Its low byte is 0, so a decoder that looked at
    // byte 52 alone would report the switch as off.
    EXPECT_EQ(r.bOpticalRefSwitchOn, switchOn);
    EXPECT_EQ(r.ADMFrequency, -5);
}

// Counterpart of bytes 60-75 of payloads::probeBlock. The time stamp 0xBEEF has its top bit set,
// so a sign-extended read into the wider field would show as 0xFFFFBEEF.
void expectProbeExtras(const TCKESSENTIALDATA& r) {
    EXPECT_EQ(r.sProbeTimeStamp, 0xBEEFu);
    EXPECT_EQ(r.camFrameCounter, 0x1234);
    EXPECT_EQ(r.bPowerStatus, 0x11);
    EXPECT_EQ(r.bAuxStatus, 0x22);
    EXPECT_EQ(r.bStatus2, 0x33);
    EXPECT_EQ(r.bEncoderStatus, 0x44);
    EXPECT_EQ(r.fCentroidX, 3.25f);
    EXPECT_EQ(r.fCentroidY, -4.5f);
}

void expectInertial(const TCKESSENTIALDATA& r) {
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(r.Gyro[k].x, static_cast<float>(k + 1));
        EXPECT_EQ(r.Gyro[k].y, -1.0f);
        EXPECT_EQ(r.Gyro[k].z, k == 3 ? 131.0f : 1.0f);  // the fourth z travels unscaled
        EXPECT_EQ(r.Gyro[k].accX, 1.0f);
        EXPECT_EQ(r.Gyro[k].accY, 0.5f * static_cast<float>(k));
        EXPECT_EQ(r.Gyro[k].accZ, -0.25f);
        EXPECT_EQ(r.Gyro[k].temp, 20 + k);
    }
}

// Bytes 76-91 of the probe data and probe sync messages.
void probeDataTail(Payload& p) {
    // The trigger counter 0x0102 is 258. A probe sync moves the camera frame offset only for
    // triggers below 100, so camFrameCounter still arrives as the 0x1234 that was sent.
    p.i32(76, -123456).i32(80, 654321).u16(84, 0x0102).i16(86, -9).u8(88, 1).u8(89, 4);
    p.i16(90, 300);
}
// The probe's roll and yaw stay raw 32-bit integers in dwRoll and dwYaw, unlike the scanner's,
// which are scaled into fRoll and fYaw.
void expectProbeDataTail(const TCKESSENTIALDATA& r) {
    EXPECT_EQ(r.dwRoll, -123456);
    EXPECT_EQ(r.dwYaw, 654321);
    EXPECT_EQ(r.sProbeTriggerCounter, 0x0102u);
    EXPECT_EQ(r.sLevel, -9);
    EXPECT_EQ(r.bButton, 1);
    EXPECT_EQ(r.bPICStatus, 4);
    EXPECT_EQ(r.sIntensity, 300);
}

// Bytes 76-109 of both hand-probe messages; `intensity` at 86-87.
void handProbeBody(Payload& p, std::int16_t intensity) {
    p.u16(76, 0x0203).i16(78, -1).i16(80, 2).i16(82, -3).u8(84, 2).u8(85, 4).i16(86, intensity);
    // First rate block, with its temperature as the fourth word. The temperature 262 is a multiple
    // of 131 on purpose of the check: it must arrive as 262, whereas scaling it like a rate would
    // give 2.
    p.i16(88, 131).i16(90, -262).i16(92, 65).i16(94, 262);
    p.i16(96, 13100).i16(98, 0).i16(100, -131).i16(102, -5);
    // There is one acceleration triple for the whole message, and it lands in Gyro[0]. The last
    // value is the smallest step: 1 / 16384 = 6.103515625e-05, a power of two and therefore exact.
    p.i16(104, 16384).i16(106, -8192).i16(108, 1);
}
void expectHandProbeBody(const TCKESSENTIALDATA& r) {
    EXPECT_EQ(r.sProbeTriggerCounter, 0x0203u);
    EXPECT_EQ(r.Level.x, -1);
    EXPECT_EQ(r.Level.y, 2);
    EXPECT_EQ(r.Level.z, -3);
    EXPECT_EQ(r.bButton, 2);
    EXPECT_EQ(r.bPICStatus, 4);
    EXPECT_EQ(r.Gyro[0].x, 1.0f);
    EXPECT_EQ(r.Gyro[0].y, -2.0f);
    // 65 / 131 has no exact float, so the expected value is divided in double and rounded to float
    // once. EXPECT_EQ leaves no tolerance: a decoder that rounds differently in the last bit fails
    // here.
    EXPECT_EQ(r.Gyro[0].z, static_cast<float>(65 / 131.0));
    EXPECT_EQ(r.Gyro[0].temp, 262);
    EXPECT_EQ(r.Gyro[1].x, 100.0f);
    EXPECT_EQ(r.Gyro[1].y, 0.0f);
    EXPECT_EQ(r.Gyro[1].z, -1.0f);
    EXPECT_EQ(r.Gyro[1].temp, -5);
    EXPECT_EQ(r.Gyro[0].accX, 1.0f);
    EXPECT_EQ(r.Gyro[0].accY, -0.5f);
    EXPECT_EQ(r.Gyro[0].accZ, 6.103515625e-05f);
}

// Bytes 76-155 of both scanner data messages; `intensity` at 98-99.
void scannerBody(Payload& p, std::int16_t intensity) {
    // Angles travel as 32-bit integers where 16777216 stands for 90, so -33554432 becomes -180.
    // Bytes 86-89 are covered by the checksum but no expectation reads them; 0xEE marks them so
    // that a field read from there by mistake stands out.
    p.u16(76, 0x0304).i32(78, 16777216).i32(82, -33554432).fill(86, 90, 0xEE);
    p.i16(90, 4).i16(92, -5).i16(94, 6).u8(96, 3).u8(97, 2).i16(98, intensity);
    // Four blocks of 14 bytes fill bytes 100-155, so whatever follows the body starts at 156: the
    // checksum in the data message, the tail in the sync message.
    payloads::inertialBlocks(p, 100);
}
// The zero checks at the end rely on the caller clearing the record before it is retrieved.
void expectScannerBody(const TCKESSENTIALDATA& r) {
    EXPECT_EQ(r.sProbeTriggerCounter, 0x0304u);
    EXPECT_EQ(r.fYaw, 90.0f);
    EXPECT_EQ(r.fRoll, -180.0f);
    EXPECT_EQ(r.Level.x, 4);
    EXPECT_EQ(r.Level.y, -5);
    EXPECT_EQ(r.Level.z, 6);
    EXPECT_EQ(r.bButton, 3);
    EXPECT_EQ(r.bPICStatus, 2);
    expectInertial(r);
    // Not carried by the scanner.
    EXPECT_EQ(r.dwRoll, 0);
    EXPECT_EQ(r.dwYaw, 0);
    EXPECT_EQ(r.sLevel, 0);
}

// Bytes 60-92 of both new-type 6-DoF messages.
void mrvBody(Payload& p) {
    // The two angles have opposite signs so that swapping them shows: the first on the wire goes
    // to MrvAngle[1]. Byte 92 is left to the callers, since the data message carries 8 bits there
    // and the sync message 16.
    p.i32(60, 16777216).i32(64, -16777216).u16(68, 0x0A0B).u16(70, 0x0C0D);
    p.u32(72, 0xDEADBEEF).u32(76, 0x01020304).u32(80, 0xCAFEBABE);
    p.u16(84, 0x5A5A).u16(86, 1).u16(88, 2).u16(90, 3);
}
void expectMrvBody(const TCKESSENTIALDATA& r) {
    EXPECT_EQ(r.MrvAngle[1], 90.0f);  // bytes 60-63
    EXPECT_EQ(r.MrvAngle[0], -90.0f);  // bytes 64-67
    EXPECT_EQ(r.MrvPair[0], 0x0A0B);
    EXPECT_EQ(r.MrvPair[1], 0x0C0D);
    EXPECT_EQ(r.MrvData[0], 0xDEADBEEFu);
    EXPECT_EQ(r.MrvData[1], 0x01020304u);
    EXPECT_EQ(r.MrvData[2], 0xCAFEBABEu);
    EXPECT_EQ(r.MrvStatus, 0x5A5A);
    EXPECT_EQ(r.MrvWord[0], 1);
    EXPECT_EQ(r.MrvWord[1], 2);
    EXPECT_EQ(r.MrvWord[2], 3);
}

// Bytes 0-87 (e = 0) or 0-95 (e = 8) of the external sync message.
Payload externalSync(bool arg1) {
    // Argument 1 inserts eight bytes at 44, so each later offset moves by e: the heartbeat goes
    // from 60 to 68 and the checksum from 86 to 94.
    const std::size_t e = arg1 ? 8 : 0;
    Payload p(arg1 ? 96 : 88, 0x3C);  // covered but unstored bytes hold 0x3C
    p.u8(4, 1).i16(17, -17);
    payloads::laserTiltRun(p);
    p.u8(43, 0x05);
    // These values override earlier ones, which are still written with different contents: -46
    // replaces both tilts, 4848 replaces the intensity 40000, and status 0x09 (9 >> 1 = 4)
    // replaces 0x05 (5 >> 1 = 2).
    if (arg1) p.i16(46, -46).u16(48, 4848).u8(51, 0x09);
    p.f32(44 + e, 21.5f).f32(48 + e, 22.75f).u32(52 + e, 1).i32(56 + e, -5);
    p.u32(60 + e, arg1 ? 11000 : 10000).u32(64 + e, 123).i16(68 + e, 51).i16(70 + e, 52);
    p.i16(72 + e, 53).f32(74 + e, 110.5f).f32(78 + e, 120.5f).f32(82 + e, 7000.5f);
    p.crc(86 + e);
    return p;
}
void expectExternalSync(const TCKESSENTIALDATA& r, bool arg1) {
    EXPECT_EQ(r.OpMode, 1);
    // Here z keeps the value of bytes 17-18, although the tail supplies x, y and w. In the probe
    // sync the tail's third word sets both x and z.
    EXPECT_EQ(r.BasePhoto.z, -17.0f);
    EXPECT_EQ(r.fLaser, 0.5f);
    EXPECT_EQ(r.BaseTilt.x, arg1 ? -46.0f : -7.0f);
    EXPECT_EQ(r.BaseTilt.y, arg1 ? -46.0f : 8.0f);
    EXPECT_EQ(r.fLaserTubeIntensity, 65535.0f);
    EXPECT_EQ(r.ADMLaserIntensity, arg1 ? 4848.0f : 40000.0f);
    EXPECT_EQ(r.sysStatus, arg1 ? 4 : 2);
    EXPECT_EQ(r.OpticTemp1, 21.5f);
    EXPECT_EQ(r.OpticTemp2, 22.75f);
    EXPECT_TRUE(r.bOpticalRefSwitchOn);
    EXPECT_EQ(r.ADMFrequency, -5);
    EXPECT_EQ(r.HeartBeat, arg1 ? 11000 : 10000);
    EXPECT_EQ(r.sR9TriggerCounter, 123u);
    EXPECT_EQ(r.BasePhoto.w, 51.0f);
    EXPECT_EQ(r.BasePhoto.y, 52.0f);
    EXPECT_EQ(r.BasePhoto.x, 53.0f);
    EXPECT_EQ(r.CurPos.x, 110.5f);
    EXPECT_EQ(r.CurPos.y, 120.5f);
    EXPECT_EQ(r.ADMDistance, 7000.5f);
    // Bytes 0-3 hold the filler 0x3C3C3C3C, so a decoder that copied a heartbeat from there would
    // be caught.
    EXPECT_EQ(r.HeartBeatCopy, 0);
}

// Each name becomes the end of a test name, so it must be unique and use only letters, digits and
// underscores. A payload has to be sealed after its last write, since a later change to a covered
// byte would make the checksum wrong.
const FieldCase kFieldCases[] = {
    {"ProbeData", 57, 0xFF, 0, false,
     [] {
         // The checksum takes bytes 92-93, and the last two bytes only pad the message to a whole
         // 4-byte word.
         Payload p(96);
         payloads::probeBlock(p, true);
         probeDataTail(p);
         return p.crc(92);
     },
     Out::Queue,
     [](const TCKESSENTIALDATA& r) {
         expectCommon60(r, true);
         expectProbeExtras(r);
         expectProbeDataTail(r);
         EXPECT_EQ(r.sR9TriggerCounter, 0u);
         EXPECT_EQ(r.HeartBeatCopy, 0);
     }},
    {"ProbeDiagnosis", 58, 0xFF, 0, false,
     [] {
         Payload p(84);
         p.u32(0, 77).f32(4, 1.25f).f32(8, 2.5f).f32(12, 0.75f).i16(16, -3).i16(18, 4);
         p.i16(20, -5).i16(22, 6).i16(24, -7).i16(26, -8).i16(28, 9).i16(30, -10).i16(32, 11);
         p.i16(34, 12).f32(36, 99.5f).u32(40, 0x12345678).u8(44, 1).u8(45, 2).u8(46, 3);
         p.u8(47, 4).f32(48, 5.5f).f32(52, 6.5f).i32(56, -1000);
         p.u8(60, 10).u8(61, 11).u8(62, 12).u8(63, 13).u16(64, 0x1111).i16(66, -2);
         p.u8(68, 5).u8(69, 6).u16(72, 0x2222).u16(74, 0x3333).u16(76, 0x4444);
         p.u16(78, 0x5555).u8(80, 7).u8(81, 0x03);
         // The checksum runs over 78 bytes and skips 72-75. The two words in that gap, 0x2222 and
         // 0x3333, are decoded all the same, into DiagWord[2] and DiagWord[3].
         return p.crcOver({{0, 72}, {76, 82}}, 82);
     },
     Out::Current,
     [](const TCKESSENTIALDATA& r) {
         EXPECT_EQ(r.HeartBeat, 77);
         EXPECT_EQ(r.CurPos.x, 1.25f);
         EXPECT_EQ(r.CurPos.y, 2.5f);
         EXPECT_EQ(r.fLaser, 0.75f);
         EXPECT_EQ(r.BaseTilt.x, -3.0f);
         EXPECT_EQ(r.BaseTilt.y, 4.0f);
         // The word at bytes 20-21 feeds both x and y, so z and w come from the next two words, at
         // 22 and 24.
         EXPECT_EQ(r.BasePhoto.x, -5.0f);
         EXPECT_EQ(r.BasePhoto.y, -5.0f);
         EXPECT_EQ(r.BasePhoto.z, 6.0f);
         EXPECT_EQ(r.BasePhoto.w, -7.0f);
         EXPECT_EQ(r.fLaserTubeIntensity, -8.0f);  // signed here
         EXPECT_EQ(r.fADMTemp1, 9.0f);
         EXPECT_EQ(r.fADMTemp2, -10.0f);
         EXPECT_EQ(r.ADMLaserIntensity, 11.0f);
         EXPECT_EQ(r.fLaserTubeTemp, 12.0f);
         EXPECT_EQ(r.ADMDistance, 99.5f);
         EXPECT_EQ(r.sProbeTimeStamp, 0x12345678u);  // all 32 bits
         // The four status bytes travel in the reverse order of the probe block: encoder first at
         // 44 and power last at 47, against power at 64 and encoder at 67.
         EXPECT_EQ(r.bEncoderStatus, 1);
         EXPECT_EQ(r.bStatus2, 2);
         EXPECT_EQ(r.bAuxStatus, 3);
         EXPECT_EQ(r.bPowerStatus, 4);
         EXPECT_EQ(r.fCentroidX, 5.5f);
         EXPECT_EQ(r.fCentroidY, 6.5f);
         EXPECT_EQ(r.dwRoll, -1000);
         EXPECT_EQ(r.DiagByte[0], 10);
         EXPECT_EQ(r.DiagByte[3], 13);
         EXPECT_EQ(r.DiagWord[0], 0x1111);
         EXPECT_EQ(r.sLevel, -2);
         // Byte 68 is used twice, alone here and as the low half of DiagWord[1]. With 5 at byte 68
         // and 6 at byte 69 the little-endian word is 0x0605.
         EXPECT_EQ(r.bPICStatus, 5);
         EXPECT_EQ(r.DiagWord[1], 0x0605);  // bytes 68-69
         EXPECT_EQ(r.DiagByte[4], 6);
         EXPECT_EQ(r.DiagWord[2], 0x2222);
         EXPECT_EQ(r.DiagWord[3], 0x3333);
         EXPECT_EQ(r.DiagWord[4], 0x4444);
         EXPECT_EQ(r.DiagWord[5], 0x5555);
         EXPECT_EQ(r.OpMode, 7);
         EXPECT_EQ(r.sysStatus, 3);  // not shifted
     }},
    {"ProbeSync", 59, 0xFF, 0, false,
     [] {
         Payload p(120);
         // The switch has to be off here. When it is on, a probe sync publishes the average of its
         // own distance, 1234.5 from bytes 39-42, in place of the tracker's 3000.25 from the tail.
         payloads::probeBlock(p, false);
         probeDataTail(p);
         p.u32(92, 5000).u32(96, 77).i16(100, 11).i16(102, 12).i16(104, 13);
         p.f32(106, 10.5f).f32(110, 20.5f).f32(114, 3000.25f);
         return p.crc(118);
     },
     Out::Queue,
     [](const TCKESSENTIALDATA& r) {
         EXPECT_EQ(r.HeartBeat, 5000);
         EXPECT_EQ(r.sR9TriggerCounter, 77u);
         EXPECT_EQ(r.OpMode, 2);
         EXPECT_EQ(r.CurPos.x, 10.5f);
         EXPECT_EQ(r.CurPos.y, 20.5f);
         // The tail's three words map out of order: 11 at byte 100 goes to y, 12 at 102 to w, and
         // 13 at 104 to both x and z.
         EXPECT_EQ(r.BasePhoto.x, 13.0f);
         EXPECT_EQ(r.BasePhoto.y, 11.0f);
         EXPECT_EQ(r.BasePhoto.z, 13.0f);
         EXPECT_EQ(r.BasePhoto.w, 12.0f);
         EXPECT_EQ(r.ADMDistance, 3000.25f);
         EXPECT_EQ(r.fLaser, 0.5f);
         EXPECT_EQ(r.BaseTilt.x, -7.0f);
         EXPECT_EQ(r.ADMLaserIntensity, 40000.0f);
         EXPECT_EQ(r.sysStatus, 3);
         EXPECT_EQ(r.OpticTemp1, 21.5f);
         EXPECT_FALSE(r.bOpticalRefSwitchOn);
         expectProbeExtras(r);
         expectProbeDataTail(r);
         // The probe sync fills neither copy field, although bytes 0-3 and 39-42 carry a heartbeat
         // and a distance. The hand-probe and scanner messages do keep them.
         EXPECT_EQ(r.HeartBeatCopy, 0);
         EXPECT_EQ(r.ADMDistanceCopy, 0.0f);
     }},
    {"ProbeSyncArg1", 59, 0xFF, 1, false,
     [] {
         Payload p(128);
         payloads::probeBlock(p, true);  // the switch at 52 gives way to 118
         probeDataTail(p);
         p.u32(92, 5001).u32(96, 78).i16(100, 11).i16(102, 12).i16(104, 13);
         p.f32(106, 10.5f).f32(110, 20.5f).f32(114, 3000.25f);
         // The switch word 0 here wins over the 0x100 at byte 52, which also keeps the tail's
         // distance 3000.25 from being replaced by an average. The single tilt -21 goes to both
         // axes.
         p.u32(118, 0).i16(122, -21).u16(124, 555);
         return p.crc(126);
     },
     Out::Queue,
     [](const TCKESSENTIALDATA& r) {
         EXPECT_EQ(r.HeartBeat, 5001);
         EXPECT_FALSE(r.bOpticalRefSwitchOn);
         EXPECT_EQ(r.BaseTilt.x, -21.0f);
         EXPECT_EQ(r.BaseTilt.y, -21.0f);
         EXPECT_EQ(r.ADMLaserIntensity, 555.0f);
         EXPECT_EQ(r.ADMDistance, 3000.25f);
     }},
    {"HandProbeData", 57, 2, 0, false,
     [] {
         Payload p(112);
         // With the switch on, the distance and laser intensity pass through the session's
         // averaging. This is the only message in a new session, so the mean equals the values
         // sent, 1234.5 and 40000.
         payloads::probeBlock(p, true);
         handProbeBody(p, 350);
         return p.crc(110);
     },
     Out::Queue,
     [](const TCKESSENTIALDATA& r) {
         expectCommon60(r, true);
         expectProbeExtras(r);
         expectHandProbeBody(r);
         EXPECT_EQ(r.sIntensity, 350);
         EXPECT_EQ(r.HeartBeatCopy, 0x01020304);
         EXPECT_EQ(r.ADMDistanceCopy, 1234.5f);
     }},
    {"HandProbeDataDual", 57, 2, 0, true,
     [] {
         Payload p(120);
         payloads::probeBlock(p, true);
         handProbeBody(p, 350);
         // The 32-bit levels replace the 16-bit tilts -7 and 8 of the common block. -70000 does
         // not fit in 16 bits, so a narrow read would be seen.
         p.i32(110, -70000).i32(114, 123456);
         return p.crc(118);
     },
     Out::Queue,
     [](const TCKESSENTIALDATA& r) {
         expectHandProbeBody(r);
         EXPECT_EQ(r.BaseTilt.x, -70000.0f);
         EXPECT_EQ(r.BaseTilt.y, 123456.0f);
     }},
    {"HandProbeSync", 59, 2, 0, false,
     [] {
         Payload p(140);
         payloads::probeBlock(p, false);
         // Intensity 401 is the smallest value for which the tail is taken. At 400 the record
         // would keep the heartbeat 0x01020304, the distance 1234.5 and the position of the common
         // block.
         handProbeBody(p, 401);
         p.u32(110, 6000).u32(114, 88).i16(118, 21).i16(120, 22).i16(122, 23);
         p.f32(124, 30.5f).f32(128, 40.5f).f32(132, 4000.5f);
         return p.crc(136);
     },
     Out::Queue,
     [](const TCKESSENTIALDATA& r) {
         expectHandProbeBody(r);
         EXPECT_EQ(r.HeartBeat, 6000);
         EXPECT_EQ(r.HeartBeatCopy, 0x01020304);
         EXPECT_EQ(r.sR9TriggerCounter, 88u);
         EXPECT_EQ(r.BasePhoto.y, 21.0f);
         EXPECT_EQ(r.BasePhoto.w, 22.0f);
         EXPECT_EQ(r.BasePhoto.x, 23.0f);
         EXPECT_EQ(r.BasePhoto.z, 23.0f);
         EXPECT_EQ(r.CurPos.x, 30.5f);
         EXPECT_EQ(r.CurPos.y, 40.5f);
         EXPECT_EQ(r.ADMDistance, 4000.5f);
         EXPECT_EQ(r.ADMDistanceCopy, 1234.5f);
         EXPECT_EQ(r.BaseTilt.x, -7.0f);
     }},
    {"HandProbeSyncDual", 59, 2, 0, true,
     [] {
         Payload p(148);
         payloads::probeBlock(p, false);
         handProbeBody(p, 401);
         p.u32(110, 6001).u32(114, 89).i16(118, 21).i16(120, 22).i16(122, 23);
         // In the sync message the two 32-bit levels come after the tail, at 136 and 140, and not
         // directly after the body as in the data message. They push the checksum from 136 to 144.
         p.f32(124, 30.5f).f32(128, 40.5f).f32(132, 4000.5f).i32(136, -5).i32(140, 6);
         return p.crc(144);
     },
     Out::Queue,
     [](const TCKESSENTIALDATA& r) {
         EXPECT_EQ(r.HeartBeat, 6001);
         EXPECT_EQ(r.BaseTilt.x, -5.0f);
         EXPECT_EQ(r.BaseTilt.y, 6.0f);
         EXPECT_EQ(r.ADMDistance, 4000.5f);
     }},
    {"ScannerData", 57, 4, 0, false,
     [] {
         Payload p(160);
         payloads::probeBlock(p, true);
         scannerBody(p, 1000);
         return p.crc(156);
     },
     Out::Queue,
     [](const TCKESSENTIALDATA& r) {
         expectCommon60(r, true);
         expectProbeExtras(r);
         expectScannerBody(r);
         EXPECT_EQ(r.sIntensity, 1000);
         EXPECT_EQ(r.HeartBeatCopy, 0x01020304);
         EXPECT_EQ(r.ADMDistanceCopy, 1234.5f);
         EXPECT_EQ(r.sR9TriggerCounter, 0u);
     }},
    {"ScannerSync", 59, 4, 0, false,
     [] {
         Payload p(184);
         payloads::probeBlock(p, false);
         scannerBody(p, 401);
         p.u32(156, 7000).u32(160, 99).i16(164, 31).i16(166, 32).i16(168, 33);
         p.f32(170, 50.5f).f32(174, 60.5f).f32(178, 5000.5f);
         return p.crc(182);
     },
     Out::Queue,
     [](const TCKESSENTIALDATA& r) {
         expectScannerBody(r);
         EXPECT_EQ(r.HeartBeat, 7000);
         EXPECT_EQ(r.sR9TriggerCounter, 99u);
         // The scanner's tail swaps the first two words compared with the hand probe's: 31 at byte
         // 164 goes to w and 32 at byte 166 to y. The third still sets both x and z.
         EXPECT_EQ(r.BasePhoto.w, 31.0f);
         EXPECT_EQ(r.BasePhoto.y, 32.0f);
         EXPECT_EQ(r.BasePhoto.x, 33.0f);
         EXPECT_EQ(r.BasePhoto.z, 33.0f);
         EXPECT_EQ(r.CurPos.x, 50.5f);
         EXPECT_EQ(r.CurPos.y, 60.5f);
         EXPECT_EQ(r.ADMDistance, 5000.5f);
         EXPECT_EQ(r.HeartBeatCopy, 0x01020304);
     }},
    {"ScannerPackedSync", 66, 0xFF, 0, false,
     [] {
         Payload p(156, 0xAB);  // bytes 0-15 are ignored
         p.u16(16, 40000).i16(18, -1).i16(20, -2).u16(22, 101).u16(24, 102).u16(26, 103);
         p.u16(28, 104).u16(30, 105).f32(32, 77.25f).u16(36, 0x4321).u16(38, 0x0042);
         p.u8(40, 0x51).u8(41, 0x52).u8(42, 0x53).u8(43, 0x54).f32(44, 1.75f).f32(48, -1.75f);
         p.i32(52, 16777216).i32(56, -33554432).u16(60, 0x0506).i16(62, -12).u8(64, 1);
         p.u8(65, 5).u8(66, 9).u8(67, 0x0B).i16(68, 402);
         payloads::inertialBlocks(p, 70);
         p.i16(126, 7).i16(128, 8).i16(130, 9).u32(132, 8000).u32(136, 111).f32(140, 0.125f);
         p.f32(144, 70.5f).f32(148, 80.5f).i16(152, -31).i16(154, 32);
         // Returned unsealed, because this message carries no checksum; its last four bytes are
         // the two tilts. Only its length, 39 words, is checked.
         return p;
     },
     Out::Snapshot,
     [](const TCKESSENTIALDATA& r) {
         // The first BasePhoto word is unsigned, so 40000 must not turn into -25536, while the
         // next two are signed and arrive as -1 and -2.
         EXPECT_EQ(r.BasePhoto.x, 40000.0f);
         EXPECT_EQ(r.BasePhoto.z, 40000.0f);
         EXPECT_EQ(r.BasePhoto.y, -1.0f);
         EXPECT_EQ(r.BasePhoto.w, -2.0f);
         EXPECT_EQ(r.fLaserTubeIntensity, 101.0f);
         EXPECT_EQ(r.fADMTemp1, 102.0f);
         EXPECT_EQ(r.fADMTemp2, 103.0f);
         EXPECT_EQ(r.ADMLaserIntensity, 104.0f);
         EXPECT_EQ(r.fLaserTubeTemp, 105.0f);
         EXPECT_EQ(r.ADMDistance, 77.25f);
         EXPECT_EQ(r.sProbeTimeStamp, 0x4321u);
         EXPECT_EQ(r.camFrameCounter, 0x0042);
         EXPECT_EQ(r.bPowerStatus, 0x51);
         EXPECT_EQ(r.bAuxStatus, 0x52);
         EXPECT_EQ(r.bStatus2, 0x53);
         EXPECT_EQ(r.bEncoderStatus, 0x54);
         EXPECT_EQ(r.fCentroidX, 1.75f);
         EXPECT_EQ(r.fCentroidY, -1.75f);
         EXPECT_EQ(r.fYaw, 90.0f);
         EXPECT_EQ(r.fRoll, -180.0f);
         EXPECT_EQ(r.sProbeTriggerCounter, 0x0506u);
         EXPECT_EQ(r.sLevel, -12);
         EXPECT_EQ(r.bButton, 1);
         EXPECT_EQ(r.bPICStatus, 5);
         EXPECT_EQ(r.OpMode, 9);
         // Byte 67 is sent as 0x0B and shifted right by one: 11 >> 1 = 5.
         EXPECT_EQ(r.sysStatus, 5);
         EXPECT_EQ(r.sIntensity, 402);
         expectInertial(r);
         EXPECT_EQ(r.Level.x, 7);
         EXPECT_EQ(r.Level.y, 8);
         EXPECT_EQ(r.Level.z, 9);
         EXPECT_EQ(r.HeartBeat, 8000);
         EXPECT_EQ(r.sR9TriggerCounter, 111u);
         EXPECT_EQ(r.fLaser, 0.125f);
         EXPECT_EQ(r.CurPos.x, 70.5f);
         EXPECT_EQ(r.CurPos.y, 80.5f);
         EXPECT_EQ(r.BaseTilt.x, -31.0f);
         EXPECT_EQ(r.BaseTilt.y, 32.0f);
         EXPECT_EQ(r.ScanSyncValue, 0.0f);
     }},
    {"ScannerPackedSyncArg1", 66, 0xFF, 1, false,
     [] {
         // Argument 1 asks for 41 words, which is 164 bytes. The extra value sits at 156, and the
         // 0xCD bytes after it count towards the length without feeding an expected field.
         Payload p(164);
         p.u32(132, 8001).f32(156, 9.75f).fill(160, 164, 0xCD);
         return p;
     },
     Out::Snapshot,
     [](const TCKESSENTIALDATA& r) {
         EXPECT_EQ(r.HeartBeat, 8001);
         EXPECT_EQ(r.ScanSyncValue, 9.75f);
     }},
    {"MrvData", 57, 3, 0, false,
     [] {
         Payload p(100);
         payloads::common60(p, true);
         mrvBody(p);
         // The single byte 92 supplies both MrvWord[3] and MrvExtra. Bytes 93 and 94 are covered
         // by the checksum but have no expected field, and the checksum itself starts at the odd
         // offset 95.
         p.u8(92, 7).u8(93, 0x66).u8(94, 0x77);
         return p.crc(95);
     },
     Out::Queue,
     [](const TCKESSENTIALDATA& r) {
         expectCommon60(r, true);
         expectMrvBody(r);
         EXPECT_EQ(r.MrvWord[3], 7);
         EXPECT_EQ(r.MrvExtra, 7u);
         EXPECT_EQ(r.HeartBeatCopy, 0x01020304);
         EXPECT_EQ(r.ADMDistanceCopy, 1234.5f);
         EXPECT_EQ(r.sProbeTimeStamp, 0u);  // no probe block past byte 59
     }},
    {"MrvSync", 59, 3, 0, false,
     [] {
         Payload p(124, 0x5D);  // covered but unstored bytes hold 0x5D
         p.u32(0, 0x0A0B0C0D).u8(4, 3).i16(17, 999);
         payloads::laserTiltRun(p);
         p.f32(39, 1234.5f).u8(43, 0x07).f32(44, 21.5f).f32(48, 22.75f).u32(52, 0);
         p.i32(56, -5);
         mrvBody(p);
         // The tail starts at the odd offset 95, so its 32-bit values and floats are unaligned.
         // Unlike the data message, MrvExtra has its own 32 bits at 99, separate from the word at
         // 92.
         p.u16(92, 0x0102).u32(95, 9000).u32(99, 0x11223344).i16(103, 41).i16(105, 42);
         p.i16(107, 43).f32(109, 90.5f).f32(113, 100.5f).f32(117, 6000.5f);
         return p.crc(121);
     },
     Out::Queue,
     [](const TCKESSENTIALDATA& r) {
         EXPECT_EQ(r.HeartBeatCopy, 0x0A0B0C0D);
         EXPECT_EQ(r.HeartBeat, 9000);
         EXPECT_EQ(r.OpMode, 3);
         EXPECT_EQ(r.fLaser, 0.5f);
         EXPECT_EQ(r.BaseTilt.x, -7.0f);
         EXPECT_EQ(r.BaseTilt.y, 8.0f);
         EXPECT_EQ(r.fLaserTubeTemp, 25.0f);
         EXPECT_EQ(r.ADMDistanceCopy, 1234.5f);
         EXPECT_EQ(r.ADMDistance, 6000.5f);
         EXPECT_EQ(r.sysStatus, 3);
         EXPECT_EQ(r.OpticTemp2, 22.75f);
         EXPECT_EQ(r.ADMFrequency, -5);
         expectMrvBody(r);
         EXPECT_EQ(r.MrvWord[3], 0x0102);
         EXPECT_EQ(r.MrvExtra, 0x11223344u);
         EXPECT_EQ(r.BasePhoto.w, 41.0f);
         EXPECT_EQ(r.BasePhoto.y, 42.0f);
         EXPECT_EQ(r.BasePhoto.x, 43.0f);
         EXPECT_EQ(r.BasePhoto.z, 43.0f);  // bytes 17-18 give way
         EXPECT_EQ(r.CurPos.x, 90.5f);
         EXPECT_EQ(r.CurPos.y, 100.5f);
     }},
    {"MrvOld", 103, 0xFF, 0, false,
     [] {
         Payload p(20);
         p.f32(0, 1.5f).f32(4, -2.5f).i16(8, -11).i16(10, 12).f32(12, 3.75f).u8(16, 0x9C);
         p.u8(17, 0x42);
         return p.crc(18);
     },
     Out::Current,
     [](const TCKESSENTIALDATA& r) {
         EXPECT_EQ(r.CurPos.z, 1.5f);
         EXPECT_EQ(r.CurPos.w, -2.5f);
         EXPECT_EQ(r.Tilt2.x, -11.0f);
         EXPECT_EQ(r.Tilt2.y, 12.0f);
         EXPECT_EQ(r.MrvValue, 3.75f);
         // Byte 17 holds 0x42, so this shows that only byte 16 is used: a 16-bit read would give
         // 0x429C.
         EXPECT_EQ(r.StatusWord1, 0x9C);
     }},
    {"ExternalSync", 111, 0xFF, 0, false, [] { return externalSync(false); }, Out::Queue,
     [](const TCKESSENTIALDATA& r) { expectExternalSync(r, false); }},
    {"ExternalSyncArg1", 111, 0xFF, 1, false, [] { return externalSync(true); }, Out::Queue,
     [](const TCKESSENTIALDATA& r) { expectExternalSync(r, true); }},
};

class AccessoryFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(AccessoryFields, LiteralPayloadDecodesToItsFields) {
    const FieldCase& c = GetParam();
    // Each row needs its own session, because the average, the last trigger counter and the camera
    // frame offset carry over from one message to the next.
    S_SIXDTRACKER s;
    Access::setDualLevel(s, c.dual);
    const Payload p = c.payload();
    // A true result only means that the message was routed. Messages dropped for their length or
    // checksum also return true, so the checks on the destination below are what reveal a rejected
    // payload.
    ASSERT_TRUE(Access::deliver(s, c.sub, p.bytes(), c.index, c.ext));
    // Clearing the record first gives the expectations of 0 a meaning: a field that the decoder
    // does not write reads as 0 and not as leftover memory.
    TCKESSENTIALDATA r = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    switch (c.out) {
        case Out::Queue:
            ASSERT_EQ(Access::queued(s), 1u);
            ASSERT_EQ(s.RetrieveRTData(&r), 1);
            break;
        case Out::Current:
            EXPECT_EQ(Access::queued(s), 0u);
            r = Access::current(s);
            break;
        // The packed scanner sync goes past the queue, so its record can be read only through the
        // snapshot getter.
        case Out::Snapshot:
            EXPECT_EQ(Access::queued(s), 0u);
            EXPECT_EQ(s.getZSCAN5BeforeCompData(r), 0);
            break;
    }
    c.expect(r);
}

INSTANTIATE_TEST_SUITE_P(Messages, AccessoryFields, ::testing::ValuesIn(kFieldCases),
                         [](const ::testing::TestParamInfo<FieldCase>& i) {
                             return std::string(i.param.name);
                         });

// ---- the checksum rule of each accessory message ------------------------------------------------

struct CoverageCase {
    const char* name;
    // The library's own rule under test. The remaining members state the same rule in literal
    // numbers, so that the two are compared independently.
    const qstream::ChecksumCoverage* coverage;
    std::size_t payloadBytes;
    std::vector<std::pair<std::size_t, std::size_t>> covered;  // [from, to)
    // Offset of the low byte of the 16-bit checksum; the high byte follows it.
    std::size_t storedAt;
};

// Payload sizes are whole 4-byte words, which leaves zero to three padding bytes after the
// checksum: none for HandProbeData (110 + 2 = 112), three for MrvData (95 + 2 = 97, padded to
// 100). The packed scanner sync has no row because it has no checksum.
const CoverageCase kCoverageCases[] = {
    {"ProbeData", &qstream::kProbeData, 96, {{0, 92}}, 92},
    {"ProbeDiagnosis", &qstream::kProbeDiagnosis, 84, {{0, 72}, {76, 82}}, 82},
    {"ProbeSync", &qstream::kProbeSync, 120, {{0, 118}}, 118},
    {"ProbeSyncArg1", &qstream::kProbeSyncArg1, 128, {{0, 126}}, 126},
    {"HandProbeData", &qstream::kHandProbeData, 112, {{0, 110}}, 110},
    {"HandProbeDataDual", &qstream::kHandProbeDataDual, 120, {{0, 118}}, 118},
    {"HandProbeSync", &qstream::kHandProbeSync, 140, {{0, 136}}, 136},
    {"HandProbeSyncDual", &qstream::kHandProbeSyncDual, 148, {{0, 144}}, 144},
    {"ScannerData", &qstream::kScannerData, 160, {{0, 156}}, 156},
    {"ScannerSync", &qstream::kScannerSync, 184, {{0, 182}}, 182},
    {"MrvData", &qstream::kMrvData, 100, {{0, 95}}, 95},
    {"MrvSync", &qstream::kMrvSync, 124, {{0, 121}}, 121},
    {"MrvOld", &qstream::kMrvOld, 20, {{0, 18}}, 18},
    {"ExternalSync", &qstream::kExternalSync, 88, {{0, 86}}, 86},
    {"ExternalSyncArg1", &qstream::kExternalSyncArg1, 96, {{0, 94}}, 94},
};

void PrintTo(const CoverageCase& c, std::ostream* os) {
    *os << c.name;
}

class AccessoryChecksum : public ::testing::TestWithParam<CoverageCase> {};

TEST_P(AccessoryChecksum, CoveredBytesCountPaddingDoesNot) {
    const CoverageCase& c = GetParam();
    Payload p(c.payloadBytes);
    // Since 7 is odd, i * 7 + 3 repeats only after 256 bytes. The longest payload has 184, so all
    // bytes start out different and a range shifted by one gives different input.
    for (std::size_t i = 0; i < c.payloadBytes; ++i) p.u8(i, static_cast<std::uint8_t>(i * 7 + 3));
    // crcOver takes an initializer_list, which cannot be built from a vector at run time, so each
    // number of ranges needs its own call. A row with three ranges would need another branch, as
    // the third would be ignored here.
    if (c.covered.size() == 1) {
        p.crcOver({c.covered[0]}, c.storedAt);
    } else {
        p.crcOver({c.covered[0], c.covered[1]}, c.storedAt);
    }
    auto check = [&c](const std::vector<std::uint8_t>& b) {
        return qstream::checksumOk(*c.coverage, b.data(), b.size());
    };
    // The untouched payload has to pass first; otherwise the rejections expected below would prove
    // nothing.
    ASSERT_TRUE(check(p.bytes()));
    auto isCovered = [&c](std::size_t i) {
        for (const auto& [from, to] : c.covered) {
            if (i >= from && i < to) return true;
        }
        return false;
    };
    for (std::size_t i = 0; i < c.payloadBytes; ++i) {
        auto b = p.bytes();
        // Each round changes one byte of a fresh copy. A 16-bit CRC detects any change confined to
        // a single byte, so a covered byte cannot slip through by chance.
        b[i] ^= 0x21;
        const bool stored = i == c.storedAt || i == c.storedAt + 1;
        // The message must be rejected exactly when a covered or stored byte changed. For
        // ProbeDiagnosis a change at byte 73, in the gap between the ranges, must still be
        // accepted, as must one in the padding.
        EXPECT_EQ(check(b), !(isCovered(i) || stored)) << "byte " << i;
    }
    auto shortFrame = p.bytes();
    // Padding is at most three bytes, so removing one word cuts into the stored checksum in every
    // row: MrvData shrinks to 96 bytes and loses byte 96, the high half.
    shortFrame.resize(c.payloadBytes - 4);
    EXPECT_FALSE(check(shortFrame));
}

INSTANTIATE_TEST_SUITE_P(Messages, AccessoryChecksum, ::testing::ValuesIn(kCoverageCases),
                         [](const ::testing::TestParamInfo<CoverageCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
