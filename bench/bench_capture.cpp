// The link capture's cost where it is taken: one record() of a datagram the
// size of an essential-data frame (76 bytes) on the calling thread while the
// capture's writer thread writes the pcap file; the records the writer could
// not keep up with are reported as "dropped" (share of all records). And the
// offline replay: a capture of a stream, read back and decoded through a
// session's routes, in messages per second.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "apps/replay.h"
#include "capture/capture.h"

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
    std::uint64_t messages = 0;
    for (auto _ : state) {
        replay::Replayer r;
        if (!r.open(path, nullptr)) {
            state.SkipWithError("no golden capture");
            return;
        }
        messages += r.run(replay::Sink{}).messages;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
}
BENCHMARK(BM_ReplayStream);

}  // namespace

BENCHMARK_MAIN();
