// Helpers shared by the transport tests: status records with their event,
// condition polling with a deadline, draining a module's FIFO.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quorin/comm.h"
#include "tests/support/wait.h"
#include "transport/comm_state.h"

namespace ttest {
struct CommSeam;
}

// The transport tests' way into a module's state (transport/comm_state.h).
template <>
struct QUORIN::TestAccess<ttest::CommSeam> {
    static _CComModule::State& state(_CComModule& m) { return *m.d_; }
    static const _CComModule::State& state(const _CComModule& m) { return *m.d_; }
};

namespace ttest {

using CommAccess = QUORIN::TestAccess<CommSeam>;
using Clock = std::chrono::steady_clock;

// A status record with a manual-reset event, as the session keeps them.
struct StatusRecord {
    SCOMMEVENT rec{nullptr, COMM_NONE};
    StatusRecord() { rec.event = qp::createEvent(true, false); }
    ~StatusRecord() { qp::closeHandle(rec.event); }
    StatusRecord(const StatusRecord&) = delete;
    StatusRecord& operator=(const StatusRecord&) = delete;
    SCOMMEVENT* get() { return &rec; }
    bool signalled() { return qp::waitOne(rec.event, 0) == qp::kWaitObject0; }
    bool wait(std::uint32_t ms) { return qp::waitOne(rec.event, ms) == qp::kWaitObject0; }
    void reset() { qp::resetEvent(rec.event); }
    COMMSTATUS status() const { return rec.status.load(); }
};

// qtest::eventually with the transport tests' bound, 5 s by default.
template <class Pred>
bool eventually(Pred cond, int ms = 5000) {
    return qtest::eventually(std::move(cond), std::chrono::milliseconds(ms));
}

// Drains `module`'s FIFO (bulk pops) into `out`, waking on the reader record,
// until `out` holds `want` bytes or `ms` have passed. Returns out.size() == want.
inline bool drainUntil(_CComModule& module, StatusRecord& reader, std::vector<char>& out,
                       std::size_t want, int ms = 5000) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    char buf[8192];
    for (;;) {
        // Reset before popping: an arrival after the reset signals again.
        reader.reset();
        int n;
        while ((n = module.RetrieveDatafromSReader(buf, static_cast<int>(sizeof buf))) > 0)
            out.insert(out.end(), buf, buf + n);
        if (out.size() >= want) return out.size() == want;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        reader.wait(static_cast<std::uint32_t>(left));
    }
}

inline int countEntries(const char* dir) {
    DIR* d = opendir(dir);
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n;
}
inline int threadCount() {
    return countEntries("/proc/self/task");
}
inline int fdCount() {
    return countEntries("/proc/self/fd");
}
// True while the thread with kernel id `tid` exists in this process.
inline bool threadAlive(std::uint32_t tid) {
    return tid != 0 && access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}
// True once the joined thread `tid` has left this process. The kernel wakes
// the joiner as the ending thread lets go of its memory and removes the
// thread from /proc/self/task only a moment later, when it reaps it: right
// after the join the entry can still be there.
inline bool threadGone(std::uint32_t tid) {
    return eventually([tid] { return !threadAlive(tid); });
}

// A byte pattern that walks through every value, 0x80, 0x81 and 0xFF included.
inline std::vector<char> pattern(std::size_t n, unsigned seed = 0) {
    std::vector<char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 7 + seed + (i >> 8)) & 0xFF);
    return v;
}

// Sends named "<thread>:<index>", `each` from each of `threads` threads:
// `seen`, in the order they came out, must hold every thread's sends once
// each, in call order. `where` names the place looked at in a failure.
inline void expectEachThreadsOrder(const std::vector<std::string>& seen, int threads, int each,
                                   const char* where = "") {
    std::vector<int> next(static_cast<std::size_t>(threads), 0);
    for (const std::string& w : seen) {
        const int th = std::stoi(w.substr(0, w.find(':')));
        const int i = std::stoi(w.substr(w.find(':') + 1));
        ASSERT_EQ(i, next[static_cast<std::size_t>(th)]) << where << " thread " << th;
        ++next[static_cast<std::size_t>(th)];
    }
    EXPECT_EQ(next, std::vector<int>(static_cast<std::size_t>(threads), each)) << where;
}

}  // namespace ttest
