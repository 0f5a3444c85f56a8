// The streams' and the radio's parts of the session: made with the session,
// put into their initial state by InitData, released with the session; and
// what the other parts may ask of them (streams/streams.h).
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "streams/radio_state.h"
#include "streams/rt_queue.h"
#include "streams/stream_state.h"
#include "streams/streams.h"

namespace QUORIN {

namespace {
constexpr std::uint32_t kRefMapQueueRecords = 8192;  // reference-map records kept
constexpr std::size_t kWirelessBufferBytes = 500;
}  // namespace

// ---- the streams ------------------------------------------------------------------

StreamPart* parts::makeStreams(Core& core) {
    StreamPart* p = new StreamPart(core);
    // The core borrows this pointer into the part, so the record's address must stay fixed while
    // the core can reach it. releaseStreams takes the pointer back before it deletes the part.
    core.currentRecord = &p->m_curRecord;
    return p;
}

void parts::resetStreams(StreamPart& p) {
    {
        qp::Guard g(p.core.link.m_csSession);
        ClearRecord(p.m_curRecord);
        ClearRecord(p.m_scannerBeforeComp);
        p.m_ttlMode = 0;
        p.m_latchedFlag = 0;
        p.m_refMapQueryReply = I_VECTOR2{};
        p.m_heartbeats.reset();
    }
    p.m_crcErrorCount.store(0);
    p.m_layoutDisagreements.store(0);
    p.m_refMapExpected = 0;
    p.m_refMapReceived = 0;
    p.m_refMapComplete.store(false);
    // The CRC table, the decoders' counters, the record queue.
    p.InitStreamState();
}

void parts::releaseStreams(StreamPart* p) {
    if (p == nullptr) return;
    // The pointer is cleared only while it still names this part's record. A pointer to another
    // record is left alone.
    if (p->core.currentRecord == &p->m_curRecord) p->core.currentRecord = nullptr;
    p->ReleaseStreamState();
    p->m_refMapQueue.ExitQueue();
    delete p;
}

void parts::openStreamQueues(StreamPart& p) {
    p.m_refMapQueue.InitQueue(kRefMapQueueRecords);
}

void parts::closeStreamQueues(StreamPart& p) {
    p.m_refMapQueue.FreeQueue();
}

// ---- the radio ----------------------------------------------------------------------

RadioPart* parts::makeRadio(Core& core) {
    return new RadioPart(core);
}

void parts::resetRadio(RadioPart& p) {
    {
        qp::Guard g(p.m_csWireless);
        // The buffer is allocated by the first reset and reused by later ones. The nothrow form
        // yields null on failure instead of throwing, so the pointer is tested again below.
        if (p.m_wirelessBuffer == nullptr) {
            p.m_wirelessBuffer = new (std::nothrow) std::uint8_t[kWirelessBufferBytes];
        }
        // The size follows the pointer: 500 with a buffer and 0 without one, so the pair never
        // claims room that was not allocated.
        p.m_wirelessBufferSize = p.m_wirelessBuffer != nullptr ? kWirelessBufferBytes : 0;
        if (p.m_wirelessBuffer != nullptr) std::memset(p.m_wirelessBuffer, 0, kWirelessBufferBytes);
        p.m_wirelessReadCount = 0;
        p.m_wirelessWriteCount = 0;
        p.m_wirelessPackets.clear();
        p.m_wirelessQueuedBytes = 0;
        // This runs inside the same hold of the wireless lock, after the packets and counts are
        // emptied, so it works on the new state.
        p.RadioReadinessLocked();
    }
    // The wireless lock is already released here. clearRadioStatus takes the session lock, so this
    // function does not hold the two together.
    clearRadioStatus(p);
}

void parts::releaseRadio(RadioPart* p) {
    if (p == nullptr) return;
    {
        qp::Guard g(p->m_csWireless);
        delete[] p->m_wirelessBuffer;
        p->m_wirelessBuffer = nullptr;
        p->m_wirelessBufferSize = 0;
    }
    // The block above has ended, so its guard has let go of m_csWireless before the delete
    // destroys that lock.
    delete p;
}

void parts::clearRadioStatus(RadioPart& p) {
    qp::Guard g(p.core.link.m_csSession);
    p.m_wirelessBattery = 0;
    p.m_wirelessSignal = 0;
    std::memset(p.m_logicVersion, 0, sizeof p.m_logicVersion);
}

}  // namespace QUORIN

// ---- what the other parts may ask -------------------------------------------------------

namespace qstream {

using QUORIN::RadioPart;
using QUORIN::StreamPart;

void clearRecordQueue(Core& core) {
    // The queue pointer is null until the part's first reset has made the queue. There is nothing
    // to empty before then.
    if (RtRecordQueue* q = core.streams->m_pRtQueue) q->clear();
}

void setCurrentHomePos(Core& core, const QUORIN::F_VECTOR4& pos) {
    qp::Guard g(core.link.m_csSession);
    core.streams->m_curRecord.HomePos = pos;
}

std::int32_t currentHeartBeat(Core& core) {
    return core.streams->m_curRecord.HeartBeat;
}

std::int32_t ttlMode(Core& core) {
    qp::Guard g(core.link.m_csSession);
    return core.streams->m_ttlMode;
}

// Only the flag falls here. The expected and received counts and the queued records stay as they
// are.
void restartReferenceMap(Core& core) {
    core.streams->m_refMapComplete.store(false);
}

bool radioHoldsBytes(Core& core) {
    qp::Guard g(core.radio->m_csWireless);
    return !core.radio->m_wirelessPackets.empty();
}

void clearRadioBuffer(Core& core) {
    std::deque<std::vector<std::uint8_t>> old;
    {
        qp::Guard g(core.radio->m_csWireless);
        // The swap exchanges the containers without copying packets, which keeps the hold short.
        // The byte count goes to 0 in the same hold so that it matches the empty deque.
        old.swap(core.radio->m_wirelessPackets);
        core.radio->m_wirelessQueuedBytes = 0;
    }
    // The old contents are released here, outside the lock.
}

}  // namespace qstream
