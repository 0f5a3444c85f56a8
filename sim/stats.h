// Counters of what the simulator received and sent.
//
// Messages are counted per (class code, sub-code): `received` for every frame
// decoded from the link, `sent` for every frame the simulator emitted (counted
// when it is handed to the link path, before any fault drops or changes it).
// The link counters say what the faults did to the units on the wire; a unit
// is counted as sent just before it is handed to the socket (and the count is
// taken back if the socket refuses it), so a peer that has received it finds
// it counted.
// Every counter is an atomic, readable from any thread at any time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace sim {

struct LinkCounters {
    std::uint64_t unitsReceived = 0;  // datagrams or reads taken from the link (paced pty: the
                                      // pieces the line hands on)
    std::uint64_t bytesReceived = 0;
    std::uint64_t unitsDroppedIn = 0;  // received, then discarded by the drop fault
    std::uint64_t unitsSent = 0;       // datagrams or writes that left
    std::uint64_t bytesSent = 0;
    std::uint64_t unitsDroppedOut = 0;  // discarded by the drop fault
    std::uint64_t unitsFailed = 0;      // the link refused them (no peer, full, closed)
    std::uint64_t bytesCorrupted = 0;
    std::uint64_t unitsForeign = 0;     // sent from the foreign address
    std::uint64_t unitsDuplicated = 0;  // sent a second time by the duplicate fault
    std::uint64_t unitsReordered = 0;   // held back by the reorder fault
    std::uint64_t framesRecoded = 0;    // sent with another sub-code by the recode fault
    std::uint64_t rawSent = 0;          // raw byte blocks sent (not counted per message)
    // Units pushed out of a paced line's full send queue before they left
    // (taken back from unitsSent and bytesSent), and their bytes.
    std::uint64_t unitsOverflowed = 0;
    std::uint64_t bytesOverflowed = 0;
};

class Stats {
  public:
    Stats();

    std::uint64_t received(std::uint8_t cls, std::uint8_t sub) const;
    std::uint64_t sent(std::uint8_t cls, std::uint8_t sub) const;
    std::uint64_t receivedTotal() const { return rxTotal_.load(std::memory_order_relaxed); }
    std::uint64_t sentTotal() const { return txTotal_.load(std::memory_order_relaxed); }
    LinkCounters link() const;

    // ---- updated by the simulator ---------------------------------------------
    void countReceived(std::uint8_t cls, std::uint8_t sub);
    void countSent(std::uint8_t cls, std::uint8_t sub);
    enum Counter {
        kUnitsReceived,
        kBytesReceived,
        kUnitsDroppedIn,
        kUnitsSent,
        kBytesSent,
        kUnitsDroppedOut,
        kUnitsFailed,
        kBytesCorrupted,
        kUnitsForeign,
        kUnitsDuplicated,
        kUnitsReordered,
        kFramesRecoded,
        kRawSent,
        kUnitsOverflowed,
        kBytesOverflowed,
        kCounters
    };
    void add(Counter c, std::uint64_t n = 1) { link_[c].fetch_add(n, std::memory_order_relaxed); }
    void take(Counter c, std::uint64_t n = 1) { link_[c].fetch_sub(n, std::memory_order_relaxed); }

  private:
    using Table = std::array<std::atomic<std::uint64_t>, 256 * 256>;
    std::unique_ptr<Table> rx_;
    std::unique_ptr<Table> tx_;
    std::atomic<std::uint64_t> rxTotal_{0};
    std::atomic<std::uint64_t> txTotal_{0};
    std::array<std::atomic<std::uint64_t>, kCounters> link_{};
};

}  // namespace sim
