// The link capture's cost where it is taken: one record() of a datagram the
// size of an essential-data frame (76 bytes) on the calling thread while the
// capture's writer thread writes the pcap file; the records the writer could
// not keep up with are reported as "dropped" (share of all records). And the
// replay: a capture of a stream played through a session on a capture link
// as fast as its decoder takes it, in records per second (opening and
// closing the session included, as every replay of a file pays them).
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture/capture.h"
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

void BM_ReplayStream(benchmark::State& state) {
    const std::string path = std::string(QUORIN_BENCH_DATA) + "/udp_stream.pcap";
    std::uint64_t records = 0;
    for (auto _ : state) {
        QUORIN::S_SIXDTRACKER t(QUORIN::S_SIXDTRACKER::kCaptureLink);
        CAPTURELINKRECORD rec{path.c_str(), CAPTURE_PACE_FAST};
        if (t.Init(&rec) != 1) {
            state.SkipWithError("no golden capture");
            return;
        }
        auto* link = static_cast<CCaptureLinkModule*>(t.CommModule());
        // The capture's records fit the record queue: it is emptied at the end.
        link->WaitReplayEnd(qp::kInfinite);
        QUORIN::TCKESSENTIALDATA r;
        while (t.RetrieveRTData(&r) == 1) ++records;
        t.Quit();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(records));
}
// Two threads of the session do the work: wall-clock time is what a replay costs.
BENCHMARK(BM_ReplayStream)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
