// What the heartbeats of the accepted records say about the link: records
// seen again (a duplicated datagram), records that came after a later one (a
// reordered datagram) and records that never came (a lost datagram). The
// count only looks: every record is delivered as it came.
//
// The tally keeps the highest heartbeat seen and which of the 63 below it
// have been seen. A heartbeat above the highest moves the window up, and the
// heartbeats it skips are missing until they come; one inside the window is
// a repeat when it was seen, else a late one (going backwards, and no longer
// missing). One below the window, or more than a million above the highest,
// means the controller's count began again (a restart): it is counted as
// going backwards once and the window starts over there, so a restart does
// not count a million records missing. Heartbeats are 32-bit counters:
// differences are taken modulo 2^32, so the wrap-around is an ordinary step.
//
// Exact for duplicates and reorders within 64 records; gaps are exact
// whatever their size below the restart limit.
#pragma once

#include <cstdint>

namespace qstream {

struct HeartbeatCounts {
    std::uint64_t records = 0;    // heartbeats looked at
    std::uint64_t repeated = 0;   // seen again
    std::uint64_t backwards = 0;  // below the highest seen and not seen before
    std::uint64_t missing = 0;    // skipped and not (yet) seen
};

class HeartbeatTally {
  public:
    static constexpr std::uint32_t kWindow = 64;
    static constexpr std::uint32_t kRestartJump = 1u << 20;

    void see(std::int32_t heartbeat);
    HeartbeatCounts counts() const;
    void reset() { *this = HeartbeatTally(); }

  private:
    bool started_ = false;
    std::uint32_t top_ = 0;
    // Bit i: heartbeat top_ - i was seen (bits from before the first record
    // count as seen, and so do all of them before any record).
    std::uint64_t seen_ = ~std::uint64_t{0};
    std::uint64_t records_ = 0;
    std::uint64_t repeated_ = 0;
    std::uint64_t backwards_ = 0;
    std::uint64_t missingGone_ = 0;  // left the window unseen
};

}  // namespace qstream
