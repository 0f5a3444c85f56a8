// Throughput of the inbound path for 76-byte frames (header + 16 payload
// words), in MB/s (bytes_per_second) and frames/s:
//
//   Decode           the byte decoder alone over an in-memory buffer, with a
//                    sink that only counts end markers
//   DecodeDispatch   the same plus the route table and a stub route that reads
//                    its frame
//   WholePath        datagram-sized blocks pushed into the comm module's
//                    receive FIFO, popped in bulk (one lock hold per burst, as
//                    the decoder thread does), decoded and dispatched to the
//                    stub route
//   WholePathPerByte the same with one FIFO push and one FIFO pop per byte, for
//                    comparison with the bulk path
//
// Everything runs on the benchmark thread: the figures measure the cost of
// the path, not scheduling.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/decoder.h"
#include "codec/dispatch.h"
#include "codec/frame.h"
#include "quorin/comm.h"
#include "quorin/squeue.h"

namespace {

constexpr std::size_t kFrameBytes = 76;
constexpr std::size_t kFrames = 4096;                // ~311 KB of input per pass
constexpr std::size_t kDatagram = 13 * kFrameBytes;  // what one UDP datagram may carry
constexpr std::size_t kDrainChunk = 4096;            // the decoder thread's bulk pop

// Frames of a real-time data message: a heartbeat, angles and readings. Some
// of the floats hold 0x80 bytes (1.0f is 00 00 80 3F), so the decoder's byte
// path is exercised as well as its word path.
std::vector<std::uint8_t> makeStream() {
    std::vector<std::uint8_t> out;
    out.reserve(kFrames * kFrameBytes);
    for (std::size_t i = 0; i < kFrames; ++i) {
        qwire::FrameBuilder f(0x9A, 0, 0x6B);
        f.i32(static_cast<std::int32_t>(i));
        for (int k = 0; k < 15; ++k) {
            const float v = (k % 5 == 0) ? 1.0f : 0.001f * static_cast<float>(i) + 12.25f * k;
            f.f32(v);
        }
        if (!f.finish() || f.size() != kFrameBytes) std::abort();
        out.insert(out.end(), f.data(), f.data() + f.size());
    }
    return out;
}

const std::vector<std::uint8_t>& stream() {
    static const std::vector<std::uint8_t> s = makeStream();
    return s;
}

struct CountingSink {
    std::uint64_t ends = 0;
    void onFrameEnd() { ++ends; }
};

// The stub session: one route that reads its frame like a data decoder would.
class Stub {
  public:
    static const qwire::RouteTable<Stub>& table() {
        static const qwire::RouteTable<Stub> t = [] {
            qwire::RouteTable<Stub> r;
            r.add(0x9A, 0x6B, [](Stub& c, const qwire::Frame& f) { c.data(f); });
            return r;
        }();
        return t;
    }
    std::uint64_t frames = 0;
    std::uint64_t checksum = 0;

  private:
    void data(const qwire::Frame& f) {
        if (!f.has(16)) return;
        ++frames;
        checksum += f.word(0) + f.u32At(5) + static_cast<std::uint32_t>(f.f32(3));
    }
};

void report(benchmark::State& state, std::uint64_t frames, std::size_t bytesPerPass) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerPass));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_Decode(benchmark::State& state) {
    const auto& in = stream();
    QUORIN::SQUEUE<std::uint32_t> q;
    q.InitQueue(qwire::kWordQueueCapacity);
    qwire::ByteDecoder dec;
    CountingSink sink;
    for (auto _ : state) {
        for (std::size_t off = 0; off < in.size(); off += kDrainChunk)
            dec.feed(in.data() + off, std::min(kDrainChunk, in.size() - off), q, sink);
    }
    benchmark::DoNotOptimize(sink.ends);
    if (sink.ends != state.iterations() * kFrames) state.SkipWithError("frames lost");
    report(state, sink.ends, in.size());
}
BENCHMARK(BM_Decode);

void BM_DecodeDispatch(benchmark::State& state) {
    const auto& in = stream();
    QUORIN::SQUEUE<std::uint32_t> q;
    q.InitQueue(qwire::kWordQueueCapacity);
    qwire::ByteDecoder dec;
    Stub stub;
    qwire::DispatchSink<Stub> sink{stub, Stub::table(), q};
    for (auto _ : state) {
        for (std::size_t off = 0; off < in.size(); off += kDrainChunk)
            dec.feed(in.data() + off, std::min(kDrainChunk, in.size() - off), q, sink);
    }
    benchmark::DoNotOptimize(stub.checksum);
    if (stub.frames != state.iterations() * kFrames) state.SkipWithError("frames lost");
    report(state, stub.frames, in.size());
}
BENCHMARK(BM_DecodeDispatch);

// A comm module with the reader side opened and no threads: the benchmark
// thread plays the reader (pushes) and the decoder thread (pops).
class BenchComm : public _CComModule {
  public:
    BenchComm() {
        record_.event = qp::invalidHandle();
        record_.status.store(COMM_NONE);
    }
    ~BenchComm() override { CloseReader(); }
    int InitReader(SCOMMEVENT* record) override {
        return OpenReaderSide(record, 2, 40, 65536);  // the UDP driver's FIFO size
    }
    int InitWriter(SCOMMEVENT*) override { return 0; }
    bool open() { return InitReader(&record_) == 1; }
    int pushBlock(const std::uint8_t* p, std::size_t n) {
        return PushFIFOBlock(Fifo(), reinterpret_cast<const char*>(p), n);
    }
    int pushByte(std::uint8_t b) { return PushFIFO(Fifo(), static_cast<char>(b)); }

  private:
    SCOMMEVENT record_;
};

void BM_WholePath(benchmark::State& state) {
    const auto& in = stream();
    BenchComm comm;
    if (!comm.open()) {
        state.SkipWithError("FIFO not opened");
        return;
    }
    QUORIN::SQUEUE<std::uint32_t> q;
    q.InitQueue(qwire::kWordQueueCapacity);
    qwire::ByteDecoder dec;
    Stub stub;
    qwire::DispatchSink<Stub> sink{stub, Stub::table(), q};
    std::uint8_t chunk[kDrainChunk];
    for (auto _ : state) {
        for (std::size_t off = 0; off < in.size(); off += kDatagram) {
            if (!comm.pushBlock(in.data() + off, std::min(kDatagram, in.size() - off))) {
                state.SkipWithError("FIFO full");
                return;
            }
            for (;;) {
                const int n = comm.RetrieveDatafromSReader(reinterpret_cast<char*>(chunk),
                                                           static_cast<int>(kDrainChunk));
                if (n <= 0) break;
                dec.feed(chunk, static_cast<std::size_t>(n), q, sink);
            }
        }
    }
    benchmark::DoNotOptimize(stub.checksum);
    if (stub.frames != state.iterations() * kFrames) state.SkipWithError("frames lost");
    report(state, stub.frames, in.size());
}
BENCHMARK(BM_WholePath);

void BM_WholePathPerByte(benchmark::State& state) {
    const auto& in = stream();
    BenchComm comm;
    if (!comm.open()) {
        state.SkipWithError("FIFO not opened");
        return;
    }
    QUORIN::SQUEUE<std::uint32_t> q;
    q.InitQueue(qwire::kWordQueueCapacity);
    qwire::ByteDecoder dec;
    Stub stub;
    qwire::DispatchSink<Stub> sink{stub, Stub::table(), q};
    for (auto _ : state) {
        for (std::size_t off = 0; off < in.size(); off += kDatagram) {
            const std::size_t n = std::min(kDatagram, in.size() - off);
            for (std::size_t i = 0; i < n; ++i) comm.pushByte(in[off + i]);
            char b;
            while (comm.RetrieveDatafromSReader(&b) == 1) {
                const auto u = static_cast<std::uint8_t>(b);
                dec.feed(&u, 1, q, sink);
            }
        }
    }
    benchmark::DoNotOptimize(stub.checksum);
    if (stub.frames != state.iterations() * kFrames) state.SkipWithError("frames lost");
    report(state, stub.frames, in.size());
}
BENCHMARK(BM_WholePathPerByte);

}  // namespace

BENCHMARK_MAIN();
