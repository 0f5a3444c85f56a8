// Helpers of the session tests: the simulator on a loopback address or a pty,
// the address and serial records Init takes, a transport double that the test
// feeds by hand, thread counting and the seam into the session.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quorin/comm.h"
#include "quorin/tracker.h"
#include "sim/simulator.h"
#include "tests/support/session_harness.h"
#include "tests/support/sim_link.h"
#include "tests/support/wait.h"

// The seam the session declares for its tests.
struct SessionTestSeam;
template <>
struct QUORIN::TestAccess<SessionTestSeam> {
    // Installs a transport before Init (Init then uses it instead of making
    // one); the session owns it from then on.
    static void installComm(S_SIXDTRACKER& s, _CComModule* c) { s.d_->link.m_pComm = c; }
    // Publishes an event as the tracker event (the binding does this in a
    // bound session); the session closes it at Quit or destruction.
    static void setTrackerEvent(S_SIXDTRACKER& s, qp::Handle h) {
        s.d_->link.m_hTrackerEvent.store(h);
    }
    static qp::Handle trackerEvent(S_SIXDTRACKER& s) { return s.d_->link.m_hTrackerEvent.load(); }
    static qp::Handle quitEvent(S_SIXDTRACKER& s) { return s.d_->link.m_hQuitEvent; }
    static qp::Handle readerEvent(S_SIXDTRACKER& s) { return s.d_->link.m_readerStatus.event; }
    static qp::Handle writerEvent(S_SIXDTRACKER& s) { return s.d_->link.m_writerStatus.event; }
    static std::uint32_t wordQueueCapacity(S_SIXDTRACKER& s) {
        return s.d_->link.m_wordQueue.Capacity();
    }
    // Whether proxies or dispatch entries of a binding exist (sensor
    // identity, PID law 0 and its dispatch entry, LED manager).
    static bool anyProxy(S_SIXDTRACKER& s) {
        return s.d_->proxies->m_pSensorId.load() != nullptr ||
               s.d_->proxies->m_pPid0to7[0].load() != nullptr ||
               s.d_->proxies->m_dispPid[0].load() != nullptr ||
               s.d_->proxies->m_pLedManager.load() != nullptr;
    }
};

namespace sessiontest {

using Access = QUORIN::TestAccess<SessionTestSeam>;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Threads of this process right now.
inline int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        closedir(d);
    }
    return n;
}

using qtest::eventually;

// The kernel wakes a joiner as the ending thread lets go of its memory and
// takes the thread out of /proc/self/task only a moment later, when it reaps
// it: right after a join the joined thread can still be counted.

// The thread count to compare against: taken after one thread has been
// started, joined and reaped, so that threads a runtime starts with the first
// thread of the process (the sanitizers' background thread) are already
// counted and the probe thread itself is not.
inline int baselineThreadCount() {
    pid_t probe = 0;
    std::thread([&probe] { probe = gettid(); }).join();
    const std::string entry = "/proc/self/task/" + std::to_string(probe);
    eventually([&entry] { return access(entry.c_str(), F_OK) != 0; });
    return threadCount();
}

// The thread count once the threads a close has joined are reaped too: waits
// (with a deadline) for the count to come down to `expected`.
inline int threadCountAfterJoins(int expected) {
    eventually([expected] { return threadCount() == expected; });
    return threadCount();
}

using qtest::AddressRecord;

using SerialRecord = QUORIN::S_SIXDTRACKER::SerialPortRecord;

// The record keeps the path's pointer: the path must outlive it (a named
// string or a literal; a temporary string would leave it dangling).
inline SerialRecord serialRecord(const std::string& path, std::uint32_t baud) {
    return SerialRecord{path.c_str(), baud, 8, 0, 0};
}
inline SerialRecord serialRecord(const char* path, std::uint32_t baud) {
    return SerialRecord{path, baud, 8, 0, 0};
}
SerialRecord serialRecord(std::string&& path, std::uint32_t baud) = delete;

// A simulator on `ip` (UDP) with the standard handlers.
inline std::unique_ptr<sim::Simulator> startUdpSim(const char* ip, sim::Faults faults = {}) {
    sim::Options o;
    o.address = ip;
    o.faults = faults;
    auto s = std::make_unique<sim::Simulator>(o);
    EXPECT_TRUE(s->start()) << s->error();
    return s;
}

inline std::unique_ptr<sim::Simulator> startPtySim() {
    sim::Options o;
    o.transport = sim::Options::Transport::Pty;
    auto s = std::make_unique<sim::Simulator>(o);
    EXPECT_TRUE(s->start()) << s->error();
    return s;
}

// A pseudo-terminal pair held by the test: the library opens the slave.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty() {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        path = name;
        termios t{};
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

// The Ping frame, literally.
inline const Bytes kPingFrame = {0x80, 0x80, 0x80, 0x80, 0x9A, 0x00,
                                 0x0B, 0xFF, 0x81, 0x81, 0x81, 0x81};

// The far side of a FakeComm: what the test feeds in and what happened to the
// transport. It outlives the transport (the session deletes that), so a test
// thread may keep feeding while the session closes.
class FakeLine {
  public:
    std::atomic<int> closeReader{0};
    std::atomic<int> closeWriter{0};
    std::atomic<int> closeCommPort{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> sends{0};

    // Appends bytes to the FIFO and reports `status` on the reader record, as
    // a reader thread does. False once the reader is closed (nothing is
    // delivered then).
    bool deliver(const Bytes& b, COMMSTATUS status = COMM_RX_DATA) {
        std::lock_guard<std::mutex> g(m_);
        if (reader_ == nullptr) return false;
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        report_(reader_, status);
        return true;
    }
    // Bytes in the FIFO that the decoder has not taken yet.
    std::size_t waiting() const {
        std::lock_guard<std::mutex> g(m_);
        return bytes_.size() - readPos_;
    }

  private:
    friend class FakeComm;
    void attach(SCOMMEVENT* r, std::function<void(SCOMMEVENT*, COMMSTATUS)> report) {
        std::lock_guard<std::mutex> g(m_);
        reader_ = r;
        report_ = std::move(report);
    }
    void detach() {
        std::lock_guard<std::mutex> g(m_);
        reader_ = nullptr;
    }
    int take(char* out, int maxCount) {
        std::lock_guard<std::mutex> g(m_);
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(maxCount), bytes_.size() - readPos_);
        std::memcpy(out, bytes_.data() + readPos_, n);
        readPos_ += n;
        return static_cast<int>(n);
    }

    mutable std::mutex m_;
    SCOMMEVENT* reader_ = nullptr;
    std::function<void(SCOMMEVENT*, COMMSTATUS)> report_;
    Bytes bytes_;
    std::size_t readPos_ = 0;
};

// A transport double: no threads and no port; its FIFO is fed through its
// FakeLine.
class FakeComm : public _CComModule {
  public:
    enum class FailAt { Nothing, Setup, Writer, Reader };

    explicit FakeComm(std::shared_ptr<FakeLine> line, FailAt failAt = FailAt::Nothing)
        : line_(std::move(line)), failAt_(failAt) {}
    ~FakeComm() override { line_->destroyed++; }

    int SetupPort(unsigned char*) override { return failAt_ == FailAt::Setup ? -2 : 0; }
    int InitWriter(SCOMMEVENT*) override { return failAt_ == FailAt::Writer ? 0 : 1; }
    int InitReader(SCOMMEVENT* r) override {
        if (failAt_ == FailAt::Reader) return 0;
        // The base's EventInComm stores the status and signals the event.
        line_->attach(r, [this](SCOMMEVENT* rec, COMMSTATUS st) { EventInComm(rec, st); });
        return 1;
    }
    // Like a real reader's close: after it, nothing is reported any more.
    void CloseReader() override {
        line_->detach();
        line_->closeReader++;
    }
    void CloseWriter() override { line_->closeWriter++; }
    void CloseCommPort() override { line_->closeCommPort++; }
    int WriterSend(char*, unsigned long) override {
        line_->sends++;
        return 1;
    }
    int RetrieveDatafromSReader(char* out) override { return line_->take(out, 1); }
    int RetrieveDatafromSReader(char* out, int maxCount) override {
        return line_->take(out, maxCount);
    }

  private:
    std::shared_ptr<FakeLine> line_;
    FailAt failAt_;
};

}  // namespace sessiontest
