#include "streams/heartbeats.h"

#include <bit>

namespace qstream {

void HeartbeatTally::see(std::int32_t heartbeat) {
    const auto h = static_cast<std::uint32_t>(heartbeat);
    ++records_;
    if (!started_) {
        started_ = true;
        top_ = h;
        seen_ = ~std::uint64_t{0};
        return;
    }
    const std::uint32_t up = h - top_;
    if (up == 0) {
        ++repeated_;
        return;
    }
    if (up <= kRestartJump) {
        // The window moves up by `up`: what leaves it unseen is missing for
        // good, and so is every skipped heartbeat that never entered it.
        if (up >= kWindow) {
            missingGone_ += static_cast<std::uint64_t>(std::popcount(~seen_));
            missingGone_ += up - kWindow;
            seen_ = 1;
        } else {
            const std::uint64_t leaving = seen_ >> (kWindow - up);
            missingGone_ += static_cast<std::uint64_t>(up - std::popcount(leaving));
            seen_ = (seen_ << up) | 1;
        }
        top_ = h;
        return;
    }
    const std::uint32_t down = top_ - h;
    if (down < kWindow) {
        const std::uint64_t bit = std::uint64_t{1} << down;
        if ((seen_ & bit) != 0) {
            ++repeated_;
        } else {
            ++backwards_;
            seen_ |= bit;
        }
        return;
    }
    // Below the window, or far above it: the count began anew. The window
    // starts over there; what it held unseen stays missing.
    ++backwards_;
    missingGone_ += static_cast<std::uint64_t>(std::popcount(~seen_));
    top_ = h;
    seen_ = ~std::uint64_t{0};
}

HeartbeatCounts HeartbeatTally::counts() const {
    HeartbeatCounts c;
    c.records = records_;
    c.repeated = repeated_;
    c.backwards = backwards_;
    c.missing = missingGone_ + static_cast<std::uint64_t>(std::popcount(~seen_));
    return c;
}

}  // namespace qstream
