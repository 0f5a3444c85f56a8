// tracker-demo: shows what the library does, step by step, against the
// tracker controller simulator started in this process on a loopback address,
// or against a real controller named on the command line.
//
//   tracker-demo                       simulator on 127.0.0.77, UDP session
//   tracker-demo --address A.B.C.D     a controller at that address (UDP)
//   tracker-demo --serial /dev/ttyX    a controller on that serial port
//
// The demo is a list of steps (kSteps below). Each step is one function that
// prints a few lines and says whether it succeeded; a failed step ends the
// run, except that the closing step always runs once the session is open.
// Later parts of the library add their steps to the list. The session is
// opened, bound and closed as the field tool does it (apps/cli_session.h),
// and every line goes through the field tool's report (apps/cli_report.h).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "apps/cli_report.h"
#include "apps/cli_session.h"
#include "apps/demo_accessory.h"
#include "apps/demo_session.h"
#include "apps/program_args.h"
#include "quorin/tracker.h"
#include "sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    // Where the controller is; without --address or --serial the simulator
    // runs in this process.
    cli::LinkOptions link;
    // The real-time stream step.
    double streamSeconds = 2.0;
    bool log = false;      // write the data log files into the current directory
    bool monitor = false;  // feed the monitoring segment (watch it with tracker-monitor)
    bool ttl = false;      // --ttl: the accessory's sync messages
    // The session step: the scenario the simulator plays meanwhile.
    std::string scenario = QUORIN_DEMO_SCENARIO;
    // --accessory KIND (link.simAccessory): that accessory's stream instead
    // of the tracker's.
    sim::AccessoryKind accessory() const { return link.simAccessory; }
};

// What the steps share.
struct Demo {
    Options opts;
    cli::Session session;
    cli::Report report{stdout, stderr};
    bool open = false;
    QUORIN::S_SIXDTRACKER& tracker() { return session.tracker(); }
};

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// ---- steps ----------------------------------------------------------------------

// The controller (a real one when named, else the simulator), the session on
// UDP or the serial port, the link check and the firmware objects bound.
bool stepOpen(Demo& d) {
    const auto t0 = Clock::now();
    if (!d.session.open(d.opts.link, true, d.report)) return false;
    d.open = true;
    d.report.row("open",
                 "%s session open, link checked and firmware objects bound in %.0f ms (reader, "
                 "writer and decoder threads running; the serial number opens the tracker "
                 "event)",
                 d.opts.link.serial.empty() ? "UDP" : "serial", msSince(t0));
    return true;
}

// The link check: one session command and its acknowledgement.
bool stepPing(Demo& d) {
    constexpr int kPings = 5;
    int answered = 0;
    double best = 1e9, worst = 0;
    for (int i = 0; i < kPings; ++i) {
        const auto t0 = Clock::now();
        const int r = d.tracker().Ping();
        const double ms = msSince(t0);
        if (r == 1) {
            ++answered;
            if (ms < best) best = ms;
            if (ms > worst) worst = ms;
        }
    }
    if (answered == 0) {
        d.report.fail("ping", "no answer to %d pings (each waited %d ms)", kPings,
                      cli::kPingTimeoutMs);
        return false;
    }
    if (answered == kPings) {
        d.report.row("ping", "%d of %d pings answered, round trip %.3f to %.3f ms", answered,
                     kPings, best, worst);
    } else {
        d.report.fail("ping", "%d of %d pings answered, round trip %.3f to %.3f ms", answered,
                      kPings, best, worst);
    }
    return answered == kPings;
}

// Pushes a parameter block through the bound firmware objects and reads the
// identity, the encoders' position and the ADM distance.
bool stepObjects(Demo& d) {
    QUORIN::S_SIXDTRACKER& t = d.tracker();
    cli::Report& r = d.report;
    QUORIN::TCKPARAMBLOCK block{};
    for (int law = 0; law < 8; ++law) {
        const float gains[4] = {1.0f + law, 0.5f, 0.25f, 0.0f};
        std::memcpy(block.pidA[law], gains, sizeof gains);
    }
    for (int record = 0; record < 8; ++record) {
        const float gains[4] = {10.0f + record, 0.5f, 0.25f, 0.0f};
        std::memcpy(block.pidB[record], gains, sizeof gains);
    }
    block.homePos = QUORIN::F_VECTOR4{0.0f, 90.0f, 0.0f, 0.0f};
    block.initTrackDistance = 1500.0f;
    block.photoThreshold = 0.2f;
    block.photoSetpt = QUORIN::F_VECTOR2{0.0f, 0.0f};
    block.admFactor = 1.0f;
    for (auto& e : block.encoder) {
        e[0] = 5000;
        e[1] = 256;
    }
    block.photoFactor = QUORIN::F_VECTOR4{1.0f, 1.0f, 1.0f, 1.0f};
    const float env[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(block.envCoeffs0, env, sizeof env);
    std::memcpy(block.envCoeffs1, env, sizeof env);
    block.rollFactors[0] = 1.0f;
    block.rollFactors[1] = 1.0f;
    const auto t0 = Clock::now();
    if (!r.check(t.TckParamSetup(&block) == 1, "objects", "the parameter block was not accepted")) {
        return false;
    }
    r.row("objects",
          "parameter block pushed in %.0f ms (16 control laws, ADM, encoders, "
          "environment, photo-sensor, roll detector)",
          msSince(t0));

    unsigned long manufacturer = 0, model = 0, major = 0, minor = 0, serial = 0;
    const bool identity = t.TckGetManufacturersId(&manufacturer) == 1 &&
                          t.TckGetModelNumber(&model) == 1 && t.TckGetMajorRevision(&major) == 1 &&
                          t.TckGetMinorRevision(&minor) == 1 && t.TckGetSerialNumber(&serial) == 1;
    if (!r.check(identity, "identity", "the sensor identity did not answer")) return false;
    r.row("identity", "manufacturer 0x%lX, model %lu, revision %lu.%lu, serial number %lu",
          manufacturer, model, major, minor, serial);

    QUORIN::F_VECTOR4 pos{};
    if (!r.check(t.TckCurPosition(&pos) == 1, "position", "the encoders did not answer")) {
        return false;
    }
    r.row("position", "encoders 0-3: %.5f, %.5f, %.5f, %.5f degrees", pos.x, pos.y, pos.z, pos.w);
    float distance = 0.0f;
    if (!r.check(t.TckAbsLaser(&distance) == 1, "distance", "the ADM did not answer")) {
        return false;
    }
    r.row("distance", "ADM distance %.3f mm (its last measurement along the beam)", distance);
    return true;
}

// Session commands: go home, servo, the environment values and the search
// parameters set and read back, and the accessory detected.
bool stepCommands(Demo& d) {
    QUORIN::S_SIXDTRACKER& t = d.tracker();
    cli::Report& r = d.report;
    bool ok = true;
    auto check = [&ok](bool good) {
        ok = ok && good;
        return good ? "done" : "FAILED";
    };
    const int home = t.TckGoHome();
    const int servo = t.TckServo();
    r.row("commands",
          "go home (the axes turn to the home position): %s; servo mode through the "
          "tracker-mode object: %s",
          check(home == 1), check(servo == 1));

    QUORIN::F_VECTOR4 env{}, further{};
    const int manual = t.GetEnvironmentVariables(&env, &further);
    r.row("weather",
          "after opening (manual values, nothing asked): %s, %.1f deg C, %.1f mmHg, %.0f %% "
          "relative humidity",
          check(manual == 1), env.x, env.y, env.z);
    const int set = t.SetEnvironmentVariables(0.0f, 21.5f, 40.0f, nullptr);
    const int got = t.GetEnvironmentVariables(&env, &further);
    r.row("weather",
          "set manual 21.5 deg C, pressure from the station: %s; read back: %s, %.1f deg C, "
          "%.1f mmHg, %.0f %% relative humidity",
          check(set == 1), check(got == 1 && env.x == 21.5f), env.x, env.y, env.z);

    const float frequency = 2.5f, multiplier = 1.5f;
    float f = 0.0f, m = 0.0f;
    const bool search = t.SetTckSearchFrequency(frequency) == 1 &&
                        t.SetTckSearchMultiplier(multiplier) == 1 &&
                        t.TckSearchFrequency(&f) == 1 && t.TckSearchMultiplier(&m) == 1;
    r.row("search",
          "frequency %.2f Hz and multiplier %.2f (a factor) set; read back %.2f Hz and %.2f: %s",
          frequency, multiplier, f, m, check(search && f == frequency && m == multiplier));

    const int detect = t.DetectAccessory();
    int state = -1;
    const auto t0 = Clock::now();
    const bool identified =
        detect == 1 && cli::pollFor([&] { return t.GetAccessoryState(&state) == 1; }, 1000.0);
    if (identified) {
        r.row("accessory",
              "the tracker acknowledged the detection and named its accessory %.0f ms later: "
              "accessory state %d, %s.",
              msSince(t0), state, demo::accessoryStateText(state));
    } else {
        r.fail("accessory", "the detection was %s and the tracker named no accessory within 1 s",
               detect == 1 ? "acknowledged" : "NOT acknowledged");
        ok = false;
    }
    return ok;
}

void showRecord(cli::Report& r, const char* what, const QUORIN::TCKESSENTIALDATA& rec) {
    r.row("stream",
          "%s record: heartbeat %d, mode %d (%s), elevation %.6f deg, azimuth %.6f deg, distance "
          "%.3f mm, status %d (%s)",
          what, rec.HeartBeat, rec.OpMode, demo::modeName(rec.OpMode).c_str(),
          static_cast<double>(rec.CurPos.x), static_cast<double>(rec.CurPos.y),
          static_cast<double>(rec.ADMDistance), rec.sysStatus,
          demo::statusText(rec.sysStatus).c_str());
}

// The real-time stream: started, read with RetrieveRTData for a while, stopped;
// what arrived, how fast, how many messages failed their checksum, and the
// first and last record. With --log the data log files are written, with
// --monitor the records are fed to the monitoring segment.
bool stepStream(Demo& d) {
    QUORIN::S_SIXDTRACKER& t = d.tracker();
    cli::Report& r = d.report;
    sim::Simulator* sim = d.session.simulator();
    if (d.opts.accessory() != sim::AccessoryKind::None) {
        return demo::streamAccessory(t, sim, {d.opts.accessory(), d.opts.ttl, d.opts.streamSeconds},
                                     r);
    }
    if (sim != nullptr) {
        // A small share of deliberately broken checksums shows the failure count.
        sim->withState([](sim::TrackerState& st) {
            st.stream.rateHz = 1000.0;
            st.stream.corruptShare = 0.01;
            return 0;
        });
    }
    int state = -1;
    if (t.GetAccessoryState(&state) == 1 && state == 2) {
        r.row("stream", "accessory state 2: the tracker's data updates the current record only");
    }
    const std::set<std::string> logsBefore = cli::dataLogFiles();
    if (d.opts.log) t.startDataLog(true, 1000);
    if (d.opts.monitor) {
        t.setDataDumpFreq(0.0f);
        if (!t.setDataForMonitoring(true)) {
            r.row("monitor", "the records are not fed to monitoring: %s",
                  QUORIN::LastError().message);
        }
    }
    const long failuresBefore = t.GetCrcErrNum();
    if (!r.check(t.StartRTDataTransmission() == 1, "stream",
                 "the start of the stream was not acknowledged")) {
        return false;
    }
    const demo::StreamTaken s = demo::readStream(t, d.opts.streamSeconds, false);
    const long failures = t.GetCrcErrNum() - failuresBefore;
    r.row("stream",
          "%lu records in %.2f s (%.0f records/s), %ld records failed their checksum, %llu "
          "dropped by a full queue; stop %s",
          s.records, s.seconds, static_cast<double>(s.records) / s.seconds, failures,
          static_cast<unsigned long long>(t.GetRTDataDropCount()),
          s.stopped ? "acknowledged" : "not acknowledged");
    if (s.records > 0) {
        showRecord(r, "first", s.first);
        showRecord(r, "last", s.last);
        // When the records arrived (RetrieveRTDataStamped): the first on the
        // wall clock, the span and the longest pause on the monotonic one.
        const std::time_t wall = static_cast<std::time_t>(s.firstAt.wallNs / 1000000000LL);
        std::tm local{};
        localtime_r(&wall, &local);
        char when[16];
        std::strftime(when, sizeof when, "%H:%M:%S", &local);
        r.row("stream",
              "arrival stamps: first record at %s.%03lld (this host's clock), the last %.3f s "
              "later; longest pause between two records %.3f ms",
              when, static_cast<long long>((s.firstAt.wallNs / 1000000LL) % 1000),
              static_cast<double>(s.lastAt.monotonicNs - s.firstAt.monotonicNs) / 1e9,
              static_cast<double>(s.longestGapNs) / 1e6);
    }
    if (d.opts.monitor) t.setDataForMonitoring(false);
    if (d.opts.log) {
        t.startDataLog(false, 0);
        std::string names;
        for (const std::string& n : cli::dataLogFiles()) {
            if (logsBefore.count(n) == 0) names += (names.empty() ? "" : ", ") + n;
        }
        r.row("log", "data log files in %s: %s", std::filesystem::current_path().c_str(),
              names.empty() ? "none" : names.c_str());
    }
    r.check(s.records > 0, "stream", "no record arrived");
    r.check(s.stopped, "stream", "the stop was not acknowledged");
    return s.records > 0 && s.stopped;
}

// What an application does with the tracker: search, track the reflector
// while it moves (the simulator's scenario moves it and crosses the beam),
// search again after the loss, move and go home.
bool stepSession(Demo& d) {
    if (d.opts.accessory() != sim::AccessoryKind::None) return true;  // the tracker's records only
    return demo::runSession(d.tracker(), d.session.simulator(), {d.opts.scenario, 3.6}, d.report);
}

// Tells the tracker that the host closes, then stops the threads and releases
// everything.
bool stepClose(Demo& d) {
    const cli::Session::Closed c = d.session.closeTracker();
    d.open = false;
    d.report.row("close", "tracker told the host closes: %s; link closed and released: %s",
                 c.told ? "acknowledged" : "no answer", c.released ? "yes" : "no");
    return c.told && c.released;
}

bool stepSummary(Demo& d) {
    if (sim::Simulator* sim = d.session.simulator()) {
        const sim::Stats& st = sim->stats();
        d.report.row("simulator", "received %llu messages from the library, sent it %llu",
                     static_cast<unsigned long long>(st.receivedTotal()),
                     static_cast<unsigned long long>(st.sentTotal()));
    }
    d.session.close();
    return true;
}

struct Step {
    const char* name;
    bool (*run)(Demo&);
};

// The demo, in order. Steps of later parts go between "ping" and "close":
// the objects' parameters and identity, commands, the real-time stream, a
// session of search, tracking, loss, move and home.
const Step kSteps[] = {
    {"open", stepOpen},         {"ping", stepPing},       {"objects", stepObjects},
    {"commands", stepCommands}, {"stream", stepStream},   {"session", stepSession},
    {"close", stepClose},       {"summary", stepSummary},
};

// The command line, through the programs' one parser: -1 to go on, else the
// exit status (0 after --help or --version, 2 after a bad option or value).
int parseArgs(int argc, char** argv, Options& o) {
    CLI::App app{
        "The demo: runs every part of the library against the simulator (or a real "
        "controller) and says what each step did.",
        "tracker-demo"};
    progargs::standard(app);
    cli::LinkOptions& l = o.link;
    l.simAddress = "127.0.0.77";
    auto* address = app.add_option("--address", l.address,
                                   "a controller over UDP: an IPv4 address or a host name")
                        ->transform(progargs::hostAddress());
    app.add_option("--serial", l.serial, "a controller on a serial port (/dev/ttyX)")
        ->excludes(address);
    app.add_option("--baud", l.baud, "the serial port's baud rate")
        ->check(progargs::range(1ul, 4000000ul))
        ->default_val(115200);
    app.add_option("--sim-address", l.simAddress,
                   "the simulator's loopback address (without --address or --serial the "
                   "simulator runs in this process)")
        ->check(CLI::ValidIPV4)
        ->default_val("127.0.0.77");
    app.add_flag("--sim-log", l.simLog, "the simulator's line per message (on standard error)");
    app.add_option("--stream-seconds", o.streamSeconds, "how long the stream step runs, in s")
        ->check(progargs::finiteRange(0.1, 3600.0))
        ->default_val(2.0);
    app.add_flag("--log", o.log, "write the data log files (Tck_*.dat) into the current directory");
    app.add_flag("--monitor", o.monitor, "feed the stream to tracker-monitor");
    std::string accessory;
    app.add_option("--accessory", accessory,
                   "stream that accessory (the simulator attaches it): probe, handprobe, "
                   "handprobe-dual, scanner, 6dof, 6dof-old, extsync")
        ->check([](const std::string& v) {
            sim::AccessoryKind k;
            return sim::parseAccessory(v, k) ? std::string() : "unknown accessory: " + v;
        });
    app.add_option("--scenario", o.scenario,
                   "what the simulator's world does during the session step (a scenario file)")
        ->check(CLI::ExistingFile)
        ->default_val(QUORIN_DEMO_SCENARIO);
    app.add_flag("--ttl", o.ttl, "with the TTL trigger on: the accessory's sync messages");
    const int st = progargs::parse(app, argc, argv);
    if (st >= 0) return st;
    if (!accessory.empty()) sim::parseAccessory(accessory, l.simAccessory);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Demo d;
    if (const int st = parseArgs(argc, argv, d.opts); st >= 0) return st;
    d.report.setSubject("demo");
    bool ok = true;
    bool failed = false;
    for (const Step& s : kSteps) {
        const bool closing = std::strcmp(s.name, "close") == 0;
        const bool summary = std::strcmp(s.name, "summary") == 0;
        // After a failure only the closing step (if the session is open) and
        // the summary run.
        if (failed && !summary && !(closing && d.open)) continue;
        if (!s.run(d)) {
            ok = false;
            failed = true;
        }
    }
    std::printf("%s\n", ok ? "demo: all steps succeeded" : "demo: a step failed (see above)");
    return ok ? 0 : 1;
}
