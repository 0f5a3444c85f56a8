#include "apps/cli_report.h"
#include "apps/text_escape.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <string>

#include "quorin/error.h"

namespace cli {

using textesc::csvField;
using textesc::jsonString;

namespace {
// Wide enough for the longest name in use ("checksum errors", "logic version").
constexpr int kNameWidth = 16;

}  // namespace

void Report::flushLine() {
    errno = 0;
    if (std::fflush(out_) == 0 && !std::ferror(out_)) return;
    writeError_ = errno != 0 ? errno : EIO;
    if (onWriteFailure_ != nullptr) onWriteFailure_();
}

void Report::line(const char* name, const char* prefix, const char* fmt, va_list ap) {
    if (writeError_ != 0) return;  // the output has ended
    if (format_ == Format::Text) {
        std::fprintf(out_, "%-*s %s", kNameWidth, name, prefix);
        std::vfprintf(out_, fmt, ap);
        std::fputc('\n', out_);
        flushLine();
        return;
    }
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    const bool ok = prefix[0] == '\0';
    if (format_ == Format::Json) {
        std::fprintf(out_, "{\"subcommand\":%s,\"name\":%s,\"value\":%s,\"ok\":%s}\n",
                     jsonString(subject_).c_str(), jsonString(name).c_str(),
                     jsonString(text).c_str(), ok ? "true" : "false");
    } else {
        if (!csvHeader_) {
            std::fprintf(out_, "subcommand,name,value,ok\n");
            csvHeader_ = true;
        }
        std::fprintf(out_, "%s,%s,%s,%s\n", csvField(subject_).c_str(), csvField(name).c_str(),
                     csvField(text).c_str(), ok ? "true" : "false");
    }
    flushLine();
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
        // ERR_NONE means the library recorded nothing, so `why` stands alone.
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

Progress::Progress(const char* what) : what_(what), tty_(::isatty(STDERR_FILENO) == 1) {
    // lastMs_ starts at -1000, so this first update passes the 200 ms test even if the clock reads
    // 0.
    if (tty_) update("...");
}

Progress::~Progress() {
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void Progress::update(const char* fmt, ...) {
    if (!tty_) return;
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    if (now - lastMs_ < kPeriodMs) return;
    lastMs_ = now;
    char text[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "\r\033[K%s: %s", what_, text);
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace cli
