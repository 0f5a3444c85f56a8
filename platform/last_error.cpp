/*
 * Keeps one failure record per thread, so recording takes no lock; a recorded reason stays until
 * the same thread records another or calls clear().
 */
#include "platform/last_error.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace qerr {

namespace {
thread_local Record t_record;

void format(Record& r, const char* fmt, va_list ap) {
    const int n = vsnprintf(r.buffer, sizeof r.buffer, fmt, ap);
    if (n < 0) r.buffer[0] = '\0';
    // The pointer leads into this same record, so a copied Record would still refer to the
    // original's buffer.
    r.message = r.buffer;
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
    format(r, fmt, ap);
    va_end(ap);
    return 0;
}

int failSys(ERRORCODE code, int err, const char* fmt, ...) noexcept {
    Record& r = t_record;
    r.code = code;
    va_list ap;
    va_start(ap, fmt);
    format(r, fmt, ap);
    va_end(ap);
    // Measured afresh because vsnprintf reports the untruncated length: a 300-character message is
    // stored as 255, leaving one byte, so the suffix shrinks to just the terminator.
    const size_t used = strlen(r.buffer);
    char text[128];
    // The GNU form: returns the text, which may or may not be `text`.
    const char* why = strerror_r(err, text, sizeof text);
    snprintf(r.buffer + used, sizeof r.buffer - used, ": %s", why);
    return 0;
}

void clear() noexcept {
    Record& r = t_record;
    r.code = QUORIN::ERR_NONE;
    r.message = "";
    r.buffer[0] = '\0';
}

}  // namespace qerr
