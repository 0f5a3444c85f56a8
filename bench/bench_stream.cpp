// The real-time stream over loopback UDP, measured.
//
//  BM_StreamThroughput/<frames per datagram>/<message>
//      The simulator, in a child process, streams 50,000 messages per second
//      for 10 s: the tracker's essential data (message 0), or the largest
//      accessory message, the scanner's data with sync (message 1); this process runs the session
//      and an application thread that drains RetrieveRTData every millisecond. Counters: records/s
//      delivered, lost (sent but neither delivered nor counted as checksum failures), checksum
//      failures, and this process's CPU per record (all of it: the library's reader, writer and
//      decoder threads and the draining thread), also without the draining thread.
//  BM_BareDatagramReceive
//      In the same run, the reference: a child process sends 100-byte
//      datagrams over loopback as fast as it can; one thread here receives
//      them with recv(). Counters: datagrams/s received and CPU per datagram.
//  BM_StreamLatency/<rate>
//      Simulator in this process, stamping each datagram just before it is
//      handed to the socket; an application thread polls RetrieveRTData
//      without sleeping. Latency from that stamp to the record's return from
//      RetrieveRTData: median, p99, max (microseconds).
//  BM_StreamMemory
//      60 s at 1 kHz with the application reading: resident memory each
//      second; counters give it after 5 s, at the end, and the growth.
//
// Loopback addresses 127.0.5.50 - 127.0.5.59.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "quorin/tracker.h"
#include "session/codec/dispatch.h"
#include "sim/accessory.h"
#include "sim/simulator.h"
#include "sim/stream.h"
#include "streams/crc.h"
#include "tests/support/session_harness.h"

// The route's seam (the streams tests define it the same way).
struct BenchSeam;
template <>
struct QUORIN::TestAccess<BenchSeam> {
    static void setState(S_SIXDTRACKER& s) { s.d_->ident.m_accessoryState.store(1); }
    static void deliver(S_SIXDTRACKER& s, const qwire::Frame& f) {
        s.d_->streams->OnEssentialData(f);
    }
    // Blocks the comm module dropped because its FIFO was full.
    static std::uint32_t fifoDrops(S_SIXDTRACKER& s) {
        return s.d_->link.m_pComm != nullptr ? s.d_->link.m_pComm->DroppedBlocks() : 0;
    }
};

namespace {

using namespace qbench;
using Clock = std::chrono::steady_clock;
using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKESSENTIALDATA;
using namespace std::chrono_literals;

// ---- throughput and CPU per record --------------------------------------------------------

void BM_StreamThroughput(benchmark::State& state) {
    const auto perDatagram = static_cast<std::uint32_t>(state.range(0));
    // 0: the tracker's own message; 1: the largest accessory message, the
    // scanner's data with sync (46 words), between StartScan and StopScan.
    const bool scanner = state.range(1) == 1;
    state.SetLabel(scanner ? "scanner sync" : "tracker");
    const char* ip = scanner            ? (perDatagram == 1 ? "127.0.5.57" : "127.0.5.58")
                     : perDatagram == 1 ? "127.0.5.50"
                     : perDatagram < 32 ? "127.0.5.51"
                                        : "127.0.5.56";
    constexpr double kRate = 50000.0;
    constexpr double kSeconds = 10.0;
    for (auto _ : state) {
        SimProcess child;
        if (!child.start(ip, kRate, perDatagram,
                         scanner ? sim::AccessoryKind::Scanner : sim::AccessoryKind::None)) {
            state.SkipWithError("simulator did not start");
            return;
        }
        unsigned char record[5];
        auto session = std::make_unique<S_SIXDTRACKER>();
        if (!openSession(*session, ip, record, scanner ? 8 : 1) ||
            (scanner && session->StartTTLTrigger(1) != 1)) {
            state.SkipWithError("session did not open");
            child.finish();
            return;
        }
        const long crc0 = session->GetCrcErrNum();
        std::uint64_t records = 0, outOfOrder = 0;
        std::int32_t lastHb = 0;
        const double proc0 = cpuSeconds(RUSAGE_SELF);
        const double app0 = threadCpuSeconds();
        const auto t0 = Clock::now();
        if (scanner) {
            session->StartScan();
        } else {
            session->StartRTDataTransmission();
        }
        TCKESSENTIALDATA r;
        auto drain = [&] {
            bool any = false;
            while (session->RetrieveRTData(&r) == 1) {
                // A scanner sync record below the intensity threshold keeps
                // the scanner's own heartbeat, which runs ahead by a fixed offset.
                const auto hb = static_cast<std::uint32_t>(r.HeartBeat);
                const auto n = static_cast<std::int32_t>(
                    hb >= sim::kOwnHeartBeatOffset ? hb - sim::kOwnHeartBeatOffset : hb);
                if (records > 0 && n != lastHb + 1) ++outOfOrder;
                lastHb = n;
                ++records;
                any = true;
            }
            return any;
        };
        while (std::chrono::duration<double>(Clock::now() - t0).count() < kSeconds) {
            drain();
            std::this_thread::sleep_for(1ms);
        }
        // The scanner's stream is stopped at the simulator: StopScan would
        // empty the queue of what is still to be read.
        if (scanner) {
            child.stopStream();
        } else {
            session->StopRTDataTransmission();
        }
        auto quiet = Clock::now();
        while (Clock::now() - quiet < 200ms) {
            if (drain()) quiet = Clock::now();
            std::this_thread::sleep_for(1ms);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        const double proc = cpuSeconds(RUSAGE_SELF) - proc0;
        const double app = threadCpuSeconds() - app0;
        const long crc = session->GetCrcErrNum() - crc0;
        const auto drops = session->GetRTDataDropCount();
        const auto fifoDrops = QUORIN::TestAccess<BenchSeam>::fifoDrops(*session);
        session->Quit();
        session.reset();
        const SimCounters k = child.finish();
        const std::uint64_t sent = k.good + k.corrupted;
        state.counters["sent"] = static_cast<double>(sent);
        state.counters["records"] = static_cast<double>(records);
        state.counters["records_per_s"] = static_cast<double>(records) / (elapsed - 0.2);
        state.counters["lost"] =
            static_cast<double>(sent) - static_cast<double>(records) - static_cast<double>(crc);
        state.counters["crc_failures"] = static_cast<double>(crc);
        state.counters["queue_drops"] = static_cast<double>(drops);
        // What the library itself dropped (FIFO full); the rest of "lost"
        // never reached it (the kernel's socket buffer overflowed).
        state.counters["fifo_drops"] = static_cast<double>(fifoDrops);
        state.counters["out_of_order"] = static_cast<double>(outOfOrder);
        state.counters["cpu_ns_per_record"] =
            records ? proc * 1e9 / static_cast<double>(records) : 0;
        state.counters["lib_cpu_ns_per_record"] =
            records ? (proc - app) * 1e9 / static_cast<double>(records) : 0;
        state.counters["cpu_cores"] = proc / elapsed;
    }
}
BENCHMARK(BM_StreamThroughput)
    ->Args({1, 0})
    ->Args({16, 0})
    ->Args({48, 0})
    ->Args({1, 1})
    ->Args({16, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// ---- bare datagram receive ----------------------------------------------------------------

void BM_BareDatagramReceive(benchmark::State& state) {
    const char* ip = "127.0.5.52";
    constexpr double kSeconds = 5.0;
    for (auto _ : state) {
        const int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(40975);
        inet_pton(AF_INET, ip, &a.sin_addr);
        timeval tv{0, 200000};
        setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            state.SkipWithError("bind failed");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            const int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            std::uint8_t buf[100] = {};
            const auto until = Clock::now() + std::chrono::duration<double>(kSeconds + 0.5);
            while (Clock::now() < until) {
                for (int k = 0; k < 64; ++k) {
                    (void)::sendto(tx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a),
                                   sizeof a);
                }
            }
            ::_exit(0);
        }
        std::uint8_t buf[4096];
        // Skip the start-up, then count for kSeconds.
        const auto warm = Clock::now() + 300ms;
        while (Clock::now() < warm) (void)::recv(rx, buf, sizeof buf, 0);
        std::uint64_t n = 0;
        const double cpu0 = threadCpuSeconds();
        const auto t0 = Clock::now();
        while (std::chrono::duration<double>(Clock::now() - t0).count() < kSeconds - 0.3) {
            if (::recv(rx, buf, sizeof buf, 0) > 0) ++n;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = threadCpuSeconds() - cpu0;
        int status = 0;
        waitpid(child, &status, 0);
        ::close(rx);
        state.counters["datagrams_per_s"] = static_cast<double>(n) / elapsed;
        state.counters["cpu_ns_per_datagram"] = n ? cpu * 1e9 / static_cast<double>(n) : 0;
    }
}
BENCHMARK(BM_BareDatagramReceive)->Iterations(1)->Unit(benchmark::kSecond);

// ---- latency
// -------------------------------------------------------------------------------------

void BM_StreamLatency(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const char* ip = rate < 10000 ? "127.0.5.53" : "127.0.5.54";
    constexpr int kMax = 1 << 20;
    for (auto _ : state) {
        auto stamps = std::make_unique<std::atomic<std::int64_t>[]>(kMax);
        for (int i = 0; i < kMax; ++i) stamps[i].store(0, std::memory_order_relaxed);
        sim::Options o;
        o.address = ip;
        sim::Simulator s(o);
        s.withState([&](sim::TrackerState& st) {
            st.stream.rateHz = rate;
            st.stream.onSend = [&stamps](const std::int32_t* hbs, std::size_t n) {
                const std::int64_t now = Clock::now().time_since_epoch().count();
                for (std::size_t k = 0; k < n; ++k) {
                    if (hbs[k] >= 0 && hbs[k] < kMax) stamps[hbs[k]].store(now);
                }
            };
            return 0;
        });
        if (!s.start()) {
            state.SkipWithError("simulator did not start");
            return;
        }
        unsigned char record[5];
        S_SIXDTRACKER session;
        if (!openSession(session, ip, record)) {
            state.SkipWithError("session did not open");
            return;
        }
        std::vector<double> lat;
        lat.reserve(static_cast<std::size_t>(rate * 6));
        session.StartRTDataTransmission();
        TCKESSENTIALDATA r;
        const auto t0 = Clock::now();
        while (Clock::now() - t0 < 5s) {
            if (session.RetrieveRTData(&r) != 1) continue;  // polling, no sleep
            const std::int64_t now = Clock::now().time_since_epoch().count();
            if (r.HeartBeat < 0 || r.HeartBeat >= kMax) continue;
            const std::int64_t sent = stamps[r.HeartBeat].load();
            if (sent != 0) lat.push_back(static_cast<double>(now - sent) / 1000.0);
        }
        session.StopRTDataTransmission();
        session.Quit();
        s.stop();
        std::sort(lat.begin(), lat.end());
        if (lat.empty()) {
            state.SkipWithError("no records");
            return;
        }
        state.counters["samples"] = static_cast<double>(lat.size());
        state.counters["median_us"] = lat[lat.size() / 2];
        state.counters["p99_us"] = lat[lat.size() * 99 / 100];
        state.counters["max_us"] = lat.back();
    }
}
BENCHMARK(BM_StreamLatency)->Arg(1000)->Arg(50000)->Iterations(1)->Unit(benchmark::kSecond);

// ---- the route alone
// ------------------------------------------------------------------------------

// One essential-data message through the session's route (decode, checksum,
// queue append under the session lock, monitoring check) and back out through
// RetrieveRTData, on one thread, without the transport: the streams part's
// own cost per record.

void BM_EssentialRoute(benchmark::State& state) {
    S_SIXDTRACKER session;
    QUORIN::TestAccess<BenchSeam>::setState(session);
    qwire::FrameBuilder fb(0x9A, 0, 54);
    if (!sim::buildEssentialFrame(1, false, false, false, fb)) {
        state.SkipWithError("no frame");
        return;
    }
    std::uint32_t words[16];
    std::memcpy(words, fb.data() + 8, sizeof words);
    const qwire::Frame f{0xFF36009Au, words, 16};
    TCKESSENTIALDATA r;
    std::uint64_t n = 0;
    for (auto _ : state) {
        QUORIN::TestAccess<BenchSeam>::deliver(session, f);
        n += static_cast<std::uint64_t>(session.RetrieveRTData(&r));
        benchmark::DoNotOptimize(r);
    }
    if (n != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("record lost");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EssentialRoute);

void BM_Crc60(benchmark::State& state) {
    std::uint8_t b[60];
    for (int i = 0; i < 60; ++i) b[i] = static_cast<std::uint8_t>(i * 7);
    S_SIXDTRACKER session;
    for (auto _ : state) {
        benchmark::DoNotOptimize(session.get_crc(b, 60));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 60);
}
BENCHMARK(BM_Crc60);

// The same 60 bytes as the message checks compute them.
void BM_Crc60Sliced(benchmark::State& state) {
    std::uint8_t b[60];
    for (int i = 0; i < 60; ++i) b[i] = static_cast<std::uint8_t>(i * 7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qstream::crc16Sliced(b, 60));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 60);
}
BENCHMARK(BM_Crc60Sliced);

// ---- memory over a long stream
// --------------------------------------------------------------------

void BM_StreamMemory(benchmark::State& state) {
    const char* ip = "127.0.5.55";
    for (auto _ : state) {
        sim::Options o;
        o.address = ip;
        sim::Simulator s(o);
        s.withState([](sim::TrackerState& st) {
            st.stream.rateHz = 1000.0;
            return 0;
        });
        if (!s.start()) {
            state.SkipWithError("simulator did not start");
            return;
        }
        unsigned char record[5];
        S_SIXDTRACKER session;
        if (!openSession(session, ip, record)) {
            state.SkipWithError("session did not open");
            return;
        }
        session.StartRTDataTransmission();
        TCKESSENTIALDATA r;
        std::uint64_t records = 0;
        std::vector<long> rss;
        const auto t0 = Clock::now();
        auto nextSample = t0 + 1s;
        while (Clock::now() - t0 < 60s) {
            while (session.RetrieveRTData(&r) == 1) ++records;
            if (Clock::now() >= nextSample) {
                rss.push_back(residentKiB());
                nextSample += 1s;
            }
            std::this_thread::sleep_for(1ms);
        }
        session.StopRTDataTransmission();
        session.Quit();
        s.stop();
        std::fprintf(stderr, "resident KiB each second:");
        for (long k : rss) std::fprintf(stderr, " %ld", k);
        std::fprintf(stderr, "\n");
        const long at5 = rss.size() > 4 ? rss[4] : 0;
        state.counters["records"] = static_cast<double>(records);
        state.counters["rss_kib_at_5s"] = static_cast<double>(at5);
        state.counters["rss_kib_at_end"] = static_cast<double>(rss.empty() ? 0 : rss.back());
        state.counters["rss_growth_kib_after_5s"] = static_cast<double>(
            (rss.empty() ? 0 : *std::max_element(rss.begin() + 4, rss.end())) - at5);
    }
}
BENCHMARK(BM_StreamMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
