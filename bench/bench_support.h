// Pieces the stream benchmarks share: CPU and memory of this process, a
// session opened on a simulator's address, and a simulator streaming from a
// child process of its own (so that its CPU is not this process's). Start the
// simulators before any session: a child forked from a process whose threads
// run may inherit a lock one of them held.
#pragma once

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "quorin/tracker.h"
#include "sim/accessory.h"
#include "sim/simulator.h"

namespace qbench {

using namespace std::chrono_literals;

inline double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline bool openSession(QUORIN::S_SIXDTRACKER& s, const char* ip, unsigned char (&record)[5],
                        int expectedState = 1) {
    in_addr a{};
    if (inet_pton(AF_INET, ip, &a) != 1) return false;
    std::memcpy(record, &a.s_addr, 4);
    record[4] = 1;
    if (s.Init(record) != 1) return false;
    if (s.DetectAccessory() != 1) return false;
    const auto until = std::chrono::steady_clock::now() + 2s;
    int state = -1;
    while (std::chrono::steady_clock::now() < until) {
        if (s.GetAccessoryState(&state) == 1 && state == expectedState) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// ---- a simulator in a child process -------------------------------------------------

struct SimCounters {
    std::uint64_t good = 0, corrupted = 0, failures = 0;
};

class SimProcess {
  public:
    // `setup`, when given, runs in the child on the state before the
    // simulator starts (a path for the reflector, a mode).
    bool start(const char* ip, double rate, std::uint32_t perDatagram,
               sim::AccessoryKind kind = sim::AccessoryKind::None,
               const std::function<void(sim::TrackerState&)>& setup = nullptr) {
        int ctl[2], res[2];
        if (pipe(ctl) != 0 || pipe(res) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            // Nothing but its own two pipe ends: a pipe end of another child
            // kept open here would keep that child from seeing its end.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != ctl[0] && fd != res[1]) ::close(fd);
            }
            sim::Options o;
            o.address = ip;
            sim::Simulator s(o);
            s.withState([&](sim::TrackerState& st) {
                sim::applyAccessory(st, kind);
                st.stream.rateHz = rate;
                st.stream.framesPerDatagram = perDatagram;
                if (setup) setup(st);
                return 0;
            });
            const char ready = s.start() ? 'R' : 'E';
            if (::write(res[1], &ready, 1) != 1) ::_exit(1);
            // 'S' stops the stream where the simulator makes it (a scanner
            // stops without the StopScan that empties the host's queue);
            // the end of the pipe ends the simulator.
            char c;
            while (::read(ctl[0], &c, 1) > 0) {
                if (c != 'S') continue;
                s.withState([](sim::TrackerState& st) {
                    st.stream.running = false;
                    st.stream.scanning = false;
                    return 0;
                });
            }
            const SimCounters k = s.withState([](sim::TrackerState& st) {
                return SimCounters{st.stream.sentGood, st.stream.sentCorrupted,
                                   st.stream.sendFailures};
            });
            if (::write(res[1], &k, sizeof k) != sizeof k) ::_exit(1);
            s.stop();
            ::_exit(0);
        }
        ::close(ctl[0]);
        ::close(res[1]);
        ctl_ = ctl[1];
        res_ = res[0];
        char ready = 0;
        return ::read(res_, &ready, 1) == 1 && ready == 'R';
    }
    void stopStream() {
        const char c = 'S';
        if (::write(ctl_, &c, 1) != 1) return;
    }
    pid_t pid() const { return pid_; }
    SimCounters finish() {
        SimCounters k;
        ::close(ctl_);
        if (::read(res_, &k, sizeof k) != sizeof k) k = SimCounters{};
        ::close(res_);
        int status = 0;
        waitpid(pid_, &status, 0);
        return k;
    }

  private:
    pid_t pid_ = -1;
    int ctl_ = -1, res_ = -1;
};

// The CPU time (user and system) process `pid` has used, from /proc; -1
// when it cannot be read.
inline double processCpuSeconds(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1.0;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // Fields after the command name (which may hold spaces) in parentheses:
    // state is field 3, utime 14, stime 15.
    const char* p = std::strrchr(buf, ')');
    if (p == nullptr) return -1.0;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                    &stime) != 2) {
        return -1.0;
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline long residentKiB() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    long pages = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace qbench
