// The logs' and the monitoring feed's part of the session: made with the
// session, put into its initial state by InitData, released with the
// session; and what the other parts may ask of it (diagnostics/diagnostics.h).
#include <cstring>

#include "diagnostics/diagnostics.h"
#include "diagnostics/diagnostics_state.h"

namespace QUORIN {

namespace {
constexpr const char kMonitorQueueName[] = "rtDequeForMonitoringToolFromTckLayerHV2";
constexpr const char kMonitorMemoryName[] = "shmTckLayerHV2";
constexpr std::uint32_t kDefaultSignalPeriodMs = 1000;
}  // namespace

DiagnosticsPart* parts::makeDiagnostics(Core& core) {
    return new DiagnosticsPart(core);
}

void parts::resetDiagnostics(DiagnosticsPart& p) {
    // Logging off: stopping the data log closes any file an earlier start
    // left open.
    p.m_signalPeriodMs = kDefaultSignalPeriodMs;
    p.core.self.startDataLog(false, p.m_signalPeriodMs);
    // Monitoring off, with its names and numbers.
    qp::Guard g(p.core.link.m_csSession);
    p.m_monitoringOn.store(false);
    std::memcpy(p.m_monitorQueueName, kMonitorQueueName, sizeof kMonitorQueueName);
    std::memcpy(p.m_monitorMemoryName, kMonitorMemoryName, sizeof kMonitorMemoryName);
    p.m_monitorCount = 2;
    p.m_monitorValue = 120.0f;
    p.m_lastFedHeartbeat = 0;
    p.m_feedBehind = false;
    p.m_feedInterval = 0;
}

void parts::releaseDiagnostics(DiagnosticsPart* p) {
    if (p == nullptr) return;
    p->ReleaseDiagnostics();
    delete p;
}

}  // namespace QUORIN

namespace qdiag {

bool loggingOn(Core& core) {
    return core.diag->m_dataLogOn.load();
}
void logTrackerRecord(Core& core, const TCKESSENTIALDATA& rec) {
    core.diag->LogTrackerRecord(rec);
}
void logChecksumFailureLine(Core& core, const char* line, std::size_t n) {
    core.diag->LogChecksumFailureLine(line, n);
}
void logRawSyncRow(Core& core, const TCKESSENTIALDATA& rec, int syncMode,
                   std::uint16_t cameraFrameOffset) {
    core.diag->LogRawSyncRow(rec, syncMode, cameraFrameOffset);
}
void monitoringFeedStep(Core& core, TCKESSENTIALDATA& rec) {
    core.diag->MonitoringFeedStep(rec);
}

}  // namespace qdiag
