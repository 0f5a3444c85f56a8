/*
 * Turns captured frames and queued records into named text values for the replay's output. A
 * constant table ties catalogue messages to decoder functions. Both the name and the field lookups
 * go through findMessage, which resolves direction, class and sub-code to a catalogue entry and
 * then to its table row. The chosen decoder appends to the caller's list, and payloads without a
 * decoder come out as raw words. Queued records take a separate path that needs no lookup. Results
 * go only into the return value or the caller's list, so the calls need no order.
 */
#include "apps/replay_messages.h"

#include <cstdio>

namespace replay {

namespace {

using qmsg::In;
using qmsg::Out;
using qwire::Frame;

// Fixed notation, never an exponent. The buffer is just large enough for the widest float at 6
// decimals: sign, 39 digits, point, 6 decimals and the terminator make 48. More decimals need a
// larger buffer.
std::string num(double v, int decimals) {
    char b[48];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}
std::string num(long long v) {
    return std::to_string(v);
}
// Pads to eight digits so that words line up: 0x1F gives "0x0000001F".
std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// The index counts payload words, not bytes. There is no length check here, so a decoder must call
// has() with the highest index plus one first.
void f32(Fields& o, const char* name, const Frame& f, std::uint32_t i, const char* unit,
         int decimals = 6) {
    o.push_back({name, num(static_cast<double>(f.f32(i)), decimals), unit});
}
void i32(Fields& o, const char* name, const Frame& f, std::uint32_t i, const char* unit = "") {
    o.push_back({name, num(f.i32(i)), unit});
}

// ---- field decoders, one per message shape ------------------------------------------

void angles(const Frame& f, Fields& o) {
    // All or nothing: a payload too short for both angles adds no field. It does not fall back to
    // raw words either, because messageFields has already picked this decoder.
    if (!f.has(2)) return;
    f32(o, "elevation", f, 0, "deg");
    f32(o, "azimuth", f, 1, "deg");
}
void homePosition(const Frame& f, Fields& o) {
    if (!f.has(4)) return;
    f32(o, "x", f, 0, "");
    f32(o, "y", f, 1, "");
    f32(o, "z", f, 2, "");
    f32(o, "w", f, 3, "");
}
void distanceMm(const Frame& f, Fields& o) {
    if (f.has(1)) f32(o, "distance", f, 0, "mm", 3);
}
void frequency(const Frame& f, Fields& o) {
    if (f.has(1)) f32(o, "frequency", f, 0, "Hz", 3);
}
void multiplier(const Frame& f, Fields& o) {
    if (f.has(1)) f32(o, "multiplier", f, 0, "", 3);
}
void environmentSet(const Frame& f, Fields& o) {
    if (!f.has(3)) return;
    f32(o, "pressure", f, 0, "mmHg", 2);
    f32(o, "temperature", f, 1, "degC", 2);
    f32(o, "humidity", f, 2, "%", 2);
}
void environmentReport(const Frame& f, Fields& o) {
    if (!f.has(7)) return;
    // The first three words have the layout of the set command, so its decoder is reused; its own
    // has(3) test holds once has(7) does.
    environmentSet(f, o);
    for (std::uint32_t i = 3; i < 7; ++i) {
        char n[8];
        // Names count from one while the index counts from zero: words 3 to 6 become "e4" to "e7".
        // The text is copied into the Field, so the local buffer may be reused on the next turn.
        std::snprintf(n, sizeof n, "e%u", i + 1);
        o.push_back({n, num(static_cast<double>(f.f32(i)), 4), ""});
    }
}
void flag(const Frame& f, Fields& o) {
    if (f.has(1)) i32(o, "value", f, 0);
}
void accessoryCode(const Frame& f, Fields& o) {
    if (f.has(1)) i32(o, "accessory code", f, 0);
}
void gimbal(const Frame& f, Fields& o) {
    if (f.has(1)) i32(o, "gimbal id", f, 0);
}
void lastError(const Frame& f, Fields& o) {
    if (f.has(1)) i32(o, "error code", f, 0);
}
void targetSerial(const Frame& f, Fields& o) {
    // Only the low 16 bits are shown: a word of 0x00051234 gives 4660 (0x1234).
    if (f.has(1)) o.push_back({"target serial", num(f.word(0) & 0xFFFFu), ""});
}
void ttlMode(const Frame& f, Fields& o) {
    if (f.has(1)) i32(o, "ttl mode", f, 0);
}
void dualLevel(const Frame& f, Fields& o) {
    // Zero and negative values read "no". The last argument marks the value as text, so that JSON
    // does not write a bare yes or no.
    if (f.has(1)) o.push_back({"dual level", f.i32(0) > 0 ? "yes" : "no", "", false});
}
void wirelessStatus(const Frame& f, Fields& o) {
    if (!f.has(1)) return;
    // Two 16-bit halves share one word: 0x00030064 gives battery 100 and signal 3.
    o.push_back({"battery", num(f.word(0) & 0xFFFFu), ""});
    o.push_back({"signal", num(f.word(0) >> 16), ""});
}
void gainParams(const Frame& f, Fields& o) {
    if (!f.has(3)) return;
    for (std::uint32_t i = 0; i < 3; ++i) f32(o, i == 0 ? "g1" : i == 1 ? "g2" : "g3", f, i, "");
}
void essentialData(const Frame& f, Fields& o) {
    o.push_back({"payload", num(static_cast<long long>(f.byteSize())), "bytes"});
    // hasBytes and i32At take byte offsets, unlike has and i32. The size above is reported even
    // when the payload is too short to hold a heartbeat.
    if (f.hasBytes(0, 4)) o.push_back({"heartbeat", num(f.i32At(0)), ""});
}
void payloadSize(const Frame& f, Fields& o) {
    o.push_back({"payload", num(static_cast<long long>(f.byteSize())), "bytes"});
}
// 0x9A/57 and 59: the accessory the extension byte names, the payload's
// size; the decoded record follows as a record line.
void accessoryData(const Frame& f, Fields& o) {
    // Any extension value other than 2, 3 or 4 shows as "probe", so a new accessory needs its own
    // case here to be told apart.
    const char* kind = f.ext() == 2   ? "hand probe"
                       : f.ext() == 3 ? "6-DoF"
                       : f.ext() == 4 ? "scanner"
                                      : "probe";
    o.push_back({"accessory", kind, ""});
    payloadSize(f, o);
}
// 0x9A/58 and 111: the heartbeat in the payload.
void probeDiagnosis(const Frame& f, Fields& o) {
    payloadSize(f, o);
    if (f.hasBytes(0, 4)) o.push_back({"heartbeat", num(f.i32At(0)), ""});
}
void externalSync(const Frame& f, Fields& o) {
    payloadSize(f, o);
    // The heartbeat's byte offset depends on the frame's index: 68 for index 1, 60 for any other.
    // With index 1 the payload must therefore hold at least 72 bytes for the field to appear.
    const std::size_t at = f.index() == 1 ? 68 : 60;
    if (f.hasBytes(at, 4)) o.push_back({"heartbeat", num(f.i32At(at)), ""});
}
void refMapQuery(const Frame& f, Fields& o) {
    if (!f.has(2)) return;
    i32(o, "first", f, 0);
    i32(o, "records", f, 1);
}

// A row names its message in the catalogue; `display` is the name the replay
// has always printed where it differs from the catalogue's (the four
// acknowledgements all show as "Acknowledge").
constexpr MessageRow row(Out m, FieldsFn fields, const char* display = nullptr) {
    // Keeps the address of the catalogue entry, not a copy, because findMessage recognises a row
    // by comparing that address with what qmsg::find returns. Overloading on Out and In lets the
    // enumerator alone settle the direction.
    return MessageRow{&qmsg::message(m), display, fields};
}
constexpr MessageRow row(In m, FieldsFn fields, const char* display = nullptr) {
    return MessageRow{&qmsg::message(m), display, fields};
}

// The messages whose fields the replay decodes, by direction. For the data
// messages the line shows the message; the records their routes queue follow
// as records.
constexpr MessageRow kMessages[] = {
    // Host to tracker: session commands and queries.
    row(Out::Close, nullptr),
    row(Out::Ping, nullptr),
    row(Out::TckGoHome, nullptr),
    row(Out::TckServoMoveTo, angles),
    row(Out::TckServoMoveBy, angles),
    row(Out::TckHomePos, nullptr),
    row(Out::SetTckHomePos, homePosition),
    row(Out::TckInitTrackDistance, nullptr),
    row(Out::SetTckInitTrackDistance, distanceMm),
    row(Out::TckEnable, nullptr),
    row(Out::TckDisable, nullptr),
    row(Out::TckTuneUpDistance, nullptr),
    row(Out::SetTckTuneUpDistance, distanceMm),
    row(Out::StartRTDataTransmission, nullptr),
    row(Out::StopRTDataTransmission, nullptr),
    row(Out::SetEnvironmentVariables, environmentSet),
    row(Out::GetEnvironmentVariables, nullptr),
    row(Out::UseEnvironmentVariables, flag),
    row(Out::SetTckSearchFrequency, frequency),
    row(Out::TckSearchFrequency, nullptr),
    row(Out::SetTckSearchMultiplier, multiplier),
    row(Out::TckSearchMultiplier, nullptr),
    row(Out::GetTgSerialNum, nullptr),
    row(Out::DetectAccessory, nullptr),
    row(Out::GetGimbalID, nullptr),
    row(Out::GetLastErrorCode, nullptr),
    row(Out::IsTTLMode, nullptr),
    row(Out::CheckDualLevelStatus, nullptr),
    row(Out::SetDiagnostic, nullptr),
    row(Out::SetGetHalvern_II_Status, nullptr),
    row(Out::SetGetHalvern_II_LogicVersionNumber, nullptr),
    // Tracker to host: acknowledgements, replies and data.
    row(In::GainAck, nullptr),
    row(In::GainParameters, gainParams),
    row(In::HomePosition, homePosition),
    row(In::InitTrackDistance, distanceMm),
    row(In::Acknowledge, nullptr),
    row(In::Acknowledge31, nullptr, "Acknowledge"),
    row(In::Acknowledge32, nullptr, "Acknowledge"),
    row(In::Acknowledge33, nullptr, "Acknowledge"),
    row(In::EssentialData, essentialData),
    row(In::AccessoryData, accessoryData),
    row(In::ProbeDiagnosis, probeDiagnosis),
    row(In::AccessoryDataSync, accessoryData),
    row(In::EnvironmentReport, environmentReport),
    row(In::ScannerPackedSync, payloadSize),
    row(In::SearchFrequency, frequency),
    row(In::SearchMultiplier, multiplier),
    row(In::LatchedRecord, payloadSize),
    row(In::SixDofOldData, payloadSize),
    row(In::TargetSerialNumber, targetSerial),
    row(In::ExternalSync, externalSync),
    row(In::AccessoryIdentification, accessoryCode),
    row(In::GimbalId, gimbal),
    row(In::LastErrorCode, lastError),
    row(In::TtlMode, ttlMode),
    row(In::DualLevelStatus, dualLevel),
    row(In::RadioPacket, payloadSize),
    row(In::DiagnosisData, payloadSize),
    row(In::WirelessStatus, wirelessStatus),
    row(In::LogicVersion, payloadSize),
    row(In::PassThroughAck, nullptr),
    row(In::RefMapQueryReply, refMapQuery),
    row(In::RefMapRecord, payloadSize),
};

// Indexed by class code minus 0x91, so the order matters: 0x91 is the first entry and 0x9E the
// fourteenth and last. A change in length must go with the range test in messageName.
const char* kObjectKinds[] = {"photo-sensor",  "pid",   "tilt-sensor",  "adm",       "encoder",
                              "tracker-mode",  "timer", "task-manager", "sensor-id", "tracker",
                              "roll-detector", "beep",  "environment",  "led"};

// Any direction other than Sent counts as coming from the tracker.
qmsg::Way wayOf(qcap::Dir dir) {
    return dir == qcap::Dir::Sent ? qmsg::Way::ToTracker : qmsg::Way::FromTracker;
}

// Joins the payload words with single spaces, in frame order. The result is one text field, marked
// as not a number because it may hold several hex values.
void words(const Frame& f, Fields& o) {
    std::string w;
    for (std::uint32_t i = 0; i < f.count; ++i) {
        if (i != 0) w += ' ';
        w += hex(f.words[i]);
    }
    o.push_back({"words", w, "", false});
}

}  // namespace

const MessageRow* findMessage(qcap::Dir dir, std::uint8_t cls, std::uint8_t sub) {
    const qmsg::Message* m = qmsg::find(cls, sub, wayOf(dir));
    // A code the catalogue does not know cannot have a row, so the scan is skipped.
    if (m == nullptr) return nullptr;
    for (const MessageRow& r : kMessages) {
        // Points into the constant table, so the caller may keep the pointer and must not free it.
        if (r.message == m) return &r;
    }
    return nullptr;
}

// Tries three sources in order: the row's display name, the catalogue's name, then a name built
// from the codes. Acknowledge31 stops at the first and gives "Acknowledge".
std::string messageName(qcap::Dir dir, std::uint8_t cls, std::uint8_t sub) {
    const MessageRow* r = findMessage(dir, cls, sub);
    if (r != nullptr && r->display != nullptr) return r->display;
    // Looks in the catalogue again because findMessage also returns null for a message that is
    // catalogued but has no row.
    if (const qmsg::Message* m = qmsg::find(cls, sub, wayOf(dir))) return m->name;
    char b[48];
    // This range keeps the index inside kObjectKinds: class 0x9E gives index 13, the last one.
    // Classes outside it are named "unknown" with their codes.
    if (cls >= 0x91 && cls <= 0x9E) {
        std::snprintf(b, sizeof b, "%s 0x%02X/%u", kObjectKinds[cls - 0x91], cls, sub);
    } else {
        std::snprintf(b, sizeof b, "unknown 0x%02X/%u", cls, sub);
    }
    return b;
}

void messageFields(qcap::Dir dir, const Frame& f, Fields& out) {
    const MessageRow* r = findMessage(dir, f.cls(), f.sub());
    // A row with a null decoder also takes the second branch, so an acknowledgement that does
    // carry a payload still shows its words. An empty payload adds nothing.
    if (r != nullptr && r->fields != nullptr) {
        r->fields(f, out);
    } else if (f.count > 0) {
        words(f, out);
    }
}

// Appends the same fields in the same order for each record, zeros included, so the position of a
// field is the same from record to record.
void recordFields(const QUORIN::TCKESSENTIALDATA& r, Fields& o) {
    auto d = [](float v) { return static_cast<double>(v); };
    o.push_back({"heartbeat", num(r.HeartBeat), ""});
    o.push_back({"mode", num(r.OpMode), ""});
    // The x part is the elevation and the y part the azimuth, the order angles() uses for servo
    // moves.
    o.push_back({"elevation", num(d(r.CurPos.x), 6), "deg"});
    o.push_back({"azimuth", num(d(r.CurPos.y), 6), "deg"});
    o.push_back({"adm distance", num(d(r.ADMDistance), 3), "mm"});
    o.push_back({"laser", num(d(r.fLaser), 3), ""});
    o.push_back({"psd intensity", num(d(r.BasePhoto.x), 1), ""});
    o.push_back({"psd x", num(d(r.BasePhoto.y), 1), ""});
    o.push_back({"psd y", num(d(r.BasePhoto.w), 1), ""});
    o.push_back({"tilt x", num(d(r.BaseTilt.x), 3), ""});
    o.push_back({"tilt y", num(d(r.BaseTilt.y), 3), ""});
    o.push_back({"status", num(r.sysStatus), ""});
    o.push_back({"optic temp 1", num(d(r.OpticTemp1), 2), "degC"});
    o.push_back({"optic temp 2", num(d(r.OpticTemp2), 2), "degC"});
    o.push_back({"adm frequency", num(r.ADMFrequency), ""});
}

}  // namespace replay
