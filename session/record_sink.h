// Where the records the streams publish go besides the real-time record
// queue: the data log and the monitoring feed. The diagnostics part is the
// sink; it registers itself in the session (Core::recordSink) when it is made,
// and the streams hand it each record through this interface alone, so
// neither part sees the other. What the sink needs of the streams' current
// record it reads through Core::currentRecord, which the streams register
// when they are made.
//
// Every call comes from the decoder thread. A publish (StreamPart::Publish)
// makes its calls inside its one hold of the session lock, after the record
// is in the queue: first the record's log rows, then its feed step. The sink
// takes the session lock itself as well (it is re-entrant), so a call made
// outside a publish - a failure line, the hand probe's row before its
// checksum - keeps the rule that every row is written under it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorin/types.h"

namespace QUORIN {

// The log rows of one published record: each producer writes its own kind.
struct RecordRows {
    // The raw row and the reference or signal row of a tracker record.
    bool tracker = false;
    // The raw sync row of this SyncMode (0 or 1); -1 none.
    int syncMode = -1;
    // The decoder's camera frame offset, the last column of a raw sync row.
    std::uint16_t cameraFrameOffset = 0;
    // The data file row of this type (1 scanner, 2 hand probe, 3 6-DoF); 0 none.
    int dataRow = 0;
    bool dataRowIsTTL = false;

    bool any() const { return tracker || syncMode >= 0 || dataRow != 0; }
};

class RecordSink {
  public:
    // Logging is on: a failure line is worth formatting.
    virtual bool LoggingOn() const = 0;
    // A checksum failure line, as qstream::formatFailureLine made it, to the
    // raw file (written only while logging is on).
    virtual void LogChecksumFailureLine(const char* line, std::size_t n) = 0;
    // One data file row, written while the data file is open whatever the
    // logging flag.
    virtual void LogDataRow(int type, const TCKESSENTIALDATA& rec, bool isTTL) = 0;
    // The rows of one published record (raw, reference and signal rows only
    // while logging is on).
    virtual void LogRecordRows(const TCKESSENTIALDATA& rec, const RecordRows& rows) = 0;
    // The monitoring feed step for one published record, with the session's
    // heartbeat counts as of that record.
    virtual void MonitoringFeedStep(TCKESSENTIALDATA& rec, const HEARTBEATCOUNTS& counts) = 0;

  protected:
    RecordSink() = default;
    ~RecordSink() = default;
    RecordSink(const RecordSink&) = default;
    RecordSink& operator=(const RecordSink&) = default;
};

}  // namespace QUORIN
