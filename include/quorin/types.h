// Value types and records shared by the whole library and its applications.
//
// Every member is fixed width (int32_t, uint32_t, float, uint16_t, uint8_t,
// bool as one byte), so the layouts are the same on every host; the member
// order is fixed and the static_asserts below pin sizes and offsets. All
// records are trivially copyable: they are copied whole (queues, snapshots,
// the monitoring feed) with plain assignment or memcpy.
//
// Default values: an F_VECTOR4 that is default-constructed holds
// (0, 3.0, 0, 0); every other vector type defaults to zeros. A record that
// contains F_VECTOR4 members (TCKESSENTIALDATA, TCKDIAGNOSISDATA, the parameter
// block) therefore default-constructs with y = 3.0 in those members. Where the
// library needs a record zero-filled (every real-time record built from a
// message, the session's current record) it calls QUORIN::ClearRecord, which
// sets every byte, padding included, to zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// These records are plain bytes, made to be zero-filled and copied with
// memset and memcpy (ClearRecord below). The (0, 3.0, 0, 0) default of
// F_VECTOR4 gives it, and every record that holds one, a default constructor
// of its own; the zero-fill therefore goes through an untyped pointer, which
// is what tells the compiler that the bytes are meant.

namespace QUORIN {

// ---- vector types ---------------------------------------------------------------

struct F_VECTOR2 {
    float x = 0.0f;
    float y = 0.0f;
};

struct F_VECTOR3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// Default (0, 3.0, 0, 0). Aggregate: F_VECTOR4{a, b, c, d} sets all four.
struct F_VECTOR4 {
    float x = 0.0f;
    float y = 3.0f;
    float z = 0.0f;
    float w = 0.0f;
};

struct LVECTOR2 {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct LVECTOR4 {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::int32_t w = 0;
};

struct I_VECTOR2 {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Three signed 16-bit values (the scanner and hand-probe level).
struct SH_VECTOR3 {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t z = 0;
};

// ---- operating mode -------------------------------------------------------------

// The tracker's operating mode, 32 bits wide. The enumerators are the modes the
// library selects itself; the tracker may report other values (3, 6, 9, ...),
// which the fixed underlying type can hold and the library passes on as they
// are.
enum TRACKEROPMODE : std::int32_t {
    TRACKER_IDLE = 0,
    TRACKER_SERVO = 1,
    TRACKER_TRACK = 2,
    TRACKER_TRACKTUNE = 4,
    TRACKER_IDXSEARCH = 5,
    TRACKER_TGTSEARCH = 7,
    TRACKER_ADMSEARCH = 8,
    TRACKER_PRELOAD = 10,
};

// ---- real-time record -------------------------------------------------------------

// One inertial block of the scanner (blocks 1 to 4) or the hand-probe
// gyroscopes. 26 bytes of members, 28 with the trailing alignment padding.
struct GYROBLOCK {
    float x;
    float y;
    float z;
    float accX;
    float accY;
    float accZ;
    std::int16_t temp;
};

// One real-time sample of the tracker and of the attached accessory. The
// members without a default initialiser are left indeterminate by default
// construction; build records with ClearRecord (or value-initialisation, `{}`,
// which zeroes them but gives F_VECTOR4 members their (0, 3, 0, 0) default).
// Natural alignment leaves padding after DiagByte (1 byte), after
// bOpticalRefSwitchOn (3), after Level (2), at the end (2) and at the end of
// every GYROBLOCK (2).
struct TCKESSENTIALDATA {
    std::int32_t HeartBeat;
    std::int32_t HeartBeatCopy;
    std::int32_t OpMode;  // a TRACKEROPMODE value; one byte on the wire
    F_VECTOR4 CurPos;     // x = elevation, y = azimuth
    F_VECTOR4 BasePhoto;  // x = intensity, y = x position, w = y position, z = fourth channel
    F_VECTOR4 TgPhoto;
    float fLaser;
    F_VECTOR2 BaseTilt;
    F_VECTOR2 Tilt2;
    float callerFloats[6];  // never written by the library
    std::uint32_t reserved1;
    float MrvValue;
    std::int32_t sysStatus;
    std::uint16_t StatusWord1;
    std::uint16_t StatusWord2;
    F_VECTOR4 HomePos;
    float fLaserTubeIntensity;
    float fADMTemp1;
    float fADMTemp2;
    float ADMLaserIntensity;
    float fLaserTubeTemp;
    float ADMDistance;      // millimetres
    float ADMDistanceCopy;  // millimetres
    std::uint32_t sProbeTimeStamp;
    std::uint32_t sProbeTriggerCounter;
    std::uint32_t sR9TriggerCounter;
    std::int32_t Kind2Value;
    std::int32_t dwRoll;
    std::int32_t dwYaw;
    float fCentroidX;
    float fCentroidY;
    std::int16_t sIntensity;
    std::int16_t sLevel;
    std::uint8_t bEncoderStatus;
    std::uint8_t bStatus2;
    std::uint8_t bAuxStatus;
    std::uint8_t bPowerStatus;
    std::uint8_t bButton;
    std::uint8_t bPICStatus;
    std::uint8_t DiagByte[5];
    std::uint16_t DiagWord[6];
    std::uint16_t camFrameCounter;
    std::uint16_t reserved2;
    bool bOpticalRefSwitchOn;
    float OpticTemp1;
    float OpticTemp2;
    std::int32_t ADMFrequency;
    std::uint8_t reserved3[16];
    float MrvAngle[2];
    std::uint32_t MrvData[3];
    std::uint16_t reserved4;
    std::uint16_t MrvStatus;
    std::uint8_t reserved5[8];
    std::uint16_t MrvWord[4];
    std::uint32_t MrvExtra;
    std::uint16_t MrvPair[2];
    GYROBLOCK Gyro[4];
    float fYaw;   // degrees
    float fRoll;  // degrees
    SH_VECTOR3 Level;
    float ScanSyncValue;
    std::uint16_t extraWord;
};

// What the heartbeats of the queued records say about the link
// (S_SIXDTRACKER::GetHeartbeatCounts; an addition of this library).
struct HEARTBEATCOUNTS {
    unsigned long long records;    // records counted
    unsigned long long repeated;   // heartbeats seen again
    unsigned long long backwards;  // heartbeats below one seen before
    unsigned long long missing;    // heartbeats skipped and not seen
};

// When a queued record's bytes reached this host (an addition of this
// library: S_SIXDTRACKER::RetrieveRTDataStamped / WaitRTDataStamped). For a
// UDP link the kernel's receive time of the record's datagram (the records of
// one datagram share it); for a serial link the time the reader's read
// returned the bytes that ended the record's frame. wallNs is that instant on
// CLOCK_REALTIME (to set beside other machines' data), monotonicNs the same
// instant on CLOCK_MONOTONIC (for intervals; never goes back on one link).
// A replayed capture gives the capture's record time in both fields.
struct RTDATASTAMP {
    long long wallNs;       // CLOCK_REALTIME, ns since the epoch
    long long monotonicNs;  // CLOCK_MONOTONIC, ns
};

// ---- diagnosis snapshot -------------------------------------------------------------

struct TCKDIAGNOSISDATA {
    std::uint32_t diagRaw[2];
    float diag2;
    float diag3;
    std::uint32_t reserved1[6];
    float diag4;
    float diag5;
    std::uint32_t reserved2[5];
    float diag6;
    float diag7;
    float diag8;
    TCKESSENTIALDATA essential;
};

// ---- optical reference map record ---------------------------------------------------

struct ADM_RAWINFO {
    std::int32_t mapIndex;
    float voltage;
    float sample3;
    float sample4;
    std::uint32_t reserved1;
    std::uint32_t reserved2;
    float sample1;
    std::int32_t sample5;
    std::uint32_t reserved3;
};

// ---- application parameter records ----------------------------------------------------

// The four-word parameter block of one control law, in the order it travels.
struct PIDBLK {
    float param[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// Four floats handed on to the tracker's SetHD command unchanged.
struct HDPARAMS {
    float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// The parameter block that the application passes to TckParamSetup (as a
// void*), every field 32 bits, in order.
struct TCKPARAMBLOCK {
    float pidA[8][6];  // control laws 0-7: words 0-3 of record i are law i's block
    std::uint32_t reserved1[8];
    float pidB[8][4];  // control laws in the order 8, 9, 10, 11, 14, 15, 12, 13
    std::uint32_t reserved2[6];
    F_VECTOR4 homePos;
    std::uint32_t reserved3[4];
    float initTrackDistance;
    float photoThreshold;
    std::uint32_t reserved4;
    F_VECTOR2 photoSetpt;
    std::uint32_t reserved5[7];
    float admFactor;
    std::int32_t encoder[4][2];  // (lines, subdivision) of encoders 0-3
    F_VECTOR4 photoFactor;
    std::uint32_t reserved6[4];
    float envCoeffs1[4];  // environment sensor 1: three coefficients and a fourth value
    float envCoeffs0[4];  // environment sensor 0
    float rollFactors[2];
};

// ---- zero-fill ------------------------------------------------------------------------

// Sets every byte of a record to zero (the "zero-filled before use" state:
// F_VECTOR4 members read (0, 0, 0, 0), not their default).
template <class T>
inline void ClearRecord(T& r) {
    static_assert(std::is_trivially_copyable_v<T>, "records are plain bytes");
    std::memset(static_cast<void*>(&r), 0, sizeof r);
}

// A zero-filled record by value.
template <class T>
inline T ZeroRecord() {
    T r;
    ClearRecord(r);
    return r;
}

// ---- layout checks --------------------------------------------------------------------

static_assert(sizeof(bool) == 1);
static_assert(sizeof(float) == 4);
static_assert(sizeof(TRACKEROPMODE) == 4);

static_assert(sizeof(F_VECTOR2) == 8 && sizeof(F_VECTOR3) == 12 && sizeof(F_VECTOR4) == 16);
static_assert(sizeof(LVECTOR2) == 8 && sizeof(LVECTOR4) == 16 && sizeof(I_VECTOR2) == 8);
static_assert(sizeof(SH_VECTOR3) == 6);
static_assert(offsetof(F_VECTOR4, y) == 4 && offsetof(F_VECTOR4, w) == 12);

static_assert(sizeof(GYROBLOCK) == 28 && offsetof(GYROBLOCK, temp) == 24);

#define QUORIN_AT(T, m, off) static_assert(offsetof(T, m) == (off), #T "::" #m)
QUORIN_AT(TCKESSENTIALDATA, HeartBeat, 0);
QUORIN_AT(TCKESSENTIALDATA, HeartBeatCopy, 4);
QUORIN_AT(TCKESSENTIALDATA, OpMode, 8);
QUORIN_AT(TCKESSENTIALDATA, CurPos, 12);
QUORIN_AT(TCKESSENTIALDATA, BasePhoto, 28);
QUORIN_AT(TCKESSENTIALDATA, TgPhoto, 44);
QUORIN_AT(TCKESSENTIALDATA, fLaser, 60);
QUORIN_AT(TCKESSENTIALDATA, BaseTilt, 64);
QUORIN_AT(TCKESSENTIALDATA, Tilt2, 72);
QUORIN_AT(TCKESSENTIALDATA, callerFloats, 80);
QUORIN_AT(TCKESSENTIALDATA, reserved1, 104);
QUORIN_AT(TCKESSENTIALDATA, MrvValue, 108);
QUORIN_AT(TCKESSENTIALDATA, sysStatus, 112);
QUORIN_AT(TCKESSENTIALDATA, StatusWord1, 116);
QUORIN_AT(TCKESSENTIALDATA, StatusWord2, 118);
QUORIN_AT(TCKESSENTIALDATA, HomePos, 120);
QUORIN_AT(TCKESSENTIALDATA, fLaserTubeIntensity, 136);
QUORIN_AT(TCKESSENTIALDATA, fADMTemp1, 140);
QUORIN_AT(TCKESSENTIALDATA, fADMTemp2, 144);
QUORIN_AT(TCKESSENTIALDATA, ADMLaserIntensity, 148);
QUORIN_AT(TCKESSENTIALDATA, fLaserTubeTemp, 152);
QUORIN_AT(TCKESSENTIALDATA, ADMDistance, 156);
QUORIN_AT(TCKESSENTIALDATA, ADMDistanceCopy, 160);
QUORIN_AT(TCKESSENTIALDATA, sProbeTimeStamp, 164);
QUORIN_AT(TCKESSENTIALDATA, sProbeTriggerCounter, 168);
QUORIN_AT(TCKESSENTIALDATA, sR9TriggerCounter, 172);
QUORIN_AT(TCKESSENTIALDATA, Kind2Value, 176);
QUORIN_AT(TCKESSENTIALDATA, dwRoll, 180);
QUORIN_AT(TCKESSENTIALDATA, dwYaw, 184);
QUORIN_AT(TCKESSENTIALDATA, fCentroidX, 188);
QUORIN_AT(TCKESSENTIALDATA, fCentroidY, 192);
QUORIN_AT(TCKESSENTIALDATA, sIntensity, 196);
QUORIN_AT(TCKESSENTIALDATA, sLevel, 198);
QUORIN_AT(TCKESSENTIALDATA, bEncoderStatus, 200);
QUORIN_AT(TCKESSENTIALDATA, bStatus2, 201);
QUORIN_AT(TCKESSENTIALDATA, bAuxStatus, 202);
QUORIN_AT(TCKESSENTIALDATA, bPowerStatus, 203);
QUORIN_AT(TCKESSENTIALDATA, bButton, 204);
QUORIN_AT(TCKESSENTIALDATA, bPICStatus, 205);
QUORIN_AT(TCKESSENTIALDATA, DiagByte, 206);
QUORIN_AT(TCKESSENTIALDATA, DiagWord, 212);
QUORIN_AT(TCKESSENTIALDATA, camFrameCounter, 224);
QUORIN_AT(TCKESSENTIALDATA, reserved2, 226);
QUORIN_AT(TCKESSENTIALDATA, bOpticalRefSwitchOn, 228);
QUORIN_AT(TCKESSENTIALDATA, OpticTemp1, 232);
QUORIN_AT(TCKESSENTIALDATA, OpticTemp2, 236);
QUORIN_AT(TCKESSENTIALDATA, ADMFrequency, 240);
QUORIN_AT(TCKESSENTIALDATA, reserved3, 244);
QUORIN_AT(TCKESSENTIALDATA, MrvAngle, 260);
QUORIN_AT(TCKESSENTIALDATA, MrvData, 268);
QUORIN_AT(TCKESSENTIALDATA, reserved4, 280);
QUORIN_AT(TCKESSENTIALDATA, MrvStatus, 282);
QUORIN_AT(TCKESSENTIALDATA, reserved5, 284);
QUORIN_AT(TCKESSENTIALDATA, MrvWord, 292);
QUORIN_AT(TCKESSENTIALDATA, MrvExtra, 300);
QUORIN_AT(TCKESSENTIALDATA, MrvPair, 304);
QUORIN_AT(TCKESSENTIALDATA, Gyro, 308);
QUORIN_AT(TCKESSENTIALDATA, fYaw, 420);
QUORIN_AT(TCKESSENTIALDATA, fRoll, 424);
QUORIN_AT(TCKESSENTIALDATA, Level, 428);
QUORIN_AT(TCKESSENTIALDATA, ScanSyncValue, 436);
QUORIN_AT(TCKESSENTIALDATA, extraWord, 440);
static_assert(sizeof(TCKESSENTIALDATA) == 444);

QUORIN_AT(TCKDIAGNOSISDATA, diagRaw, 0);
QUORIN_AT(TCKDIAGNOSISDATA, diag2, 8);
QUORIN_AT(TCKDIAGNOSISDATA, diag3, 12);
QUORIN_AT(TCKDIAGNOSISDATA, reserved1, 16);
QUORIN_AT(TCKDIAGNOSISDATA, diag4, 40);
QUORIN_AT(TCKDIAGNOSISDATA, diag5, 44);
QUORIN_AT(TCKDIAGNOSISDATA, reserved2, 48);
QUORIN_AT(TCKDIAGNOSISDATA, diag6, 68);
QUORIN_AT(TCKDIAGNOSISDATA, diag7, 72);
QUORIN_AT(TCKDIAGNOSISDATA, diag8, 76);
QUORIN_AT(TCKDIAGNOSISDATA, essential, 80);
static_assert(sizeof(TCKDIAGNOSISDATA) == 524);

QUORIN_AT(ADM_RAWINFO, mapIndex, 0);
QUORIN_AT(ADM_RAWINFO, voltage, 4);
QUORIN_AT(ADM_RAWINFO, sample3, 8);
QUORIN_AT(ADM_RAWINFO, sample4, 12);
QUORIN_AT(ADM_RAWINFO, reserved1, 16);
QUORIN_AT(ADM_RAWINFO, reserved2, 20);
QUORIN_AT(ADM_RAWINFO, sample1, 24);
QUORIN_AT(ADM_RAWINFO, sample5, 28);
QUORIN_AT(ADM_RAWINFO, reserved3, 32);
static_assert(sizeof(ADM_RAWINFO) == 36);

static_assert(sizeof(PIDBLK) == 16 && sizeof(HDPARAMS) == 16);

QUORIN_AT(TCKPARAMBLOCK, reserved1, 48 * 4);
QUORIN_AT(TCKPARAMBLOCK, pidB, 56 * 4);
QUORIN_AT(TCKPARAMBLOCK, reserved2, 88 * 4);
QUORIN_AT(TCKPARAMBLOCK, homePos, 94 * 4);
QUORIN_AT(TCKPARAMBLOCK, reserved3, 98 * 4);
QUORIN_AT(TCKPARAMBLOCK, initTrackDistance, 102 * 4);
QUORIN_AT(TCKPARAMBLOCK, photoThreshold, 103 * 4);
QUORIN_AT(TCKPARAMBLOCK, reserved4, 104 * 4);
QUORIN_AT(TCKPARAMBLOCK, photoSetpt, 105 * 4);
QUORIN_AT(TCKPARAMBLOCK, reserved5, 107 * 4);
QUORIN_AT(TCKPARAMBLOCK, admFactor, 114 * 4);
QUORIN_AT(TCKPARAMBLOCK, encoder, 115 * 4);
QUORIN_AT(TCKPARAMBLOCK, photoFactor, 123 * 4);
QUORIN_AT(TCKPARAMBLOCK, reserved6, 127 * 4);
QUORIN_AT(TCKPARAMBLOCK, envCoeffs1, 131 * 4);
QUORIN_AT(TCKPARAMBLOCK, envCoeffs0, 135 * 4);
QUORIN_AT(TCKPARAMBLOCK, rollFactors, 139 * 4);
static_assert(sizeof(TCKPARAMBLOCK) == 141 * 4);
#undef QUORIN_AT

static_assert(std::is_trivially_copyable_v<F_VECTOR4>);
static_assert(std::is_trivially_copyable_v<TCKESSENTIALDATA>);
static_assert(std::is_trivially_copyable_v<TCKDIAGNOSISDATA>);
static_assert(std::is_trivially_copyable_v<ADM_RAWINFO>);
static_assert(std::is_trivially_copyable_v<PIDBLK> && std::is_trivially_copyable_v<HDPARAMS>);
static_assert(std::is_trivially_copyable_v<TCKPARAMBLOCK>);
static_assert(std::is_standard_layout_v<TCKESSENTIALDATA>);
static_assert(std::is_standard_layout_v<TCKDIAGNOSISDATA>);

}  // namespace QUORIN
