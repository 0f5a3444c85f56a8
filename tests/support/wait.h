// Waiting in tests for a condition that no event announces: a short pause
// between looks, never a fixed sleep standing in for the wait.
#pragma once

#include <chrono>
#include <thread>

namespace qtest {

// Polls `pred` every millisecond until it holds or `timeout` has passed; at
// the deadline it looks once more, so a condition that became true during the
// last pause still counts.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qtest
