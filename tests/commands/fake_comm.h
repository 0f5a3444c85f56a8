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
#include "tests/support/wait.h"

namespace cmdtest {

using Bytes = std::vector<std::uint8_t>;

class RecordingComm : public _CComModule {
  public:
    int InitReader(SCOMMEVENT*) override { return 1; }
    int InitWriter(SCOMMEVENT*) override { return 1; }
    void CloseReader() override {}
    void CloseWriter() override {}
    void CloseCommPort() override {}

    int WriterSend(char* data, unsigned long length) override {
        if (failSends.load()) return 0;
        Bytes frame(reinterpret_cast<std::uint8_t*>(data),
                    reinterpret_cast<std::uint8_t*>(data) + length);
        std::function<void(const Bytes&)> hook;
        {
            std::lock_guard<std::mutex> g(m_);
            frames_.push_back(frame);
            hook = onSend_;
        }
        if (hook) hook(frame);
        return 1;
    }

    std::vector<Bytes> frames() const {
        std::lock_guard<std::mutex> g(m_);
        return frames_;
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> g(m_);
        return frames_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        frames_.clear();
    }
    // Called after each recorded frame, on the sending thread.
    void setOnSend(std::function<void(const Bytes&)> hook) {
        std::lock_guard<std::mutex> g(m_);
        onSend_ = std::move(hook);
    }

    std::atomic<bool> failSends{false};

  private:
    mutable std::mutex m_;
    std::vector<Bytes> frames_;
    std::function<void(const Bytes&)> onSend_;
};

using qtest::eventually;

}  // namespace cmdtest
