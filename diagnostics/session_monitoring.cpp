// The session's monitoring feed: the monitoring tool is made by the first
// setDataForMonitoring(true), which (like every later one) reports false when
// the tool has no segment to write into; after that every record a producer
// publishes passes through MonitoringFeedStep, which hands it on when its
// heartbeat is at least the feed interval beyond the last one fed.
#include <new>

#include "diagnostics/diagnostics_state.h"
#include "diagnostics/monitoring_tool.h"
#include "platform/last_error.h"
#include "quorin/tracker.h"

namespace QUORIN {

bool S_SIXDTRACKER::setDataForMonitoring(bool on) {
    if (on) {
        // Made outside the session lock: attaching the shared segment may wait
        // briefly, and the decoder thread must not wait behind it. Only
        // application threads get here, one instance per session.
        bool create;
        {
            qp::Guard g(d_->link.m_csSession);
            create = !d_->diag->m_monitorCreated;
            d_->diag->m_monitorCreated = true;  // also when the allocation fails: never retried
        }
        if (create) {
            CMonitoringTool* tool = new (std::nothrow)
                CMonitoringTool(d_->diag->m_monitorQueueName, d_->diag->m_monitorCount,
                                d_->diag->m_monitorMemoryName);
            qp::Guard g(d_->link.m_csSession);
            d_->diag->m_pMonitoringTool = tool;
            const TCKESSENTIALDATA* current = d_->currentRecord;
            d_->diag->m_lastFedHeartbeat = current != nullptr ? current->HeartBeat : 0;
            d_->diag->m_feedBehind = false;
        }
    }
    qp::Guard g(d_->link.m_csSession);
    d_->diag->m_monitoringOn.store(on);
    if (!on) return true;
    // The flag is on whatever happens, but a feed that reaches no monitor is
    // reported: no tool (never retried), or a segment that could not be made
    // or opened as the user's own (another user's object under its name, a
    // runtime directory that is not the user's). Monitor programs would wait
    // for records that never come.
    const CMonitoringTool* tool = d_->diag->m_pMonitoringTool;
    if (tool == nullptr) {
        qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "no memory for the monitoring tool");
        return false;
    }
    if (!tool->attached()) {
        qerr::failf(QUORIN::ERR_LINK, "monitoring segment %s: %s", d_->diag->m_monitorMemoryName,
                    tool->error().c_str());
        return false;
    }
    return true;
}

bool S_SIXDTRACKER::getDataForMonitoring() {
    return d_->diag->m_monitoringOn.load();
}

bool S_SIXDTRACKER::setDataDumpFreq(float interval) {
    // Truncated toward zero into a signed 32-bit heartbeat count; values
    // outside that range (and NaN) are held at its ends.
    std::int32_t v;
    if (!(interval == interval)) {
        v = 0;
    } else if (interval >= 2147483647.0f) {
        v = INT32_MAX;
    } else if (interval <= -2147483648.0f) {
        v = INT32_MIN;
    } else {
        v = static_cast<std::int32_t>(interval);
    }
    qp::Guard g(d_->link.m_csSession);
    d_->diag->m_feedInterval = v;
    return true;
}

void DiagnosticsPart::MonitoringFeedStep(TCKESSENTIALDATA& rec, const HEARTBEATCOUNTS& counts) {
    if (!m_monitoringOn.load()) return;
    qp::Guard g(core.link.m_csSession);
    if (!m_monitoringOn.load()) return;
    const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(rec.HeartBeat) -
                                             static_cast<std::uint32_t>(m_lastFedHeartbeat));
    // A record behind the last fed one is skipped (reordered or repeated);
    // the second one in a row means the heartbeat started again (a tracker
    // restart), and the feed resynchronises on it instead of feeding nothing
    // until the new count has caught up with the old one.
    const bool behind = d < 0;
    const bool restarted = behind && m_feedBehind;
    m_feedBehind = behind && !restarted;
    if (!restarted && d < m_feedInterval) return;
    if (m_pMonitoringTool != nullptr) {
        m_pMonitoringTool->setHeartbeatCounts(counts);
        (void)m_pMonitoringTool->writeToMemory(rec, m_monitorQueueName, m_monitorValue,
                                               m_monitorMemoryName);
    }
    m_lastFedHeartbeat = rec.HeartBeat;
}

}  // namespace QUORIN
