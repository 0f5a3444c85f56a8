// Helpers shared by the platform tests.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/object.h"
#include "quorin/platform.h"

namespace qptest {

// A shared-memory name no other test (or parallel run) uses.
inline std::string uniqueName(const char* what) {
    static std::atomic<int> counter{0};
    return "qp_test_" + std::to_string(getpid()) + "_" + what + "_" + std::to_string(++counter);
}

// Polls `cond` until it holds or `ms` have passed; true if it held.
inline bool eventually(const std::function<bool()>& cond, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// True once `n` threads are registered in a wait on `h`.
inline bool waitersReach(qp::Handle h, std::size_t n) {
    return eventually([&] { return qp::waiterCount(h) == n; });
}

}  // namespace qptest
