#include "apps/cli_report.h"

#include <cstdarg>

#include "quorin/error.h"

namespace cli {

namespace {
// Wide enough for the longest name in use ("checksum errors", "logic version").
constexpr int kNameWidth = 16;
}  // namespace

void Report::line(const char* name, const char* prefix, const char* fmt, va_list ap) {
    std::fprintf(out_, "%-*s %s", kNameWidth, name, prefix);
    std::vfprintf(out_, fmt, ap);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void Report::row(const char* name, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    line(name, "", fmt, ap);
    va_end(ap);
}

void Report::fail(const char* name, const char* fmt, ...) {
    ++failures_;
    va_list ap;
    va_start(ap, fmt);
    line(name, "FAILED: ", fmt, ap);
    va_end(ap);
}

bool Report::check(bool good, const char* name, const char* why) {
    if (!good) {
        // The library's reason, when the call that failed recorded one.
        const QUORIN::LASTERROR e = QUORIN::LastError();
        if (e.code != QUORIN::ERR_NONE) {
            fail(name, "%s: %s", why, e.message);
        } else {
            fail(name, "%s", why);
        }
    }
    // Each check starts from an empty record, so a reason is never reported
    // twice or for a call that did not record it.
    QUORIN::ClearLastError();
    return good;
}

int Report::finish() const {
    if (ok()) return 0;
    std::fprintf(err_, "tracker-cli %s: failed (%d failure%s, see above)\n", subject_.c_str(),
                 failures_, failures_ == 1 ? "" : "s");
    std::fflush(err_);
    return 1;
}

}  // namespace cli
