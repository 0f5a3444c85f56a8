// The accessory stream decoders, on the decoder thread.
//
// Every decoder follows one pattern: decode the frame's payload in place into
// a zero-filled record (the layouts of streams/accessory_layouts.h), check
// the checksum (StreamPart::Checked), and only for a message that passes
// change what depends on its data - the ADM averaging, the probe's trigger
// counter and camera frame offset - and publish the record
// (StreamPart::Publish, streams/publish.cpp: the current record's optics
// temperatures and the snapshot, the record queue, the log rows, the
// monitoring feed, in that order and in one hold of the session lock). A
// rejected message writes its failure line when logging is on and changes
// nothing else; a frame shorter than its message is rejected the same way.
// The hand probe's two messages have a single-level and a dual-level length
// (28 or 30 words, 35 or 37): a frame of exactly one of them is read by its
// length, any other by the dual-level flag (StreamPart::DualLevelOf).
//
// What each decoder publishes:
//
//   decoder                   queue (gap filling)  log                  monitoring
//   RetrieveR9WP5Data         yes (no)             raw sync row, mode 0 yes
//   RetrieveR9WP5Diagnosis    - (current record)   -                    -
//   RetrieveR9WP5Sync         yes (yes)            raw sync row, mode 1 yes
//   RetrieveKProbe4Data       yes (yes)            raw sync row, mode 1 yes
//   RetrieveKProbe4DataSync   yes (yes)            two hand-probe rows  yes
//   RetrieveZSCAN5DData       yes (yes)            raw sync row, mode 1 yes
//   RetrieveZSCAN5DDataSync   yes (yes)            scanner row          -
//   RetrieveR9ZS5Sync         - (snapshot only)    -                    -
//   RetrieveNewMRVData        yes (yes)            -                    yes
//   RetrieveNewMRVDataSync    yes (yes)            6-DoF row            -
//   RetrieveR9MRVData         - (current record)   -                    -
//   RetrieveHV2ExternalSync   yes (no)             raw sync row, mode 0 yes
//
// Locks: every write to the current record, the snapshot and the TTL mode is
// made under the session lock, a publish's inside its one hold; the queue's
// own lock is taken inside append, after the session lock. The averaging
// sums, the trigger counter, the camera frame offset and the TTL-stop time
// belong to the decoder thread alone.
#include <cmath>

#include "codec/dispatch.h"
#include "commands/commands.h"
#include "quorin/tracker.h"
#include "session/record_sink.h"
#include "streams/accessory_layouts.h"
#include "streams/crc.h"
#include "streams/reader.h"
#include "streams/rt_queue.h"
#include "streams/stream_state.h"

namespace QUORIN {

namespace {

// The data file rows of LogData.
constexpr int kScannerRow = 1;
constexpr int kHandProbeRow = 2;
constexpr int kMrvRow = 3;

// The external sync stops the TTL trigger at most this often while its
// messages keep coming.
constexpr std::uint32_t kTtlStopIntervalMs = 100;

bool isNumber(float v) {
    return !std::isnan(v);
}

// The camera frame offset that a probe sync message with a trigger counter
// below 100 derives from its frame counter: the frame counter restarts just
// above one of three marks, or near 0; anywhere else the offset is kept.
std::uint16_t cameraFrameOffset(std::uint16_t counter, std::uint16_t previous) {
    for (const std::uint16_t mark : {0x4000, 0x8000, 0xC000}) {
        if (counter >= mark && counter <= mark + 0x18) return mark;
    }
    return counter < 100 ? 0 : previous;
}

}  // namespace

// ---- routes ----------------------------------------------------------------------------

void StreamPart::OnAccessoryData(const qwire::Frame& f) {
    switch (f.ext()) {
        case 2:
            RetrieveKProbe4Data(f);
            return;
        case 3:
            RetrieveNewMRVData(f);
            return;
        case 4:
            RetrieveZSCAN5DData(f);
            return;
        default:
            RetrieveR9WP5Data(f);
            return;
    }
}

void StreamPart::OnAccessorySync(const qwire::Frame& f) {
    switch (f.ext()) {
        case 2:
            RetrieveKProbe4DataSync(f);
            return;
        case 3:
            RetrieveNewMRVDataSync(f);
            return;
        case 4:
            RetrieveZSCAN5DDataSync(f);
            return;
        default:
            RetrieveR9WP5Sync(f);
            return;
    }
}

// ---- shared steps --------------------------------------------------------------------------

void StreamPart::AdmAverageAdd(bool switchOn, float distance, float intensity) {
    if (!switchOn || !isNumber(distance)) return;
    ++m_admAvgCount;
    m_admAvgDistanceSum += distance;
    m_admAvgIntensitySum += intensity;
}

void StreamPart::AdmAverageReplace(bool switchOn, float distance, TCKESSENTIALDATA& rec) {
    if (!switchOn || !isNumber(distance) || m_admAvgCount == 0) return;
    const float n = static_cast<float>(m_admAvgCount);
    rec.ADMDistance = m_admAvgDistanceSum / n;
    rec.ADMLaserIntensity = m_admAvgIntensitySum / n;
    m_admAvgCount = 0;
    m_admAvgDistanceSum = 0.0f;
    m_admAvgIntensitySum = 0.0f;
}

void StreamPart::AcceptAveraged(TCKESSENTIALDATA& rec, float distance, float intensity) {
    AdmAverageAdd(rec.bOpticalRefSwitchOn, distance, intensity);
    AdmAverageReplace(rec.bOpticalRefSwitchOn, distance, rec);
}

// ---- probe -----------------------------------------------------------------------------------

void StreamPart::RetrieveR9WP5Data(const qwire::Frame& f) {
    core.ident.m_trackerOnly.store(false);
    TCKESSENTIALDATA rec;
    qstream::decodeProbeData(f.payload(), rec);
    if (!Checked(qstream::kProbeData, rec, f)) return;
    m_usCameraFrameOffset = 0;
    Publish(rec,
            {.ttlOff = true, .rows = {.syncMode = 0, .cameraFrameOffset = m_usCameraFrameOffset}});
}

void StreamPart::RetrieveR9WP5Diagnosis(const qwire::Frame& f) {
    TCKESSENTIALDATA rec;
    qstream::decodeProbeDiagnosis(f.payload(), rec);
    if (!Checked(qstream::kProbeDiagnosis, rec, f)) return;  // no failure line
    m_sessionStatusBit.store(static_cast<std::uint8_t>(rec.sysStatus & 1));
    Publish(rec, {.current = CurrentStep::Whole, .queue = false, .feed = false});
}

void StreamPart::RetrieveR9WP5Sync(const qwire::Frame& f) {
    core.ident.m_trackerOnly.store(false);
    const bool arg1 = f.index() == 1;
    const qstream::PayloadReader p = f.payload();
    TCKESSENTIALDATA rec;
    qstream::decodeProbeSync(p, arg1, rec);
    const auto& cov = arg1 ? qstream::kProbeSyncArg1 : qstream::kProbeSync;
    if (!Checked(qstream::listing(cov, qstream::idx2Listing(f.index())), rec, f)) return;
    // The probe's own distance and intensity are averaged; the record carries
    // the tracker's distance at the trigger until the average replaces it.
    const float own = qstream::ownAdmDistance(p);
    AdmAverageAdd(rec.bOpticalRefSwitchOn, own, qstream::ownAdmIntensity(p));
    // A repeated trigger counter is the same trigger sent again.
    const bool repeated = m_haveLastProbeTrigger && rec.sProbeTriggerCounter == m_lastProbeTrigger;
    m_lastProbeTrigger = rec.sProbeTriggerCounter;
    m_haveLastProbeTrigger = true;
    if (repeated) return;
    AdmAverageReplace(rec.bOpticalRefSwitchOn, own, rec);
    if (rec.sProbeTriggerCounter < 100) {
        m_usCameraFrameOffset = cameraFrameOffset(rec.camFrameCounter, m_usCameraFrameOffset);
    }
    rec.camFrameCounter = static_cast<std::uint16_t>(rec.camFrameCounter - m_usCameraFrameOffset);
    Publish(rec, {.fillGaps = true,
                  .rows = {.syncMode = 1, .cameraFrameOffset = m_usCameraFrameOffset}});
}

// ---- hand probe ---------------------------------------------------------------------------------

void StreamPart::RetrieveKProbe4Data(const qwire::Frame& f) {
    core.ident.m_trackerOnly.store(false);
    const bool dual =
        DualLevelOf(f, qstream::kHandProbeDataWords, qstream::kHandProbeDataDualWords);
    TCKESSENTIALDATA rec;
    qstream::decodeHandProbeData(f.payload(), dual, rec);
    const auto& cov = dual ? qstream::kHandProbeDataDual : qstream::kHandProbeData;
    if (!Checked(qstream::listing(cov, qstream::idx2Listing(f.index())), rec, f)) return;
    const TCKESSENTIALDATA decoded = rec;
    AcceptAveraged(rec, rec.ADMDistance, rec.ADMLaserIntensity);
    Publish(rec, {.beforeComp = &decoded,
                  .fillGaps = true,
                  .rows = {.syncMode = 1, .cameraFrameOffset = m_usCameraFrameOffset}});
}

void StreamPart::RetrieveKProbe4DataSync(const qwire::Frame& f) {
    core.ident.m_trackerOnly.store(false);
    const bool dual =
        DualLevelOf(f, qstream::kHandProbeSyncWords, qstream::kHandProbeSyncDualWords);
    const qstream::PayloadReader p = f.payload();
    const auto& cov = dual ? qstream::kHandProbeSyncDual : qstream::kHandProbeSync;
    TCKESSENTIALDATA rec;
    qstream::decodeHandProbeSyncHead(p, rec);
    // The probe's own values are logged for every whole message, before the
    // tail and whatever its checksum.
    RecordSink* const sink = core.recordSink;
    if (sink != nullptr && p.size() >= cov.payloadBytes)
        sink->LogDataRow(kHandProbeRow, rec, false);
    qstream::decodeHandProbeSyncTail(p, dual, rec);
    if (!Checked(qstream::listing(cov, qstream::idx2Listing(f.index())), rec, f)) return;
    const TCKESSENTIALDATA decoded = rec;
    AcceptAveraged(rec, rec.ADMDistance, rec.ADMLaserIntensity);
    Publish(rec, {.beforeComp = &decoded,
                  .fillGaps = true,
                  .rows = {.dataRow = kHandProbeRow, .dataRowIsTTL = true}});
}

// ---- scanner
// ---------------------------------------------------------------------------------------

void StreamPart::RetrieveZSCAN5DData(const qwire::Frame& f) {
    core.ident.m_trackerOnly.store(false);
    TCKESSENTIALDATA rec;
    qstream::decodeScannerData(f.payload(), rec);
    const auto cov = qstream::listing(qstream::kScannerData, qstream::idx2Listing(f.index()));
    if (!Checked(cov, rec, f)) return;
    const TCKESSENTIALDATA decoded = rec;
    AcceptAveraged(rec, rec.ADMDistance, rec.ADMLaserIntensity);
    Publish(rec, {.beforeComp = &decoded,
                  .fillGaps = true,
                  .rows = {.syncMode = 1, .cameraFrameOffset = m_usCameraFrameOffset}});
}

void StreamPart::RetrieveZSCAN5DDataSync(const qwire::Frame& f) {
    core.ident.m_trackerOnly.store(false);
    TCKESSENTIALDATA rec;
    qstream::decodeScannerSync(f.payload(), rec);
    const auto cov = qstream::listing(qstream::kScannerSync, qstream::idx2Listing(f.index()));
    if (!Checked(cov, rec, f)) return;
    const TCKESSENTIALDATA decoded = rec;
    AcceptAveraged(rec, rec.ADMDistance, rec.ADMLaserIntensity);
    Publish(rec, {.beforeComp = &decoded,
                  .fillGaps = true,
                  .rows = {.dataRow = kScannerRow},
                  .feed = false});
}

void StreamPart::RetrieveR9ZS5Sync(const qwire::Frame& f) {
    const bool arg1 = f.index() == 1;
    if (!f.has(arg1 ? qstream::kScannerPackedSyncArg1Words : qstream::kScannerPackedSyncWords)) {
        return;  // no checksum to fail: a short frame is dropped
    }
    TCKESSENTIALDATA rec;
    qstream::decodeScannerPackedSync(f.payload(), arg1, rec);
    Publish(rec, {.current = CurrentStep::None, .beforeComp = &rec, .queue = false, .feed = false});
}

// ---- 6-DoF sensor
// --------------------------------------------------------------------------------------

void StreamPart::RetrieveNewMRVData(const qwire::Frame& f) {
    core.ident.m_trackerOnly.store(false);
    TCKESSENTIALDATA rec;
    qstream::decodeMrvData(f.payload(), rec);
    const auto cov = qstream::listing(qstream::kMrvData, qstream::idx2Listing(f.index()));
    if (!Checked(cov, rec, f)) return;
    AcceptAveraged(rec, rec.ADMDistance, rec.ADMLaserIntensity);
    Publish(rec, {.fillGaps = true});
}

void StreamPart::RetrieveNewMRVDataSync(const qwire::Frame& f) {
    core.ident.m_trackerOnly.store(false);
    const qstream::PayloadReader p = f.payload();
    TCKESSENTIALDATA rec;
    qstream::decodeMrvSync(p, rec);
    const auto cov = qstream::listing(qstream::kMrvSync, qstream::idx2Listing(f.index()));
    if (!Checked(cov, rec, f)) return;
    // The sensor's own distance and intensity are averaged.
    AcceptAveraged(rec, qstream::ownAdmDistance(p), qstream::ownAdmIntensity(p));
    Publish(rec, {.fillGaps = true, .rows = {.dataRow = kMrvRow}, .feed = false});
}

void StreamPart::RetrieveR9MRVData(const qwire::Frame& f) {
    TCKESSENTIALDATA values;
    qstream::decodeMrvOld(f.payload(), values);
    if (!Checked(qstream::kMrvOld, values, f)) return;  // no failure line
    Publish(values,
            {.current = CurrentStep::MrvOld, .ttlOff = true, .queue = false, .feed = false});
}

// ---- external sync
// -----------------------------------------------------------------------------------------

void StreamPart::RetrieveHV2ExternalSync(const qwire::Frame& f) {
    // With an accessory that has its own trigger the tracker's external
    // trigger must be off. The stop goes out without waiting (the decoder
    // thread never blocks), and not more often than every 100 ms.
    if (core.ident.m_scannerAttached.load() || core.ident.m_handProbeAttached.load() ||
        core.ident.m_6dofNewType.load()) {
        const std::uint32_t now = qp::tickCount();
        if (!m_ttlStopSent || now - m_lastTtlStopTick >= kTtlStopIntervalMs) {
            if (qcmd::sendTtlTriggerStopFrameOnly(core) == 1) {
                m_ttlStopSent = true;
                m_lastTtlStopTick = now;
            }
        }
    }
    core.ident.m_trackerOnly.store(true);
    const bool arg1 = f.index() == 1;
    TCKESSENTIALDATA rec;
    qstream::decodeExternalSync(f.payload(), arg1, rec);
    if (!Checked(arg1 ? qstream::kExternalSyncArg1 : qstream::kExternalSync, rec, f)) {
        return;
    }
    Publish(rec, {.rows = {.syncMode = 0, .cameraFrameOffset = m_usCameraFrameOffset}});
}

}  // namespace QUORIN
