//! @file
//! Value types and records shared by the whole library and its applications.
//!
//! Every member is fixed width (int32_t, uint32_t, float, uint16_t, uint8_t,
//! bool as one byte), so the layouts are the same on every host; the member
//! order is fixed and the static_asserts below pin sizes and offsets. All
//! records are trivially copyable: they are copied whole (queues, snapshots,
//! the monitoring feed) with plain assignment or memcpy.
//!
//! Default values: an F_VECTOR4 that is default-constructed holds
//! (0, 3.0, 0, 0); every other vector type defaults to zeros. A record that
//! contains F_VECTOR4 members (TCKESSENTIALDATA, TCKDIAGNOSISDATA, the parameter
//! block) therefore default-constructs with y = 3.0 in those members. Where the
//! library needs a record zero-filled (every real-time record built from a
//! message, the session's current record) it calls QUORIN::ClearRecord, which
//! sets every byte, padding included, to zero.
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

/// Two floats (x, y): a tilt, a photo-sensor set point, ... in the units of the value they carry.
struct F_VECTOR2 {
    /// First component, in the unit of the value the vector carries.
    float x = 0.0f;
    /// Second component, in the unit of the value the vector carries.
    float y = 0.0f;
};

/// Three floats (x, y, z).
struct F_VECTOR3 {
    /// First component (the gain parameters: the firmware's value, passed through).
    float x = 0.0f;
    /// Second component.
    float y = 0.0f;
    /// Third component.
    float z = 0.0f;
};

/// Default (0, 3.0, 0, 0). Aggregate: F_VECTOR4{a, b, c, d} sets all four.
struct F_VECTOR4 {
    /// First component (CurPos: elevation; BasePhoto: intensity).
    float x = 0.0f;
    /// Second component (CurPos: azimuth; BasePhoto: x position); 3.0 by default.
    float y = 3.0f;
    /// Third component (BasePhoto: fourth channel).
    float z = 0.0f;
    /// Fourth component (BasePhoto: y position).
    float w = 0.0f;
};

/// Two signed 32-bit values (x, y): raw readings.
struct LVECTOR2 {
    /// First raw count (a tilt sensor's raw x reading).
    std::int32_t x = 0;
    /// Second raw count (a tilt sensor's raw y reading).
    std::int32_t y = 0;
};

/// Four signed 32-bit values: raw readings.
struct LVECTOR4 {
    /// First raw count (photo-sensor channel x).
    std::int32_t x = 0;
    /// Second raw count (channel y).
    std::int32_t y = 0;
    /// Third raw count (channel z).
    std::int32_t z = 0;
    /// Fourth raw count (channel w).
    std::int32_t w = 0;
};

/// Two signed 32-bit values (x, y).
struct I_VECTOR2 {
    /// First value (SetPreload sends its low 16 bits as the word's lower half; reply: its first
    /// word).
    std::int32_t x = 0;
    /// Second value (SetPreload sends its low 16 bits as the word's upper half; reply: its second
    /// word).
    std::int32_t y = 0;
};

/// Three signed 16-bit values (the scanner and hand-probe level).
struct SH_VECTOR3 {
    /// Level x, the raw signed 16-bit count the accessory sends.
    std::int16_t x = 0;
    /// Level y, raw signed 16-bit count.
    std::int16_t y = 0;
    /// Level z, raw signed 16-bit count.
    std::int16_t z = 0;
};

// ---- operating mode -------------------------------------------------------------

/// The tracker's operating mode, 32 bits wide. The enumerators are the modes the
/// library selects itself; the tracker may report other values (3, 6, 9, ...),
/// which the fixed underlying type can hold and the library passes on as they
/// are.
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

/// One inertial block of the scanner (blocks 1 to 4) or the hand-probe
/// gyroscopes. 26 bytes of members, 28 with the trailing alignment padding.
struct GYROBLOCK {
    /// Rotation rate about x in degrees per second (raw signed 16-bit / 131).
    float x;
    /// Rotation rate about y in degrees per second (raw / 131).
    float y;
    /// Rotation rate about z in degrees per second (raw / 131; block 4: the raw count).
    float z;
    /// Acceleration along x in g (raw signed 16-bit x 2^-14).
    float accX;
    /// Acceleration along y in g (raw x 2^-14).
    float accY;
    /// Acceleration along z in g (raw x 2^-14).
    float accZ;
    /// Sensor temperature, the raw signed 16-bit count passed through unchanged.
    std::int16_t temp;
};

/// One real-time sample of the tracker and of the attached accessory. The
/// members without a default initialiser are left indeterminate by default
/// construction; build records with ClearRecord (or value-initialisation, `{}`,
/// which zeroes them but gives F_VECTOR4 members their (0, 3, 0, 0) default).
/// Natural alignment leaves padding after DiagByte (1 byte), after
/// bOpticalRefSwitchOn (3), after Level (2), at the end (2) and at the end of
/// every GYROBLOCK (2).
struct TCKESSENTIALDATA {
    /// Tracker heartbeat counter: the first payload word of every data message.
    std::int32_t HeartBeat;
    /// Second copy of the heartbeat, written by the hand-probe, scanner and new 6-DoF decoders.
    std::int32_t HeartBeatCopy;
    std::int32_t OpMode;  //!< operating mode, a TRACKEROPMODE value; one byte on the wire
    F_VECTOR4 CurPos;     //!< x = elevation, y = azimuth (log "Tracker EL", "AZ"); z, w: old 6-DoF
    F_VECTOR4
    BasePhoto;  //!< base photo-sensor counts: x = intensity, y = x pos, w = y pos, z = 4th
    /// Second photo-sensor reading (firmware counts); filled by accessory kind 2 only (x = z =
    /// 0.5).
    F_VECTOR4 TgPhoto;
    /// Laser value (log column "Laser"), the firmware's float passed through unchanged.
    float fLaser;
    /// Base tilt sensor (x, y), the firmware's counts as float; x is 0 unless dual level.
    F_VECTOR2 BaseTilt;
    /// Second tilt pair: old 6-DoF sensor (x, y) and accessory kind 2 (x); raw counts as float.
    F_VECTOR2 Tilt2;
    float callerFloats[6];  //!< never written by the library: RetrieveRTData keeps the caller's
                            //!< values
    /// Reserved: never written by the library (zero in every record it builds).
    std::uint32_t reserved1;
    /// Old 6-DoF sensor value, passed through as received.
    float MrvValue;
    /// Tracker system status: bits 1 to 7 of the essential data's status byte.
    std::int32_t sysStatus;
    /// Status word of accessory kind 2 and the old 6-DoF sensor, as received.
    std::uint16_t StatusWord1;
    /// Status word of accessory kind 2, as received.
    std::uint16_t StatusWord2;
    /// Home position (elevation, azimuth, ...); held only in the session's current record.
    F_VECTOR4 HomePos;
    /// Laser tube intensity: the unsigned 16-bit count as float.
    float fLaserTubeIntensity;
    /// ADM temperature 1: the unsigned 16-bit count as float.
    float fADMTemp1;
    /// ADM temperature 2: the unsigned 16-bit count as float.
    float fADMTemp2;
    /// ADM laser intensity: the unsigned 16-bit count as float.
    float ADMLaserIntensity;
    /// Laser tube temperature: the unsigned 16-bit count as float.
    float fLaserTubeTemp;
    float ADMDistance;      //!< ADM distance in millimetres
    float ADMDistanceCopy;  //!< copy of ADMDistance (mm) by the probe, scanner, new 6-DoF decoders
    /// Probe time stamp in the probe's own ticks (16 or 32 bits as sent).
    std::uint32_t sProbeTimeStamp;
    /// Probe trigger counter: probe triggers counted by the probe.
    std::uint32_t sProbeTriggerCounter;
    /// Tracker trigger counter: triggers counted by the tracker.
    std::uint32_t sR9TriggerCounter;
    /// Accessory kind 2 only: a signed 16-bit field, sign-extended.
    std::int32_t Kind2Value;
    /// Probe roll, the raw signed 32-bit count passed through.
    std::int32_t dwRoll;
    /// Probe yaw, the raw signed 32-bit count passed through.
    std::int32_t dwYaw;
    /// Probe camera centroid x, in the camera's pixel units as sent.
    float fCentroidX;
    /// Probe camera centroid y, in the camera's pixel units as sent.
    float fCentroidY;
    /// Probe camera intensity, the raw signed 16-bit value.
    std::int16_t sIntensity;
    /// Probe level, the raw signed 16-bit value.
    std::int16_t sLevel;
    /// Probe encoder status byte (log "Encoder status").
    std::uint8_t bEncoderStatus;
    /// Status byte of the probe, hand-probe and scanner decoders, as received.
    std::uint8_t bStatus2;
    /// Accessory auxiliary status byte (log "Aux status").
    std::uint8_t bAuxStatus;
    /// Accessory power status byte (log "Power status").
    std::uint8_t bPowerStatus;
    /// Probe button state: one bit per button, as the probe sends it.
    std::uint8_t bButton;
    /// Probe controller status byte; 5 marks a record that gap filling repeats.
    std::uint8_t bPICStatus;
    /// Probe diagnosis bytes, as the probe's diagnosis message carries them.
    std::uint8_t DiagByte[5];
    /// Probe diagnosis words, as the probe's diagnosis message carries them.
    std::uint16_t DiagWord[6];
    /// Probe camera frame counter.
    std::uint16_t camFrameCounter;
    /// Reserved: never written by the library (zero in every record it builds).
    std::uint16_t reserved2;
    /// True while the optical reference switch is on (wire word nonzero).
    bool bOpticalRefSwitchOn;
    /// Optics temperature 1, the firmware's float passed through.
    float OpticTemp1;
    /// Optics temperature 2, the firmware's float passed through.
    float OpticTemp2;
    /// ADM frequency, the firmware's signed 32-bit value passed through.
    std::int32_t ADMFrequency;
    /// Reserved: never written by the library (zero in every record it builds).
    std::uint8_t reserved3[16];
    /// New 6-DoF sensor angles in degrees (2^26 counts a turn); [0] from bytes 64-67.
    float MrvAngle[2];
    /// New 6-DoF sensor values, three 32-bit words copied unchanged.
    std::uint32_t MrvData[3];
    /// Reserved: never written by the library (zero in every record it builds).
    std::uint16_t reserved4;
    /// New 6-DoF sensor status word, as received.
    std::uint16_t MrvStatus;
    /// Reserved: never written by the library (zero in every record it builds).
    std::uint8_t reserved5[8];
    /// New 6-DoF sensor words, as received.
    std::uint16_t MrvWord[4];
    /// New 6-DoF sensor value, as received.
    std::uint32_t MrvExtra;
    /// New 6-DoF sensor pair of words, as received.
    std::uint16_t MrvPair[2];
    /// Inertial blocks: scanner blocks 1 to 4 and the hand-probe gyroscopes (GYROBLOCK).
    GYROBLOCK Gyro[4];
    float fYaw;   //!< scanner yaw in degrees (2^26 counts a turn)
    float fRoll;  //!< scanner roll in degrees (2^26 counts a turn)
    /// Scanner and hand-probe level (x, y, z), raw signed 16-bit counts.
    SH_VECTOR3 Level;
    /// Scanner sync value of the packed scanner message, passed through as received.
    float ScanSyncValue;
    /// Payload bytes 25-26 of the essential data (tracker alone), as received.
    std::uint16_t extraWord;
};

/// What the heartbeats of the queued records say about the link
/// (S_SIXDTRACKER::GetHeartbeatCounts).
/// \addition
struct HEARTBEATCOUNTS {
    unsigned long long records;    //!< records counted
    unsigned long long repeated;   //!< heartbeats seen again
    unsigned long long backwards;  //!< heartbeats below one seen before
    unsigned long long missing;    //!< heartbeats skipped and not seen
};

/// When a queued record's bytes reached this host (an addition of this
/// library: S_SIXDTRACKER::RetrieveRTDataStamped / WaitRTDataStamped). For a
/// UDP link the kernel's receive time of the record's datagram (the records of
/// one datagram share it); for a serial link the time the reader's read
/// returned the bytes that ended the record's frame. wallNs is that instant on
/// CLOCK_REALTIME (to set beside other machines' data), monotonicNs the same
/// instant on CLOCK_MONOTONIC (for intervals; never goes back on one link).
/// A replayed capture gives the capture's record time in both fields. \addition
struct RTDATASTAMP {
    long long wallNs;       //!< CLOCK_REALTIME, ns since the epoch
    long long monotonicNs;  //!< CLOCK_MONOTONIC, ns
};

// ---- diagnosis snapshot -------------------------------------------------------------

/// The diagnosis snapshot the tracker sends (RetrieveRTDiagnosisData): its words as the message
/// carries them.
struct TCKDIAGNOSISDATA {
    /// Diagnosis words 0 and 1 (payload bytes 60-67), as received.
    std::uint32_t diagRaw[2];
    /// Diagnosis value from payload bytes 80-83 (firmware float, passed through).
    float diag2;
    /// Diagnosis value from payload bytes 76-79.
    float diag3;
    /// Reserved: never written by the library (zero in every record it builds).
    std::uint32_t reserved1[6];
    /// Diagnosis value from payload bytes 68-71.
    float diag4;
    /// Diagnosis value from payload bytes 72-75.
    float diag5;
    /// Reserved: never written by the library (zero in every record it builds).
    std::uint32_t reserved2[5];
    /// Diagnosis value from payload bytes 88-91.
    float diag6;
    /// Diagnosis value from payload bytes 84-87.
    float diag7;
    /// Payload bytes 92-95 read as an unsigned 32-bit integer and converted to float.
    float diag8;
    /// The tracker's common members (payload bytes 0-59, as the essential data).
    TCKESSENTIALDATA essential;
};

// ---- optical reference map record ---------------------------------------------------

/// The optical reference map data of the ADM (RetrieveOpticalRefMapData), as the message carries
/// it.
struct ADM_RAWINFO {
    /// Index of the map point (word 0 of the reference-map data message).
    std::int32_t mapIndex;
    /// Voltage of the map point (word 2), the firmware's float passed through.
    float voltage;
    /// Sample from word 3, passed through.
    float sample3;
    /// Sample from word 4, passed through.
    float sample4;
    /// Reserved: never written by the library (zero in every record it builds).
    std::uint32_t reserved1;
    /// Reserved: never written by the library (zero in every record it builds).
    std::uint32_t reserved2;
    /// Sample from word 1, passed through.
    float sample1;
    /// Signed sample from word 5, passed through.
    std::int32_t sample5;
    /// Reserved: never written by the library (zero in every record it builds).
    std::uint32_t reserved3;
};

// ---- application parameter records ----------------------------------------------------

/// The four-word parameter block of one control law, in the order it travels.
struct PIDBLK {
    /// The law's four parameter words, sent unchanged (firmware's gains).
    float param[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

/// Four floats handed on to the tracker's SetHD command unchanged.
struct HDPARAMS {
    /// The four values SetHD sends (class 0x9A, sub-code 0xB7), unchanged.
    float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

/// The parameter block that the application passes to TckParamSetup (as a
/// void*), every field 32 bits, in order.
struct TCKPARAMBLOCK {
    float pidA[8][6];  //!< control laws 0-7: words 0-3 of record i are law i's block (words 4, 5
                       //!< unused)
    /// Reserved: TckParamSetup does not read it.
    std::uint32_t reserved1[8];
    float pidB[8][4];  //!< control laws in the order 8, 9, 10, 11, 14, 15, 12, 13
    /// Reserved: TckParamSetup does not read it.
    std::uint32_t reserved2[6];
    /// Home position, sent with SetTckHomePos (as TckHomePos reports it).
    F_VECTOR4 homePos;
    /// Reserved: TckParamSetup does not read it.
    std::uint32_t reserved3[4];
    /// Initial tracking distance, sent with SetTckInitTrackDistance (ADM distance unit, mm).
    float initTrackDistance;
    /// Laser threshold of the base photo-sensor, sent with its ChgPhotoThreshold.
    float photoThreshold;
    /// Reserved: TckParamSetup does not read it.
    std::uint32_t reserved4;
    /// Set point (x, y) of the base photo-sensor, sent with its ChgPhotoSetpt.
    F_VECTOR2 photoSetpt;
    /// Reserved: TckParamSetup does not read it.
    std::uint32_t reserved5[7];
    /// Factor of the ADM (distance = raw reading x factor), sent with S_ABSLASER::SetFactor.
    float admFactor;
    std::int32_t encoder[4][2];  //!< (lines, subdivision) of encoders 0-3
    /// Factors of the base photo-sensor's channels (reading = raw x factor), sent with
    /// SetPhotoFactor.
    F_VECTOR4 photoFactor;
    /// Reserved: TckParamSetup does not read it.
    std::uint32_t reserved6[4];
    float envCoeffs1[4];  //!< environment sensor 1: three coefficients and a fourth value
                          //!< (Set_Coeffs)
    float envCoeffs0[4];  //!< environment sensor 0
    /// The roll detector's factors f1, f2 (roll = asin(raw x f2 / intensity) x f1), sent with
    /// SetFactor.
    float rollFactors[2];
};

// ---- zero-fill ------------------------------------------------------------------------

/// Sets every byte of a record to zero (the "zero-filled before use" state:
/// F_VECTOR4 members read (0, 0, 0, 0), not their default).
template <class T>
inline void ClearRecord(T& r) {
    static_assert(std::is_trivially_copyable_v<T>, "records are plain bytes");
    std::memset(static_cast<void*>(&r), 0, sizeof r);
}

/// A zero-filled record by value.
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

/// Pins the byte offset of a record member (a compile-time check).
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
