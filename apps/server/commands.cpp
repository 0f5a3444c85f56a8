/*
 * Defines the commands the server accepts and runs them on the tracker. One table holds each
 * command's name, argument rules and handler; lookup, argument checking and the JSON schema all
 * read it, so they follow the same rules. A request goes from findCommand to parseArgs and then to
 * the row's handler, which reads its arguments without checking them again, so parseArgs must have
 * accepted them first. Handlers call the tracker library directly or go through the Host, and
 * results and refusals alike come back as an Outcome with a status and a JSON body.
 */
#include "apps/server/commands.h"

#include <cmath>
#include <iterator>

#include "apps/server/host.h"
#include "quorin/error.h"
#include "quorin/tracker.h"

namespace server {

using nlohmann::json;
using QUORIN::S_SIXDTRACKER;

Outcome refuse(int status, std::string why) {
    Outcome o;
    o.status = status;
    o.body = json{{"error", std::move(why)}};
    return o;
}

// Reads the library's last error, so it must run before another library call can replace it.
// Timeouts map to 504, a busy or unavailable library to 503, rejected arguments to 422, and
// anything else to 502.
Outcome libraryFailure(const char* call) {
    const QUORIN::LASTERROR e = QUORIN::LastError();
    int status = 502;
    switch (e.code) {
        case QUORIN::ERR_TIMEOUT:
            status = 504;
            break;
        case QUORIN::ERR_BUSY:
        case QUORIN::ERR_NOT_OPEN:
        case QUORIN::ERR_NOT_BOUND:
        case QUORIN::ERR_OUT_OF_MEMORY:
            status = 503;
            break;
        case QUORIN::ERR_BAD_ARGUMENT:
        case QUORIN::ERR_FRAME_RULE:
            status = 422;
            break;
        default:
            break;
    }
    // A call can fail without recording an error; the code is then ERR_NONE and this text stands
    // in for the message.
    std::string why = e.code == QUORIN::ERR_NONE ? std::string("the tracker did not acknowledge")
                                                 : std::string(e.message);
    Outcome o = refuse(status, std::string(call) + ": " + why);
    o.body["code"] = QUORIN::ErrorCodeName(e.code);
    o.body["call"] = call;
    return o;
}

namespace {

// One library call that returns 1 on success: its outcome.
template <class F>
Outcome call(const char* name, F&& f) {
    // Clears the last error first, so that a failure which records nothing is not reported with
    // the error of an earlier call.
    QUORIN::ClearLastError();
    if (f() != 1) return libraryFailure(name);
    Outcome o;
    o.body = json{{"ok", true}, {"call", name}};
    return o;
}

// The mode value serves modeName, which turns a number into a name; the member pointer serves
// selectMode, which goes from a name to the library call.
struct ModeRow {
    const char* name;
    QUORIN::TRACKEROPMODE mode;
    int (S_SIXDTRACKER::*select)();
    const char* call;
};
constexpr ModeRow kModes[] = {
    {"idle", QUORIN::TRACKER_IDLE, &S_SIXDTRACKER::TckIdle, "TckIdle"},
    {"servo", QUORIN::TRACKER_SERVO, &S_SIXDTRACKER::TckServo, "TckServo"},
    {"track", QUORIN::TRACKER_TRACK, &S_SIXDTRACKER::TckTrack, "TckTrack"},
    {"tracktune", QUORIN::TRACKER_TRACKTUNE, &S_SIXDTRACKER::TckTrackTune, "TckTrackTune"},
    {"idxsearch", QUORIN::TRACKER_IDXSEARCH, &S_SIXDTRACKER::TckIdxSearch, "TckIdxSearch"},
    {"tgtsearch", QUORIN::TRACKER_TGTSEARCH, &S_SIXDTRACKER::TckTgtSearch, "TckTgtSearch"},
    {"admsearch", QUORIN::TRACKER_ADMSEARCH, &S_SIXDTRACKER::TckADMSearch, "TckADMSearch"},
    {"preload", QUORIN::TRACKER_PRELOAD, &S_SIXDTRACKER::TckPreload, "TckPreload"},
};
// The names again as a plain array, because an argument's choices are a list of strings. They must
// match kModes word for word: a name found only here would pass parseArgs, and modeRow would then
// select idle.
constexpr const char* kModeNames[] = {"idle",      "servo",     "track",     "tracktune",
                                      "idxsearch", "tgtsearch", "admsearch", "preload"};
// Compares only the lengths, so it catches an added or removed mode but not a spelling that
// differs.
static_assert(std::size(kModeNames) == std::size(kModes));

Outcome selectMode(Host& h, const ModeRow& m) {
    Outcome o = call(m.call, [&] { return (h.tracker().*m.select)(); });
    // The host's view of the mode is refreshed only after the library accepted the change; a
    // failed call leaves it alone and adds no "mode" to the body.
    if (o.ok()) {
        h.refreshMode();
        o.body["mode"] = m.name;
    }
    return o;
}

// An unknown name yields the first row, idle. Callers pass either a literal from the table or a
// choice parseArgs has checked.
const ModeRow& modeRow(const char* name) {
    for (const ModeRow& m : kModes) {
        if (std::string_view(m.name) == name) return m;
    }
    return kModes[0];
}

Outcome runMode(Host& h, const json& a) {
    // at() and get() throw on a missing key or a wrong type; the required Choice argument in
    // kModeArgs rules out both.
    const std::string want = a.at("mode").get<std::string>();
    return selectMode(h, modeRow(want.c_str()));
}

Outcome runMove(Host& h, const json& a, bool relative) {
    // Elevation goes first and azimuth second; the last two parts are unused by the command and
    // stay zero.
    const QUORIN::F_VECTOR4 angles{a.at("elevation").get<float>(), a.at("azimuth").get<float>(),
                                   0.0f, 0.0f};
    if (relative) {
        return call("TckServoMoveBy", [&] { return h.tracker().TckServoMoveBy(angles); });
    }
    return call("TckServoMoveTo", [&] { return h.tracker().TckServoMoveTo(angles); });
}

Outcome runEnvironmentSet(Host& h, const json& a) {
    const float t = a.at("temperature").get<float>();
    const float p = a.at("pressure").get<float>();
    const float hu = a.at("humidity").get<float>();
    // The library takes pressure before temperature, while the argument table lists temperature
    // first. All three are floats, so the compiler would not notice a swap.
    return call("SetEnvironmentVariables",
                [&] { return h.tracker().SetEnvironmentVariables(p, t, hu, nullptr); });
}

// Columns are name, type, lowest and highest value, choices, required, description. Both limits
// are inclusive, and both move commands share them, so a relative move may also span up to 360
// degrees either way.
constexpr ArgSpec kMoveArgs[] = {
    {"elevation", ArgType::Number, -360.0, 360.0, {}, true, "elevation, degrees"},
    {"azimuth", ArgType::Number, -360.0, 360.0, {}, true, "azimuth, degrees"},
};
// Each range has to include 0, since that value asks for the tracker's own reading.
constexpr ArgSpec kEnvironmentArgs[] = {
    {"temperature",
     ArgType::Number,
     -40.0,
     70.0,
     {},
     true,
     "air temperature, C (0: the tracker's own)"},
    {"pressure",
     ArgType::Number,
     0.0,
     1200.0,
     {},
     true,
     "air pressure, mmHg (0: the tracker's own)"},
    {"humidity",
     ArgType::Number,
     0.0,
     100.0,
     {},
     true,
     "relative humidity, % (0: the tracker's own)"},
};
// The two zeros are placeholders: limits are read only for Number arguments.
constexpr ArgSpec kLaserArgs[] = {
    {"on", ArgType::Boolean, 0, 0, {}, true, "true: the laser on, false: off"},
};
constexpr ArgSpec kModeArgs[] = {
    {"mode", ArgType::Choice, 0, 0, kModeNames, true, "the mode to select"},
};

// Handlers are plain function pointers, so a lambda here cannot capture and has to take everything
// from the Host and the arguments. A new row is enough to make a command known to lookup, checking
// and schema.
constexpr CommandRow kRows[] = {
    {"servo",
     "servo on (TckServo)",
     {},
     [](Host& h, const json&) { return selectMode(h, modeRow("servo")); }},
    {"idle",
     "idle (TckIdle)",
     {},
     [](Host& h, const json&) { return selectMode(h, modeRow("idle")); }},
    {"track",
     "track the target (TckTrack)",
     {},
     [](Host& h, const json&) { return selectMode(h, modeRow("track")); }},
    {"search",
     "search for the target (TckTgtSearch)",
     {},
     [](Host& h, const json&) { return selectMode(h, modeRow("tgtsearch")); }},
    {"mode", "select any tracker mode by name", kModeArgs, runMode},
    {"home",
     "go home (TckGoHome)",
     {},
     [](Host& h, const json&) {
         return call("TckGoHome", [&] { return h.tracker().TckGoHome(); });
     }},
    {"move-to", "move to the angles (TckServoMoveTo)", kMoveArgs,
     [](Host& h, const json& a) { return runMove(h, a, false); }},
    {"move-by", "move by the angles (TckServoMoveBy)", kMoveArgs,
     [](Host& h, const json& a) { return runMove(h, a, true); }},
    {"environment-set", "set the environment values the distance uses (SetEnvironmentVariables)",
     kEnvironmentArgs, runEnvironmentSet},
    {"laser", "switch the laser on or off (SwitchOnOff)", kLaserArgs,
     [](Host& h, const json& a) {
         const bool on = a.at("on").get<bool>();
         return call("SwitchOnOff", [&] { return h.tracker().SwitchOnOff(on); });
     }},
    {"stream-start",
     "start the real-time stream (StartRTDataTransmission)",
     {},
     [](Host& h, const json&) { return h.startStream(); }},
    {"stream-stop",
     "stop the real-time stream (StopRTDataTransmission)",
     {},
     [](Host& h, const json&) { return h.stopStream(); }},
    {"capture-start",
     "record the link into a new pcap file (GET /api/capture downloads it)",
     {},
     [](Host& h, const json&) { return h.startCapture(); }},
    {"capture-stop",
     "stop recording the link",
     {},
     [](Host& h, const json&) { return h.stopCapture(); }},
};

// Words a JSON value's type for a refusal. An object is what remains after the other tests, so it
// comes last.
const char* typeName(const json& v) {
    if (v.is_boolean()) return "a boolean";
    if (v.is_number()) return "a number";
    if (v.is_string()) return "a string";
    if (v.is_null()) return "null";
    if (v.is_array()) return "an array";
    return "an object";
}

}  // namespace

// A view of the constant table, valid for the life of the program.
std::span<const CommandRow> commandRows() {
    return kRows;
}

// The match is exact and case-sensitive; null means there is no such command.
const CommandRow* findCommand(std::string_view name) {
    for (const CommandRow& r : kRows) {
        if (name == r.name) return &r;
    }
    return nullptr;
}

// Takes a plain int, so a value without a row in kModes is possible and reads "other".
const char* modeName(int mode) {
    for (const ModeRow& m : kModes) {
        if (m.mode == mode) return m.name;
    }
    return "other";
}

// An empty result means the arguments were accepted and `args` is ready for the handler; otherwise
// the result is the refusal to send. Status 400 marks a body of the wrong shape, 422 a value of
// the right type that is not allowed, and 413 one that is too long.
std::optional<Outcome> parseArgs(const CommandRow& row, std::string_view body, json& args) {
    // The size is tested before parsing, so an oversized body costs no parsing work.
    if (body.size() > kMaxBodyBytes) {
        return refuse(413, "the body holds " + std::to_string(body.size()) +
                               " bytes, more than the " + std::to_string(kMaxBodyBytes) +
                               " a command may");
    }
    bool blank = true;
    // An empty or all-blank body counts as {}, so a command without arguments can be sent with no
    // body.
    for (char c : body) blank = blank && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
    if (blank) {
        args = json::object();
    } else {
        // The final false turns exceptions off; a syntax error gives a discarded value, tested
        // below.
        args = json::parse(body.begin(), body.end(), nullptr, false);
        if (args.is_discarded()) return refuse(400, "the body is not JSON");
    }
    if (!args.is_object()) {
        return refuse(400, std::string("the body must be a JSON object, not ") + typeName(args));
    }
    // Unknown names are refused before missing ones are looked for, so a misspelt "elevatoin" is
    // reported by name rather than as a missing "elevation". A row without arguments refuses any
    // key.
    for (const auto& [key, value] : args.items()) {
        bool known = false;
        for (const ArgSpec& a : row.args) known = known || key == a.name;
        if (!known)
            return refuse(400, std::string(row.name) + " takes no argument \"" + key + "\"");
    }
    for (const ArgSpec& a : row.args) {
        const auto it = args.find(a.name);
        if (it == args.end()) {
            if (a.required) return refuse(400, std::string("missing argument \"") + a.name + "\"");
            // An absent optional argument is left out of `args`, not filled in, so its handler
            // must allow for that.
            continue;
        }
        const json& v = *it;
        const std::string where = std::string("argument \"") + a.name + "\"";
        switch (a.type) {
            case ArgType::Number: {
                if (!v.is_number()) {
                    return refuse(400, where + " must be a number, not " + typeName(v));
                }
                const double d = v.get<double>();
                // The limits themselves pass: an azimuth of 360 is accepted, while 360.5 gives 422
                // with "is out of range [-360, 360]".
                if (!std::isfinite(d) || d < a.min || d > a.max) {
                    char range[96];
                    std::snprintf(range, sizeof range, " is out of range [%g, %g]", a.min, a.max);
                    return refuse(422, where + range);
                }
                break;
            }
            case ArgType::Boolean:
                if (!v.is_boolean()) {
                    return refuse(400, where + " must be a boolean, not " + typeName(v));
                }
                break;
            case ArgType::Choice: {
                if (!v.is_string()) {
                    return refuse(400, where + " must be a string, not " + typeName(v));
                }
                const std::string s = v.get<std::string>();
                bool found = false;
                std::string list;
                // Runs through all the choices even after a match, because the same loop builds
                // the list shown in the refusal.
                for (const char* c : a.choices) {
                    found = found || s == c;
                    list += list.empty() ? "" : " ";
                    list += c;
                }
                if (!found) return refuse(422, where + " must be one of: " + list);
                break;
            }
        }
    }
    return std::nullopt;
}

// Describes in JSON Schema what parseArgs enforces, from the same rows. A new argument type needs
// a case in both switches.
json argSchema(const CommandRow& row) {
    json props = json::object();
    json required = json::array();
    for (const ArgSpec& a : row.args) {
        json p;
        switch (a.type) {
            case ArgType::Number:
                // In JSON Schema, minimum and maximum are inclusive, as the range test in
                // parseArgs is.
                p = {{"type", "number"}, {"minimum", a.min}, {"maximum", a.max}};
                break;
            case ArgType::Boolean:
                p = {{"type", "boolean"}};
                break;
            case ArgType::Choice: {
                json e = json::array();
                for (const char* c : a.choices) e.push_back(c);
                p = {{"type", "string"}, {"enum", e}};
                break;
            }
        }
        p["description"] = a.description;
        props[a.name] = p;
        if (a.required) required.push_back(a.name);
    }
    // additionalProperties false states the refusal of unknown names that parseArgs makes.
    json s = {{"type", "object"}, {"properties", props}, {"additionalProperties", false}};
    // With no required argument the key is left out rather than written as an empty array.
    if (!required.empty()) s["required"] = required;
    return s;
}

}  // namespace server
