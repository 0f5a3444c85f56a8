// Routes of the tracker's real-time data messages, on the decoder thread:
//
//   0x9A/54   essential data: layout A (accessory states 1, 3, 4, 5, 7, 8, 9)
//             becomes a record in the real-time record queue; layout B
//             (accessory state 2) updates the current record; any other
//             state ignores the message.
//   0x9A/179  diagnosis data: replaces the diagnosis snapshot.
//   0x9A/57, 58, 59, 66, 103, 111: the accessory streams (accessory.cpp).
//
// Each decodes the frame's payload in place, checks its checksum and only then
// touches session state. A frame shorter than its message fails the check like
// a corrupted one (counted and logged for layout A, silent for the others).
#include "quorin/tracker.h"
#include "session/codec/dispatch.h"
#include "streams/crc.h"
#include "streams/reader.h"
#include "streams/realtime.h"
#include "streams/rt_queue.h"

namespace QUORIN {

void S_SIXDTRACKER::RegisterStreamRoutes(RouteTable& table) {
    using S = S_SIXDTRACKER;
    table.add(0x9A, 54, &S::OnEssentialData);
    table.add(0x9A, 179, &S::OnDiagnosisData);
    // The accessory streams (streams/accessory.cpp).
    table.add(0x9A, 57, &S::OnAccessoryData);
    table.add(0x9A, 58, &S::RetrieveR9WP5Diagnosis);
    table.add(0x9A, 59, &S::OnAccessorySync);
    table.add(0x9A, 66, &S::RetrieveR9ZS5Sync);
    table.add(0x9A, 103, &S::RetrieveR9MRVData);
    table.add(0x9A, 111, &S::RetrieveHV2ExternalSync);
}

void S_SIXDTRACKER::PulseTrackerEvent() {
    const qp::Handle h = m_hTrackerEvent.load(std::memory_order_acquire);
    if (qp::isValid(h)) qp::pulseEvent(h);
}

void S_SIXDTRACKER::OnEssentialData(const qwire::Frame& f) {
    const qstream::PayloadReader p(f.bytes(), f.byteSize());
    switch (m_accessoryState.load()) {
        case 1:
        case 3:
        case 4:
        case 5:
        case 7:
        case 8:
        case 9: {
            m_trackerOnly.store(true);
            const bool dual = m_dualLevel.load();
            const qstream::ChecksumCoverage& cov = qstream::layoutACoverage(dual);
            TCKESSENTIALDATA rec;
            qstream::decodeLayoutA(p, dual, rec);
            if (!qstream::checksumOk(cov, p.data(), p.size())) {
                if (m_dataLogOn.load()) {
                    char line[qstream::kFailureLineMax];
                    const std::size_t n =
                        qstream::formatFailureLine(cov, rec.HeartBeat, p.data(), p.size(), line);
                    LogChecksumFailureLine(line, n);
                }
                m_crcErrorCount.fetch_add(1);
                return;
            }
            {
                // Queued and logged in one hold of the session lock (the
                // session lock, then the queue's own), so the log rows follow
                // the queue's order.
                qp::Guard g(m_csSession);
                if (m_pRtQueue != nullptr) m_pRtQueue->append(rec, false);
                LogTrackerRecord(rec);
            }
            MonitoringFeedStep(rec);
            return;
        }
        case 2: {
            TCKESSENTIALDATA rec;
            qstream::decodeLayoutB(p, rec);
            if (qstream::checksumOk(qstream::kTrackerDataKind2, p.data(), p.size())) {
                qp::Guard g(m_csSession);
                qstream::applyLayoutB(rec, m_curRecord);
            }
            PulseTrackerEvent();
            return;
        }
        default:
            return;  // no accessory identified yet (0), or a state without this stream
    }
}

void S_SIXDTRACKER::OnDiagnosisData(const qwire::Frame& f) {
    const qstream::PayloadReader p(f.bytes(), f.byteSize());
    TCKDIAGNOSISDATA snapshot;
    qstream::decodeDiagnosis(p, snapshot);
    if (!qstream::checksumOk(qstream::kTrackerDiagnosis, p.data(), p.size())) return;
    {
        qp::Guard g(m_csSession);
        m_diagSnapshot = snapshot;
    }
    PulseTrackerEvent();
}

}  // namespace QUORIN
