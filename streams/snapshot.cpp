// The before-compensation snapshot of the latest scanner or hand-probe record.
// The decoders overwrite it on the decoder thread; applications read it. Both
// sides hold the session lock so a reader never sees a half-copied record.
#include "quorin/tracker.h"
#include "streams/stream_state.h"

namespace QUORIN {

bool S_SIXDTRACKER::setZSCAN5BeforeCompData(TCKESSENTIALDATA record) {
    qp::Guard g(d_->link.m_csSession);
    d_->streams->m_scannerBeforeComp = record;
    return true;
}

// Delivers the snapshot; the result is 0 all the same, as callers expect.
int S_SIXDTRACKER::getZSCAN5BeforeCompData(TCKESSENTIALDATA& record) {
    qp::Guard g(d_->link.m_csSession);
    record = d_->streams->m_scannerBeforeComp;
    return 0;
}

}  // namespace QUORIN
