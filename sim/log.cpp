/*
 * Turns link traffic into single text lines for the watch log and supplies the message names those
 * lines show. The formatters build and return a string without a newline and keep nothing between
 * calls, so whatever receives a line has to end it. formatFrame() gets the name as an argument and
 * does no lookup; registerCoreNames() hands the simulator one table of names per direction.
 * Payloads are cut at fixed limits, which keeps a long message readable while its full length is
 * still printed.
 */
#include "sim/log.h"

#include <cstdio>

#include "sim/simulator.h"

namespace sim {

namespace {

// Counted in 32-bit words, so up to 128 payload bytes are shown; the raw limit below counts single
// bytes.
constexpr std::size_t kMaxWordsShown = 32;
constexpr std::size_t kMaxRawShown = 64;

// Two-way choice: a direction other than Received reads as tx.
const char* dirText(Direction d) {
    return d == Direction::Received ? "rx" : "tx";
}

}  // namespace

// The words array must hold count entries, of which at most kMaxWordsShown are read. An empty name
// prints as "?" and a null note adds nothing. The name column is padded so that payloads line up,
// and the padding is stripped again at the end when nothing follows it.
std::string formatFrame(Direction d, std::uint32_t header, const std::uint32_t* words,
                        std::size_t count, const std::string& name, const char* note) {
    // Room for the 19 columns in front of the name and a name of up to 76 characters; snprintf
    // cuts a longer one instead of overrunning.
    char head[96];
    // Class, object index, sub-code and extension are packed from the lowest byte up: 0xFF30009A
    // gives class 9A, index 0, sub-code 48 and extension FF.
    const unsigned cls = header & 0xFF, index = (header >> 8) & 0xFF, sub = (header >> 16) & 0xFF,
                   ext = header >> 24;
    std::snprintf(head, sizeof head, "%s  %02X/%-3u idx %-3u %-24s", dirText(d), cls, sub, index,
                  name.empty() ? "?" : name.c_str());
    std::string line = head;
    if (ext != 0xFF) {
        char e[16];
        std::snprintf(e, sizeof e, " ext %02X", ext);
        line += e;
    }
    const std::size_t shown = count < kMaxWordsShown ? count : kMaxWordsShown;
    for (std::size_t i = 0; i < shown; ++i) {
        char w[12];
        std::snprintf(w, sizeof w, " %08X", words[i]);
        line += w;
    }
    // A frame of 40 words shows the first 32 and then "... (40 words)", so the true length is not
    // lost.
    if (shown < count) line += " ... (" + std::to_string(count) + " words)";
    if (note != nullptr) line += std::string("  (") + note + ")";
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// Shows bytes as they are, without splitting them into header and words. There is no direction
// parameter: the line is marked tx. The count in front is the full n even when only the first 64
// bytes follow.
std::string formatRaw(const std::uint8_t* p, std::size_t n) {
    std::string line = "tx  raw " + std::to_string(n) + " bytes:";
    const std::size_t shown = n < kMaxRawShown ? n : kMaxRawShown;
    for (std::size_t i = 0; i < shown; ++i) {
        // A space, two hex digits and the terminating null fill these four bytes exactly; a wider
        // format needs a larger buffer.
        char b[4];
        std::snprintf(b, sizeof b, " %02X", p[i]);
        line += b;
    }
    if (shown < n) line += " ...";
    return line;
}

std::string formatDropped(Direction d, std::size_t n, const Peer& peer) {
    std::string line = std::string(dirText(d)) + "  dropped by fault: " + std::to_string(n) +
                       " bytes " + (d == Direction::Received ? "from " : "to ");
    // A pty has no sender address and PtyLink::receive() reports a zero Peer, so an invalid peer
    // is worded as the terminal.
    line += peer.valid() ? formatPeer(peer) : std::string("the pty");
    return line;
}

// The same code can mean different things in each direction: 9A/48 is TckEnable when received and
// Acknowledge when sent, so a row in the wrong table labels the wrong message. The received table
// writes sub-codes in hex and the sent table in decimal, while the log prints decimal: 0x18 here
// appears as 24.
void registerCoreNames(Simulator& s) {
    struct Row {
        std::uint8_t cls, sub;
        const char* name;
    };
    // What the library sends (session commands and queries).
    static const Row received[] = {
        {0x9A, 0x08, "Close"},
        {0x9A, 0x0B, "Ping"},
        {0x9A, 0x16, "TckGoHome"},
        {0x9A, 0x18, "TckServoMoveTo"},
        {0x9A, 0x19, "TckServoMoveBy"},
        {0x9A, 0x2C, "TckHomePos"},
        {0x9A, 0x2D, "SetTckHomePos"},
        {0x9A, 0x2E, "TckInitTrackDistance"},
        {0x9A, 0x2F, "SetTckInitTrackDistance"},
        {0x9A, 0x30, "TckEnable"},
        {0x9A, 0x31, "TckDisable"},
        {0x9A, 0x34, "TckTuneUpDistance"},
        {0x9A, 0x35, "SetTckTuneUpDistance"},
        {0x9A, 0x37, "StartRTDataTransmission"},
        {0x9A, 0x38, "StopRTDataTransmission"},
        {0x9A, 0x40, "SetEnvironmentVariables"},
        {0x9A, 0x41, "GetEnvironmentVariables"},
        {0x9A, 0x42, "UseEnvironmentVariables"},
        {0x9A, 0x52, "SetTckSearchFrequency"},
        {0x9A, 0x53, "TckSearchFrequency"},
        {0x9A, 0x54, "SetTckSearchMultiplier"},
        {0x9A, 0x55, "TckSearchMultiplier"},
        {0x9A, 0x56, "SetTckSearchDistance"},
        {0x9A, 0x58, "TckRemoteTriggerReturn(false)"},
        {0x9A, 0x59, "TckRemoteTriggerReturn(true)"},
        {0x9A, 0x5A, "UseIFM"},
        {0x9A, 0x5B, "UseADM"},
        {0x9A, 0x65, "StartWireless"},
        {0x9A, 0x69, "SetMaster"},
        {0x9A, 0x6B, "GetTgSerialNum"},
        {0x9A, 0x73, "DetectAccessory"},
        {0x9A, 0x74, "TgIdxSearch"},
        {0x9A, 0x75, "GetGimbalID"},
        {0x9A, 0x76, "GetWirelessLoopBack"},
        {0x9A, 0x77, "StopWirelessLoopBack"},
        {0x9A, 0x79, "GetLastErrorCode"},
        {0x9A, 0x7B, "SetIPShift"},
        {0x9A, 0x7C, "SetDiagnoseOn"},
        {0x9A, 0x7D, "SetDiagnoseOff"},
        {0x9A, 0x8D, "IsTTLMode"},
        {0x9A, 0x8E, "StartTTLTrigger(on)"},
        {0x9A, 0x8F, "StartTTLTrigger(off)"},
        {0x9A, 0x96, "CheckDualLevelStatus"},
        {0x9A, 0xA7, "XbeeComm"},
        {0x9A, 0xB0, "SetTach"},
        {0x9A, 0xB1, "SetEncoderMode"},
        {0x9A, 0xB4, "SetDiagnostic"},
        {0x9A, 0xB5, "SetUart"},
        {0x9A, 0xB7, "SetHD"},
        {0x9A, 0xB8, "TckCamTrack"},
        {0x9A, 0xB9, "SetPreload"},
        {0x9A, 0xBB, "SetVideoOnOff"},
        {0x9A, 0xBD, "SetCameraSearchDist"},
        {0x9A, 0xBF, "SwitchOnOff"},
        {0x9A, 0xC0, "OpticalSwitchMode"},
        {0x9A, 0xC1, "SetGetHalvern_II_Status"},
        {0x9A, 0xC3, "SetGetHalvern_II_LogicVersionNumber"},
        {0x9A, 0xC8, "AccessoryServoMoveTo"},
        {0x9A, 0xC9, "AccessoryServoMoveBy"},
        {0x9A, 0xD3, "TckSetoSightLED_HIGH"},
        {0x9F, 0x01, "ProbeLedCmd"},
        {0x9F, 0x04, "SetKFTimer/ProbeTrigger"},
        {0x9F, 0x09, "WPScanReady"},
        {0x9F, 0x0A, "StartScan"},
        {0x9F, 0x0B, "StopScan"},
        {0x9F, 0x0D, "WPTipSelectLedCmd"},
        {0x9F, 0x0E, "ProbeDataCollectDoneBeepCmd"},
    };
    // What the controller sends back.
    static const Row sent[] = {
        {0x91, 10, "GainAck"},
        {0x91, 11, "GainParameters"},
        {0x9A, 45, "HomePosition"},
        {0x9A, 47, "InitTrackDistance"},
        {0x9A, 48, "Acknowledge"},
        {0x9A, 49, "Acknowledge"},
        {0x9A, 50, "Acknowledge"},
        {0x9A, 51, "Acknowledge"},
        {0x9A, 54, "EssentialData"},
        {0x9A, 57, "AccessoryData"},
        {0x9A, 58, "ProbeDiagnosis"},
        {0x9A, 59, "AccessoryDataSync"},
        {0x9A, 64, "EnvironmentReport"},
        {0x9A, 82, "SearchFrequency"},
        {0x9A, 84, "SearchMultiplier"},
        {0x9A, 96, "LatchedRecord"},
        {0x9A, 107, "TargetSerialNumber"},
        {0x9A, 115, "AccessoryIdentification"},
        {0x9A, 117, "GimbalId"},
        {0x9A, 121, "LastErrorCode"},
        {0x9A, 141, "TtlMode"},
        {0x9A, 150, "DualLevelStatus"},
        {0x9A, 179, "DiagnosisData"},
        {0x9A, 194, "WirelessStatus"},
        {0x9A, 196, "LogicVersion"},
        {0x9F, 3, "PassThroughAck"},
        {0xA1, 1, "RefMapQueryReply"},
        {0xA1, 2, "RefMapRecord"},
    };
    // The rows point at string literals, which stay valid for the whole run.
    for (const Row& r : received) s.name(Direction::Received, r.cls, r.sub, r.name);
    for (const Row& r : sent) s.name(Direction::Sent, r.cls, r.sub, r.name);
}

}  // namespace sim
