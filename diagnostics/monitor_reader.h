// The reading side of the monitoring feed, for monitor programs: attaches to
// the shared segment (creating an empty one if no writer has yet) and hands
// out whole records, never torn ones.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "diagnostics/monitor_segment.h"

namespace qdiag {

class MonitorFeedReader {
  public:
    bool attach(const char* memoryName, const char* queueName, std::uint32_t slotCount = 2048) {
        return segment_.attach(memoryName, slotCount, queueName);
    }
    bool attached() const { return segment_.attached(); }
    const std::string& error() const { return segment_.error(); }

    std::uint64_t published() const { return segment_.ring().published(); }
    std::uint64_t dropped() const {
        const MonitorHeader* h = segment_.ring().header();
        return h == nullptr ? 0 : h->dropped.load(std::memory_order_relaxed);
    }
    float stallSeconds() const {
        const MonitorHeader* h = segment_.ring().header();
        return h == nullptr
                   ? 0.0f
                   : std::bit_cast<float>(h->stallSecondsBits.load(std::memory_order_relaxed));
    }
    // The heartbeat counts the newest record's session reported (all 0 before
    // any record).
    QUORIN::HEARTBEATCOUNTS heartbeatCounts() const {
        QUORIN::HEARTBEATCOUNTS c{};
        const MonitorHeader* h = segment_.ring().header();
        if (h == nullptr) return c;
        c.records = h->heartbeats[kHeartbeatRecords].load(std::memory_order_relaxed);
        c.repeated = h->heartbeats[kHeartbeatRepeated].load(std::memory_order_relaxed);
        c.backwards = h->heartbeats[kHeartbeatBackwards].load(std::memory_order_relaxed);
        c.missing = h->heartbeats[kHeartbeatMissing].load(std::memory_order_relaxed);
        return c;
    }
    // The label the segment's creator wrote, copied with a bound.
    std::string queueName() const {
        const MonitorHeader* h = segment_.ring().header();
        if (h == nullptr) return {};
        char buf[kQueueNameBytes];
        std::memcpy(buf, h->queueName, sizeof buf);
        buf[sizeof buf - 1] = '\0';
        return buf;
    }

    // The newest record that can be read whole; false when none has been
    // published. `*number` receives its record number.
    bool latest(QUORIN::TCKESSENTIALDATA& out, std::uint64_t* number = nullptr) const {
        const std::uint64_t p = published();
        // A writer may be filling the newest slot: step back a few records.
        for (std::uint64_t k = 1; k <= 4 && k <= p; ++k) {
            if (segment_.ring().read(p - k, out) == MonitorRing::Read::Ok) {
                if (number != nullptr) *number = p - k;
                return true;
            }
        }
        return false;
    }

    const MonitorRing& ring() const { return segment_.ring(); }

  private:
    MonitorSegment segment_;
};

}  // namespace qdiag
