// The real-time stream over loopback UDP, measured.
//
//  BM_StreamThroughput/<frames per datagram>/<message>
//      The simulator, in a child process, streams 50,000 messages per second
//      for 10 s: the tracker's essential data (message 0), or the largest
//      accessory message, the scanner's data with sync (message 1); this process runs the session
//      and an application thread that waits for them in WaitRTData. Counters: records/s
//      delivered, lost (sent but neither delivered nor counted as checksum failures), checksum
//      failures, and this process's CPU per record (all of it: the library's reader, writer and
//      decoder threads and the draining thread), also without the draining thread.
//  BM_BareDatagramReceive
//      In the same run, the reference: a child process sends 100-byte
//      datagrams over loopback as fast as it can; one thread here receives
//      them with recv(). Counters: datagrams/s received and CPU per datagram.
//  BM_StreamLimitOnePerDatagram
//      One record per datagram, the tracker's own packing: the library's CPU
//      per record at 1 kHz and 10 kHz and the highest rate that runs 10 s
//      without loss (a search over rates: doubling, bisecting with short
//      probes, then a confirming 10 s run); each probe is printed on stderr
//      and a summary, beside the bare receive above, after the run.
//  BM_StreamLatency/<rate>
//      Simulator in this process, stamping each datagram just before it is
//      handed to the socket; an application thread waits for records in
//      WaitRTData. Latency from that stamp to the record's return from
//      WaitRTData: median, p99, max (microseconds).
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
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "codec/dispatch.h"
#include "quorin/tracker.h"
#include "quorin/transport.h"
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

// Figures of this run for the summary printed after the benchmarks.
double g_bareNsPerDatagram = 0;
double g_limitHz = 0;
double g_limitNsPerRecord = 0;
double g_1kNsPerRecord = 0;
double g_10kNsPerRecord = 0;
bool g_haveLimit = false;

using namespace qbench;
using Clock = std::chrono::steady_clock;
using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKESSENTIALDATA;
using namespace std::chrono_literals;

// ---- throughput and CPU per record --------------------------------------------------------

// What one streaming run measured.
struct StreamRun {
    bool ok = false;
    const char* error = "";
    double seconds = 0;         // streaming, plus the quiet time at the end
    std::uint64_t sent = 0;     // datagram messages the simulator sent
    std::uint64_t records = 0;  // records the application took out
    std::uint64_t outOfOrder = 0;
    long crc = 0;
    std::uint64_t queueDrops = 0;
    std::uint32_t fifoDrops = 0;
    double procCpu = 0;  // this process, seconds
    double appCpu = 0;   // the draining thread, seconds
    double lost() const {
        return static_cast<double>(sent) - static_cast<double>(records) - static_cast<double>(crc);
    }
    // Nothing lost anywhere: every message sent was delivered or counted as a
    // checksum failure, and the library dropped none itself.
    bool lossless() const {
        return ok && sent > 0 && lost() == 0 && fifoDrops == 0 && queueDrops == 0;
    }
    double libNsPerRecord() const {
        return records ? (procCpu - appCpu) * 1e9 / static_cast<double>(records) : 0;
    }
};

// What a run measures from: the session's checksum count, the process's and
// this thread's CPU time, the clock.
struct RunStart {
    long crc0;
    double proc0, app0;
    Clock::time_point t0;
};
RunStart startRun(S_SIXDTRACKER& session) {
    return {session.GetCrcErrNum(), cpuSeconds(RUSAGE_SELF), threadCpuSeconds(), Clock::now()};
}
// Waits up to `ms` for a record, then hands it and every other one queued
// to `handle`; false when none came (the time-out, or no open session).
template <class Handle>
bool waitAndDrain(S_SIXDTRACKER& session, Handle& handle, double ms) {
    TCKESSENTIALDATA r;
    const auto bounded = static_cast<unsigned long>(std::max(0.0, std::ceil(ms)));
    if (session.WaitRTData(&r, bounded) != 1) return false;
    do {
        handle(r);
    } while (session.RetrieveRTData(&r) == 1);
    return true;
}
// The application's side of a run: waits for the records and takes them as
// they come for `seconds` from the run's start.
template <class Handle>
void drainFor(S_SIXDTRACKER& session, Handle& handle, const RunStart& start, double seconds) {
    for (;;) {
        const double left =
            seconds - std::chrono::duration<double>(Clock::now() - start.t0).count();
        if (left <= 0) return;
        if (!waitAndDrain(session, handle, left * 1000.0) &&
            QUORIN::LastError().code == QUORIN::ERR_NOT_OPEN) {
            return;
        }
    }
}
// The end of a run: takes what is still on its way until 200 ms pass
// without a record, fills in the time, the CPU and the library's counters,
// and closes the session.
template <class Handle>
void endRun(std::unique_ptr<S_SIXDTRACKER>& session, Handle& handle, const RunStart& start,
            StreamRun& out) {
    while (waitAndDrain(*session, handle, 200.0)) {
    }
    out.seconds = std::chrono::duration<double>(Clock::now() - start.t0).count();
    out.procCpu = cpuSeconds(RUSAGE_SELF) - start.proc0;
    out.appCpu = threadCpuSeconds() - start.app0;
    out.crc = session->GetCrcErrNum() - start.crc0;
    out.queueDrops = session->GetRTDataDropCount();
    out.fifoDrops = QUORIN::TestAccess<BenchSeam>::fifoDrops(*session);
    session->Quit();
    session.reset();
}

// The simulator in a child process streams `rate` messages per second for
// `seconds`, `perDatagram` to a datagram; this process runs the session and
// an application thread that waits for the records in WaitRTData.
StreamRun runStream(const char* ip, double rate, std::uint32_t perDatagram, double seconds,
                    bool scanner) {
    StreamRun out;
    SimProcess child;
    if (!child.start(ip, rate, perDatagram,
                     scanner ? sim::AccessoryKind::Scanner : sim::AccessoryKind::None)) {
        out.error = "simulator did not start";
        return out;
    }
    unsigned char record[5];
    auto session = std::make_unique<S_SIXDTRACKER>();
    if (!openSession(*session, ip, record, scanner ? 8 : 1) ||
        (scanner && session->StartTTLTrigger(1) != 1)) {
        out.error = "session did not open";
        child.finish();
        return out;
    }
    std::uint64_t records = 0, outOfOrder = 0;
    std::int32_t lastHb = 0;
    const RunStart start = startRun(*session);
    if (scanner) {
        session->StartScan();
    } else {
        session->StartRTDataTransmission();
    }
    auto handle = [&](const TCKESSENTIALDATA& r) {
        // A scanner sync record below the intensity threshold keeps the
        // scanner's own heartbeat, which runs ahead by a fixed offset.
        const auto hb = static_cast<std::uint32_t>(r.HeartBeat);
        const auto n = static_cast<std::int32_t>(
            hb >= sim::kOwnHeartBeatOffset ? hb - sim::kOwnHeartBeatOffset : hb);
        if (records > 0 && n != lastHb + 1) ++outOfOrder;
        lastHb = n;
        ++records;
    };
    drainFor(*session, handle, start, seconds);
    // The scanner's stream is stopped at the simulator: StopScan would
    // empty the queue of what is still to be read.
    if (scanner) {
        child.stopStream();
    } else {
        session->StopRTDataTransmission();
    }
    endRun(session, handle, start, out);
    const SimCounters k = child.finish();
    out.sent = k.good + k.corrupted;
    out.records = records;
    out.outOfOrder = outOfOrder;
    out.ok = true;
    return out;
}

// A source faster than the simulator's stream, for the search of the
// library's limit: a child process that sends essential-data messages, one
// per datagram, from the controller's address (another port, which the link
// accepts) straight to the session's socket at `rate` per second for
// `seconds`, paced in bursts of the messages due every 50 us.
class BlastProcess {
  public:
    // Messages first, first + stride, first + 2 * stride, ...
    bool start(const char* ip, const sockaddr_in& to, double rate, double seconds,
               std::uint32_t first, std::uint32_t stride) {
        int res[2];
        if (pipe(res) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::close(res[0]);
            const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, ip, &from.sin_addr);
            std::uint64_t sent = 0;
            constexpr unsigned kBatch = 32;
            static char frames[kBatch][256];
            mmsghdr msgs[kBatch];
            iovec iov[kBatch];
            if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) {
                const auto t0 = Clock::now();
                for (;;) {
                    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
                    if (t >= seconds) break;
                    const auto due = static_cast<std::uint64_t>(rate * t);
                    if (sent >= due) {
                        std::this_thread::sleep_for(50us);
                        continue;
                    }
                    // Up to kBatch datagrams per system call (sendmmsg).
                    while (sent < due) {
                        const auto n =
                            static_cast<unsigned>(std::min<std::uint64_t>(due - sent, kBatch));
                        for (unsigned k = 0; k < n; ++k) {
                            qwire::FrameBuilder fb(0x9A, 0, 54);
                            const auto hb = static_cast<std::int32_t>(first + (sent + k) * stride);
                            if (!sim::buildEssentialFrame(hb, false, false, false, fb)) ::_exit(1);
                            std::memcpy(frames[k], fb.data(), fb.size());
                            iov[k] = {frames[k], fb.size()};
                            msgs[k] = {};
                            msgs[k].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
                            msgs[k].msg_hdr.msg_namelen = sizeof to;
                            msgs[k].msg_hdr.msg_iov = &iov[k];
                            msgs[k].msg_hdr.msg_iovlen = 1;
                        }
                        const int r = ::sendmmsg(s, msgs, n, 0);
                        if (r <= 0) break;  // counted as not sent; the pacing tries again
                        sent += static_cast<std::uint64_t>(r);
                    }
                }
            }
            if (::write(res[1], &sent, sizeof sent) != sizeof sent) ::_exit(1);
            ::_exit(0);
        }
        ::close(res[1]);
        res_ = res[0];
        return true;
    }
    std::uint64_t finish() {
        std::uint64_t sent = 0;
        if (::read(res_, &sent, sizeof sent) != sizeof sent) sent = 0;
        ::close(res_);
        int status = 0;
        waitpid(pid_, &status, 0);
        return sent;
    }

  private:
    pid_t pid_ = -1;
    int res_ = -1;
};

// As runStream, with the messages coming from kBlasters BlastProcesses, each
// sending its share of the rate; the simulator (started before them, not
// streaming) only answers the session's opening. One sender process tops out
// below the library's limit on loopback (its send call carries the kernel's
// whole delivery of the datagram). Records are not checked for order: that
// of two senders' datagrams is not defined.
StreamRun runBlast(const char* ip, double rate, double seconds) {
    StreamRun out;
    SimProcess child;
    if (!child.start(ip, 0.0, 1)) {
        out.error = "simulator did not start";
        return out;
    }
    unsigned char record[5];
    auto session = std::make_unique<S_SIXDTRACKER>();
    CUdpdrv32Module* udp = nullptr;
    sockaddr_in to{};
    socklen_t len = sizeof to;
    if (!openSession(*session, ip, record) ||
        (udp = dynamic_cast<CUdpdrv32Module*>(session->CommModule())) == nullptr ||
        ::getsockname(udp->SocketDescriptor(), reinterpret_cast<sockaddr*>(&to), &len) != 0) {
        out.error = "session did not open";
        child.finish();
        return out;
    }
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::uint64_t records = 0;
    const RunStart start = startRun(*session);
    constexpr std::uint32_t kBlasters = 2;
    BlastProcess blast[kBlasters];
    for (std::uint32_t i = 0; i < kBlasters; ++i) {
        if (!blast[i].start(ip, to, rate / kBlasters, seconds, i, kBlasters)) {
            out.error = "sender did not start";
            for (std::uint32_t j = 0; j < i; ++j) blast[j].finish();
            child.finish();
            return out;
        }
    }
    auto handle = [&](const TCKESSENTIALDATA&) { ++records; };
    drainFor(*session, handle, start, seconds);
    std::uint64_t sent = 0;
    for (BlastProcess& b : blast) sent += b.finish();
    endRun(session, handle, start, out);
    child.finish();
    out.sent = sent;
    out.records = records;
    out.ok = true;
    return out;
}

void reportRun(benchmark::State& state, const StreamRun& run, const char* prefix = "") {
    const std::string p = prefix;
    state.counters[p + "sent"] = static_cast<double>(run.sent);
    state.counters[p + "records"] = static_cast<double>(run.records);
    state.counters[p + "records_per_s"] = static_cast<double>(run.records) / (run.seconds - 0.2);
    state.counters[p + "lost"] = run.lost();
    state.counters[p + "crc_failures"] = static_cast<double>(run.crc);
    state.counters[p + "queue_drops"] = static_cast<double>(run.queueDrops);
    // What the library itself dropped (FIFO full); the rest of "lost"
    // never reached it (the kernel's socket buffer overflowed).
    state.counters[p + "fifo_drops"] = static_cast<double>(run.fifoDrops);
    state.counters[p + "out_of_order"] = static_cast<double>(run.outOfOrder);
    state.counters[p + "cpu_ns_per_record"] =
        run.records ? run.procCpu * 1e9 / static_cast<double>(run.records) : 0;
    state.counters[p + "lib_cpu_ns_per_record"] = run.libNsPerRecord();
    state.counters[p + "cpu_cores"] = run.procCpu / run.seconds;
}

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
        const StreamRun run = runStream(ip, kRate, perDatagram, kSeconds, scanner);
        if (!run.ok) {
            state.SkipWithError(run.error);
            return;
        }
        reportRun(state, run);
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
        g_bareNsPerDatagram = n ? cpu * 1e9 / static_cast<double>(n) : 0;
    }
}
BENCHMARK(BM_BareDatagramReceive)->Iterations(1)->Unit(benchmark::kSecond);

// ---- the limits at one record per datagram ---------------------------------------------------

// The tracker's own packing, one essential-data message per datagram, sent
// by a BlastProcess (the simulator's own stream tops out near the library's
// limit): the library's CPU per record at 1 kHz and 10 kHz, and the highest
// rate that runs 10 s without losing a record. The search doubles the rate from 10 kHz
// with 2 s probes until a probe loses something (or the simulator cannot
// send at the rate asked), bisects between the last good and the first bad
// rate with 2 s probes, then confirms with a 10 s run, stepping down by a
// tenth while the confirming run loses anything. Counters: the rate found and
// its run's counters (limit_*), the two fixed rates' CPU per record, and the
// bare datagram receive of this run for comparison (see the summary printed
// at the end).
void BM_StreamLimitOnePerDatagram(benchmark::State& state) {
    const char* ip = "127.0.5.59";
    constexpr double kProbeSeconds = 2.0;
    constexpr double kConfirmSeconds = 10.0;
    constexpr double kStart = 10000.0;
    constexpr double kCeiling = 2.56e6;  // the search stops doubling here
    constexpr int kBisections = 5;
    for (auto _ : state) {
        // The sender keeps up with the rate asked (within 2 %): else the
        // limit found would be the sender's, not the library's.
        auto probe = [&](double rate, double seconds, StreamRun* out) {
            *out = runBlast(ip, rate, seconds);
            const bool kept = static_cast<double>(out->sent) >= 0.98 * rate * seconds;
            std::fprintf(stderr,
                         "  %6.0f Hz %4.1f s: sent %llu, records %llu, lost %.0f, "
                         "fifo drops %u, queue drops %llu, lib %.0f ns/record%s\n",
                         rate, seconds, static_cast<unsigned long long>(out->sent),
                         static_cast<unsigned long long>(out->records), out->lost(), out->fifoDrops,
                         static_cast<unsigned long long>(out->queueDrops), out->libNsPerRecord(),
                         kept ? "" : " (sender behind)");
            return out->lossless() && kept;
        };
        StreamRun at1k, at10k;
        probe(1000.0, 5.0, &at1k);
        probe(10000.0, 5.0, &at10k);
        if (!at1k.ok || !at10k.ok) {
            state.SkipWithError(!at1k.ok ? at1k.error : at10k.error);
            return;
        }
        state.counters["cpu_1k_lib_ns_per_record"] = at1k.libNsPerRecord();
        state.counters["cpu_10k_lib_ns_per_record"] = at10k.libNsPerRecord();
        state.counters["lost_1k"] = at1k.lost();
        state.counters["lost_10k"] = at10k.lost();

        StreamRun r;
        double good = 0, bad = 0;
        for (double rate = kStart; rate <= kCeiling; rate *= 2) {
            if (probe(rate, kProbeSeconds, &r)) {
                good = rate;
            } else {
                bad = rate;
                break;
            }
        }
        if (good == 0) {
            state.SkipWithError("the search's first rate already loses records");
            return;
        }
        if (bad == 0) bad = good;  // no loss up to the ceiling
        for (int i = 0; i < kBisections && bad - good > good * 0.02; ++i) {
            const double mid = std::round((good + bad) / 2);
            if (probe(mid, kProbeSeconds, &r)) {
                good = mid;
            } else {
                bad = mid;
            }
        }
        double rate = good;
        StreamRun confirm;
        bool confirmed = false;
        for (int step = 0; step < 5 && !confirmed; ++step) {
            confirmed = probe(rate, kConfirmSeconds, &confirm);
            if (!confirmed) rate = std::round(rate * 0.9);
        }
        state.counters["limit_rate_hz"] = confirmed ? rate : 0;
        reportRun(state, confirm, "limit_");
        g_limitHz = confirmed ? rate : 0;
        g_limitNsPerRecord = confirm.libNsPerRecord();
        g_1kNsPerRecord = at1k.libNsPerRecord();
        g_10kNsPerRecord = at10k.libNsPerRecord();
        g_haveLimit = true;
    }
}
BENCHMARK(BM_StreamLimitOnePerDatagram)->Iterations(1)->Unit(benchmark::kSecond);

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
        for (auto now = t0; now - t0 < 5s; now = Clock::now()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(5s - (now - t0));
            if (session.WaitRTData(&r, static_cast<unsigned long>(left.count())) != 1) continue;
            const std::int64_t at = Clock::now().time_since_epoch().count();
            if (r.HeartBeat < 0 || r.HeartBeat >= kMax) continue;
            const std::int64_t sent = stamps[r.HeartBeat].load();
            if (sent != 0) lat.push_back(static_cast<double>(at - sent) / 1000.0);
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
            // Records as they come, the sample when it is due.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(nextSample - Clock::now());
            if (session.WaitRTData(
                    &r, static_cast<unsigned long>(std::max<long>(0, left.count()))) == 1) {
                ++records;
                while (session.RetrieveRTData(&r) == 1) ++records;
            }
            if (Clock::now() >= nextSample) {
                rss.push_back(residentKiB());
                nextSample += 1s;
            }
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

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_haveLimit) {
        std::printf("\nOne record per datagram (library CPU per record):\n");
        std::printf("  1 kHz:            %8.0f ns\n", g_1kNsPerRecord);
        std::printf("  10 kHz:           %8.0f ns\n", g_10kNsPerRecord);
        std::printf("  highest lossless: %8.0f Hz for 10 s, %8.0f ns\n", g_limitHz,
                    g_limitNsPerRecord);
        if (g_bareNsPerDatagram > 0) {
            std::printf(
                "  bare receive:     %8.0f ns per datagram; at the limit the library "
                "costs %.1fx, at 10 kHz %.1fx\n",
                g_bareNsPerDatagram, g_limitNsPerRecord / g_bareNsPerDatagram,
                g_10kNsPerRecord / g_bareNsPerDatagram);
        }
    }
    return 0;
}
