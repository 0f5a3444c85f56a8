// The simulated controller's real-time data: after StartRTDataTransmission
// (0x9A/55) a thread of the simulator streams essential data (0x9A/54) at the
// rate in TrackerState::stream, in the layout the accessory selects, with
// moving values and correct checksums (or, for a configurable share,
// deliberately wrong ones), until StopRTDataTransmission (0x9A/56). While
// diagnosis data is on it also sends 0x9A/179 messages.
//
// With an accessory attached (sim/accessory.h) the same thread streams the
// accessory's messages instead: the probe, hand probe and 6-DoF sensors
// between 0x9A/55 and 0x9A/56, the scanner between StartScan (0x9F/0x0A) and
// StopScan (0x9F/0x0B), their sync messages while the TTL trigger is on, the
// external sync (0x9A/111) at its own rate when the tracker alone has the
// TTL trigger on, and the probe diagnosis (0x9A/58) between 0x9F/0x0C and
// 0x9F/0x0B.
//
// The checksum here is computed bit by bit (CRC-16/XMODEM), independently of
// the library's table.
#pragma once

#include <cstdint>

#include "codec/frame.h"
#include "sim/simulator.h"

namespace sim {

// The essential-data frame the stream sends as message `heartBeat`: layout B
// (16 words) or layout A (16 words, 18 with dual level). `corrupt` gives it a
// checksum that does not match. False when no valid frame could be built.
// `sentLaser`, when given, receives the laser value sent (sampleFor's, or a
// few ulps above it when that formed a marker run). The tracker's values are
// those of the model at rest.
bool buildEssentialFrame(std::int32_t heartBeat, bool layoutB, bool dual, bool corrupt,
                         qwire::FrameBuilder& out, float* sentLaser = nullptr);
// The diagnosis frame (25 words) for the sample `heartBeat`, with the
// tracker's values `tracker`.
bool buildDiagnosisFrame(std::int32_t heartBeat, bool corrupt, qwire::FrameBuilder& out,
                         const TrackerReport& tracker = restingReport());

// The values the stream puts into message `heartBeat` when the tracker
// reports `tracker` (what a record the library delivers for it must hold):
// the angles, distance and laser power are the tracker's. By default the
// model at rest, as a fresh simulator streams.
struct StreamSample {
    float elevation;
    float azimuth;
    float distance;
    float laser;
};
StreamSample sampleFor(std::int32_t heartBeat, const TrackerReport& tracker = restingReport());

// Sends one diagnosis message now (to the peer), whatever the diagnosis flag.
bool sendDiagnosisData(Simulator& s);

// The checksum the stream computes (bitwise CRC-16/XMODEM); the second form
// goes on from the register `from` (a checksum over two spans).
std::uint16_t streamCrc(const std::uint8_t* p, std::size_t n);
std::uint16_t streamCrc(const std::uint8_t* p, std::size_t n, std::uint16_t from);

}  // namespace sim
