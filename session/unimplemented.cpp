// Temporary definitions of the session's operations that are not written yet,
// so that the virtual table links and every part can build against the whole
// class. Each line names the folder that owns the operation; the owner deletes
// the line when the real definition lands. This file is removed once empty.
#include "quorin/tracker.h"

namespace QUORIN {

// clang-format off
// ---- commands/


// ---- streams/
bool S_SIXDTRACKER::setZSCAN5BeforeCompData(TCKESSENTIALDATA) { return false; }  // pending: streams/
int S_SIXDTRACKER::getZSCAN5BeforeCompData(TCKESSENTIALDATA&) { return 0; }  // pending: streams/

// ---- diagnostics/
// clang-format on

}  // namespace QUORIN
