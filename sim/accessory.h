// The accessories the simulated tracker streams: the tracker-mounted probe,
// the hand probe (with and without dual level), the line scanner, the
// new-type and old-type 6-DoF sensors, and the tracker's own external-sync
// record.
//
// Every accessory message is one layout: a table of (payload byte offset,
// wire type, source value) rows written by one loop, plus the checksum span
// and where the stored checksum goes. What message n of a stream carries is a
// pure function of the stream's setup and n (accessorySample), so a test can
// compare every record the library delivers with what was sent, and whether
// message n leaves with a wrong checksum is a pure function of the seed.
//
// The checksum is computed bit by bit (CRC-16/XMODEM, streamCrc), not with the
// library's table.
#pragma once

#include <cstdint>
#include <string_view>

#include "codec/frame.h"
#include "sim/model.h"

namespace sim {

struct TrackerState;

// The accessory attached to the simulated tracker.
enum class AccessoryKind : std::uint8_t {
    None,           // the tracker alone: essential data (0x9A/54)
    Probe,          // code 360
    HandProbe,      // code 400
    HandProbeDual,  // code 400 with dual level on
    Scanner,        // code 390
    SixDof,         // code 380, new type
    SixDofOld,      // code 340, old type
    ExternalSync,   // the tracker alone with the TTL trigger on: 0x9A/111
};

// "none", "probe", "handprobe", "handprobe-dual", "scanner", "6dof",
// "6dof-old", "extsync".
const char* accessoryName(AccessoryKind k);
bool parseAccessory(std::string_view name, AccessoryKind& out);
// The identification code (0x9A/115) and model number that announce the kind
// (320 for None and ExternalSync).
std::int32_t accessoryCode(AccessoryKind k);
// The kind that an identification code announces (with the dual-level flag
// and the TTL mode, which turn the hand probe into its dual-level variant and
// the tracker alone into external sync).
AccessoryKind accessoryKindOf(std::int32_t code, bool dualLevel, bool ttlMode);
// Sets the identification code, the model number, the dual-level flag and
// the TTL mode for `k` (nothing for None).
void applyAccessory(TrackerState& st, AccessoryKind k);

// The messages the simulator sends on the stream.
enum class AccessoryMessage : std::uint8_t {
    Essential,          // 0x9A/54, the tracker's own, layout A (B with setup.layoutB)
    EssentialLayoutB,   // 0x9A/54 in layout B (code 330)
    TrackerDiagnosis,   // 0x9A/179
    ProbeData,          // 0x9A/57, extension 1
    ProbeDiagnosis,     // 0x9A/58
    ProbeSync,          // 0x9A/59, extension 1
    HandProbeData,      // 0x9A/57, extension 2
    HandProbeSync,      // 0x9A/59, extension 2
    ScannerData,        // 0x9A/57, extension 4
    ScannerSync,        // 0x9A/59, extension 4
    ScannerPackedSync,  // 0x9A/66, no checksum
    SixDofData,         // 0x9A/57, extension 3
    SixDofSync,         // 0x9A/59, extension 3
    SixDofOld,          // 0x9A/103
    ExternalSync,       // 0x9A/111
};

// How the accessory stream behaves (TrackerState::Stream::accessory).
struct AccessoryStreamOptions {
    // Object index of every accessory message. 1 selects the longer variant
    // of the probe sync (32 words), the external sync (24) and the packed
    // scanner sync (41); for the other messages it is only carried.
    std::uint8_t argument = 0;
    // With the TTL trigger on, the scanner sends the packed sync (0x9A/66)
    // instead of its data with sync (0x9A/59).
    bool scannerPackedSync = false;
    // bPICStatus 5 (the library then fills trigger-counter gaps of sync
    // records); otherwise 3.
    bool picStatus5 = false;
    // Every k-th message repeats the previous message's trigger counter (0:
    // never).
    std::uint32_t duplicateTriggerEvery = 0;
    // Every k-th message's trigger counter steps by 1 + triggerGapSize
    // instead of 1 (0: never).
    std::uint32_t triggerGapEvery = 0;
    std::uint32_t triggerGapSize = 0;
    // The trigger counter counts modulo this (at most 0x4000); each time it
    // wraps, the camera frame counter moves to the next of 0x4000, 0x8000,
    // 0xC000 and 0 plus the trigger counter.
    std::uint32_t triggerWrap = 0x4000;
    // The optical reference switch (bytes 52-55) on: the library then
    // averages the ADM distance and intensity.
    bool opticalReference = false;
};

// Everything that decides what the stream's message n holds.
struct AccessorySetup {
    AccessoryKind kind = AccessoryKind::None;
    bool sync = false;       // the TTL trigger is on: sync messages
    bool dualLevel = false;  // hand-probe and essential data with dual level
    bool layoutB = false;    // essential data in layout B (code 330)
    AccessoryStreamOptions options;
    double corruptShare = 0.0;  // share of messages with a wrong checksum
    std::uint64_t seed = 1;
    // What the tracker reports when the message leaves (angles, distance,
    // mode, base photo-sensor, status); the stream takes it from the model
    // message by message. By default: the model at rest.
    TrackerReport tracker = restingReport();
};
// The setup the simulator streams with now (kind from the identification
// code, dual level and TTL mode; options, share and seed from the stream; the
// tracker's report as of the model's last evaluation).
AccessorySetup accessorySetup(const TrackerState& st);
// The message the main stream sends per message number (SixDofOld: the
// old-type message, followed by essential data of the same number).
AccessoryMessage streamMessage(const AccessorySetup& s);

// One inertial block as it travels: raw signed counts.
struct Inertial {
    std::int16_t x, y, z;           // gyroscope, 131 counts per degree/s
    std::int16_t accX, accY, accZ;  // accelerometer, 16384 counts per g
    std::int16_t temp;
};

// The values one message carries, as written to the wire (raw counts where
// the library converts). "Block" fields are bytes 0-75 of the probe block; in
// the sync messages (probe, hand probe, scanner, 6-DoF sync, external sync,
// packed sync) they are the accessory's own, and the tracker's values
// latched at the trigger follow in the tail fields.
struct AccessorySample {
    std::int32_t n = 0;      // message number
    bool corrupted = false;  // sent with a wrong checksum
    // Probe block.
    std::uint32_t heartBeat = 0;  // n in data messages, n + kOwnHeartBeatOffset in sync messages
    std::uint8_t opMode = 0;
    float elevation = 0, azimuth = 0;  // CurPos.x, CurPos.y
    std::int16_t photo[4] = {};        // BasePhoto x, y, z, w
    float laser = 0;                   // fLaser (nudged by ulps to avoid marker runs)
    std::int16_t tilt[2] = {};
    std::uint16_t laserTubeIntensity = 0, admTemp1 = 0, admTemp2 = 0, admLaserIntensity = 0,
                  laserTubeTemp = 0;
    float distance = 0;           // ADMDistance
    std::uint8_t statusByte = 0;  // sysStatus is this shifted right by one
    float opticTemp1 = 0, opticTemp2 = 0;
    std::uint32_t opticalRefSwitch = 0;
    std::int32_t admFrequency = 0;
    std::uint16_t probeTimeStamp = 0;
    std::uint16_t camFrameCounter = 0;  // as sent
    std::uint8_t powerStatus = 0, auxStatus = 0, status2 = 0, encoderStatus = 0;
    float centroidX = 0, centroidY = 0;
    // Probe, hand probe, scanner.
    std::uint16_t probeTrigger = 0;    // sProbeTriggerCounter
    bool repeatsTrigger = false;       // the same counter as message n - 1
    std::uint32_t trackerTrigger = 0;  // sR9TriggerCounter of the sync tails (= probeTrigger)
    std::int32_t roll = 0, yaw = 0;    // probe dwRoll/dwYaw; scanner raw angle counts
    std::int16_t level = 0;            // sLevel
    std::int16_t levelXYZ[3] = {};     // Level x, y, z
    std::uint8_t button = 0;           // 0, or 1 / 2 while a button is held
    std::uint8_t picStatus = 0;        // 3, or 5 with picStatus5
    std::int16_t intensity = 0;        // sIntensity; 400 at n % 64 == 7, 401 at 8, 150 at 40
    Inertial gyro[4] = {};             // hand probe: gyro[0], gyro[1] (accelerometer of [0])
    std::int32_t dualTilt[2] = {};     // dual level: BaseTilt x, y
    // The tracker's values in the sync tails (and the packed sync).
    std::uint32_t tailHeartBeat = 0;  // n
    float tailElevation = 0, tailAzimuth = 0, tailDistance = 0;
    std::int16_t tailPhotoY = 0, tailPhotoW = 0, tailPhotoXZ = 0;
    // Argument 1 variants: probe sync bytes 118-125, external sync bytes 44-51.
    std::uint32_t extOpticalRefSwitch = 0;
    std::int16_t extTilt = 0;
    std::uint16_t extLaserIntensity = 0;
    std::uint8_t coveredStatusByte = 0;  // external sync, argument 1: byte 43 (not decoded)
    float scanSyncValue = 0;             // packed sync, argument 1
    // Probe diagnosis.
    std::uint32_t diagTimeStamp = 0;
    std::uint8_t diagByte[5] = {};
    std::uint16_t diagWord[6] = {};  // [1] is picStatus | diagByte[4] << 8 (the same bytes)
    std::uint8_t diagStatus = 0;     // byte 81, not shifted
    // New-type 6-DoF.
    std::int32_t mrvAngle[2] = {};  // raw angle counts
    std::uint16_t mrvPair[2] = {};
    std::uint32_t mrvData[3] = {};
    std::uint16_t mrvStatus = 0;
    std::uint16_t mrvWord[4] = {};  // [3] below 256 (one byte in the data message)
    std::uint32_t mrvExtra = 0;     // sync message; the data message's MrvExtra is mrvWord[3]
    // Old-type 6-DoF.
    float curPosZ = 0, curPosW = 0;
    std::int16_t tilt2[2] = {};
    float mrvValue = 0;
    std::uint8_t statusWord1 = 0;
    // The tracker's essential data (layout A bytes 25-26; layout B) and its
    // diagnosis data (bytes 60-95).
    std::uint16_t extraWord = 0;
    std::int16_t kind2Value = 0;
    std::uint16_t tgPhoto[2] = {};  // TgPhoto y, w
    std::uint16_t statusWord2 = 0;
    std::uint32_t diagRaw[2] = {};
    float diagValues[6] = {};
    std::uint32_t diagLast = 0;
};

// The accessory's own heartbeat runs this far ahead of the tracker's.
constexpr std::uint32_t kOwnHeartBeatOffset = 1000000;

// Sub-code, extension byte, object index and payload words of a message as
// the simulator sends it.
struct MessageShape {
    std::uint8_t sub;
    std::uint8_t extension;  // 0xFF: none
    std::uint8_t index;
    std::uint32_t words;
    bool checksum;
};
MessageShape messageShape(AccessoryMessage m, std::uint8_t argument, bool dualLevel);

// Whether message n of `m` leaves with a wrong checksum: a hash of the seed,
// the message and n compared with the share (no state).
bool messageCorrupted(std::uint64_t seed, double share, AccessoryMessage m, std::int32_t n);

// What message n of `m` carries in the stream `s`, after the nudge that keeps
// marker runs out of the frame; `m` defaults to streamMessage(s).
AccessorySample accessorySample(const AccessorySetup& s, AccessoryMessage m, std::int32_t n);
AccessorySample accessorySample(const AccessorySetup& s, std::int32_t n);

// The values of message n before the nudge (what accessorySample starts from).
AccessorySample rawAccessorySample(const AccessorySetup& s, AccessoryMessage m, std::int32_t n);

// Writes `v` into a frame of message `m`: every row of its layout, the checksum (wrong when
// v.corrupted). False when the frame would hold a run of four 0x80 or 0x81 bytes (FrameBuilder
// refuses it).
bool encodeAccessory(AccessoryMessage m, const AccessorySample& v, std::uint8_t argument,
                     bool dualLevel, qwire::FrameBuilder& out);
// encodeAccessory, nudging fLaser (and MrvValue) by one ulp at a time until the
// frame is sendable; `v` ends as sent. False when no nudge helped.
bool encodeSendable(AccessoryMessage m, AccessorySample& v, std::uint8_t argument, bool dualLevel,
                    qwire::FrameBuilder& out);

// The frame of message n of `m` in the stream `s` (= encodeSendable of
// accessorySample); Essential in layout B when s.layoutB.
bool buildStreamFrame(const AccessorySetup& s, AccessoryMessage m, std::int32_t n,
                      qwire::FrameBuilder& out);

}  // namespace sim
