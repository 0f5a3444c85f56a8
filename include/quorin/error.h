//! @file
//! Why a call failed.
//!
//! Every operation keeps its documented result (1 success, 0 failure, or the
//! bool, count or value its declaration gives). In addition, an operation that
//! fails records why in a per-thread record, which the calling thread reads
//! afterwards with LastError(), the way errno is read after a failed system
//! call. The record belongs to the thread that made the call: a failure on one
//! thread never changes what another thread reads.
//!
//! - A failure overwrites the record; a success leaves it as it was. Read it
//!   right after the call that returned failure. To tell a failure that
//!   recorded nothing from a stale record, call ClearLastError() before the call
//!   (the code then stays ERR_NONE).
//! - The message is one line of text for people: it names the port or address
//!   and carries the operating system's reason where there is one, e.g.
//!   "/dev/ttyUSB0: No such file or directory", "baud rate 12345 is not
//!   supported", "no answer from 192.168.0.1 within 1000 ms". Its wording is
//!   not part of the interface; the code is. It is at most 255 bytes: a longer
//!   one (a long port name) is cut on a UTF-8 character boundary, keeping the
//!   operating system's reason.
//! - A read-out point that finds nothing waiting (RetrieveRTData with an empty
//!   queue, getLatchedData before a latched record) returns 0 without recording:
//!   that is no failure of the call.
//! - The message pointer stays valid on the calling thread until that thread's
//!   next failing call or ClearLastError(); copy it to keep it longer.
#pragma once

#include <cstdint>

#include "quorin/export.h"

namespace QUORIN {

/// The reasons, a short fixed list. The values are part of the interface. \addition
enum ERRORCODE : std::int32_t {
    ERR_NONE = 0,           //!< nothing recorded on this thread (yet, or since ClearLastError)
    ERR_NOT_OPEN = 1,       //!< the session has no open link: Init was not called, failed, or
                            //!< the link was closed
    ERR_NOT_BOUND = 2,      //!< a firmware object was used before TckObjectBind created its
                            //!< proxy, or after the link it was bound to closed
    ERR_BUSY = 3,           //!< another command of the session (or request of the same
                            //!< proxy) is waiting for its answer: refused, nothing sent
    ERR_TIMEOUT = 4,        //!< the frame went out and no answer came within the time-out
    ERR_FRAME_RULE = 5,     //!< the frame was refused before sending: its bytes hold a run of
                            //!< four start or end markers, or it would exceed the frame limit
    ERR_BAD_ARGUMENT = 6,   //!< a null pointer, a value out of range, a line setting the port
                            //!< cannot take
    ERR_LINK = 7,           //!< the operating system refused the link: the port or socket could
                            //!< not be opened or set up, is held by another program, or a link
                            //!< thread could not start
    ERR_OUT_OF_MEMORY = 8,  //!< memory, an event or the link's bounded write queue ran out
    ERR_CANCELLED = 9,      //!< an addition: a call handed to a CommandRunner (quorin/async.h)
                            //!< was cancelled, or the runner closed, before it ran
};

/// Why the calling thread's last failing call failed (LastError()). \addition
struct LASTERROR {
    /// The kind of failure (ERR_NONE: nothing recorded).
    ERRORCODE code;
    const char* message;  //!< never null; "" with ERR_NONE
};

/// The calling thread's record of its last failure. Any thread, never blocks. \addition
QUORIN_EXPORT LASTERROR LastError() noexcept;
/// Empties the calling thread's record (code ERR_NONE, message ""). \addition
QUORIN_EXPORT void ClearLastError() noexcept;
/// The code's name without the prefix ("NOT_OPEN", "TIMEOUT", ...); "UNKNOWN"
/// for a value outside the list. \addition
QUORIN_EXPORT const char* ErrorCodeName(ERRORCODE code) noexcept;

}  // namespace QUORIN
