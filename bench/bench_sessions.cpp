// Eight sessions streaming at once, measured.
//
//  BM_EightSessions
//      Eight simulators, each in a child process of its own, stream 10,000
//      essential-data messages per second for 60 s to eight sessions of this
//      process; one application thread waits on the eight sessions' record
//      descriptors in poll() and drains the ones that are ready.
//      Counters: records delivered and lost over all sessions (sent but
//      neither delivered nor counted as checksum failures), queue drops, the
//      CPU of this process (the eight sessions' threads and the drainer) in
//      cores and per record, the simulators' CPU, and resident memory after
//      5 s, at the end and its growth.
//
// Loopback addresses 127.0.8.2 - 127.0.8.9.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "quorin/tracker.h"

namespace {

using namespace qbench;
using Clock = std::chrono::steady_clock;
using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKESSENTIALDATA;

constexpr int kSessions = 8;
// Messages per second for each simulator: eight of them over 60 s make a nominal 4.8 million
// records.
constexpr double kRate = 10000.0;
constexpr double kSeconds = 60.0;

void BM_EightSessions(benchmark::State& state) {
    for (auto _ : state) {
        std::array<std::string, kSessions> ips;
        std::array<SimProcess, kSessions> sims;
        std::array<std::unique_ptr<S_SIXDTRACKER>, kSessions> sessions;
        std::array<unsigned char[5], kSessions> records{};
        for (int i = 0; i < kSessions; ++i) {
            ips[i] = "127.0.8." + std::to_string(2 + i);
            if (!sims[i].start(ips[i].c_str(), kRate, 1)) {
                state.SkipWithError("simulator did not start");
                return;
            }
        }
        for (int i = 0; i < kSessions; ++i) {
            sessions[i] = std::make_unique<S_SIXDTRACKER>();
            if (!openSession(*sessions[i], ips[i].c_str(), records[i])) {
                state.SkipWithError("session did not open");
                return;
            }
        }
        std::array<std::uint64_t, kSessions> got{};
        std::array<long, kSessions> crc0{};
        for (int i = 0; i < kSessions; ++i) crc0[i] = sessions[i]->GetCrcErrNum();
        const double proc0 = cpuSeconds(RUSAGE_SELF);
        const auto t0 = Clock::now();
        std::array<pollfd, kSessions> fds{};
        for (int i = 0; i < kSessions; ++i) {
            fds[i] = {sessions[i]->RTDataDescriptor(), POLLIN, 0};
            if (fds[i].fd < 0) {
                state.SkipWithError("no record descriptor");
                return;
            }
        }
        for (auto& s : sessions) s->StartRTDataTransmission();
        TCKESSENTIALDATA r;
        // Waits up to `ms` for records of any session, then drains the
        // sessions that have some; false when none came.
        const auto waitAndDrain = [&](long ms) {
            if (::poll(fds.data(), kSessions, static_cast<int>(std::max(0L, ms))) <= 0) {
                return false;
            }
            for (int i = 0; i < kSessions; ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                while (sessions[i]->RetrieveRTData(&r) == 1) ++got[i];
            }
            return true;
        };
        std::vector<long> rss;
        auto nextSample = t0 + 1s;
        while (std::chrono::duration<double>(Clock::now() - t0).count() < kSeconds) {
            // Records as they come, the sample when it is due.
            waitAndDrain(
                std::chrono::ceil<std::chrono::milliseconds>(nextSample - Clock::now()).count());
            if (Clock::now() >= nextSample) {
                rss.push_back(residentKiB());
                nextSample += 1s;
            }
        }
        for (auto& s : sessions) s->StopRTDataTransmission();
        // What was on its way, until 200 ms pass without a record.
        while (waitAndDrain(200)) {
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        const double proc = cpuSeconds(RUSAGE_SELF) - proc0;
        std::uint64_t sent = 0, delivered = 0, drops = 0;
        long crc = 0;
        double lost = 0;
        for (int i = 0; i < kSessions; ++i) {
            const long c = sessions[i]->GetCrcErrNum() - crc0[i];
            drops += sessions[i]->GetRTDataDropCount();
            sessions[i]->Quit();
            sessions[i].reset();
            const SimCounters k = sims[i].finish();
            const std::uint64_t s = k.good + k.corrupted;
            sent += s;
            delivered += got[i];
            crc += c;
            lost += static_cast<double>(s) - static_cast<double>(got[i]) - static_cast<double>(c);
        }
        const double children = cpuSeconds(RUSAGE_CHILDREN);
        std::fprintf(stderr, "resident KiB each second:");
        for (long v : rss) std::fprintf(stderr, " %ld", v);
        std::fprintf(stderr, "\n");
        state.counters["sent"] = static_cast<double>(sent);
        state.counters["records"] = static_cast<double>(delivered);
        state.counters["records_per_s"] = static_cast<double>(delivered) / (elapsed - 0.2);
        state.counters["lost"] = lost;
        state.counters["crc_failures"] = static_cast<double>(crc);
        state.counters["queue_drops"] = static_cast<double>(drops);
        state.counters["cpu_cores"] = proc / elapsed;
        state.counters["cpu_ns_per_record"] =
            delivered ? proc * 1e9 / static_cast<double>(delivered) : 0;
        state.counters["sim_cpu_cores"] = children / elapsed;
        const long first = rss.size() > 5 ? rss[4] : (rss.empty() ? 0 : rss.front());
        const long last = rss.empty() ? 0 : rss.back();
        state.counters["rss_kib_at_5s"] = static_cast<double>(first);
        state.counters["rss_kib_at_end"] = static_cast<double>(last);
        state.counters["rss_growth_kib"] = static_cast<double>(last - first);
    }
}
BENCHMARK(BM_EightSessions)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
