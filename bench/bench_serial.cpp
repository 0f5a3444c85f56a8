// Serial link throughput on a pseudo-terminal, both directions in one run:
// the driver opens the slave, the benchmark holds the master.
//
// - BM_SerialWrite: frames of 1 KB queued with WriterSend, the master reads
//   and counts them.
// - BM_SerialReceive: the master writes as fast as the pty takes it, one
//   consumer pops the receive FIFO the way the session's decoder does (wake on
//   the reader record, bulk pops until empty).
//
// Bytes per second are counted at the far end of each direction; a 4 Mbaud
// line (8N1) carries 400,000 bytes per second, given as `line_rate_x`.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "quorin/transport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSeconds = 3.0;
constexpr double kLineBytesPerSecond = 4000000.0 / 10.0;

struct Pty {
    int master = -1, slave = -1;
    char name[128] = {};
    Pty() {
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) master = slave = -1;
        // Non-blocking, so that the far end's thread never hangs in a write
        // once nobody reads any more.
        if (master >= 0) ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
};

struct Record {
    SCOMMEVENT rec{nullptr, COMM_NONE};
    Record() { rec.event = qp::createEvent(true, false); }
    ~Record() { qp::closeHandle(rec.event); }
};

struct Link {
    CSdrv32Module m;
    Record reader, writer;
    bool ok = false;
    explicit Link(const char* port) {
        ok = m.SetupPort(port, 4000000, 8, 0, 0) >= 0 && m.InitWriter(&writer.rec) == 1 &&
             m.InitReader(&reader.rec) == 1;
    }
    ~Link() {
        m.StopReader();
        m.StopWriter();
        m.CloseReader();
        m.CloseWriter();
        m.CloseCommPort();
    }
};

void report(benchmark::State& state, std::uint64_t bytes, double elapsed) {
    const double rate = static_cast<double>(bytes) / elapsed;
    state.counters["MB_per_s"] = rate / 1e6;
    state.counters["line_rate_x"] = rate / kLineBytesPerSecond;
}

void BM_SerialWrite(benchmark::State& state) {
    for (auto _ : state) {
        Pty pty;
        if (pty.master < 0) {
            state.SkipWithError("no pty");
            return;
        }
        Link link(pty.name);
        if (!link.ok) {
            state.SkipWithError("port did not open");
            return;
        }
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> read{0};
        std::thread far([&] {
            char buf[65536];
            while (!stop.load()) {
                pollfd f{pty.master, POLLIN, 0};
                if (::poll(&f, 1, 50) != 1) continue;
                const ssize_t n = ::read(pty.master, buf, sizeof buf);
                if (n > 0) read.fetch_add(static_cast<std::uint64_t>(n));
            }
        });
        std::vector<char> frame(1024, 0x5A);
        const auto t0 = Clock::now();
        double elapsed = 0;
        while ((elapsed = std::chrono::duration<double>(Clock::now() - t0).count()) < kSeconds) {
            // The write heap is bounded: when it is full, let the writer work.
            if (link.m.WriterSend(frame.data(), frame.size()) != 1)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        const std::uint64_t bytes = read.load();
        stop.store(true);
        far.join();
        report(state, bytes, elapsed);
    }
}
BENCHMARK(BM_SerialWrite)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SerialReceive(benchmark::State& state) {
    for (auto _ : state) {
        Pty pty;
        if (pty.master < 0) {
            state.SkipWithError("no pty");
            return;
        }
        Link link(pty.name);
        if (!link.ok) {
            state.SkipWithError("port did not open");
            return;
        }
        std::atomic<bool> stop{false};
        std::thread far([&] {
            std::vector<char> chunk(65536);
            for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7);
            while (!stop.load()) {
                pollfd f{pty.master, POLLOUT, 0};
                if (::poll(&f, 1, 50) != 1) continue;
                ::write(pty.master, chunk.data(), chunk.size());
            }
        });
        std::uint64_t bytes = 0;
        char buf[8192];
        const auto t0 = Clock::now();
        double elapsed = 0;
        while ((elapsed = std::chrono::duration<double>(Clock::now() - t0).count()) < kSeconds) {
            qp::resetEvent(link.reader.rec.event);
            int n;
            while ((n = link.m.RetrieveDatafromSReader(buf, static_cast<int>(sizeof buf))) > 0)
                bytes += static_cast<std::uint64_t>(n);
            qp::waitOne(link.reader.rec.event, 50);
        }
        stop.store(true);
        far.join();
        report(state, bytes, elapsed);
        state.counters["fifo_drops"] = static_cast<double>(link.m.DroppedBlocks());
    }
}
BENCHMARK(BM_SerialReceive)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
