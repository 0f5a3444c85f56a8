// The per-thread failure record behind QUORIN::LastError (quorin/error.h).
//
// The failure points of the library call one of these just before they return
// their failure result. The innermost failure point that knows the reason
// records it; the callers above it return their own failure without recording
// again, so the operating system's reason is never replaced by a vaguer one.
// Recording is cheap: a literal message is stored as a pointer, a formatted
// one is written into the thread's own buffer. A formatted message longer
// than the buffer (255 bytes) is cut on a UTF-8 character boundary, never
// inside a character, so that it stays valid text for a caller that decodes
// it (the Python module, a UI); failSys cuts the formatted part and keeps the
// operating system's reason whole.
#pragma once

#include <cstdint>

#include "quorin/error.h"

namespace qerr {

using QUORIN::ERRORCODE;

struct Record {
    ERRORCODE code = QUORIN::ERR_NONE;
    const char* message = "";
    char buffer[256] = {};
};

// The calling thread's record.
Record& current() noexcept;

// Records `code` with a message that is a string literal (or otherwise lives
// for ever). Returns 0, so that a failure point can `return qerr::fail(...)`.
int fail(ERRORCODE code, const char* literal) noexcept;
// Records `code` with a printf-formatted message.
int failf(ERRORCODE code, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
// Records `code` with a formatted message followed by ": " and the text of the
// operating system's error number `err`.
int failSys(ERRORCODE code, int err, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

void clear() noexcept;

}  // namespace qerr
