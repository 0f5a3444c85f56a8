// The session's data log: startDataLog opens and closes the files, the
// decoders write rows through the record sink's Log* writers, LogData writes
// the data file. Every open, close and row happens under the session lock.
#include <cstring>
#include <new>

#include "diagnostics/diagnostics_state.h"
#include "diagnostics/log_files.h"
#include "diagnostics/monitoring_tool.h"
#include "quorin/tracker.h"

namespace QUORIN {

struct DiagnosticsPart::DataLogFile : qdiag::DataFile {};

namespace {

qdiag::LogFileSet logSet(std::FILE* raw, std::FILE* reference, std::FILE* signal) {
    qdiag::LogFileSet s;
    s.raw = raw;
    s.reference = reference;
    s.signal = signal;
    return s;
}

}  // namespace

// The files are made before the session lock is taken (a start may try many
// names, and the decoder thread takes the lock for every record) and swapped
// in under it; the old ones are closed after it is let go. Logging is on only
// when every file it needs was made.
void DiagnosticsPart::StartDataLog(bool start, unsigned long signalPeriodMs) {
    qdiag::LogFileSet fresh;
    qdiag::DataFile freshData;
    bool made = false;
    if (start) {
        qdiag::openLogFileSet(fresh, qp::tickCount());
        made = fresh.raw != nullptr && fresh.reference != nullptr && fresh.signal != nullptr;
        qdiag::writeLogHeaders(fresh, core.ident.m_trackerOnly.load());
        qdiag::DataFileKind kind = qdiag::DataFileKind::None;
        if (core.ident.m_scannerAttached.load()) {
            kind = qdiag::DataFileKind::Scanner;
        } else if (core.ident.m_handProbeAttached.load()) {
            kind = qdiag::DataFileKind::HandProbe;
        } else if (core.ident.m_6dofNewType.load()) {
            kind = qdiag::DataFileKind::Mrv;
        }
        if (kind != qdiag::DataFileKind::None) {
            made = qdiag::openDataFile(freshData, kind, qp::tickCount()) && made;
        }
        if (!made) {
            qdiag::closeLogFileSet(fresh);
            qdiag::closeDataFile(freshData);
        }
    }

    qdiag::LogFileSet old;
    std::FILE* oldData = nullptr;
    {
        qp::Guard g(core.link.m_csSession);
        old = logSet(m_rawFile, m_referenceFile, m_signalFile);
        m_rawFile = fresh.raw;
        m_referenceFile = fresh.reference;
        m_signalFile = fresh.signal;
        if (m_pDataLogFile == nullptr && freshData.file != nullptr) {
            m_pDataLogFile = new (std::nothrow) DataLogFile();
        }
        if (m_pDataLogFile != nullptr) {
            oldData = m_pDataLogFile->file;
            m_pDataLogFile->file = nullptr;
            m_pDataLogFile->kind = qdiag::DataFileKind::None;
            if (freshData.file != nullptr) {
                m_pDataLogFile->file = freshData.file;
                m_pDataLogFile->kind = freshData.kind;
                // Fixed notation, once taken, is kept for the session.
                if (freshData.notation != qdiag::FloatNotation::General6) {
                    m_pDataLogFile->notation = freshData.notation;
                }
                freshData.file = nullptr;
            }
        }
        if (made) {
            m_lastSignalTick = qp::tickCount();
            // An unsigned long is 64 bits here; the period is a 32-bit count
            // of milliseconds, as on the wire of the design.
            m_signalPeriodMs = static_cast<std::uint32_t>(signalPeriodMs);
        }
        m_dataLogOn.store(made);
    }
    qdiag::closeLogFileSet(old);
    if (oldData != nullptr) std::fclose(oldData);
    qdiag::closeDataFile(freshData);  // only when it could not be kept
}

void S_SIXDTRACKER::startDataLog(bool start, unsigned long signalPeriodMs) {
    d_->diag->StartDataLog(start, signalPeriodMs);
}

bool S_SIXDTRACKER::getDataLogFlag() {
    return d_->diag->m_dataLogOn.load();
}

void S_SIXDTRACKER::LogData(int type, TCKESSENTIALDATA record, bool isTTL) {
    d_->diag->LogDataRow(type, record, isTTL);
}

// ---- the record sink

bool DiagnosticsPart::LoggingOn() const {
    return m_dataLogOn.load();
}

void DiagnosticsPart::LogDataRow(int type, const TCKESSENTIALDATA& rec, bool isTTL) {
    qp::Guard g(core.link.m_csSession);
    if (m_pDataLogFile != nullptr) qdiag::writeDataRow(*m_pDataLogFile, type, rec, isTTL);
}

void DiagnosticsPart::LogRecordRows(const TCKESSENTIALDATA& rec, const RecordRows& rows) {
    if (rows.dataRow != 0) LogDataRow(rows.dataRow, rec, rows.dataRowIsTTL);
    if (!m_dataLogOn.load()) return;
    qp::Guard g(core.link.m_csSession);
    if (!m_dataLogOn.load()) return;
    const std::uint32_t now = qp::tickCount();
    if (rows.tracker && core.currentRecord != nullptr) {
        // The reference row takes most of its columns from the current record.
        qdiag::writeTrackerRows(logSet(m_rawFile, m_referenceFile, m_signalFile), &m_lastSignalTick,
                                m_signalPeriodMs, rec, *core.currentRecord, now);
        if (m_rawFile != nullptr) m_lastRawTick = now;
    }
    if (rows.syncMode >= 0 && m_rawFile != nullptr) {
        char row[qdiag::kRowMax];
        const std::size_t n =
            qdiag::formatRawSyncRow(rec, rows.syncMode, rows.cameraFrameOffset, row, sizeof row);
        qdiag::writeText(m_rawFile, row, n);
        m_lastRawTick = now;
    }
}

void DiagnosticsPart::LogChecksumFailureLine(const char* line, std::size_t n) {
    if (!m_dataLogOn.load()) return;
    qp::Guard g(core.link.m_csSession);
    if (m_dataLogOn.load()) qdiag::writeText(m_rawFile, line, n);
}

void DiagnosticsPart::ReleaseDiagnostics() {
    {
        qp::Guard g(core.link.m_csSession);
        qdiag::LogFileSet set = logSet(m_rawFile, m_referenceFile, m_signalFile);
        qdiag::closeLogFileSet(set);
        m_rawFile = m_referenceFile = m_signalFile = nullptr;
        if (m_pDataLogFile != nullptr) qdiag::closeDataFile(*m_pDataLogFile);
        delete m_pDataLogFile;
        m_pDataLogFile = nullptr;
        m_dataLogOn.store(false);
    }
    CMonitoringTool* tool;
    {
        qp::Guard g(core.link.m_csSession);
        tool = m_pMonitoringTool;
        m_pMonitoringTool = nullptr;
        m_monitoringOn.store(false);
    }
    delete tool;  // detaches from the shared segment outside the session lock
}

}  // namespace QUORIN
