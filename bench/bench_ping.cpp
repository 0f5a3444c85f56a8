// Round trip of the session's Ping against the simulator on loopback, beside a
// bare 16-byte UDP request and reply between two threads of this process, in
// the same run; and the CPU that an open, idle session uses.
//
// Each round-trip benchmark times every exchange on its own and reports the
// median and the 99th percentile (microseconds) as counters; after the run the
// ratios Ping / bare are printed. The idle benchmark keeps a session open for
// 10 s without traffic and reports the CPU time of the whole process and of
// the session's own threads as a share of one core.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "quorin/tracker.h"
#include "sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// Separate loopback addresses, one per benchmark, so no two of them bind the same address. Linux
// accepts any 127.x.x.x address on loopback without setup.
constexpr const char* kPingAddress = "127.0.4.1";
constexpr const char* kBareAddress = "127.0.4.2";
constexpr const char* kIdleAddress = "127.0.4.3";
constexpr std::uint16_t kBarePort = 40975;

struct Percentiles {
    double median = 0;
    double p99 = 0;
};

// Takes the samples by value because sorting reorders them. With 20000 samples the median is index
// 10000, the upper of the two middle values, and the 99th percentile is index 19800. No samples
// gives zeros, so callers test for emptiness themselves before dividing.
Percentiles percentiles(std::vector<double> us) {
    Percentiles p;
    if (us.empty()) return p;
    std::sort(us.begin(), us.end());
    p.median = us[us.size() / 2];
    p.p99 = us[std::min(us.size() - 1, (us.size() * 99) / 100)];
    return p;
}

// Results outlive the benchmark functions here so that main can compare them after the run. A flag
// becomes true only when its benchmark collected at least one successful sample.
Percentiles g_ping;
Percentiles g_bare;
bool g_havePing = false;
bool g_haveBare = false;

void addressRecord(const char* ip, unsigned char out[5]) {
    in_addr a{};
    inet_pton(AF_INET, ip, &a);
    std::memcpy(out, &a.s_addr, 4);
    out[4] = 1;
}

// ---- Ping through the whole library -------------------------------------------

void BM_PingRoundTrip(benchmark::State& state) {
    sim::Options so;
    so.address = kPingAddress;
    // Declared before the session, so on an early return the session is destroyed first, while the
    // simulator object still exists.
    sim::Simulator simulator(so);
    if (!simulator.start()) {
        state.SkipWithError(("simulator: " + simulator.error()).c_str());
        return;
    }
    QUORIN::S_SIXDTRACKER session;
    unsigned char rec[5];
    addressRecord(kPingAddress, rec);
    if (session.Init(rec) != 1) {
        state.SkipWithError("Init failed");
        return;
    }
    // Warm-up: the first exchanges pay for the socket's first send and the
    // threads' first wake-ups.
    for (int i = 0; i < 200; ++i) session.Ping();

    std::vector<double> us;
    // Reserving up front keeps vector reallocation out of the measuring loop.
    us.reserve(static_cast<std::size_t>(state.max_iterations));
    std::int64_t failures = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int r = session.Ping();
        const auto t1 = Clock::now();
        // A failed exchange is counted but leaves no sample, so its waiting time cannot distort
        // the percentiles; the failures counter has to be read beside them.
        if (r != 1) {
            ++failures;
            continue;
        }
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    // The session closes while its peer is still running, hence this order.
    session.Quit();
    simulator.stop();

    g_ping = percentiles(us);
    g_havePing = !us.empty();
    state.counters["median_us"] = g_ping.median;
    state.counters["p99_us"] = g_ping.p99;
    state.counters["failures"] = static_cast<double>(failures);
}

// ---- bare UDP request and reply between two threads ------------------------------

int udpSocket(const char* bindIp, std::uint16_t port) {
    // Returns a bound UDP descriptor that the caller must close, or -1. Port 0 lets the kernel
    // choose a free port, which suits the client because the echo thread replies to the sender's
    // address.
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return -1;
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, bindIp, &a.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    // Receives give up after 200000 microseconds, or 0.2 s. The echo thread depends on this to
    // notice the stop flag, and the client to count a lost datagram as a failure instead of
    // blocking forever.
    timeval tv{0, 200000};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

void BM_BareUdpRoundTrip(benchmark::State& state) {
    const int server = udpSocket(kBareAddress, kBarePort);
    const int client = udpSocket("127.0.0.1", 0);
    if (server < 0 || client < 0) {
        state.SkipWithError("sockets");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        char buf[64];
        sockaddr_in from{};
        while (!stop.load()) {
            // recvfrom overwrites the length with the size of the sender's address, so it is set
            // again before each call.
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(server, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // A timeout returns -1 and falls through to the next check of the stop flag.
            if (n > 0) {
                ::sendto(server, buf, static_cast<std::size_t>(n), 0,
                         reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    });
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kBarePort);
    inet_pton(AF_INET, kBareAddress, &to.sin_addr);
    // Fifteen characters and the terminating zero fill the 16 bytes, and all of them are sent.
    char req[16] = "request........";
    char rep[64];
    // One exchange, true only when a reply of exactly 16 bytes arrives; a timeout returns -1 and
    // so counts as a failure.
    auto once = [&]() {
        ::sendto(client, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        return ::recv(client, rep, sizeof rep, 0) == static_cast<ssize_t>(sizeof req);
    };
    // The same number of warm-up exchanges as for Ping, so that the two results are comparable.
    for (int i = 0; i < 200; ++i) once();

    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(state.max_iterations));
    std::int64_t failures = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok = once();
        const auto t1 = Clock::now();
        if (!ok) {
            ++failures;
            continue;
        }
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    // The echo thread still uses the server socket, so it is joined before the sockets are closed.
    // The join can take up to one receive timeout.
    stop.store(true);
    echo.join();
    ::close(server);
    ::close(client);

    g_bare = percentiles(us);
    g_haveBare = !us.empty();
    state.counters["median_us"] = g_bare.median;
    state.counters["p99_us"] = g_bare.p99;
    state.counters["failures"] = static_cast<double>(failures);
}

// ---- CPU of an idle open session ------------------------------------------------------

std::set<std::string> taskIds() {
    std::set<std::string> ids;
    // Linux lists each thread of the process as a directory named by its thread id; entries
    // starting with a dot are not threads. If the directory cannot be opened, the set stays empty.
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ids.insert(e->d_name);
        }
        closedir(d);
    }
    return ids;
}

// utime + stime of one thread, in clock ticks.
double threadTicks(const std::string& tid) {
    const std::string path = "/proc/self/task/" + tid + "/stat";
    std::FILE* f = std::fopen(path.c_str(), "r");
    // A thread that has ended has no stat file and yields 0.
    if (f == nullptr) return 0;
    char buf[1024] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // Fields after the command name in parentheses: state is field 3, utime
    // field 14, stime field 15.
    const char* p = std::strrchr(buf, ')');
    // The last closing parenthesis is the one searched for, because a command name may itself
    // contain spaces and parentheses.
    if (p == nullptr) return 0;
    unsigned long utime = 0, stime = 0;
    // Two characters past the parenthesis is field 3. The eleven suppressed conversions skip
    // fields 3 to 13, which leaves 14 and 15 for the two values.
    std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return static_cast<double>(utime + stime);
}

// User plus system time of all threads in the process, so work the simulator does inside this
// process is included, unlike in the per-thread figure.
double processCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void BM_IdleSessionCpu(benchmark::State& state) {
    sim::Options so;
    so.address = kIdleAddress;
    sim::Simulator simulator(so);
    if (!simulator.start()) {
        state.SkipWithError("simulator");
        return;
    }
    for (auto _ : state) {
        // Taken after the simulator has started and before the session exists, so that threads
        // already running are not attributed to the session.
        const std::set<std::string> before = taskIds();
        QUORIN::S_SIXDTRACKER session;
        unsigned char rec[5];
        addressRecord(kIdleAddress, rec);
        if (session.Init(rec) != 1) {
            state.SkipWithError("Init failed");
            break;
        }
        session.Ping();  // the socket is bound and the peer known, as in use
        std::vector<std::string> mine;
        for (const std::string& t : taskIds()) {
            if (before.count(t) == 0) mine.push_back(t);
        }
        // The baselines are read after Init and Ping, which keeps the cost of opening the session
        // out of the idle figures.
        double ticks0 = 0;
        for (const std::string& t : mine) ticks0 += threadTicks(t);
        const double cpu0 = processCpuSeconds();
        const auto t0 = Clock::now();

        std::this_thread::sleep_for(std::chrono::seconds(10));

        // The measured time is the divisor, since a sleep may last longer than requested.
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu1 = processCpuSeconds();
        double ticks1 = 0;
        for (const std::string& t : mine) ticks1 += threadTicks(t);
        // Ticks become seconds through the system's tick rate. At 100 ticks per second, 5 extra
        // ticks over 10 s are 0.05 s, or 0.5 percent of a core; a single tick is 0.1 percent, the
        // finest step this figure can show.
        const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
        state.counters["process_pct_of_core"] = 100.0 * (cpu1 - cpu0) / wall;
        state.counters["session_threads_pct_of_core"] = 100.0 * ((ticks1 - ticks0) / hz) / wall;
        state.counters["session_threads"] = static_cast<double>(mine.size());
        session.Quit();
    }
    simulator.stop();
}

}  // namespace

// The fixed iteration count determines the sample size and stops the library from running the
// function repeatedly to find a count of its own.
BENCHMARK(BM_BareUdpRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PingRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleSessionCpu)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both flags are needed because a filter or a failed setup can leave one side without samples,
    // and its median of 0 would then be a divisor. The last ratio sets Ping's slow tail against a
    // typical bare exchange.
    if (g_havePing && g_haveBare) {
        std::printf("\nPing round trip:      median %.1f us, p99 %.1f us\n", g_ping.median,
                    g_ping.p99);
        std::printf("bare UDP round trip:  median %.1f us, p99 %.1f us\n", g_bare.median,
                    g_bare.p99);
        std::printf("ratio Ping / bare:    median %.2f, p99 %.2f (Ping p99 / bare median %.2f)\n",
                    g_ping.median / g_bare.median, g_ping.p99 / g_bare.p99,
                    g_ping.p99 / g_bare.median);
    }
    return 0;
}
