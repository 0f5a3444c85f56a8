// A recording transport for the command tests: every WriterSend is kept as one
// frame; a hook may answer it (on the sending thread) and sending may be made
// to fail.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "quorin/comm.h"
#include "tests/support/fake_comm.h"
#include "tests/support/wait.h"

namespace cmdtest {

using qtest::Bytes;

class RecordingComm : public qtest::PortlessComm {
  public:
    int WriterSend(char* data, unsigned long length) override {
        if (failSends.load()) return 0;
        const Bytes frame = qtest::SentBytes(data, length);
        sent_.add(frame);
        std::function<void(const Bytes&)> hook;
        {
            std::lock_guard<std::mutex> g(m_);
            hook = onSend_;
        }
        if (hook) hook(frame);
        return 1;
    }

    std::vector<Bytes> frames() const { return sent_.all(); }
    std::size_t count() const { return sent_.count(); }
    void clear() { sent_.clear(); }
    // Called after each recorded frame, on the sending thread.
    void setOnSend(std::function<void(const Bytes&)> hook) {
        std::lock_guard<std::mutex> g(m_);
        onSend_ = std::move(hook);
    }

    std::atomic<bool> failSends{false};

  private:
    qtest::SentFrames sent_;
    mutable std::mutex m_;
    std::function<void(const Bytes&)> onSend_;
};

using qtest::eventually;

}  // namespace cmdtest
