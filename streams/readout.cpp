// The streams part's session state and the read-out points the application
// polls: the real-time record queue (RetrieveRTData), the diagnosis snapshot,
// the latched record, the optical reference map, and the accessory summary.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "platform/last_error.h"
#include "quorin/tracker.h"
#include "session/core.h"
#include "streams/crc.h"
#include "streams/rt_queue.h"
#include "streams/stream_state.h"

namespace QUORIN {

// ---- state ----------------------------------------------------------------------

void StreamPart::InitStreamState() {
    // get_crc reads the session's copy of the table, so the copy has to be filled before the first
    // checksum is asked for.
    core.self.init_crc_table();
    m_admAvgCount = 0;
    m_admAvgDistanceSum = 0.0f;
    m_admAvgIntensitySum = 0.0f;
    m_haveLastProbeTrigger = false;
    m_lastProbeTrigger = 0;
    m_usCameraFrameOffset = 0;
    m_ttlStopSent = false;
    m_lastTtlStopTick = 0;
    m_sessionStatusBit.store(0);
    // The queue lives as long as the session; opening and closing the link
    // do not empty it.
    if (m_pRtQueue == nullptr) m_pRtQueue = new (std::nothrow) qstream::RtRecordQueue();
}

// Safe to repeat: deleting null does nothing, and a later InitStreamState makes a fresh queue
// whose drop count starts at 0 again. The read-out points load this pointer without a lock, so
// none of them may be running or waiting when it is called.
void StreamPart::ReleaseStreamState() {
    delete m_pRtQueue;
    m_pRtQueue = nullptr;
}

void S_SIXDTRACKER::init_crc_table() {
    // The byte count comes from the destination, so kCrcTable must be at least as large as
    // m_crcTable.
    std::memcpy(d_->streams->m_crcTable, qstream::kCrcTable.data(), sizeof d_->streams->m_crcTable);
}

unsigned short S_SIXDTRACKER::get_crc(unsigned char* data, int length) {
    // Non-positive lengths have to stop here: -1 cast to size_t would become a huge count. A
    // result of 0 can therefore also mean that there was nothing to check.
    if (data == nullptr || length <= 0) return 0;
    return qstream::crc16(d_->streams->m_crcTable, data, static_cast<std::size_t>(length));
}

unsigned long long S_SIXDTRACKER::GetRTDataDropCount() const {
    return d_->streams->m_pRtQueue != nullptr ? d_->streams->m_pRtQueue->dropped() : 0;
}

// ---- read-out points ------------------------------------------------------------------

int S_SIXDTRACKER::RetrieveRTData(TCKESSENTIALDATA* record) {
    if (record == nullptr) return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "RetrieveRTData: no record");
    return TakeRTRecord(record, nullptr);
}

int S_SIXDTRACKER::RetrieveRTDataStamped(TCKESSENTIALDATA* record, RTDATASTAMP* stamp) {
    // Both pointers are checked before anything is taken, so a call with bad arguments costs no
    // record.
    if (record == nullptr || stamp == nullptr) {
        return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "RetrieveRTDataStamped: no record or stamp");
    }
    return TakeRTRecord(record, stamp);
}

// The common end of the polling and the waiting calls. Returns 1 when a queued record was taken
// and 0 otherwise; with the old 6-DoF sensor the merge below changes the caller's record even when
// the result is 0.
int S_SIXDTRACKER::TakeRTRecord(TCKESSENTIALDATA* record, RTDATASTAMP* stamp) {
    float callerFloats[6];
    // take() assigns the whole record, callerFloats included, so the caller's own values are put
    // aside here and written back after it.
    std::memcpy(callerFloats, record->callerFloats, sizeof callerFloats);
    qstream::RtRecordQueue* q = d_->streams->m_pRtQueue;
    RTDATASTAMP taken{};
    const bool got = q != nullptr && q->take(*record, taken);
    std::memcpy(record->callerFloats, callerFloats, sizeof callerFloats);
    // On an empty queue the caller's stamp keeps its previous value.
    if (got && stamp != nullptr) *stamp = taken;
    // The old 6-DoF sensor's values live in the current record and are merged
    // into every retrieval (the queue lock is released by now).
    if (isMRVPresent() && !isMRVNew()) {
        // An append may run with the session lock held and then take the queue's lock. Asking for
        // the session lock while holding the queue's would reverse that order and could deadlock,
        // so the merge has to stay behind take(). The guard also keeps these values from being
        // read halfway through an update.
        qp::Guard g(d_->link.m_csSession);
        record->CurPos.z = d_->streams->m_curRecord.CurPos.z;
        record->CurPos.w = d_->streams->m_curRecord.CurPos.w;
        record->Tilt2.x = d_->streams->m_curRecord.Tilt2.x;
        record->Tilt2.y = d_->streams->m_curRecord.Tilt2.y;
        record->MrvValue = d_->streams->m_curRecord.MrvValue;
        record->StatusWord1 = d_->streams->m_curRecord.StatusWord1;
        record->TgPhoto.x = d_->streams->m_curRecord.TgPhoto.x;
        record->TgPhoto.y = d_->streams->m_curRecord.TgPhoto.y;
    }
    return got ? 1 : 0;
}

int S_SIXDTRACKER::WaitRTData(TCKESSENTIALDATA* record, unsigned long timeoutMs) {
    if (record == nullptr) return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "WaitRTData: no record");
    return WaitRTRecord(record, nullptr, timeoutMs);
}

int S_SIXDTRACKER::WaitRTDataStamped(TCKESSENTIALDATA* record, RTDATASTAMP* stamp,
                                     unsigned long timeoutMs) {
    if (record == nullptr || stamp == nullptr) {
        return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "WaitRTDataStamped: no record or stamp");
    }
    return WaitRTRecord(record, stamp, timeoutMs);
}

// Loops over three steps: take a record if one waits, give up if the session is closed or the time
// has run out, else sleep on the queue's ready event and the gate together. A timeout of 0 thus
// still hands out a waiting record and otherwise fails at once with ERR_TIMEOUT.
int S_SIXDTRACKER::WaitRTRecord(TCKESSENTIALDATA* record, RTDATASTAMP* stamp,
                                unsigned long timeoutMs) {
    qstream::RtRecordQueue* q = d_->streams->m_pRtQueue;
    if (q == nullptr) return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "no record queue");
    // Anything from kInfinite upwards counts as infinite. Where unsigned long has 64 bits, a plain
    // cast would wrap 5000000000 ms to 705032704 ms.
    const auto ms = static_cast<std::uint32_t>(std::min<unsigned long>(timeoutMs, qp::kInfinite));
    using Clock = std::chrono::steady_clock;
    // Fixed once before the loop, so wake-ups that bring no record use up the same allowance
    // instead of restarting it. With an infinite wait it is computed but not consulted.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    // Held while waiting, so that a close ends the wait and waits for it.
    const qlink::LinkGate::Pass pass(d_->link.m_gate);
    for (;;) {
        // Stands before the check of the pass, so records already queued can still be collected
        // from a closed session. The size test keeps an empty queue from triggering the sensor
        // merge, and the result is tested as well because another reader may take the record
        // between the two calls; the loop then goes on waiting.
        if (q->size() > 0 && TakeRTRecord(record, stamp) == 1) return 1;
        if (!pass) return qerr::fail(QUORIN::ERR_NOT_OPEN, "the session is not open");
        std::uint32_t left = qp::kInfinite;
        if (ms != qp::kInfinite) {
            const auto rest = deadline - Clock::now();
            if (rest <= Clock::duration::zero()) {
                return qerr::failf(QUORIN::ERR_TIMEOUT, "no record within %lu ms", timeoutMs);
            }
            // Whole milliseconds, rounded up: the wait never ends early.
            left = static_cast<std::uint32_t>(
                std::chrono::ceil<std::chrono::milliseconds>(rest).count());
        }
        // Only a close with nothing queued ends the wait here. If a record is there the loop takes
        // it first, and after any other wake-up the top of the loop looks at the queue and the
        // deadline again.
        if (d_->link.m_gate.wait(q->readyEvent(), left) == qlink::LinkGate::Woken::Closed &&
            q->size() == 0) {
            return qerr::fail(QUORIN::ERR_NOT_OPEN, "the session was closed while waiting");
        }
    }
}

int S_SIXDTRACKER::RTDataDescriptor() {
    qstream::RtRecordQueue* q = d_->streams->m_pRtQueue;
    const int fd = q != nullptr ? q->descriptor() : -1;
    if (fd < 0) return qerr::failSys(QUORIN::ERR_OUT_OF_MEMORY, errno, "no record descriptor");
    return fd;
}

// Copies the latest snapshot without using it up, so repeated calls can return the same data. A
// result of 0 means that the session lock was busy, not that there is no snapshot, and leaves the
// record as it was.
int S_SIXDTRACKER::RetrieveRTDiagnosisData(TCKDIAGNOSISDATA* record) {
    if (record == nullptr) {
        return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "RetrieveRTDiagnosisData: no record");
    }
    // While the external trigger runs there is no diagnosis stream: report
    // success and leave the caller's record alone, whoever holds the lock.
    if (d_->streams->m_ttlMode.load() != 0) return 1;
    if (!d_->link.m_csSession.tryEnter()) return 0;
    *record = d_->streams->m_diagSnapshot;
    d_->link.m_csSession.leave();
    return 1;
}

// Hands out each latched record once. OnLatchedRecord fills the values and sets the flag under
// this same lock, so the copy is never a mix of two records; one that was not collected in time is
// replaced by the next.
int S_SIXDTRACKER::getLatchedData(LATCHEDDATA* record) {
    if (record == nullptr) return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "getLatchedData: no record");
    qp::Guard g(d_->link.m_csSession);
    if (d_->streams->m_latchedFlag == 0) return 0;
    record->value = d_->streams->m_latchedValue;
    record->values[0] = d_->streams->m_latchedVector.x;
    record->values[1] = d_->streams->m_latchedVector.y;
    record->values[2] = d_->streams->m_latchedVector.z;
    record->values[3] = d_->streams->m_latchedVector.w;
    record->values[4] = d_->streams->m_latchedFloats[0];
    record->values[5] = d_->streams->m_latchedFloats[1];
    record->values[6] = d_->streams->m_latchedFloats[2];
    record->status = d_->streams->m_latchedStatus;
    d_->streams->m_latchedFlag = 0;
    return 1;
}

// Judged from the identification flags, not from data arriving. A layout A message sets
// m_trackerOnly, which makes the answer false even with an accessory attached.
bool S_SIXDTRACKER::IsAccessoryDataReceiving() const {
    const bool attached = d_->ident.m_scannerAttached.load() ||
                          d_->ident.m_handProbeAttached.load() || d_->ident.m_6dofNewType.load() ||
                          d_->ident.m_state5Accessory.load();
    return attached && !d_->ident.m_trackerOnly.load();
}

// Gives 0 both for an empty queue and for a busy session lock, so a single 0 does not prove that
// the map has been read out.
int S_SIXDTRACKER::RetrieveOpticalRefMapData(ADM_RAWINFO& info) {
    if (!d_->link.m_csSession.tryEnter()) return 0;
    const bool popped = d_->streams->m_refMapQueue.PopQueue(info);
    d_->link.m_csSession.leave();
    return popped ? 1 : 0;
}

int S_SIXDTRACKER::RetrieveOpticalRefMapQuery(I_VECTOR2& reply) {
    if (d_->link.m_csSession.tryEnter()) {
        reply = d_->streams->m_refMapQueryReply;
        d_->link.m_csSession.leave();
    }
    return 1;
}

// Becomes true when as many map records have arrived as the query reply announced, at once if it
// announced 0. Records may still be waiting in the queue at that moment, and ones that a full
// queue turned away are counted too.
bool S_SIXDTRACKER::getORQueryStatus() {
    return d_->streams->m_refMapComplete.load();
}

bool S_SIXDTRACKER::isMRVPresent() {
    return d_->ident.m_6dofPresent.load();
}

bool S_SIXDTRACKER::isMRVNew() {
    return d_->ident.m_6dofNewType.load();
}

}  // namespace QUORIN

namespace QUORIN {

long S_SIXDTRACKER::GetCrcErrNum() {
    return d_->streams->m_crcErrorCount.load();
}

int S_SIXDTRACKER::GetHeartbeatCounts(HEARTBEATCOUNTS* counts) const {
    if (counts == nullptr)
        return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "GetHeartbeatCounts: no record");
    qstream::HeartbeatCounts c;
    {
        // One hold of the lock makes the four counts belong to the same moment; the caller's
        // memory is written after it is released.
        qp::Guard g(d_->link.m_csSession);
        c = d_->streams->m_heartbeats.counts();
    }
    counts->records = c.records;
    counts->repeated = c.repeated;
    counts->backwards = c.backwards;
    counts->missing = c.missing;
    return 1;
}

// Counts frames whose length contradicted the dual-level flag, such as an 18-word layout A frame
// while the flag is false. Relaxed order is enough because no other data is read on the strength
// of this number.
unsigned long long S_SIXDTRACKER::GetLayoutDisagreementCount() const {
    return d_->streams->m_layoutDisagreements.load(std::memory_order_relaxed);
}

}  // namespace QUORIN
