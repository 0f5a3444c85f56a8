// Pieces shared by the comm-module doubles of the tests: a module with no
// port behind it, and the log of the frames it was given to send.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "quorin/comm.h"

namespace qtest {

using Bytes = std::vector<std::uint8_t>;

// A comm module with no port: its reader and writer open at once and close
// to nothing. A double decides what WriterSend does.
class PortlessComm : public _CComModule {
  public:
    int InitReader(SCOMMEVENT*) override { return 1; }
    int InitWriter(SCOMMEVENT*) override { return 1; }
    void CloseReader() override {}
    void CloseWriter() override {}
    void CloseCommPort() override {}
};

// The bytes of one WriterSend call.
inline Bytes SentBytes(const char* data, unsigned long length) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data);
    return Bytes(p, p + length);
}

// The frames a double was given, in order; safe to read while another thread
// sends.
class SentFrames {
  public:
    void add(const Bytes& frame) {
        std::lock_guard<std::mutex> g(m_);
        frames_.push_back(frame);
    }
    std::vector<Bytes> all() const {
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

  private:
    mutable std::mutex m_;
    std::vector<Bytes> frames_;
};

}  // namespace qtest
