// Helpers shared by the platform tests.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <utility>

#include "platform/object.h"
#include "quorin/platform.h"
#include "tests/support/wait.h"

namespace qptest {

// A shared-memory name no other test (or parallel run) uses.
inline std::string uniqueName(const char* what) {
    static std::atomic<int> counter{0};
    return "qp_test_" + std::to_string(getpid()) + "_" + what + "_" + std::to_string(++counter);
}

// qtest::eventually with the platform tests' bound, 10 s by default: their
// conditions wait on other processes and on threads of a loaded machine.
template <class Pred>
bool eventually(Pred cond, int ms = 10000) {
    return qtest::eventually(std::move(cond), std::chrono::milliseconds(ms));
}

// True once `n` threads are registered in a wait on `h`.
inline bool waitersReach(qp::Handle h, std::size_t n) {
    return eventually([&] { return qp::waiterCount(h) == n; });
}

}  // namespace qptest
