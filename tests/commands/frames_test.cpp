// Every session command's frame, byte for byte, against literal bytes. A
// recording transport stands in for the link and answers each frame the way a
// tracker does, so every waiting command also completes.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

#include "tests/commands/fake_comm.h"
#include "tests/commands/session_access.h"

namespace {

using cmdtest::Access;
using cmdtest::Bytes;
using cmdtest::header;
using QUORIN::S_SIXDTRACKER;

// Turns space-separated hex pairs into bytes. Empty text gives an empty result, which the table
// uses to mean that no frame is expected. A token that does not start as a hex number makes
// std::stoul throw and fails the test.
Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string b;
    while (in >> b) out.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
    return out;
}

// Formats a frame for failure messages in the same style as the expected text, so the two can be
// compared by eye.
std::string show(const Bytes& b) {
    std::string s;
    // Room for two hex digits, the space and the terminating null. Each element is a single byte,
    // so it never needs a third digit.
    char t[4];
    for (auto x : b) {
        std::snprintf(t, sizeof t, "%02X ", x);
        s += t;
    }
    return s;
}

// Copies the bit pattern and does not convert the number: 1.0f becomes 0x3F800000, not 1.
std::uint32_t f2w(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// A session with a recording transport that answers like a tracker: gain
// requests with the gain acknowledgement, the environment query with a report,
// the TTL query with a TTL report, everything else with an acknowledgement.
struct AnsweringSession {
    // Declared before the transport, so it is destroyed after it. That is why the destructor below
    // has to detach the session from the transport first.
    S_SIXDTRACKER s;
    cmdtest::RecordingComm comm;
    AnsweringSession() {
        Access::attach(s, &comm);
        // The hook runs inside WriterSend, so the answer is handed to the session before the send
        // returns to the command. No second thread is needed, and each row runs without timing
        // assumptions about one.
        comm.setOnSend([this](const Bytes& f) {
            // Eight bytes are the start marker and the header. The check keeps the reads of bytes
            // 4 and 6 in range; a shorter frame simply gets no answer.
            if (f.size() < 8) return;
            const std::uint8_t cls = f[4], sub = f[6];
            if (cls == 0x91) {
                // Every 0x91 frame gets this same header, so both the row that sets the gains and
                // the row that reads them complete.
                Access::receive(s, {header(0x91, 0x0A)});
            } else if (cls == 0x9A && sub == 0x41) {
                // Seven float words follow the header. The table checks only the return value and
                // the frame sent, not where these numbers end up.
                Access::receive(s, {header(0x9A, 0x40), f2w(761.f), f2w(21.f), f2w(40.f), f2w(1.f),
                                    f2w(2.f), f2w(3.f), f2w(4.f)});
            } else if (cls == 0x9A && sub == 0x8D) {
                // 141 is 0x8D, the same code as the query. The value 1 after it is what the
                // IsTTLMode row expects to be returned.
                Access::receive(s, {header(0x9A, 141), 1});
            } else {
                // The same acknowledgement answers every other command, whatever its code, so the
                // rows do not depend on a matching reply.
                Access::receive(s, {header(0x9A, 0x30)});
            }
        });
    }
    // The hook captures this object, so it is removed before anything is torn down. Detaching then
    // leaves the session with no pointer to a transport that is about to be destroyed.
    ~AnsweringSession() {
        comm.setOnSend(nullptr);
        Access::detach(s);
    }
};

// One row of the table: a command, the exact value it must return and the frame it must send. The
// call takes the session as a parameter and captures nothing, so both tests that walk the table
// can run it on a session of their own.
struct Case {
    const char* name;
    std::function<int(S_SIXDTRACKER&)> call;
    // A result of 1 does not imply a frame. Two rows succeed without sending: the fully manual
    // environment query and the RGB LED set to the state it already remembers. Refused calls give
    // 0 and also send nothing.
    int result;
    const char* bytes;  // the one frame expected on the wire ("" for none)
};

// Adds the start and end markers by joining adjacent string literals, so the argument has to be a
// literal itself. Rows then show just the four header bytes and the payload.
#define H(x) "80 80 80 80 " x " 81 81 81 81"

// Payload words are little-endian, so multi-byte values read backwards here: 115200 is 0x0001C200
// and appears as 00 C2 01 00. Some commands fill a whole word with one byte: SetDiagnostic(0x105)
// keeps only the low byte 05 and sends it four times.
const Case kCases[] = {
    // Link check and close.
    {"Ping", [](S_SIXDTRACKER& s) { return s.Ping(); }, 1, H("9A 00 0B FF")},
    {"Close", [](S_SIXDTRACKER& s) { return s.Close(); }, 1, H("9A 00 08 FF")},
    // Motion and mode.
    {"TckEnable", [](S_SIXDTRACKER& s) { return s.TckEnable(); }, 1, H("9A 00 30 FF")},
    {"TckDisable", [](S_SIXDTRACKER& s) { return s.TckDisable(); }, 1, H("9A 00 31 FF")},
    {"TckGoHome", [](S_SIXDTRACKER& s) { return s.TckGoHome(); }, 1, H("9A 00 16 FF")},
    {"TckServoMoveTo",
     [](S_SIXDTRACKER& s) {
         // Four floats make 16 payload bytes: 1.0 is 0x3F800000, sent as 00 00 80 3F, and 0.5 is
         // 0x3F000000, sent as 00 00 00 3F.
         return s.TckServoMoveTo({1.0f, 0.5f, 0.0f, 0.0f});
     },
     1, H("9A 00 18 FF 00 00 80 3F 00 00 00 3F 00 00 00 00 00 00 00 00")},
    {"TckServoMoveBy",
     [](S_SIXDTRACKER& s) {
         // The sign is the top bit of the last byte sent, so -1.0 ends in BF where 1.0 ends in 3F.
         return s.TckServoMoveBy({-1.0f, 2.0f, 0.25f, 4.0f});
     },
     1, H("9A 00 19 FF 00 00 80 BF 00 00 00 40 00 00 80 3E 00 00 80 40")},
    {"AccessoryServoMoveTo",
     [](S_SIXDTRACKER& s) {
         return s.AccessoryServoMoveTo({1.0f, 0.0f, 0.0f, 0.0f});
     },
     1, H("9A 00 C8 FF 00 00 80 3F 00 00 00 00 00 00 00 00 00 00 00 00")},
    {"AccessoryServoMoveBy",
     [](S_SIXDTRACKER& s) {
         return s.AccessoryServoMoveBy({0.0f, 0.0f, 0.0f, 1.0f});
     },
     1, H("9A 00 C9 FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 80 3F")},
    {"TckCamTrack", [](S_SIXDTRACKER& s) { return s.TckCamTrack(-2); }, 1,
     H("9A 00 B8 FF FE FF FF FF")},
    {"SwitchOnOff(true)", [](S_SIXDTRACKER& s) { return s.SwitchOnOff(true); }, 1,
     H("9A 00 BF FF 00 00 00 00")},
    {"SwitchOnOff(false)", [](S_SIXDTRACKER& s) { return s.SwitchOnOff(false); }, 1,
     H("9A 00 BF FF 01 00 00 00")},
    {"TckRemoteTriggerReturn(true)",
     [](S_SIXDTRACKER& s) { return s.TckRemoteTriggerReturn(true); }, 1, H("9A 00 59 FF")},
    {"TckRemoteTriggerReturn(false)",
     [](S_SIXDTRACKER& s) { return s.TckRemoteTriggerReturn(false); }, 1, H("9A 00 58 FF")},
    {"UseADM", [](S_SIXDTRACKER& s) { return s.UseADM(); }, 1, H("9A 00 5B FF")},
    {"UseIFM", [](S_SIXDTRACKER& s) { return s.UseIFM(); }, 1, H("9A 00 5A FF")},
    {"TgIdxSearch", [](S_SIXDTRACKER& s) { return s.TgIdxSearch(); }, 1, H("9A 00 74 FF")},
    // Configuration.
    {"SetTckHomePos",
     [](S_SIXDTRACKER& s) {
         // Four different values prove the order x, y, z, w; equal ones would hide a swap.
         QUORIN::F_VECTOR4 v{1.0f, 2.0f, 3.0f, 4.0f};
         return s.SetTckHomePos(&v);
     },
     1, H("9A 00 2D FF 00 00 80 3F 00 00 00 40 00 00 40 40 00 00 80 40")},
    {"TckHomePos",
     [](S_SIXDTRACKER& s) {
         QUORIN::F_VECTOR4 v;
         // The plain acknowledgement carries no position, so v is not checked. This row covers
         // only the request and its completion.
         return s.TckHomePos(&v);
     },
     1, H("9A 00 2C FF")},
    {"SetTckInitTrackDistance", [](S_SIXDTRACKER& s) { return s.SetTckInitTrackDistance(1.5f); }, 1,
     H("9A 00 2F FF 00 00 C0 3F")},
    {"TckInitTrackDistance",
     [](S_SIXDTRACKER& s) {
         // Only the request matters here, so d is not read afterwards. Several of the queries
         // below pass a null output instead and still have to return 1.
         float d;
         return s.TckInitTrackDistance(&d);
     },
     1, H("9A 00 2E FF")},
    {"SetTckTuneUpDistance", [](S_SIXDTRACKER& s) { return s.SetTckTuneUpDistance(10.0f); }, 1,
     H("9A 00 35 FF 00 00 20 41")},
    {"TckTuneUpDistance", [](S_SIXDTRACKER& s) { return s.TckTuneUpDistance(nullptr); }, 1,
     H("9A 00 34 FF")},
    {"SetTckSearchDistance", [](S_SIXDTRACKER& s) { return s.SetTckSearchDistance(100.0f); }, 1,
     H("9A 00 56 FF 00 00 C8 42")},
    {"SetTckSearchFrequency", [](S_SIXDTRACKER& s) { return s.SetTckSearchFrequency(2.0f); }, 1,
     H("9A 00 52 FF 00 00 00 40")},
    {"TckSearchFrequency", [](S_SIXDTRACKER& s) { return s.TckSearchFrequency(nullptr); }, 1,
     H("9A 00 53 FF")},
    {"SetTckSearchMultiplier", [](S_SIXDTRACKER& s) { return s.SetTckSearchMultiplier(3.0f); }, 1,
     H("9A 00 54 FF 00 00 40 40")},
    {"TckSearchMultiplier", [](S_SIXDTRACKER& s) { return s.TckSearchMultiplier(nullptr); }, 1,
     H("9A 00 55 FF")},
    {"SetCameraSearchDist", [](S_SIXDTRACKER& s) { return s.SetCameraSearchDist(0.5f, 1.0f); }, 1,
     H("9A 00 BD FF 00 00 00 3F 00 00 80 3F")},
    // Temperature, pressure, humidity in that order.
    {"SetEnvironmentVariables",
     [](S_SIXDTRACKER& s) { return s.SetEnvironmentVariables(760.0f, 20.0f, 50.0f, nullptr); }, 1,
     H("9A 00 40 FF 00 00 A0 41 00 00 3E 44 00 00 48 42")},
    {"GetEnvironmentVariables (reported)",
     [](S_SIXDTRACKER& s) {
         // With 0 here the query goes out and is answered by the report. The next row passes 3 and
         // must succeed without sending anything. Setting the state explicitly keeps both rows
         // independent of the session's defaults.
         Access::setManualEnvironment(s, 0, 0.0f, 0.0f);
         QUORIN::F_VECTOR4 a, b;
         return s.GetEnvironmentVariables(&a, &b);
     },
     1, H("9A 00 41 FF")},
    {"GetEnvironmentVariables (all manual)",
     [](S_SIXDTRACKER& s) {
         Access::setManualEnvironment(s, 3, 20.0f, 760.0f);
         QUORIN::F_VECTOR4 a;
         // The second output may be null: the call still returns 1.
         return s.GetEnvironmentVariables(&a, nullptr);
     },
     1, ""},
    {"UseEnvironmentVariables", [](S_SIXDTRACKER& s) { return s.UseEnvironmentVariables(true); }, 1,
     H("9A 00 42 FF 01 00 00 00")},
    {"SetHD",
     [](S_SIXDTRACKER& s) {
         QUORIN::HDPARAMS p;
         // Only elements 0 and 3 are set. The expected frame has zeros for 1 and 2, so the row
         // also relies on a new HDPARAMS starting at zero.
         p.value[0] = 1.0f;
         p.value[3] = -1.0f;
         return s.SetHD(p);
     },
     1, H("9A 00 B7 FF 00 00 80 3F 00 00 00 00 00 00 00 00 00 00 80 BF")},
    {"SetTach",
     [](S_SIXDTRACKER& s) {
         // The first argument travels as an integer word, 07 00 00 00, and the two floats follow
         // it. As a float, 7 would have been 00 00 E0 40.
         return s.SetTach(7, {0.5f, 1.0f});
     },
     1, H("9A 00 B0 FF 07 00 00 00 00 00 00 3F 00 00 80 3F")},
    {"SetGainParams",
     [](S_SIXDTRACKER& s) {
         // The 0x91 class makes the transport reply with the gain acknowledgement instead of the
         // general one.
         return int{s.SetGainParams({1.0f, 2.0f, 3.0f})};
     },
     1, H("91 00 0A FF 00 00 80 3F 00 00 00 40 00 00 40 40")},
    {"GetGainParams",
     [](S_SIXDTRACKER& s) {
         QUORIN::F_VECTOR3 g;
         // The reply holds no gain values, so g is left unchecked and only the request and the
         // return value count.
         return int{s.GetGainParams(g)};
     },
     1, H("91 00 0B FF")},
    {"SetKFTimer (truncated to 32 bits)",
     [](S_SIXDTRACKER& s) { return s.SetKFTimer(0x100000005ul); }, 1, H("9F 00 04 FF 05 00 00 00")},
    {"SetIPShift", [](S_SIXDTRACKER& s) { return s.SetIPShift(0x12345678ul); }, 1,
     H("9A 00 7B FF 78 56 34 12")},
    {"SetPreload",
     [](S_SIXDTRACKER& s) {
         // Two signed 16-bit values share one word: 300 is 0x012C, sent as 2C 01, and -1 is sent
         // as FF FF.
         return s.SetPreload({300, -1});
     },
     1, H("9A 00 B9 FF 2C 01 FF FF")},
    {"SetEncoderMode",
     [](S_SIXDTRACKER& s) { return s.SetEncoderMode(static_cast<QUORIN::ENCODER_MODE>(2)); }, 1,
     H("9A 00 B1 FF 02 02 02 02")},
    {"OpticalSwitchMode",
     [](S_SIXDTRACKER& s) {
         // The mode fills the first word and the second argument the next, low byte first, so
         // 0xAABBCCDD appears as DD CC BB AA.
         return s.OpticalSwitchMode(static_cast<QUORIN::OPTICAL_SWITCH_MODE>(3), 0xAABBCCDDul);
     },
     1, H("9A 00 C0 FF 03 00 00 00 DD CC BB AA")},
    {"StartReferenceMap", [](S_SIXDTRACKER& s) { return s.StartReferenceMap(1); }, 1,
     H("A1 00 01 FF")},
    {"SetDiagnostic", [](S_SIXDTRACKER& s) { return s.SetDiagnostic(0x105); }, 1,
     H("9A 00 B4 FF 05 05 05 05")},
    {"SetDiagnoseOn", [](S_SIXDTRACKER& s) { return s.SetDiagnoseOn(9); }, 1,
     H("9A 00 7C FF 09 00 00 00")},
    {"SetDiagnoseOff", [](S_SIXDTRACKER& s) { return s.SetDiagnoseOff(); }, 1, H("9A 00 7D FF")},
    {"SetUart", [](S_SIXDTRACKER& s) { return s.SetUart(115200); }, 1,
     H("9A 00 B5 FF 00 C2 01 00")},
    {"SetMaster", [](S_SIXDTRACKER& s) { return s.SetMaster(); }, 1, H("9A 00 69 FF")},
    // Accessories and peripherals.
    {"DetectAccessory", [](S_SIXDTRACKER& s) { return s.DetectAccessory(); }, 1, H("9A 00 73 FF")},
    {"GetWirelessLoopBack", [](S_SIXDTRACKER& s) { return s.GetWirelessLoopBack(); }, 1,
     H("9A 00 76 FF")},
    {"StopWirelessLoopBack", [](S_SIXDTRACKER& s) { return s.StopWirelessLoopBack(); }, 1,
     H("9A 00 77 FF")},
    {"StartWireless", [](S_SIXDTRACKER& s) { return s.StartWireless(); }, 1, H("9A 00 65 FF")},
    {"XbeeComm",
     [](S_SIXDTRACKER& s) {
         // The payload is a length byte followed by the data. It is not padded to a whole word:
         // the end marker follows the third byte directly.
         char d[] = {0x41, 0x42};
         return s.XbeeComm(d, 2);
     },
     1, "80 80 80 80 9A 00 A7 FF 02 41 42 81 81 81 81"},
    {"XbeeComm (242 bytes)",
     [](S_SIXDTRACKER& s) {
         // 242 is the longest data accepted, and its length byte is F2. The whole frame is then 4
         // + 4 + 1 + 242 + 4 = 255 bytes. The expected text has eight lines of 30 data bytes and a
         // last line with the remaining 2.
         char d[242];
         for (int i = 0; i < 242; ++i) d[i] = 'a';
         return s.XbeeComm(d, 242);
     },
     1,
     "80 80 80 80 9A 00 A7 FF F2"
     " 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61"
     " 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61"
     " 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61"
     " 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61"
     " 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61"
     " 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61"
     " 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61"
     " 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61"
     " 61 61 81 81 81 81"},
    {"XbeeComm (243 bytes refused)",
     [](S_SIXDTRACKER& s) {
         // One byte over the limit. The array is all zeros, so the refusal can come only from the
         // length and not from a 0x81 in the data.
         char d[243] = {};
         return s.XbeeComm(d, 243);
     },
     0, ""},
    {"XbeeComm (no data)",
     [](S_SIXDTRACKER& s) {
         // Zero length is valid: the frame carries the length byte 00 and no data. The array is
         // there only to provide a real pointer, and its 0x41 must not be sent.
         char d[] = {0x41};
         return s.XbeeComm(d, 0);
     },
     1, "80 80 80 80 9A 00 A7 FF 00 81 81 81 81"},
    // A last data byte of 0x81 shares the last word with the length byte, so
    // the peer still assembles it before the end marker completes.
    {"XbeeComm (ends in 0x81)",
     [](S_SIXDTRACKER& s) {
         // The cast is needed because 129 does not fit a signed char and braces reject narrowing.
         // Counting from 0, the length byte is at offset 8, so the first payload word is complete
         // at offset 11, before four 0x81 in a row are complete at offset 13.
         char d[] = {0x41, static_cast<char>(0x81)};
         return s.XbeeComm(d, 2);
     },
     1, "80 80 80 80 9A 00 A7 FF 02 41 81 81 81 81 81"},
    // Here the 0x81 stands alone in the last word: the end marker would
    // complete before it, so the frame is refused.
    {"XbeeComm (0x81 alone in the last word: refused)",
     [](S_SIXDTRACKER& s) {
         // The first payload word is now 02 41 42 43 and the 0x81 lands at offset 12. Four 0x81 in
         // a row would be complete at offset 15, one byte before the real marker ends, so the data
         // byte would be taken as part of it.
         char d[] = {0x41, 0x42, 0x43, static_cast<char>(0x81)};
         return s.XbeeComm(d, 4);
     },
     0, ""},
    {"SetGetHalvern_II_Status", [](S_SIXDTRACKER& s) { return s.SetGetHalvern_II_Status(); }, 1,
     H("9A 00 C1 FF")},
    {"SetGetHalvern_II_LogicVersionNumber",
     [](S_SIXDTRACKER& s) { return s.SetGetHalvern_II_LogicVersionNumber(); }, 1, H("9A 00 C3 FF")},
    {"ProbeLedCmd", [](S_SIXDTRACKER& s) { return s.ProbeLedCmd(3); }, 1,
     H("9F 00 01 FF 03 00 00 00")},
    {"ProbeTrigger", [](S_SIXDTRACKER& s) { return s.ProbeTrigger(); }, 1, H("9F 00 04 FF")},
    {"ProbeDataCollectDoneBeepCmd",
     [](S_SIXDTRACKER& s) { return s.ProbeDataCollectDoneBeepCmd(); }, 1, H("9F 00 0E FF")},
    {"WPTipSelectLedCmd", [](S_SIXDTRACKER& s) { return s.WPTipSelectLedCmd(2); }, 1,
     H("9F 00 0D FF 02 00 00 00")},
    {"WPScanReady", [](S_SIXDTRACKER& s) { return s.WPScanReady(); }, 1, H("9F 00 09 FF")},
    {"WP5StartDiagnosisData", [](S_SIXDTRACKER& s) { return s.WP5StartDiagnosisData(); }, 1,
     H("9F 00 0C FF")},
    {"WP5StopDiagnosisData", [](S_SIXDTRACKER& s) { return s.WP5StopDiagnosisData(); }, 1,
     H("9F 00 0B FF")},
    {"StartScan", [](S_SIXDTRACKER& s) { return s.StartScan(); }, 1, H("9F 00 0A FF")},
    {"StopScan", [](S_SIXDTRACKER& s) { return s.StopScan(); }, 1, H("9F 00 0B FF")},
    {"TckSetoSightLED_HIGH(true)", [](S_SIXDTRACKER& s) { return s.TckSetoSightLED_HIGH(true); }, 1,
     H("9A 00 D3 FF 02 00 00 00")},
    {"TckSetoSightLED_HIGH(false)", [](S_SIXDTRACKER& s) { return s.TckSetoSightLED_HIGH(false); },
     1, H("9A 00 D3 FF 01 00 00 00")},
    {"SetVideoOnOff", [](S_SIXDTRACKER& s) { return s.SetVideoOnOff(1); }, 1,
     H("9A 00 BB FF 01 00 00 00")},
    {"StartTTLTrigger(5)", [](S_SIXDTRACKER& s) { return s.StartTTLTrigger(5); }, 1,
     H("9A 00 8E FF")},
    {"StartTTLTrigger(0)", [](S_SIXDTRACKER& s) { return s.StartTTLTrigger(0); }, 1,
     H("9A 00 8F FF")},
    {"IsTTLMode (report 1)", [](S_SIXDTRACKER& s) { return s.IsTTLMode(); }, 1, H("9A 00 8D FF")},
    {"StartRTDataTransmission", [](S_SIXDTRACKER& s) { return s.StartRTDataTransmission(); }, 1,
     H("9A 01 37 FF")},
    {"StopRTDataTransmission", [](S_SIXDTRACKER& s) { return s.StopRTDataTransmission(); }, 1,
     H("9A 00 38 FF")},
    {"setZS5HeadLED(7)",
     [](S_SIXDTRACKER& s) { return s.setZS5HeadLED(static_cast<QUORIN::PROBEHEADLED>(7)); }, 1,
     H("9F 00 10 FF 00 00 00 00")},
    {"setZS5HeadLED(1)",
     [](S_SIXDTRACKER& s) { return s.setZS5HeadLED(static_cast<QUORIN::PROBEHEADLED>(1)); }, 1,
     H("9F 00 10 FF 3F 00 00 00")},
    {"setZS5HeadLED(0)",
     [](S_SIXDTRACKER& s) { return s.setZS5HeadLED(static_cast<QUORIN::PROBEHEADLED>(0)); }, 1,
     H("9F 00 10 FF 20 00 00 00")},
    // No remembered value yet: even the most negative value is sent.
    {"setZS5HeadLED(INT32_MIN): first command always sent",
     [](S_SIXDTRACKER& s) { return s.setZS5HeadLED(static_cast<QUORIN::PROBEHEADLED>(INT32_MIN)); },
     1, H("9F 00 10 FF 00 00 00 00")},
    {"setZS5Sound(INT32_MIN): first command always sent",
     [](S_SIXDTRACKER& s) { return s.setZS5Sound(static_cast<QUORIN::ZS5_SPEAKER>(INT32_MIN)); }, 1,
     H("9F 00 0F FF 08 00 00 80")},
    {"setZS5Laser(3)",
     [](S_SIXDTRACKER& s) { return s.setZS5Laser(static_cast<QUORIN::ZS5_LASER>(3)); }, 1,
     H("9F 00 0F FF 03 00 00 00")},
    {"setZS5RGBLed(1)",
     [](S_SIXDTRACKER& s) { return s.setZS5RGBLed(static_cast<QUORIN::RGBLEDSTATUS>(1)); }, 1,
     H("9F 00 0E FF 0C 00 00 00")},
    {"setZS5RGBLed(7)",
     [](S_SIXDTRACKER& s) { return s.setZS5RGBLed(static_cast<QUORIN::RGBLEDSTATUS>(7)); }, 1,
     H("9F 00 0E FF 30 00 00 00")},
    {"setZS5RGBLed(12): any other value",
     [](S_SIXDTRACKER& s) { return s.setZS5RGBLed(static_cast<QUORIN::RGBLEDSTATUS>(12)); }, 1,
     H("9F 00 0E FF 00 00 00 00")},
    {"setZS5RGBLed(0): the remembered state",
     [](S_SIXDTRACKER& s) { return s.setZS5RGBLed(static_cast<QUORIN::RGBLEDSTATUS>(0)); }, 1, ""},
    {"setZS5Sound(2)",
     [](S_SIXDTRACKER& s) { return s.setZS5Sound(static_cast<QUORIN::ZS5_SPEAKER>(2)); }, 1,
     H("9F 00 0F FF 0A 00 00 00")},
    // Queries without wait.
    {"GetTgSerialNum",
     [](S_SIXDTRACKER& s) {
         // The output starts at 9, but the row does not look at it afterwards: it checks only that
         // the call returns 1 and sends the request. The two rows that follow work the same way.
         unsigned long sn = 9;
         return s.GetTgSerialNum(&sn);
     },
     1, H("9A 00 6B FF")},
    {"GetGimbalID",
     [](S_SIXDTRACKER& s) {
         int id = 9;
         return s.GetGimbalID(id);
     },
     1, H("9A 00 75 FF")},
    {"GetLastErrorCode",
     [](S_SIXDTRACKER& s) {
         int c = 9;
         return s.GetLastErrorCode(c);
     },
     1, H("9A 00 79 FF")},
    {"CheckDualLevelStatus", [](S_SIXDTRACKER& s) { return int{s.CheckDualLevelStatus()}; }, 1,
     H("9A 00 96 FF")},
    {"SendTTLTriggerStopFrameOnly",
     [](S_SIXDTRACKER& s) { return s.SendTTLTriggerStopFrameOnly(); }, 1, H("9A 00 8F FF")},
    // Declared operations: nothing is sent.
    {"SystemReset", [](S_SIXDTRACKER& s) { return s.SystemReset(); }, 0, ""},
    {"TckStatus", [](S_SIXDTRACKER& s) { return s.TckStatus(nullptr); }, 0, ""},
    {"TckServoTgpoint", [](S_SIXDTRACKER& s) { return s.TckServoTgpoint(nullptr); }, 0, ""},
    {"TckServoError", [](S_SIXDTRACKER& s) { return s.TckServoError(nullptr); }, 0, ""},
    {"TckBaseCurPhotoStatus", [](S_SIXDTRACKER& s) { return s.TckBaseCurPhotoStatus(nullptr); }, 0,
     ""},
    {"TckTgCurPhotoStatus", [](S_SIXDTRACKER& s) { return s.TckTgCurPhotoStatus(nullptr); }, 0, ""},
    {"TckBaseCurTiltStatus", [](S_SIXDTRACKER& s) { return s.TckBaseCurTiltStatus(nullptr); }, 0,
     ""},
    {"TckTgCurTiltStatus", [](S_SIXDTRACKER& s) { return s.TckTgCurTiltStatus(nullptr); }, 0, ""},
    {"TransmitRTData", [](S_SIXDTRACKER& s) { return s.TransmitRTData(); }, 0, ""},
    {"StoreParametersToDisk", [](S_SIXDTRACKER& s) { return s.StoreParametersToDisk("x"); }, 0, ""},
    {"RetrieveParametersFromDisk",
     [](S_SIXDTRACKER& s) { return s.RetrieveParametersFromDisk("x"); }, 0, ""},
    {"FIFODataMissed", [](S_SIXDTRACKER& s) { return s.FIFODataMissed(); }, 0, ""},
    {"FIFODataMissedIdx", [](S_SIXDTRACKER& s) { return s.FIFODataMissedIdx(); }, 0, ""},
};

// Runs each row against the answering transport and compares the return value, the number of
// frames and their bytes.
TEST(CommandFrames, EachCommandPutsItsFrameOnTheWire) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new session for every row, because some commands remember the last value sent and skip
        // a repeat. Sharing one would make the result depend on the order of the table.
        AnsweringSession a;
        EXPECT_EQ(c.call(a.s), c.result);
        const auto frames = a.comm.frames();
        const Bytes want = hex(c.bytes);
        if (want.empty()) {
            EXPECT_TRUE(frames.empty()) << (frames.empty() ? "" : show(frames[0]));
        } else {
            // Fatal because the next line reads the first frame. Requiring exactly one also
            // catches a command that sends something extra. A failure here ends the test, so later
            // rows are not run.
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0], want) << "got " << show(frames[0]);
        }
        // Holds for every row, including refused calls and those that send nothing: a flag left
        // set would block the session's next command.
        EXPECT_FALSE(Access::busy(a.s));
    }
}

// The scanner's head-LED and RGB-LED values and the code byte each sends.
TEST(CommandFrames, ScannerLedValuesTranslateToTheirCodes) {
    // The head LED has codes of its own for 0 to 5 and sends 00 for anything else. The RGB LED has
    // them for 1 to 9 and sends 00 otherwise. The rows for 10 and -1 test both sides of the range.
    const struct {
        // Signed, so that the row with -1 can be written; the value is cast to each enum only at
        // the call.
        std::int32_t value;
        const char* headLed;
        const char* rgbLed;
    } rows[] = {
        {0, H("9F 00 10 FF 20 00 00 00"), H("9F 00 0E FF 00 00 00 00")},
        {1, H("9F 00 10 FF 3F 00 00 00"), H("9F 00 0E FF 0C 00 00 00")},
        {2, H("9F 00 10 FF 30 00 00 00"), H("9F 00 0E FF 08 00 00 00")},
        {3, H("9F 00 10 FF 2C 00 00 00"), H("9F 00 0E FF 04 00 00 00")},
        {4, H("9F 00 10 FF 2F 00 00 00"), H("9F 00 0E FF 03 00 00 00")},
        {5, H("9F 00 10 FF 23 00 00 00"), H("9F 00 0E FF 02 00 00 00")},
        {6, H("9F 00 10 FF 00 00 00 00"), H("9F 00 0E FF 01 00 00 00")},
        {7, H("9F 00 10 FF 00 00 00 00"), H("9F 00 0E FF 30 00 00 00")},
        {8, H("9F 00 10 FF 00 00 00 00"), H("9F 00 0E FF 20 00 00 00")},
        {9, H("9F 00 10 FF 00 00 00 00"), H("9F 00 0E FF 10 00 00 00")},
        {10, H("9F 00 10 FF 00 00 00 00"), H("9F 00 0E FF 00 00 00 00")},
        {-1, H("9F 00 10 FF 00 00 00 00"), H("9F 00 0E FF 00 00 00 00")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        // A fresh session has no remembered head-LED value, so the first head command is sent
        // whatever its value, 0 included.
        AnsweringSession a;
        EXPECT_EQ(a.s.setZS5HeadLED(static_cast<QUORIN::PROBEHEADLED>(r.value)), 1);
        // The RGB LED starts out remembering 0: another value first, so that
        // 0 is sent too.
        if (r.value == 0) a.s.setZS5RGBLed(static_cast<QUORIN::RGBLEDSTATUS>(1));
        // The return value alone proves little, since a skipped repeat also gives 1. The
        // comparison of the last frame below is what shows that this value was sent.
        EXPECT_EQ(a.s.setZS5RGBLed(static_cast<QUORIN::RGBLEDSTATUS>(r.value)), 1);
        const auto frames = a.comm.frames();
        // Most rows give two frames, head LED then RGB LED. The row for 0 gives three because of
        // the extra RGB command, so the checks take the first and the last frame instead of fixed
        // positions.
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames.front(), hex(r.headLed)) << "got " << show(frames.front());
        EXPECT_EQ(frames.back(), hex(r.rgbLed)) << "got " << show(frames.back());
    }
}

#undef H

// Walks the same table with no transport attached. A command must then fail at once with 0,
// whatever result its row lists for the answered case.
TEST(CommandFrames, NothingIsSentWithoutATransport) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A session that was never opened has no transport: 0 for every
        // command that would send.
        S_SIXDTRACKER s;
        // Rows without a frame are skipped, because some of them rightly return 1 with no
        // transport. The std::string is needed to compare the text: comparing the pointer with a
        // literal would compare addresses.
        if (std::string(c.bytes).empty()) continue;
        EXPECT_EQ(c.call(s), 0);
        // The failed send must also leave no command marked as outstanding.
        EXPECT_FALSE(Access::busy(s));
    }
}

}  // namespace
