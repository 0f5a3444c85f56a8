// tracker-monitor: shows the real-time records that sessions feed to the
// monitoring segment ("shmTckLayerHV2"), live, at a readable rate.
//
//   tracker-monitor [--rate N] [--lines N] [--name NAME]
//
// It attaches to the segment (making an empty one if no session has yet) and
// prints, N times a second (default 4), the newest record: heartbeat, mode,
// the two angles (degrees), the ADM distance (mm) and the system status, with
// how many records arrived per second since the last line, how many the feed
// dropped, and the feeding session's heartbeat counts (repeated, backwards,
// missing). When records stop coming it says so ("no record for N s") after
// 1, 2, 5, 10, 30 and 60 s and then every minute, and when they come again. A session feeds the
// segment once its application calls setDataForMonitoring(true); the demo does with --monitor:
//
//   terminal 1:  build/release/apps/tracker-monitor
//   terminal 2:  ./run demo --monitor --stream-seconds 20
//
// Reading never slows a writer: records are read from the ring without any
// lock, and a record being written meanwhile is recognised and skipped.
// Stop it with Ctrl-C.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "apps/program_args.h"
#include "quorin/monitor.h"

namespace {

std::atomic<bool> g_stop{false};

void onSignal(int) {
    g_stop.store(true);
}

}  // namespace

int main(int argc, char** argv) {
    double rate = 4.0;
    long lines = -1;
    std::string name = "shmTckLayerHV2";
    CLI::App app{"Shows the real-time records that sessions feed to the monitoring segment, live.",
                 "tracker-monitor"};
    progargs::standard(app);
    app.add_option("--rate", rate, "lines per second")
        ->check(progargs::finiteRange(0.1, 50.0))
        ->default_val(4);
    app.add_option("--lines", lines, "stop after N lines with a record (default: until Ctrl-C)")
        ->check(progargs::range(1L, 1000000000L));
    app.add_option("--name", name, "shared-memory name")->default_val("shmTckLayerHV2");
    if (const int st = progargs::parse(app, argc, argv); st >= 0) return st;

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    QUORIN::MonitorFeedReader reader;
    if (!reader.attach(name.c_str(), "rtDequeForMonitoringToolFromTckLayerHV2")) {
        std::fprintf(stderr, "tracker-monitor: cannot attach %s: %s\n", name.c_str(),
                     reader.error().c_str());
        return 1;
    }
    std::printf("tracker-monitor: %s (%s, %u records kept); Ctrl-C to stop\n", name.c_str(),
                reader.queueName().c_str(), reader.slotCount());
    std::printf(
        "columns: heartbeat; mode; elevation and azimuth (deg); ADM distance (mm); status word; "
        "records/s fed; records the feed dropped; the session's heartbeats repeated, gone "
        "backwards and missing\n");
    std::printf("%10s %5s %12s %12s %14s %6s %10s %8s %8s %8s %8s\n", "heartbeat", "mode",
                "elev(deg)", "azim(deg)", "distance(mm)", "status", "records/s", "dropped",
                "repeated", "backward", "missing");
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    auto next = Clock::now();
    std::uint64_t lastPublished = reader.published();
    auto lastNew = Clock::now();
    auto lastLine = Clock::now();
    bool waitingShown = false;
    bool stalledShown = false;
    bool everShown = false;
    // The silences said so far: after 1, 2, 5, 10, 30 and 60 s without a
    // record, then every minute.
    int silenceSaid = 0;
    const auto silenceMark = [](int k) {
        static constexpr double kMarks[] = {1, 2, 5, 10, 30, 60};
        constexpr int n = static_cast<int>(sizeof kMarks / sizeof kMarks[0]);
        return k < n ? kMarks[k] : 60.0 * (k - n + 2);
    };
    long printed = 0;
    while (!g_stop.load() && (lines < 0 || printed < lines)) {
        next += period;
        std::this_thread::sleep_until(next);
        const auto now = Clock::now();
        const std::uint64_t published = reader.published();
        if (published == 0) {
            if (!waitingShown) {
                std::printf("(waiting for a session to feed the monitor)\n");
                std::fflush(stdout);
                waitingShown = true;
            }
            continue;
        }
        if (published == lastPublished) {
            const double silent = std::chrono::duration<double>(now - lastNew).count();
            if (everShown && silent >= silenceMark(silenceSaid)) {
                std::printf("(no record for %.0f s: the feed has stopped)\n",
                            silenceMark(silenceSaid));
                std::fflush(stdout);
                ++silenceSaid;
            }
            const float stall = reader.stallSeconds();
            if (stall > 0.0f && !stalledShown && silent > static_cast<double>(stall)) {
                std::printf("(no new record for %.0f s: the feed is stalled)\n",
                            static_cast<double>(stall));
                std::fflush(stdout);
                stalledShown = true;
            }
            continue;
        }
        QUORIN::TCKESSENTIALDATA r;
        if (!reader.latest(r)) continue;
        if (silenceSaid > 0) {
            std::printf("(records again after %.1f s)\n",
                        std::chrono::duration<double>(now - lastNew).count());
        }
        const QUORIN::HEARTBEATCOUNTS hb = reader.heartbeatCounts();
        const double secs = std::chrono::duration<double>(now - lastLine).count();
        const double perSecond =
            secs > 0.0 ? static_cast<double>(published - lastPublished) / secs : 0.0;
        std::printf("%10d %5d %12.6f %12.6f %14.3f %6d %10.0f %8llu %8llu %8llu %8llu\n",
                    r.HeartBeat, r.OpMode, static_cast<double>(r.CurPos.x),
                    static_cast<double>(r.CurPos.y), static_cast<double>(r.ADMDistance),
                    r.sysStatus, perSecond, static_cast<unsigned long long>(reader.dropped()),
                    hb.repeated, hb.backwards, hb.missing);
        std::fflush(stdout);
        lastPublished = published;
        lastNew = now;
        lastLine = now;
        stalledShown = false;
        everShown = true;
        silenceSaid = 0;
        ++printed;
    }
    return 0;
}
