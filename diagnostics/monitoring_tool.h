// CMonitoringTool: the monitoring component that the session feeds with
// selected real-time records (setDataForMonitoring, the feed step after each
// published record). A separate monitor program (apps/tracker-monitor) shows
// them live.
//
// What it does with its arguments:
//  - memory name ("shmTckLayerHV2"): the shared segment of that name (mode
//    0600, in the user's runtime directory; see platform/shared_names.h) that
//    holds the feed, shared by every session and process of the user (see
//    monitor_segment.h for its layout and rules).
//  - queue name ("rtDequeForMonitoringToolFromTckLayerHV2"): the feed's label;
//    the creator of the segment writes it into the segment's header, where the
//    monitor shows it. writeToMemory only writes when it is called with the
//    same queue and memory names the instance was made with.
//  - count (2): the size of the ring in units of 1024 records, so 2 keeps the
//    latest 2048 records (about two seconds at 1 kHz); clamped to 1 .. 64. It
//    applies when this instance creates the segment; a segment that exists
//    keeps its size.
//  - the float (120.0) passed with every record: the stall limit in seconds.
//    It is stored in the segment's header, and the monitor reports the feed
//    as stalled when no new record has arrived for that long. Values that are
//    not a finite positive number are stored as 0 (no limit).
//
// writeToMemory never blocks: it try-locks the segment's writer lock and, when
// another writer holds it, drops the record and counts the drop (in the
// segment and in this instance). It copies one record into the ring and
// returns; a slow or absent reader costs the writer nothing.
//
// Threading: the constructor and destructor run on an application thread
// (they may wait briefly, up to a second, for the segment's lock); one
// thread at a time calls writeToMemory (the session calls it under its
// session lock on the decoder thread). The counters may be read from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "diagnostics/monitor_segment.h"
#include "quorin/types.h"

class CMonitoringTool {
  public:
    CMonitoringTool(char* queueName, int count, char* memoryName);
    ~CMonitoringTool();
    CMonitoringTool(const CMonitoringTool&) = delete;
    CMonitoringTool& operator=(const CMonitoringTool&) = delete;

    // Publishes `record` into the ring. False when the names differ from the
    // instance's, when the segment is not attached, or when the record was
    // dropped because another writer held the lock.
    bool writeToMemory(QUORIN::TCKESSENTIALDATA& record, char* queueName, float stallSeconds,
                       char* memoryName);

    // The feeding session's heartbeat counts, published into the segment's
    // header with the next record written (same thread as writeToMemory).
    void setHeartbeatCounts(const QUORIN::HEARTBEATCOUNTS& c) { counts_ = c; }

    bool attached() const { return segment_.attached(); }
    const std::string& error() const { return segment_.error(); }
    std::uint64_t written() const { return written_.load(std::memory_order_relaxed); }
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

    // Slots per count unit and the clamping of the count.
    static std::uint32_t slotsForCount(int count);

  private:
    std::string queueName_;
    std::string memoryName_;
    qdiag::MonitorSegment segment_;
    std::uint32_t lastStallBits_ = 0xFFFFFFFFu;
    QUORIN::HEARTBEATCOUNTS counts_{};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> dropped_{0};
};
