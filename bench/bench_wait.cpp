// Waiting for records, measured.
//
//  BM_WaitLatency
//      A controller thread of this process sends essential-data messages, one
//      per datagram, to three receivers in turn, 1,000 a second to each and a
//      third of a millisecond apart, so that one datagram is on its way at a
//      time: (a) a session whose application thread waits in WaitRTData,
//      (b) a session whose application thread waits in poll() on
//      RTDataDescriptor and then takes the record with RetrieveRTData, and
//      (c) a bare thread blocked in recvmsg on a socket of its own. Latency
//      from the sender's CLOCK_MONOTONIC just before sendto to the receiver's
//      return: median and p99 of each (microseconds) and each median's ratio
//      to the bare one. The bare receiver also gives the time from the
//      kernel's receive stamp (SO_TIMESTAMPNS) to its return. The sessions
//      open on simulators in child processes that only answer the opening;
//      the messages come from each controller's address, on another port.
//  BM_WaitCpu/<0: WaitRTData, 1: RetrieveRTData polled with a 1 ms sleep>
//      A simulator in a child process streams 1,000 messages a second for
//      10 s; this process's CPU time (CLOCK_PROCESS_CPUTIME_ID: the library's
//      threads and the application thread) per record, and the application
//      thread's share of it.
//
// Loopback addresses 127.0.5.61 - 127.0.5.64.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
#include "sim/stream.h"

namespace {

using namespace qbench;
using Clock = std::chrono::steady_clock;
using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKESSENTIALDATA;

std::int64_t nowNs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double processCpuSeconds() {
    return static_cast<double>(nowNs(CLOCK_PROCESS_CPUTIME_ID)) * 1e-9;
}

// ---- latency -----------------------------------------------------------------------------

constexpr int kTargets = 3;  // the WaitRTData session, the poll session, the bare socket
constexpr int kMaxPerTarget = 1 << 14;
constexpr int kWarmUp = 200;  // first messages of each target left out
constexpr double kLatencySeconds = 6.0;
constexpr auto kGap = std::chrono::nanoseconds(1000000 / kTargets);

// The sender's stamp of message `i` to each target (0: not sent yet).
struct Stamps {
    std::unique_ptr<std::atomic<std::int64_t>[]> at[kTargets];
    Stamps() {
        for (auto& a : at) {
            a = std::make_unique<std::atomic<std::int64_t>[]>(kMaxPerTarget);
            for (int i = 0; i < kMaxPerTarget; ++i) a[i].store(0, std::memory_order_relaxed);
        }
    }
    // Microseconds from the stamp of message `i` to `now`; < 0 when unknown.
    double since(int target, std::int64_t i, std::int64_t now) const {
        if (i < kWarmUp || i >= kMaxPerTarget) return -1;
        const std::int64_t sent = at[target][i].load(std::memory_order_acquire);
        return sent != 0 ? static_cast<double>(now - sent) / 1000.0 : -1;
    }
};

struct Figures {
    double median = 0, p99 = 0;
    std::size_t samples = 0;
};
Figures figuresOf(std::vector<double>& v) {
    Figures f;
    if (v.empty()) return f;
    std::sort(v.begin(), v.end());
    f.samples = v.size();
    f.median = v[v.size() / 2];
    f.p99 = v[v.size() * 99 / 100];
    return f;
}

// A UDP socket bound to `ip`:`port` (0: any port); -1 on failure.
int boundSocket(const char* ip, std::uint16_t port, sockaddr_in* where = nullptr) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (s < 0 || inet_pton(AF_INET, ip, &a.sin_addr) != 1 ||
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (s >= 0) ::close(s);
        return -1;
    }
    if (where != nullptr) *where = a;
    return s;
}

// Where the session's socket receives, on loopback.
bool sessionAddress(S_SIXDTRACKER& s, sockaddr_in& to) {
    auto* udp = dynamic_cast<CUdpdrv32Module*>(s.CommModule());
    socklen_t len = sizeof to;
    if (udp == nullptr ||
        ::getsockname(udp->SocketDescriptor(), reinterpret_cast<sockaddr*>(&to), &len) != 0) {
        return false;
    }
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return true;
}

void BM_WaitLatency(benchmark::State& state) {
    const char* ipWait = "127.0.5.61";
    const char* ipPoll = "127.0.5.62";
    const char* ipBare = "127.0.5.63";
    for (auto _ : state) {
        SimProcess simWait, simPoll;
        if (!simWait.start(ipWait, 0.0, 1) || !simPoll.start(ipPoll, 0.0, 1)) {
            state.SkipWithError("simulator did not start");
            return;
        }
        unsigned char recWait[5], recPoll[5];
        S_SIXDTRACKER waiting, polling;
        sockaddr_in to[kTargets]{};
        const int tx[kTargets] = {boundSocket(ipWait, 0), boundSocket(ipPoll, 0),
                                  boundSocket("127.0.0.1", 0)};
        const int bare = boundSocket(ipBare, 40976, &to[2]);
        const int fd = openSession(polling, ipPoll, recPoll) ? polling.RTDataDescriptor() : -1;
        timeval tv{0, 100000};
        const int on = 1;
        const bool ready = openSession(waiting, ipWait, recWait) && fd >= 0 &&
                           sessionAddress(waiting, to[0]) && sessionAddress(polling, to[1]) &&
                           tx[0] >= 0 && tx[1] >= 0 && tx[2] >= 0 && bare >= 0 &&
                           setsockopt(bare, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
                           setsockopt(bare, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
        const auto cleanUp = [&] {
            waiting.Quit();
            polling.Quit();
            for (int s : tx) {
                if (s >= 0) ::close(s);
            }
            if (bare >= 0) ::close(bare);
            simWait.finish();
            simPoll.finish();
        };
        if (!ready) {
            state.SkipWithError("the sessions or the sockets did not open");
            cleanUp();
            return;
        }

        Stamps stamps;
        std::atomic<bool> stop{false};
        std::vector<double> lat[kTargets], kernelToReturn;
        for (auto& v : lat) v.reserve(kMaxPerTarget);
        kernelToReturn.reserve(kMaxPerTarget);
        std::thread waiter([&] {
            TCKESSENTIALDATA r;
            while (!stop.load()) {
                if (waiting.WaitRTData(&r, 100) != 1) continue;
                const double us = stamps.since(0, r.HeartBeat - 1, nowNs(CLOCK_MONOTONIC));
                if (us >= 0) lat[0].push_back(us);
            }
        });
        std::thread poller([&] {
            TCKESSENTIALDATA r;
            pollfd p{fd, POLLIN, 0};
            while (!stop.load()) {
                if (::poll(&p, 1, 100) != 1) continue;
                while (polling.RetrieveRTData(&r) == 1) {
                    const double us = stamps.since(1, r.HeartBeat - 1, nowNs(CLOCK_MONOTONIC));
                    if (us >= 0) lat[1].push_back(us);
                }
            }
        });
        std::thread bareReader([&] {
            std::int64_t index = 0;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            while (!stop.load()) {
                iovec iov{&index, sizeof index};
                msghdr m{};
                m.msg_iov = &iov;
                m.msg_iovlen = 1;
                m.msg_control = control;
                m.msg_controllen = sizeof control;
                if (::recvmsg(bare, &m, 0) != static_cast<ssize_t>(sizeof index)) continue;
                const std::int64_t mono = nowNs(CLOCK_MONOTONIC);
                const std::int64_t real = nowNs(CLOCK_REALTIME);
                const double us = stamps.since(2, index, mono);
                if (us < 0) continue;
                lat[2].push_back(us);
                for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
                    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
                    timespec k;
                    std::memcpy(&k, CMSG_DATA(c), sizeof k);
                    const std::int64_t kernel =
                        static_cast<std::int64_t>(k.tv_sec) * 1000000000 + k.tv_nsec;
                    kernelToReturn.push_back(static_cast<double>(real - kernel) / 1000.0);
                }
            }
        });

        // The controller: message k goes to target k % 3, paced on purpose.
        const int total = std::min(kMaxPerTarget * kTargets,
                                   static_cast<int>(kLatencySeconds * 1000.0 * kTargets));
        std::uint8_t frame[256];
        const auto t0 = Clock::now();
        for (int k = 0; k < total; ++k) {
            const int target = k % kTargets;
            const std::int64_t i = k / kTargets;
            const void* data = &i;
            std::size_t size = sizeof i;
            if (target != 2) {
                qwire::FrameBuilder fb(0x9A, 0, 54);
                if (!sim::buildEssentialFrame(static_cast<std::int32_t>(i + 1), false, false, false,
                                              fb) ||
                    fb.size() > sizeof frame) {
                    break;
                }
                std::memcpy(frame, fb.data(), fb.size());
                data = frame;
                size = fb.size();
            }
            stamps.at[target][i].store(nowNs(CLOCK_MONOTONIC), std::memory_order_release);
            (void)::sendto(tx[target], data, size, 0, reinterpret_cast<sockaddr*>(&to[target]),
                           sizeof to[target]);
            std::this_thread::sleep_until(t0 + kGap * (k + 1));
        }
        stop.store(true);
        waiter.join();
        poller.join();
        bareReader.join();
        cleanUp();

        const Figures f[kTargets] = {figuresOf(lat[0]), figuresOf(lat[1]), figuresOf(lat[2])};
        const Figures kernel = figuresOf(kernelToReturn);
        if (f[0].samples == 0 || f[1].samples == 0 || f[2].samples == 0) {
            state.SkipWithError("a receiver took no messages");
            return;
        }
        static constexpr const char* kName[kTargets] = {"wait", "poll", "bare"};
        const int expected = total / kTargets - kWarmUp;
        for (int t = 0; t < kTargets; ++t) {
            const std::string p = kName[t];
            state.counters[p + "_samples"] = static_cast<double>(f[t].samples);
            state.counters[p + "_missed"] =
                static_cast<double>(expected) - static_cast<double>(f[t].samples);
            state.counters[p + "_median_us"] = f[t].median;
            state.counters[p + "_p99_us"] = f[t].p99;
            if (t != 2) state.counters[p + "_median_x_bare"] = f[t].median / f[2].median;
        }
        state.counters["bare_kernel_to_return_median_us"] = kernel.median;
        state.counters["bare_kernel_to_return_p99_us"] = kernel.p99;
        std::fprintf(stderr,
                     "send to return, median / p99 us: WaitRTData %.1f / %.1f (%.2fx bare), "
                     "poll + RetrieveRTData %.1f / %.1f (%.2fx bare), bare recvmsg %.1f / %.1f "
                     "(kernel stamp to return %.1f / %.1f)\n",
                     f[0].median, f[0].p99, f[0].median / f[2].median, f[1].median, f[1].p99,
                     f[1].median / f[2].median, f[2].median, f[2].p99, kernel.median, kernel.p99);
    }
}
BENCHMARK(BM_WaitLatency)->Iterations(1)->Unit(benchmark::kSecond);

// ---- CPU per record at 1 kHz ------------------------------------------------------------------

void BM_WaitCpu(benchmark::State& state) {
    const bool sleepPolling = state.range(0) == 1;
    state.SetLabel(sleepPolling ? "RetrieveRTData + 1 ms sleep" : "WaitRTData");
    const char* ip = "127.0.5.64";
    constexpr double kSeconds = 10.0;
    for (auto _ : state) {
        SimProcess child;
        if (!child.start(ip, 1000.0, 1)) {
            state.SkipWithError("simulator did not start");
            return;
        }
        unsigned char record[5];
        auto session = std::make_unique<S_SIXDTRACKER>();
        if (!openSession(*session, ip, record)) {
            state.SkipWithError("session did not open");
            child.finish();
            return;
        }
        session->StartRTDataTransmission();
        TCKESSENTIALDATA r;
        std::uint64_t records = 0;
        const double proc0 = processCpuSeconds(), app0 = threadCpuSeconds();
        const auto t0 = Clock::now();
        const auto end = t0 + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(kSeconds));
        for (auto now = t0; now < end; now = Clock::now()) {
            if (sleepPolling) {
                // The way the programs read before WaitRTData, kept as the
                // comparison.
                while (session->RetrieveRTData(&r) == 1) ++records;
                std::this_thread::sleep_for(1ms);
            } else {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
                if (session->WaitRTData(&r, static_cast<unsigned long>(left.count())) == 1) {
                    ++records;
                }
            }
        }
        const double proc = processCpuSeconds() - proc0, app = threadCpuSeconds() - app0;
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        session->StopRTDataTransmission();
        session->Quit();
        session.reset();
        child.finish();
        if (records == 0) {
            state.SkipWithError("no records");
            return;
        }
        const double n = static_cast<double>(records);
        state.counters["records_per_s"] = n / elapsed;
        state.counters["process_cpu_ns_per_record"] = proc * 1e9 / n;
        state.counters["app_cpu_ns_per_record"] = app * 1e9 / n;
        state.counters["lib_cpu_ns_per_record"] = (proc - app) * 1e9 / n;
        std::fprintf(stderr,
                     "%s: %.0f records/s, CPU per record: process %.0f ns, application "
                     "thread %.0f ns, the rest %.0f ns\n",
                     sleepPolling ? "RetrieveRTData + 1 ms sleep" : "WaitRTData", n / elapsed,
                     proc * 1e9 / n, app * 1e9 / n, (proc - app) * 1e9 / n);
    }
}
BENCHMARK(BM_WaitCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
