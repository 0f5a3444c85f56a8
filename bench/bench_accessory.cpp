// The accessory streams, measured.
//
//  BM_AccessoryRoute/<message>
//      One accessory message through the session's route table as the
//      decoder thread hands it over (word queue, decode from the field
//      tables, checksum, averaging, queue append) and back out
//      through RetrieveRTData, on one thread, without the transport; beside
//      it the tracker's own essential-data message through the same path.
//      Per-message cost of the streams part.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "codec/dispatch.h"
#include "quorin/tracker.h"
#include "streams/crc.h"
#include "tests/support/session_harness.h"

struct BenchSeam;
template <>
struct QUORIN::TestAccess<BenchSeam> {
    static void prepare(S_SIXDTRACKER& s) { s.d_->ident.m_accessoryState.store(8); }
    static void deliver(S_SIXDTRACKER& s, const std::vector<std::uint32_t>& words) {
        qtest::Harness::receive(s, words);
    }
};

namespace {

using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKESSENTIALDATA;
using Access = QUORIN::TestAccess<BenchSeam>;

struct Message {
    const char* name;
    std::uint8_t sub, ext;
    std::size_t bytes, storedAt;
};

const Message kMessages[] = {
    {"tracker_essential", 54, 0xFF, 64, 60},
    {"probe_data", 57, 0xFF, 96, 92},
    {"probe_sync", 59, 0xFF, 120, 118},
    {"handprobe_sync", 59, 2, 140, 136},
    {"scanner_data", 57, 4, 160, 156},
    {"scanner_sync", 59, 4, 184, 182},
    {"mrv_data", 57, 3, 100, 95},
    {"external_sync", 111, 0xFF, 88, 86},
};

// A payload with varying bytes, the trigger counters stepping so that no
// probe sync is a repeat, and a good checksum.
std::vector<std::uint32_t> payload(const Message& m, std::uint32_t n) {
    std::vector<std::uint8_t> b(m.bytes);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 13 + n);
    b[52] = b[53] = b[54] = b[55] = 0;  // reference switch off
    if (b.size() > 89) {
        b[84] = static_cast<std::uint8_t>(n);  // probe trigger counter
        b[85] = static_cast<std::uint8_t>(n >> 8);
        b[89] = 0;  // no gap filling
    }
    const std::uint16_t crc = qstream::crc16(b.data(), m.storedAt);
    b[m.storedAt] = static_cast<std::uint8_t>(crc);
    b[m.storedAt + 1] = static_cast<std::uint8_t>(crc >> 8);
    std::vector<std::uint32_t> w(b.size() / 4);
    std::memcpy(w.data(), b.data(), b.size());
    return w;
}

void BM_AccessoryRoute(benchmark::State& state) {
    const Message& m = kMessages[state.range(0)];
    state.SetLabel(m.name);
    S_SIXDTRACKER session;
    Access::prepare(session);
    // A ring of distinct messages, so the repeated-trigger rule never drops one.
    std::vector<std::vector<std::uint32_t>> ring;
    const std::uint32_t header =
        0x9Au | (std::uint32_t{m.sub} << 16) | (std::uint32_t{m.ext} << 24);
    for (std::uint32_t i = 0; i < 64; ++i) {
        ring.push_back(payload(m, i));
        ring.back().insert(ring.back().begin(), header);
    }
    TCKESSENTIALDATA r;
    std::uint64_t n = 0, i = 0;
    for (auto _ : state) {
        const auto& w = ring[i++ % ring.size()];
        Access::deliver(session, w);
        n += static_cast<std::uint64_t>(session.RetrieveRTData(&r));
        benchmark::DoNotOptimize(r);
    }
    if (n != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("record lost");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AccessoryRoute)->DenseRange(0, std::size(kMessages) - 1);

}  // namespace

BENCHMARK_MAIN();
