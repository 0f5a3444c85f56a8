// The logs' and the monitoring feed's part of the session's state (all of it
// under the session lock). Only diagnostics/ includes this; the part is the
// session's record sink (session/record_sink.h), the one way the streams reach
// it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "quorin/types.h"
#include "session/core.h"
#include "session/record_sink.h"

class CMonitoringTool;

namespace QUORIN {

struct DiagnosticsPart final : RecordSink {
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
    // startDataLog: opens the log files and switches logging on, or closes
    // them and switches it off (also the reset's way to close them).
    void StartDataLog(bool start, unsigned long signalPeriodMs);

    // The record sink, for the decoders (decoder thread). Each takes the
    // session lock (re-entrant, so a publish may already hold it) and writes
    // only while logging is on and to a file that is open; the data file row
    // only while the data file is open; the feed only while monitoring is on.
    bool LoggingOn() const override;
    void LogChecksumFailureLine(const char* line, std::size_t n) override;
    void LogDataRow(int type, const TCKESSENTIALDATA& rec, bool isTTL) override;
    void LogRecordRows(const TCKESSENTIALDATA& rec, const RecordRows& rows) override;
    void MonitoringFeedStep(TCKESSENTIALDATA& rec, const HEARTBEATCOUNTS& counts) override;

    static DiagnosticsPart& of(Core& c) { return *c.diag; }
};

}  // namespace QUORIN
