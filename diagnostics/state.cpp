// The logs' and the monitoring feed's part of the session: made with the
// session (and registered as its record sink), put into its initial state by
// InitData, released with the session.
#include <cstring>

#include "diagnostics/diagnostics_state.h"

namespace QUORIN {

namespace {
constexpr const char kMonitorQueueName[] = "rtDequeForMonitoringToolFromTckLayerHV2";
constexpr const char kMonitorMemoryName[] = "shmTckLayerHV2";
constexpr std::uint32_t kDefaultSignalPeriodMs = 1000;
}  // namespace

DiagnosticsPart* parts::makeDiagnostics(Core& core) {
    DiagnosticsPart* p = new DiagnosticsPart(core);
    core.recordSink = p;
    return p;
}

void parts::resetDiagnostics(DiagnosticsPart& p) {
    // Logging off: stopping the data log closes any file an earlier start
    // left open.
    p.m_signalPeriodMs = kDefaultSignalPeriodMs;
    p.StartDataLog(false, p.m_signalPeriodMs);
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
    if (p->core.recordSink == p) p->core.recordSink = nullptr;
    p->ReleaseDiagnostics();
    delete p;
}

}  // namespace QUORIN
