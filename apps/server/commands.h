// The commands a tracker-server client may send: the field tool's commands,
// one row each, with the JSON arguments it takes (name, type, range) and the
// library call it makes. One mechanism checks every row's arguments; the
// fronts (HTTP, and any other) and the API document are made from the rows.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace server {

class Host;

// What a request came to: an HTTP-like status (200 done, 4xx refused with
// nothing done, 5xx the tracker or the link failed) and a JSON body. A
// refusal or failure body is {"error": "why", ...}; a library failure adds
// "code" (the library's name of its error code, ErrorCodeName: "TIMEOUT")
// and "call".
struct Outcome {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
    bool ok() const { return status >= 200 && status < 300; }
};

Outcome refuse(int status, std::string why);

// The library's reason for the failure of `call` (LastError of this thread)
// as an outcome: ERR_TIMEOUT 504, ERR_BUSY, ERR_NOT_OPEN, ERR_NOT_BOUND and
// ERR_OUT_OF_MEMORY 503, ERR_BAD_ARGUMENT and ERR_FRAME_RULE 422, anything
// else (the tracker answered no) 502.
Outcome libraryFailure(const char* call);

enum class ArgType { Number, Boolean, Choice };

struct ArgSpec {
    const char* name;
    ArgType type;
    double min = 0.0;  // Number: the closed range
    double max = 0.0;
    std::span<const char* const> choices = {};  // Choice: the words taken
    bool required = true;
    const char* description = "";
};

struct CommandRow {
    const char* name;     // POST /api/commands/<name>
    const char* summary;  // one line for the API document
    std::span<const ArgSpec> args;
    // Runs it on the host's session; `args` has passed checkArgs.
    Outcome (*run)(Host& h, const nlohmann::json& args);
};

std::span<const CommandRow> commandRows();
const CommandRow* findCommand(std::string_view name);

// The body of a command as text into its arguments: an empty body is {};
// anything but a JSON object, an unknown or missing member, a wrong type, a
// number that is not finite or out of range, a word not among the choices:
// a 400 (422 for a value out of range) naming what is wrong.
std::optional<Outcome> parseArgs(const CommandRow& row, std::string_view body,
                                 nlohmann::json& args);

// The JSON schema of a row's arguments (an object schema with its
// properties, required list and no other members).
nlohmann::json argSchema(const CommandRow& row);

// The tracker modes the "mode" command selects, and the name of a mode value
// ("other" for one not in the table).
const char* modeName(int mode);

}  // namespace server
