// The end of every data decoder, on the decoder thread: the check of a
// decoded message and the publish of its record.
//
// Every decoded record - the tracker's own real-time data and the records of
// the accessory streams - is published here and nowhere else, in one hold of
// the session lock and always in this order (each decoder says which steps
// its record takes: StreamPart::Publication):
//
//   1. the current record (the accessory's optics temperatures; the values of
//      layout B, the probe diagnosis and the old-type 6-DoF sensor), the TTL
//      mode and the before-compensation snapshot;
//   2. the real-time record queue (its own lock, taken inside the session
//      lock: the lock order of session/core.h);
//   3. the record's log rows, through the record sink (session/record_sink.h);
//   4. the record's monitoring feed step, through the same sink.
//
// So a record is in the queue before any of its rows is written and before it
// is fed, the rows and the feed follow the queue's order, and an application
// thread that takes the session lock (to start or stop the log, to switch the
// feed) sees a record either wholly published or not at all.
#include "codec/dispatch.h"
#include "quorin/tracker.h"
#include "session/record_sink.h"
#include "streams/accessory_layouts.h"
#include "streams/crc.h"
#include "streams/reader.h"
#include "streams/realtime.h"
#include "streams/rt_queue.h"
#include "streams/stream_state.h"

namespace QUORIN {

bool StreamPart::Checked(const qstream::ChecksumCoverage& c, const TCKESSENTIALDATA& rec,
                         const qwire::Frame& f) {
    const qstream::PayloadReader p = f.payload();
    if (qstream::checksumOk(c, p.data(), p.size())) return true;
    RecordSink* const sink = core.recordSink;
    if (sink != nullptr && c.failureLabel != nullptr && sink->LoggingOn()) {
        char line[qstream::kFailureLineMax];
        const std::size_t n =
            qstream::formatFailureLine(c, rec.HeartBeat, p.data(), p.size(), line);
        sink->LogChecksumFailureLine(line, n);
    }
    return false;
}

void StreamPart::Publish(TCKESSENTIALDATA& rec, const Publication& pub) {
    qp::Guard g(core.link.m_csSession);
    switch (pub.current) {
        case CurrentStep::OpticTemps:
            m_curRecord.fADMTemp1 = rec.OpticTemp1;
            m_curRecord.fADMTemp2 = rec.OpticTemp2;
            break;
        case CurrentStep::None:
            break;
        case CurrentStep::Whole:
            m_curRecord = rec;
            break;
        case CurrentStep::LayoutB:
            qstream::applyLayoutB(rec, m_curRecord);
            break;
        case CurrentStep::MrvOld:
            qstream::applyMrvOld(rec, m_curRecord);
            break;
    }
    if (pub.ttlOff && m_ttlMode.load() != 0) m_ttlMode.store(0);
    if (pub.beforeComp != nullptr) m_scannerBeforeComp = *pub.beforeComp;
    if (pub.queue) {
        m_heartbeats.see(rec.HeartBeat);
        if (m_pRtQueue != nullptr) m_pRtQueue->append(rec, core.link.m_frameStamp, pub.fillGaps);
    }
    RecordSink* const sink = core.recordSink;
    if (sink == nullptr) return;
    if (pub.rows.any()) sink->LogRecordRows(rec, pub.rows);
    if (pub.feed) sink->MonitoringFeedStep(rec);
}

}  // namespace QUORIN
