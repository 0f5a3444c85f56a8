// The streams' part of the session's state: the current record and the
// snapshots the decoders publish, the real-time record queue, the latched
// record, the reference map and the accessory decoders' own counters. Only
// streams/ includes this; other parts use streams/streams.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "quorin/squeue.h"
#include "quorin/types.h"
#include "session/core.h"
#include "session/record_sink.h"
#include "streams/heartbeats.h"

namespace qstream {
class RtRecordQueue;
struct ChecksumCoverage;
}  // namespace qstream

namespace QUORIN {

struct StreamPart {
    explicit StreamPart(Core& c) : core(c) {}
    Core& core;

    // ---- under the session lock ------------------------------------------------

    // The current record.
    TCKESSENTIALDATA m_curRecord{};
    // The diagnosis snapshot.
    TCKDIAGNOSISDATA m_diagSnapshot{};
    // Scanner data before compensation.
    TCKESSENTIALDATA m_scannerBeforeComp{};
    // Latched record (0x9A/96).
    std::uint32_t m_latchedFlag = 0;
    std::uint32_t m_latchedValue = 0;
    F_VECTOR4 m_latchedVector{};
    float m_latchedFloats[3] = {0.0f, 0.0f, 0.0f};
    std::uint8_t m_latchedStatus = 0;
    // External trigger mode (0x9A/141). Written under the session lock;
    // RetrieveRTDiagnosisData tests it before it tries that lock, hence atomic.
    std::atomic<std::int32_t> m_ttlMode{0};
    // Reference-map state (the queue has its own lock).
    I_VECTOR2 m_refMapQueryReply{};
    ADM_RAWINFO m_refMapAssembly{};
    std::uint32_t m_refMapExpected = 0;
    std::uint32_t m_refMapReceived = 0;
    std::atomic<bool> m_refMapComplete{false};
    SQUEUE<ADM_RAWINFO> m_refMapQueue;

    // Real-time record queue (owned; made by the first reset, released with
    // the part). Its own lock is taken after the session lock, never before.
    qstream::RtRecordQueue* m_pRtQueue = nullptr;
    std::uint16_t m_crcTable[256] = {};
    std::atomic<std::int32_t> m_crcErrorCount{0};
    // Frames whose own length said otherwise than the dual-level flag
    // (DualLevelOf), since InitData.
    std::atomic<std::uint64_t> m_layoutDisagreements{0};
    // The heartbeats of the queued records, as the link delivered them
    // (session lock; counted in Publish).
    qstream::HeartbeatTally m_heartbeats;

    // ---- decoder thread only -------------------------------------------------------

    // The accessory decoders' own state: the ADM averaging shared by every
    // averaging decoder, the last probe trigger counter (none until a probe
    // sync message passes), the camera frame offset and when the external
    // sync last stopped the TTL trigger.
    std::uint32_t m_admAvgCount = 0;
    float m_admAvgDistanceSum = 0.0f;
    float m_admAvgIntensitySum = 0.0f;
    bool m_haveLastProbeTrigger = false;
    std::uint32_t m_lastProbeTrigger = 0;
    std::uint16_t m_usCameraFrameOffset = 0;
    bool m_ttlStopSent = false;
    std::uint32_t m_lastTtlStopTick = 0;
    // Bit 0 of the status byte of the last good probe diagnosis message.
    std::atomic<std::uint8_t> m_sessionStatusBit{0};

    // ---- functions of the part -------------------------------------------------------

    // Puts the part into its initial state (the CRC table, the decoders'
    // counters; makes the record queue the first time).
    void InitStreamState();
    void ReleaseStreamState();

    // Routes of the tracker's real-time data (streams/routes.cpp), decoder
    // thread only: decode, check (a layout A failure counted), and publish
    // layout A's record; layout B and the diagnosis data replace the current
    // record's values and the diagnosis snapshot and pulse the tracker event.
    void OnEssentialData(const qwire::Frame& f);  // 0x9A/54
    void OnDiagnosisData(const qwire::Frame& f);  // 0x9A/179
    void PulseTrackerEvent();
    // Whether a frame of a message with a single-level and a dual-level
    // length (layout A: 16 or 18 words; the hand probe's data 28 or 30 and
    // its sync 35 or 37) is read as dual level: a frame of exactly one of the
    // two lengths by that length, whatever the flag; a frame of any other
    // length by the session's dual-level flag. Each frame whose exact length
    // says otherwise than the flag adds one to m_layoutDisagreements.
    bool DualLevelOf(const qwire::Frame& f, std::size_t singleWords, std::size_t dualWords);
    // The data replies kept for the read-out points (streams/routes.cpp).
    void OnLatchedRecord(const qwire::Frame& f);     // 0x9A/96
    void OnTtlReport(const qwire::Frame& f);         // 0x9A/141
    void OnRefMapQueryReply(const qwire::Frame& f);  // 0xA1/1
    void OnRefMapRecord(const qwire::Frame& f);      // 0xA1/2

    // The accessory stream decoders (streams/accessory.cpp), decoder thread
    // only. 0x9A/57 and 0x9A/59 pick theirs by the header's extension byte
    // (2 hand probe, 3 new-type 6-DoF, 4 scanner, anything else the probe);
    // the message argument is the header's object-index byte. Each decodes
    // the frame in place and checks its checksum before it changes anything
    // that depends on the data; a frame shorter than its message fails that
    // check (the packed scanner sync, which has none, drops it).
    void OnAccessoryData(const qwire::Frame& f);  // 0x9A/57
    void OnAccessorySync(const qwire::Frame& f);  // 0x9A/59
    void RetrieveR9WP5Data(const qwire::Frame& f);
    void RetrieveR9WP5Diagnosis(const qwire::Frame& f);  // 0x9A/58
    void RetrieveR9WP5Sync(const qwire::Frame& f);
    void RetrieveKProbe4Data(const qwire::Frame& f);
    void RetrieveKProbe4DataSync(const qwire::Frame& f);
    void RetrieveZSCAN5DData(const qwire::Frame& f);
    void RetrieveZSCAN5DDataSync(const qwire::Frame& f);
    void RetrieveR9ZS5Sync(const qwire::Frame& f);  // 0x9A/66
    void RetrieveNewMRVData(const qwire::Frame& f);
    void RetrieveNewMRVDataSync(const qwire::Frame& f);
    void RetrieveR9MRVData(const qwire::Frame& f);        // 0x9A/103
    void RetrieveHV2ExternalSync(const qwire::Frame& f);  // 0x9A/111
    // The averaging the accessory decoders share (streams/accessory.cpp), for
    // a message that passed its check: the given distance and intensity added,
    // then the record's replaced by the average.
    void AdmAverageAdd(bool switchOn, float distance, float intensity);
    void AdmAverageReplace(bool switchOn, float distance, TCKESSENTIALDATA& rec);
    void AcceptAveraged(TCKESSENTIALDATA& rec, float distance, float intensity);

    // ---- the end of every decoder (streams/publish.cpp) ----------------------------

    // True when the frame holds the whole message and passes its checksum;
    // else its failure line when the kind has one and logging is on.
    bool Checked(const qstream::ChecksumCoverage& c, const TCKESSENTIALDATA& rec,
                 const qwire::Frame& f);
    // What a checked record changes in the current record.
    enum class CurrentStep {
        OpticTemps,  // its optics temperatures (the accessory records)
        None,        // nothing (the tracker's layout A, the packed scanner sync)
        Whole,       // the whole record (the probe diagnosis)
        LayoutB,     // the tracker's layout B values (qstream::applyLayoutB)
        MrvOld,      // the old-type 6-DoF values (qstream::applyMrvOld)
    };
    // What a publish changes, as each producer has it (a row per decoder).
    struct Publication {
        CurrentStep current = CurrentStep::OpticTemps;
        // The TTL mode back to 0 (probe data, old-type 6-DoF).
        bool ttlOff = false;
        // The before-compensation snapshot (the record as decoded, before the
        // averaging replaced its distance); null: unchanged.
        const TCKESSENTIALDATA* beforeComp = nullptr;
        // The record into the real-time record queue (with gap filling).
        bool queue = true;
        bool fillGaps = false;
        RecordRows rows = {};
        bool feed = true;
    };
    // Publishes a record that passed its check, in one hold of the session
    // lock and in this order: the current record and the snapshot, the
    // queue (its own lock inside), the log rows, the monitoring feed step.
    // Every decoder of a record ends here.
    void Publish(TCKESSENTIALDATA& rec, const Publication& pub);

    static StreamPart& of(Core& c) { return *c.streams; }
};

}  // namespace QUORIN
