#include "platform/last_error.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace qerr {

namespace {
thread_local Record t_record;

// The length of the longest prefix of s[0, n) that does not end inside a
// UTF-8 character: a lead byte whose character needs more bytes than are
// left, with the continuation bytes that follow it, is dropped. Bytes that
// are not UTF-8 at all are kept as they are (the message is only cut).
size_t characterBoundary(const char* s, size_t n) {
    size_t lead = n;
    // A character is at most 4 bytes: look back over at most 3 continuations.
    for (size_t back = 0; back < 4 && lead > 0; ++back) {
        --lead;
        const auto b = static_cast<unsigned char>(s[lead]);
        if ((b & 0xC0) != 0x80) {
            size_t need = 1;
            if ((b & 0xE0) == 0xC0) {
                need = 2;
            } else if ((b & 0xF0) == 0xE0) {
                need = 3;
            } else if ((b & 0xF8) == 0xF0) {
                need = 4;
            }
            return n - lead < need ? lead : n;
        }
    }
    return n;
}

// Writes the formatted message into `out` (size `room` > 0). When it does not
// fit it is cut, on a character boundary. Returns its length.
size_t formatInto(char* out, size_t room, const char* fmt, va_list ap) {
    const int n = vsnprintf(out, room, fmt, ap);
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    size_t len = static_cast<size_t>(n);
    if (len >= room) {
        len = characterBoundary(out, room - 1);
        out[len] = '\0';
    }
    return len;
}
}  // namespace

Record& current() noexcept {
    return t_record;
}

int fail(ERRORCODE code, const char* literal) noexcept {
    Record& r = t_record;
    r.code = code;
    r.message = literal != nullptr ? literal : "";
    return 0;
}

int failf(ERRORCODE code, const char* fmt, ...) noexcept {
    Record& r = t_record;
    r.code = code;
    va_list ap;
    va_start(ap, fmt);
    formatInto(r.buffer, sizeof r.buffer, fmt, ap);
    va_end(ap);
    r.message = r.buffer;
    return 0;
}

int failSys(ERRORCODE code, int err, const char* fmt, ...) noexcept {
    Record& r = t_record;
    r.code = code;
    char text[128];
    // The GNU form: returns the text, which may or may not be `text`.
    const char* why = strerror_r(err, text, sizeof text);
    char reason[sizeof text + 2];
    snprintf(reason, sizeof reason, ": %s", why);
    // The operating system's reason is kept whole: what the format gives is
    // cut (on a character boundary) to leave room for it.
    const size_t reasonLen = characterBoundary(reason, strlen(reason));
    reason[reasonLen] = '\0';
    va_list ap;
    va_start(ap, fmt);
    const size_t used = formatInto(r.buffer, sizeof r.buffer - reasonLen, fmt, ap);
    va_end(ap);
    memcpy(r.buffer + used, reason, reasonLen + 1);
    r.message = r.buffer;
    return 0;
}

void clear() noexcept {
    Record& r = t_record;
    r.code = QUORIN::ERR_NONE;
    r.message = "";
    r.buffer[0] = '\0';
}

}  // namespace qerr
