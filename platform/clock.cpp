// Clocks. Everything runs on CLOCK_MONOTONIC, which a change of the wall
// clock never moves.
#include <ctime>
#include <thread>

#include "quorin/platform.h"

namespace qp {

namespace {

std::int64_t monotonicNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The process clock's origin. Taken on first use and forced at load time (the
// variable below), so it is the moment the library was loaded even when
// another translation unit's static initialiser reads the clock first.
std::int64_t processStartNs() {
    static const std::int64_t start = monotonicNs();
    return start;
}
[[maybe_unused]] const std::int64_t forceStart = processStartNs();

}  // namespace

std::uint32_t tickCount() {
    return static_cast<std::uint32_t>(monotonicNs() / 1000000);
}

std::int64_t perfCounter() {
    return monotonicNs();
}

std::int64_t perfFrequency() {
    return 1000000000;
}

// Not C clock(): on Linux that is processor time, which barely moves while the
// threads sleep. This is wall time since the start, as the callers expect.
std::int32_t processClockMs() {
    return static_cast<std::int32_t>((monotonicNs() - processStartNs()) / 1000000);
}

void sleepMs(std::uint32_t ms) {
    // Nobody released under a lock this thread holds waits out the sleep.
    detail::flushHeldWakes();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace qp
