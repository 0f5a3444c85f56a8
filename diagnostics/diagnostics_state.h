// The logs' and the monitoring feed's part of the session's state (all of it
// under the session lock). Only diagnostics/ includes this; other parts use
// diagnostics/diagnostics.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "quorin/types.h"
#include "session/core.h"

class CMonitoringTool;

namespace QUORIN {

struct DiagnosticsPart {
    explicit DiagnosticsPart(Core& c) : core(c) {}
    Core& core;

    // ---- the data log ---------------------------------------------------------------

    std::atomic<bool> m_dataLogOn{false};
    std::FILE* m_rawFile = nullptr;
    std::FILE* m_referenceFile = nullptr;
    std::FILE* m_signalFile = nullptr;
    // The data file of the data log (scanner, hand-probe or 6-DoF rows),
    // created with O_EXCL like the other log files; made by the first
    // startDataLog(true, ...), released with the part.
    struct DataLogFile;
    DataLogFile* m_pDataLogFile = nullptr;
    // The last signal-row and raw-row times, the signal-row period.
    std::uint32_t m_lastSignalTick = 0;
    std::uint32_t m_lastRawTick = 0;
    std::uint32_t m_signalPeriodMs = 1000;

    // ---- the monitoring feed ----------------------------------------------------------

    std::atomic<bool> m_monitoringOn{false};
    char m_monitorQueueName[48] = {};
    char m_monitorMemoryName[24] = {};
    std::int32_t m_monitorCount = 2;
    float m_monitorValue = 120.0f;
    bool m_monitorCreated = false;
    std::int32_t m_lastFedHeartbeat = 0;
    // The previous record's heartbeat was behind the last fed one: a second
    // such record in a row means a tracker restart.
    bool m_feedBehind = false;
    std::int32_t m_feedInterval = 0;
    CMonitoringTool* m_pMonitoringTool = nullptr;

    // ---- functions of the part ----------------------------------------------------------

    // Closes the log files that are open and releases the monitoring tool.
    void ReleaseDiagnostics();
    // Writers of the log files, for the decoders (decoder thread). Each takes
    // the session lock (re-entrant, so a decoder may already hold it) and
    // writes only while logging is on and to a file that is open.
    void LogTrackerRecord(const TCKESSENTIALDATA& rec);
    void LogChecksumFailureLine(const char* line, std::size_t n);
    void LogRawSyncRow(const TCKESSENTIALDATA& rec, int syncMode, std::uint16_t cameraFrameOffset);
    // The monitoring feed step for one published record.
    void MonitoringFeedStep(TCKESSENTIALDATA& rec);

    static DiagnosticsPart& of(Core& c) { return *c.diag; }
};

}  // namespace QUORIN
