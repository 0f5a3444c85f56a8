//! @file
//! Reading the monitoring feed from an application.
//!
//! A session with setDataForMonitoring(true) publishes every real-time record it
//! accepts into a shared-memory feed of the current user (a ring of the latest
//! records, in the user's runtime directory: see createEvent in
//! quorin/platform.h for where the user's shared objects live). Any number of
//! programs of the same user (with the same runtime directory) read it with a
//! MonitorFeedReader: attach once, then poll. Reading never blocks a writer and
//! never hands out a record that a writer was changing at that moment (a torn
//! copy is detected and skipped).
//!
//! Threading: one reader object belongs to one thread; separate readers may run
//! in any number of threads and processes. No call waits.
#pragma once

#include <cstdint>
#include <string>

#include "quorin/export.h"
#include "quorin/types.h"

namespace QUORIN {

/// Reads the records that sessions feed to the monitoring segment (setDataForMonitoring; an
/// addition of this library): opens the segment and its queue under the names below and takes the
/// records in the order they were fed. One reader per thread. \addition
class QUORIN_EXPORT MonitorFeedReader {
  public:
    ///@{
    /// The names a session feeds under (its monitoring memory and queue).
    static constexpr const char* kSessionMemoryName = "shmTckLayerHV2";
    static constexpr const char* kSessionQueueName = "rtDequeForMonitoringToolFromTckLayerHV2";
    ///@}

    MonitorFeedReader();
    ~MonitorFeedReader();
    MonitorFeedReader(const MonitorFeedReader&) = delete;
    MonitorFeedReader& operator=(const MonitorFeedReader&) = delete;

    ///@{
    /// Attaches to the feed `memoryName` (creating an empty one when no session
    /// has yet, so a reader may start first). `slotCount` is used only when
    /// this call creates the feed. False when it cannot be attached (error()
    /// says why).
    bool attach(const char* memoryName = kSessionMemoryName,
                const char* queueName = kSessionQueueName, std::uint32_t slotCount = 2048);
    bool attached() const;
    ///@}
    /// Why the last attach failed ("" after a success).
    std::string error() const;

    /// Records published into the feed since it was made, by every writer.
    std::uint64_t published() const;
    /// Records writers dropped because another writer held the feed's lock.
    std::uint64_t dropped() const;
    /// The stall time, in seconds, that the feeding session reports.
    float stallSeconds() const;
    /// The heartbeat counts (records, repeated, backwards, missing; see
    /// S_SIXDTRACKER::GetHeartbeatCounts) of the session that fed the newest
    /// record, as of that record; all 0 before any record. An addition of this
    /// library.
    HEARTBEATCOUNTS heartbeatCounts() const;
    /// The label the feed's creator gave it.
    std::string queueName() const;
    /// How many records the ring keeps.
    std::uint32_t slotCount() const;

    /// The newest record that can be read whole; false when none has been
    /// published (or none could be read whole). `*number` receives its record
    /// number (0 for the first record ever published).
    bool latest(TCKESSENTIALDATA& out, std::uint64_t* number = nullptr) const;

  private:
    struct Impl;
    Impl* impl_;
};

}  // namespace QUORIN
