// The link capture's cost where it is taken: one record() of a datagram the
// size of an essential-data frame (76 bytes) on the calling thread while the
// capture's writer thread writes the pcap file; the records the writer could
// not keep up with are reported as "dropped" (share of all records). And the
// replay: a capture of a stream played through a session on a capture link
// as fast as its decoder takes it, in records per second (opening and
// closing the session included, as every replay of a file pays them), for
// the short golden stream and for a long one made from it.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/pcap_source.h"
#include "quorin/tracker.h"
#include "quorin/transport.h"

namespace {

std::string tempName(const char* what) {
    char tmpl[] = "/tmp/quorin-bench-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl);
    return std::string(tmpl) + what;
}

// A larger capture, for the rate of a long replay rather than the cost of
// opening one: what the controller sent in the golden stream before its
// first data datagram, then its data datagrams (9A/54) 600 times over. Made
// once per run and removed at exit.
struct LargeCapture {
    std::string path = tempName("-large.pcap");
    LargeCapture() {
        qcap::PcapSource s;
        if (!s.open(std::string(QUORIN_BENCH_DATA) + "/udp_stream.pcap", nullptr)) return;
        std::vector<std::vector<std::uint8_t>> prelude, data;
        qcap::Unit u;
        while (s.next(u)) {
            if (u.dir != qcap::Dir::Received) continue;
            const bool isData = u.bytes.size() > 8 && u.bytes[4] == 0x9A && u.bytes[6] == 54;
            if (isData) {
                data.push_back(u.bytes);
            } else if (data.empty()) {
                prelude.push_back(u.bytes);
            }
        }
        qcap::Capture c(64u << 20);
        if (!c.start(path, qcap::LinkKind::Udp, nullptr)) return;
        const qcap::Endpoint ctl{0x7F000C02, 40975}, host{0x7F000001, 50000};
        for (const auto& d : prelude) c.record(qcap::Dir::Received, d.data(), d.size(), ctl, host);
        for (int k = 0; k < 600; ++k) {
            for (const auto& d : data) c.record(qcap::Dir::Received, d.data(), d.size(), ctl, host);
        }
        c.stop();
    }
    ~LargeCapture() { ::unlink(path.c_str()); }
};

const std::string& largeCapture() {
    static const LargeCapture c;
    return c.path;
}

void BM_CaptureRecord(benchmark::State& state) {
    const std::string path = tempName(".pcap");
    qcap::Capture c;
    if (!c.start(path, qcap::LinkKind::Udp, nullptr)) {
        state.SkipWithError("cannot create the capture file");
        return;
    }
    std::vector<std::uint8_t> frame(76, 0x11);
    const qcap::Endpoint host{0x7F000001, 50000}, ctl{0x7F000C02, 40975};
    for (auto _ : state) {
        c.record(qcap::Dir::Received, frame.data(), frame.size(), ctl, host);
    }
    const qcap::Counters k = c.stop();
    state.counters["dropped"] = benchmark::Counter(static_cast<double>(k.dropped) /
                                                   static_cast<double>(k.records + k.dropped));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    ::unlink(path.c_str());
}
BENCHMARK(BM_CaptureRecord);

// Plays `path` through a session on a capture link as fast as its decoder
// takes it; the records it gave. The record queue is bounded: it is emptied
// while the link plays.
std::uint64_t replayFast(const std::string& path) {
    QUORIN::S_SIXDTRACKER t(QUORIN::S_SIXDTRACKER::kCaptureLink);
    CAPTURELINKRECORD rec{path.c_str(), CAPTURE_PACE_FAST};
    if (t.Init(&rec) != 1) return 0;
    auto* link = static_cast<CCaptureLinkModule*>(t.CommModule());
    std::uint64_t records = 0;
    QUORIN::TCKESSENTIALDATA r;
    for (;;) {
        const bool ended = link->WaitReplayEnd(1) == 1;
        while (t.RetrieveRTData(&r) == 1) ++records;
        if (ended) break;
    }
    t.Quit();
    return records;
}

// Two threads of the session do the work: wall-clock time is what a replay
// costs.
void BM_ReplayStream(benchmark::State& state) {
    const std::string path = std::string(QUORIN_BENCH_DATA) + "/udp_stream.pcap";
    std::uint64_t records = 0;
    for (auto _ : state) records += replayFast(path);
    if (records == 0) state.SkipWithError("no golden capture");
    state.SetItemsProcessed(static_cast<std::int64_t>(records));
}
BENCHMARK(BM_ReplayStream)->UseRealTime();

void BM_ReplayLargeStream(benchmark::State& state) {
    std::uint64_t records = 0;
    for (auto _ : state) records += replayFast(largeCapture());
    if (records == 0) state.SkipWithError("no golden capture");
    state.SetItemsProcessed(static_cast<std::int64_t>(records));
}
BENCHMARK(BM_ReplayLargeStream)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
