// The streams part's session state and the read-out points the application
// polls: the real-time record queue (RetrieveRTData), the diagnosis snapshot,
// the latched record, the optical reference map, and the accessory summary.
#include <cstring>
#include <new>

#include "platform/last_error.h"
#include "quorin/tracker.h"
#include "streams/crc.h"
#include "streams/rt_queue.h"

namespace QUORIN {

// ---- state ----------------------------------------------------------------------

void S_SIXDTRACKER::InitStreamState() {
    init_crc_table();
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

void S_SIXDTRACKER::ReleaseStreamState() {
    delete m_pRtQueue;
    m_pRtQueue = nullptr;
}

void S_SIXDTRACKER::init_crc_table() {
    std::memcpy(m_crcTable, qstream::kCrcTable.data(), sizeof m_crcTable);
}

unsigned short S_SIXDTRACKER::get_crc(unsigned char* data, int length) {
    if (data == nullptr || length <= 0) return 0;
    return qstream::crc16(m_crcTable, data, static_cast<std::size_t>(length));
}

unsigned long long S_SIXDTRACKER::GetRTDataDropCount() const {
    return m_pRtQueue != nullptr ? m_pRtQueue->dropped() : 0;
}

// ---- read-out points ------------------------------------------------------------------

int S_SIXDTRACKER::RetrieveRTData(TCKESSENTIALDATA* record) {
    if (record == nullptr) return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "RetrieveRTData: no record");
    float callerFloats[6];
    std::memcpy(callerFloats, record->callerFloats, sizeof callerFloats);
    const bool taken = m_pRtQueue != nullptr && m_pRtQueue->take(*record);
    std::memcpy(record->callerFloats, callerFloats, sizeof callerFloats);
    // The old 6-DoF sensor's values live in the current record and are merged
    // into every retrieval (the queue lock is released by now).
    if (isMRVPresent() && !isMRVNew()) {
        qp::Guard g(m_csSession);
        record->CurPos.z = m_curRecord.CurPos.z;
        record->CurPos.w = m_curRecord.CurPos.w;
        record->Tilt2.x = m_curRecord.Tilt2.x;
        record->Tilt2.y = m_curRecord.Tilt2.y;
        record->MrvValue = m_curRecord.MrvValue;
        record->StatusWord1 = m_curRecord.StatusWord1;
        record->TgPhoto.x = m_curRecord.TgPhoto.x;
        record->TgPhoto.y = m_curRecord.TgPhoto.y;
    }
    return taken ? 1 : 0;
}

int S_SIXDTRACKER::RetrieveRTDiagnosisData(TCKDIAGNOSISDATA* record) {
    if (record == nullptr) {
        return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "RetrieveRTDiagnosisData: no record");
    }
    // While the external trigger runs there is no diagnosis stream: report
    // success and leave the caller's record alone, whoever holds the lock.
    if (m_ttlMode.load() != 0) return 1;
    if (!m_csSession.tryEnter()) return 0;
    *record = m_diagSnapshot;
    m_csSession.leave();
    return 1;
}

int S_SIXDTRACKER::getLatchedData(LATCHEDDATA* record) {
    if (record == nullptr) return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "getLatchedData: no record");
    qp::Guard g(m_csSession);
    if (m_latchedFlag == 0) return 0;
    record->value = m_latchedValue;
    record->values[0] = m_latchedVector.x;
    record->values[1] = m_latchedVector.y;
    record->values[2] = m_latchedVector.z;
    record->values[3] = m_latchedVector.w;
    record->values[4] = m_latchedFloats[0];
    record->values[5] = m_latchedFloats[1];
    record->values[6] = m_latchedFloats[2];
    record->status = m_latchedStatus;
    m_latchedFlag = 0;
    return 1;
}

bool S_SIXDTRACKER::IsAccessoryDataReceiving() const {
    const bool attached = m_scannerAttached.load() || m_handProbeAttached.load() ||
                          m_6dofNewType.load() || m_state5Accessory.load();
    return attached && !m_trackerOnly.load();
}

int S_SIXDTRACKER::RetrieveOpticalRefMapData(ADM_RAWINFO& info) {
    if (!m_csSession.tryEnter()) return 0;
    const bool popped = m_refMapQueue.PopQueue(info);
    m_csSession.leave();
    return popped ? 1 : 0;
}

int S_SIXDTRACKER::RetrieveOpticalRefMapQuery(I_VECTOR2& reply) {
    if (m_csSession.tryEnter()) {
        reply = m_refMapQueryReply;
        m_csSession.leave();
    }
    return 1;
}

bool S_SIXDTRACKER::getORQueryStatus() {
    return m_refMapComplete.load();
}

bool S_SIXDTRACKER::isMRVPresent() {
    return m_6dofPresent.load();
}

bool S_SIXDTRACKER::isMRVNew() {
    return m_6dofNewType.load();
}

}  // namespace QUORIN
