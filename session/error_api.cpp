// The exported reader of the per-thread failure record. It lives with the
// session, not with the platform layer: programs that carry their own copy of
// the platform layer (the simulator in the field tool) must still read the
// record that the shared library writes.
#include "platform/last_error.h"
#include "quorin/error.h"

namespace QUORIN {

LASTERROR LastError() noexcept {
    const qerr::Record& r = qerr::current();
    return LASTERROR{r.code, r.message};
}

void ClearLastError() noexcept {
    qerr::clear();
}

const char* ErrorCodeName(ERRORCODE code) noexcept {
    static constexpr const char* kNames[] = {
        "NONE",       "NOT_OPEN",     "NOT_BOUND", "BUSY",          "TIMEOUT",
        "FRAME_RULE", "BAD_ARGUMENT", "LINK",      "OUT_OF_MEMORY", "CANCELLED",
    };
    const auto i = static_cast<std::int32_t>(code);
    if (i < 0 || i >= static_cast<std::int32_t>(sizeof kNames / sizeof kNames[0])) return "UNKNOWN";
    return kNames[i];
}

}  // namespace QUORIN
