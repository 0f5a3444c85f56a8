// Routes of the tracker's real-time data messages, on the decoder thread:
//
//   0x9A/54   essential data: layout A (accessory states 1, 3, 4, 5, 7, 8, 9)
//             becomes a record in the real-time record queue; layout B
//             (accessory state 2) updates the current record; any other
//             state ignores the message.
//   0x9A/179  diagnosis data: replaces the diagnosis snapshot.
//   0x9A/57, 58, 59, 66, 103, 111: the accessory streams (accessory.cpp).
//   0x9A/96 latched record, 0x9A/141 TTL mode, 0xA1/1-2 the reference map:
//             stored for the read-out points.
//   0x9A/168, 194, 196: the radio pass-through (radio.cpp).
//
// Each decodes the frame's payload in place, checks its checksum and only then
// touches session state. A frame shorter than its message fails the check like
// a corrupted one (counted and logged for layout A, silent for the others).
// Layout A's record is published like the accessories' (streams/publish.cpp):
// queue, then the raw row and the reference or signal row, then the feed.
//
// Layout A has two lengths, 16 words and, with dual level, 18. A frame of
// exactly one of them is read by its length; only a frame of another length is
// read as the dual-level flag (0x9A/150) says (DualLevelOf). So a flag that no
// longer matches the tracker - set by a stray 0x9A/150, or not asked yet -
// costs no record: the frames that disagree with it are counted
// (GetLayoutDisagreementCount) and decoded all the same.
#include "codec/dispatch.h"
#include "quorin/tracker.h"
#include "streams/crc.h"
#include "streams/radio_state.h"
#include "streams/reader.h"
#include "streams/realtime.h"
#include "streams/rt_queue.h"
#include "streams/stream_state.h"

namespace QUORIN {

void parts::registerStreamRoutes(RouteTable& table) {
    using P = StreamPart;
    using qmsg::In;
    table.add(In::EssentialData, route<&P::OnEssentialData>);
    table.add(In::DiagnosisData, route<&P::OnDiagnosisData>);
    // The accessory streams (streams/accessory.cpp).
    table.add(In::AccessoryData, route<&P::OnAccessoryData>);
    table.add(In::ProbeDiagnosis, route<&P::RetrieveR9WP5Diagnosis>);
    table.add(In::AccessoryDataSync, route<&P::OnAccessorySync>);
    table.add(In::ScannerPackedSync, route<&P::RetrieveR9ZS5Sync>);
    table.add(In::SixDofOldData, route<&P::RetrieveR9MRVData>);
    table.add(In::ExternalSync, route<&P::RetrieveHV2ExternalSync>);
    // The data replies kept for the read-out points.
    table.add(In::LatchedRecord, route<&P::OnLatchedRecord>);
    table.add(In::TtlMode, route<&P::OnTtlReport>);
    table.add(In::RefMapQueryReply, route<&P::OnRefMapQueryReply>);
    table.add(In::RefMapRecord, route<&P::OnRefMapRecord>);
    // The radio pass-through (streams/radio.cpp).
    table.add(In::RadioPacket, route<&RadioPart::OnRadioPacket>);
    table.add(In::WirelessStatus, route<&RadioPart::OnWirelessStatus>);
    table.add(In::LogicVersion, route<&RadioPart::OnLogicVersion>);
}

bool StreamPart::DualLevelOf(const qwire::Frame& f, std::size_t singleWords,
                             std::size_t dualWords) {
    const bool flag = core.ident.m_dualLevel.load();
    if (f.count != singleWords && f.count != dualWords) return flag;
    const bool dual = f.count == dualWords;
    if (dual != flag) m_layoutDisagreements.fetch_add(1, std::memory_order_relaxed);
    return dual;
}

void StreamPart::PulseTrackerEvent() {
    const qp::Handle h = core.link.m_hTrackerEvent.load(std::memory_order_acquire);
    if (qp::isValid(h)) qp::pulseEvent(h);
}

void StreamPart::OnEssentialData(const qwire::Frame& f) {
    const qstream::PayloadReader p(f.bytes(), f.byteSize());
    switch (core.ident.m_accessoryState.load()) {
        case 1:
        case 3:
        case 4:
        case 5:
        case 7:
        case 8:
        case 9: {
            core.ident.m_trackerOnly.store(true);
            const bool dual = DualLevelOf(f, qstream::kLayoutAWords, qstream::kLayoutADualWords);
            TCKESSENTIALDATA rec;
            qstream::decodeLayoutA(p, dual, rec);
            if (!Checked(qstream::layoutACoverage(dual), rec, f)) {
                m_crcErrorCount.fetch_add(1);
                return;
            }
            Publish(rec, {.current = CurrentStep::None, .rows = {.tracker = true}});
            return;
        }
        case 2: {
            TCKESSENTIALDATA rec;
            qstream::decodeLayoutB(p, rec);
            if (Checked(qstream::kTrackerDataKind2, rec, f)) {
                Publish(rec, {.current = CurrentStep::LayoutB, .queue = false, .feed = false});
            }
            PulseTrackerEvent();
            return;
        }
        default:
            return;  // no accessory identified yet (0), or a state without this stream
    }
}

void StreamPart::OnDiagnosisData(const qwire::Frame& f) {
    const qstream::PayloadReader p(f.bytes(), f.byteSize());
    TCKDIAGNOSISDATA snapshot;
    qstream::decodeDiagnosis(p, snapshot);
    if (!Checked(qstream::kTrackerDiagnosis, snapshot.essential, f)) return;
    {
        qp::Guard g(core.link.m_csSession);
        m_diagSnapshot = snapshot;
    }
    PulseTrackerEvent();
}

// ---- the data replies kept for the read-out points

void StreamPart::OnLatchedRecord(const qwire::Frame& f) {
    if (!f.has(9)) return;
    qp::Guard g(core.link.m_csSession);
    m_latchedValue = f.word(0);
    m_latchedVector = F_VECTOR4{f.f32(1), f.f32(2), f.f32(3), f.f32(4)};
    for (std::uint32_t i = 0; i < 3; ++i) m_latchedFloats[i] = f.f32(5 + i);
    m_latchedStatus = static_cast<std::uint8_t>(f.word(8) >> 1);
    m_latchedFlag = 1;
}

void StreamPart::OnTtlReport(const qwire::Frame& f) {
    if (!f.has(1)) return;
    {
        qp::Guard g(core.link.m_csSession);
        m_ttlMode = f.i32(0);
    }
    core.self.Pong();
}

void StreamPart::OnRefMapQueryReply(const qwire::Frame& f) {
    if (!f.has(2)) return;
    const std::uint32_t expected = f.word(1);
    {
        qp::Guard g(core.link.m_csSession);
        m_refMapQueryReply = I_VECTOR2{f.i32(0), f.i32(1)};
    }
    m_refMapExpected = expected;
    m_refMapReceived = 0;
    m_refMapComplete.store(expected == 0);
}

void StreamPart::OnRefMapRecord(const qwire::Frame& f) {
    if (!f.has(6)) return;
    m_refMapComplete.store(false);
    ADM_RAWINFO& r = m_refMapAssembly;
    r.mapIndex = f.i32(0);
    r.sample1 = f.f32(1);
    r.voltage = static_cast<float>(static_cast<double>(f.word(2) & 0xFFFFu) * 2.5 / 32768.0);
    r.sample3 = f.f32(3);
    r.sample4 = f.f32(4);
    r.sample5 = f.i32(5);
    m_refMapQueue.PushQueue(r);  // dropped when full, but still counted below
    ++m_refMapReceived;
    if (m_refMapReceived >= m_refMapExpected) m_refMapComplete.store(true);
}

}  // namespace QUORIN
