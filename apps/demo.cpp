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
// Later parts of the library add their steps to the list.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "apps/demo_accessory.h"
#include "apps/program_args.h"
#include "quorin/tracker.h"
#include "sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string address;  // a real controller over UDP
    std::string serial;   // a real controller on a serial port
    unsigned long baud = 115200;
    std::string simAddress = "127.0.0.77";
    bool simLog = false;  // print the simulator's one line per message
    // The real-time stream step.
    double streamSeconds = 2.0;
    bool log = false;      // write the data log files into the current directory
    bool monitor = false;  // feed the monitoring segment (watch it with tracker-monitor)
    // --accessory KIND: that accessory's stream instead of the tracker's.
    sim::AccessoryKind accessory = sim::AccessoryKind::None;
    bool ttl = false;  // --ttl: the accessory's sync messages
};

// What the steps share.
struct Demo {
    Options opts;
    std::unique_ptr<sim::Simulator> sim;
    std::unique_ptr<QUORIN::S_SIXDTRACKER> session;
    bool open = false;
    // The Init argument must outlive the session's opening.
    unsigned char addressRecord[5] = {};
    QUORIN::S_SIXDTRACKER::SerialPortRecord serialRecord{};
};

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void say(const char* step, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void say(const char* step, const char* fmt, ...) {
    std::printf("%-10s ", step);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::printf("\n");
    std::fflush(stdout);
}

bool parseAddress(const std::string& text, unsigned char out[4]) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    out[0] = static_cast<unsigned char>(a);
    out[1] = static_cast<unsigned char>(b);
    out[2] = static_cast<unsigned char>(c);
    out[3] = static_cast<unsigned char>(d);
    return true;
}

// ---- steps ----------------------------------------------------------------------

// The controller to talk to: a real one when named, else the simulator.
bool stepController(Demo& d) {
    if (!d.opts.serial.empty()) {
        say("controller", "serial port %s at %lu baud", d.opts.serial.c_str(), d.opts.baud);
        return true;
    }
    if (!d.opts.address.empty()) {
        say("controller", "UDP controller at %s, port 40975", d.opts.address.c_str());
        return true;
    }
    sim::Options so;
    so.address = d.opts.simAddress;
    so.accessory = d.opts.accessory;
    if (d.opts.simLog) {
        so.log = [](std::string_view line) {
            std::printf("           | sim %.*s\n", static_cast<int>(line.size()), line.data());
        };
    }
    d.sim = std::make_unique<sim::Simulator>(so);
    if (!d.sim->start()) {
        say("controller", "the simulator could not start: %s", d.sim->error().c_str());
        return false;
    }
    say("controller", "simulator started in this process: %s", d.sim->endpoint().c_str());
    return true;
}

// Opens the session on UDP or on the serial port.
bool stepOpen(Demo& d) {
    const bool serial = !d.opts.serial.empty();
    d.session = std::make_unique<QUORIN::S_SIXDTRACKER>(serial ? 0 : 1);
    void* arg = nullptr;
    if (serial) {
        d.serialRecord = {d.opts.serial.c_str(), static_cast<std::uint32_t>(d.opts.baud), 8, 0, 0};
        arg = &d.serialRecord;
    } else {
        const std::string& ip = d.opts.address.empty() ? d.opts.simAddress : d.opts.address;
        if (!parseAddress(ip, d.addressRecord)) {
            say("open", "not an IPv4 address: %s", ip.c_str());
            return false;
        }
        d.addressRecord[4] = 1;  // local port chosen by the system
        arg = d.addressRecord;
    }
    const auto t0 = Clock::now();
    const int r = d.session->Init(arg);
    if (r != 1) {
        say("open", "Init failed (%d): %s; no thread was left running", r,
            QUORIN::LastError().message);
        return false;
    }
    d.open = true;
    say("open", "%s session open in %.0f ms (reader, writer and decoder threads running)",
        serial ? "serial" : "UDP", msSince(t0));
    if (d.session->IsLowSpeedLink()) {
        say("open", "19200 baud: low-speed link, the environment is never queried");
    }
    return true;
}

// The link check: one session command and its acknowledgement.
bool stepPing(Demo& d) {
    constexpr int kPings = 5;
    int answered = 0;
    double best = 1e9, worst = 0;
    for (int i = 0; i < kPings; ++i) {
        const auto t0 = Clock::now();
        const int r = d.session->Ping();
        const double ms = msSince(t0);
        if (r == 1) {
            ++answered;
            if (ms < best) best = ms;
            if (ms > worst) worst = ms;
        }
    }
    if (answered == 0) {
        say("ping", "no answer to %d pings (each waited 1000 ms)", kPings);
        return false;
    }
    say("ping", "%d of %d pings answered, round trip %.3f to %.3f ms", answered, kPings, best,
        worst);
    return answered == kPings;
}

// Binds the tracker's firmware objects, pushes a parameter block through them
// and reads the identity, the encoders' position and the ADM distance.
bool stepObjects(Demo& d) {
    QUORIN::S_SIXDTRACKER& t = *d.session;
    auto t0 = Clock::now();
    if (t.TckObjectBind(0) != 1) {
        say("objects", "binding the firmware objects failed: %s", QUORIN::LastError().message);
        return false;
    }
    say("objects", "firmware objects bound in %.0f ms (the serial number opens the tracker event)",
        msSince(t0));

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
    t0 = Clock::now();
    if (t.TckParamSetup(&block) != 1) {
        say("objects", "the parameter block was not accepted");
        return false;
    }
    say("objects",
        "parameter block pushed in %.0f ms (16 control laws, ADM, encoders, "
        "environment, photo-sensor, roll detector)",
        msSince(t0));

    unsigned long manufacturer = 0, model = 0, major = 0, minor = 0, serial = 0;
    const bool identity = t.TckGetManufacturersId(&manufacturer) == 1 &&
                          t.TckGetModelNumber(&model) == 1 && t.TckGetMajorRevision(&major) == 1 &&
                          t.TckGetMinorRevision(&minor) == 1 && t.TckGetSerialNumber(&serial) == 1;
    if (!identity) {
        say("identity", "the sensor identity did not answer");
        return false;
    }
    say("identity", "manufacturer 0x%lX, model %lu, revision %lu.%lu, serial number %lu",
        manufacturer, model, major, minor, serial);

    QUORIN::F_VECTOR4 pos{};
    if (t.TckCurPosition(&pos) != 1) {
        say("position", "the encoders did not answer");
        return false;
    }
    say("position", "encoders 0-3: %.5f, %.5f, %.5f, %.5f degrees", pos.x, pos.y, pos.z, pos.w);
    float distance = 0.0f;
    if (t.TckAbsLaser(&distance) != 1) {
        say("distance", "the ADM did not answer");
        return false;
    }
    say("distance", "ADM distance %.3f mm", distance);
    return true;
}

// Session commands: go home, servo, the environment values and the search
// parameters set and read back, and the accessory detected.
bool stepCommands(Demo& d) {
    QUORIN::S_SIXDTRACKER& t = *d.session;
    bool ok = true;
    auto check = [&ok](bool good) {
        ok = ok && good;
        return good ? "done" : "FAILED";
    };
    const int home = t.TckGoHome();
    const int servo = t.TckServo();
    say("commands", "go home: %s; servo mode through the tracker-mode object: %s", check(home == 1),
        check(servo == 1));

    QUORIN::F_VECTOR4 env{}, further{};
    const int manual = t.GetEnvironmentVariables(&env, &further);
    say("weather", "after opening (manual values, nothing asked): %s, %.1f C, %.1f mmHg, %.0f %%",
        check(manual == 1), env.x, env.y, env.z);
    const int set = t.SetEnvironmentVariables(0.0f, 21.5f, 40.0f, nullptr);
    const int got = t.GetEnvironmentVariables(&env, &further);
    say("weather",
        "set manual 21.5 C, pressure from the station: %s; read back: %s, %.1f C, %.1f mmHg, "
        "%.0f %%",
        check(set == 1), check(got == 1 && env.x == 21.5f), env.x, env.y, env.z);

    const float frequency = 2.5f, multiplier = 1.5f;
    float f = 0.0f, m = 0.0f;
    const bool search = t.SetTckSearchFrequency(frequency) == 1 &&
                        t.SetTckSearchMultiplier(multiplier) == 1 &&
                        t.TckSearchFrequency(&f) == 1 && t.TckSearchMultiplier(&m) == 1;
    say("search", "frequency %.2f and multiplier %.2f set; read back %.2f and %.2f: %s", frequency,
        multiplier, f, m, check(search && f == frequency && m == multiplier));

    const int detect = t.DetectAccessory();
    int state = -1;
    bool identified = false;
    const auto t0 = Clock::now();
    while (detect == 1 && msSince(t0) < 1000.0) {
        if (t.GetAccessoryState(&state) == 1) {
            identified = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    say("accessory", "detection acknowledged: %s; identified as accessory kind %d in %.0f ms: %s",
        check(detect == 1), state, msSince(t0), check(identified));
    return ok;
}

// The real-time stream: started, read with RetrieveRTData for a while, stopped;
// what arrived, how fast, how many messages failed their checksum, and the
// first and last record. With --log the data log files are written, with
// --monitor the records are fed to the monitoring segment.
// The data log files in the current directory.
std::set<std::string> logFiles() {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(".", ec)) {
        const std::string n = e.path().filename().string();
        if (n.rfind("Tck_", 0) == 0 && n.size() > 8 && n.compare(n.size() - 4, 4, ".dat") == 0) {
            out.insert(n);
        }
    }
    return out;
}

void sayRecord(const char* what, const QUORIN::TCKESSENTIALDATA& r) {
    say("stream",
        "%s record: heartbeat %d, mode %d, elevation %.6f, azimuth %.6f, distance %.3f mm, "
        "status %d",
        what, r.HeartBeat, r.OpMode, static_cast<double>(r.CurPos.x),
        static_cast<double>(r.CurPos.y), static_cast<double>(r.ADMDistance), r.sysStatus);
}

bool stepStream(Demo& d) {
    QUORIN::S_SIXDTRACKER& t = *d.session;
    if (d.opts.accessory != sim::AccessoryKind::None) {
        return demo::streamAccessory(t, d.sim.get(),
                                     {d.opts.accessory, d.opts.ttl, d.opts.streamSeconds}, say);
    }
    if (d.sim) {
        // A small share of deliberately broken checksums shows the failure count.
        d.sim->withState([](sim::TrackerState& st) {
            st.stream.rateHz = 1000.0;
            st.stream.corruptShare = 0.01;
            return 0;
        });
    }
    int state = -1;
    if (t.GetAccessoryState(&state) == 1 && state == 2) {
        say("stream", "accessory kind 2: the tracker's data updates the current record only");
    }
    const std::set<std::string> logsBefore = logFiles();
    if (d.opts.log) t.startDataLog(true, 1000);
    if (d.opts.monitor) {
        t.setDataDumpFreq(0.0f);
        t.setDataForMonitoring(true);
    }
    const long failuresBefore = t.GetCrcErrNum();
    if (t.StartRTDataTransmission() != 1) {
        say("stream", "the start of the stream FAILED: %s", QUORIN::LastError().message);
        return false;
    }
    QUORIN::TCKESSENTIALDATA r{}, first{}, last{};
    unsigned long records = 0;
    const auto t0 = Clock::now();
    auto take = [&] {
        bool any = false;
        while (t.RetrieveRTData(&r) == 1) {
            if (records == 0) first = r;
            last = r;
            ++records;
            any = true;
        }
        return any;
    };
    while (msSince(t0) < d.opts.streamSeconds * 1000.0) {
        if (!take()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = msSince(t0) / 1000.0;
    const int stopped = t.StopRTDataTransmission();
    // Messages already on their way are still taken.
    auto quiet = Clock::now();
    while (msSince(quiet) < 100.0) {
        if (take()) quiet = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const long failures = t.GetCrcErrNum() - failuresBefore;
    say("stream",
        "%lu records in %.2f s (%.0f records/s), %ld checksum failures, %llu dropped; "
        "stop %s",
        records, seconds, static_cast<double>(records) / seconds, failures,
        static_cast<unsigned long long>(t.GetRTDataDropCount()),
        stopped == 1 ? "acknowledged" : "not acknowledged");
    if (records > 0) {
        sayRecord("first", first);
        sayRecord("last", last);
    }
    if (d.opts.monitor) t.setDataForMonitoring(false);
    if (d.opts.log) {
        t.startDataLog(false, 0);
        std::string names;
        for (const std::string& n : logFiles()) {
            if (logsBefore.count(n) == 0) names += (names.empty() ? "" : ", ") + n;
        }
        say("log", "data log files in %s: %s", std::filesystem::current_path().c_str(),
            names.empty() ? "none" : names.c_str());
    }
    return records > 0 && stopped == 1;
}

// Tells the tracker that the host closes, then stops the threads and releases
// everything.
bool stepClose(Demo& d) {
    const int closed = d.session->Close();
    const int quit = d.session->Quit();
    d.open = false;
    say("close", "tracker told the host closes: %s; link closed and released: %s",
        closed == 1 ? "acknowledged" : "no answer", quit == 1 ? "yes" : "no");
    return closed == 1 && quit == 1;
}

bool stepSummary(Demo& d) {
    if (d.sim) {
        const sim::Stats& st = d.sim->stats();
        say("simulator", "received %llu messages, sent %llu",
            static_cast<unsigned long long>(st.receivedTotal()),
            static_cast<unsigned long long>(st.sentTotal()));
        d.sim->stop();
    }
    return true;
}

struct Step {
    const char* name;
    bool (*run)(Demo&);
};

// The demo, in order. Steps of later parts go between "ping" and "close":
// binding and identity, commands, the real-time stream.
const Step kSteps[] = {
    {"controller", stepController}, {"open", stepOpen},         {"ping", stepPing},
    {"objects", stepObjects},       {"commands", stepCommands}, {"stream", stepStream},
    {"close", stepClose},           {"summary", stepSummary},
};

// The command line, through the programs' one parser: -1 to go on, else the
// exit status (0 after --help or --version, 2 after a bad option or value).
int parseArgs(int argc, char** argv, Options& o) {
    CLI::App app{
        "The demo: runs every part of the library against the simulator (or a real "
        "controller) and says what each step did.",
        "tracker-demo"};
    progargs::standard(app);
    auto* address = app.add_option("--address", o.address, "a controller over UDP (A.B.C.D)")
                        ->check(CLI::ValidIPV4);
    app.add_option("--serial", o.serial, "a controller on a serial port (/dev/ttyX)")
        ->excludes(address);
    app.add_option("--baud", o.baud, "the serial port's baud rate")
        ->check(CLI::Range(1ul, 4000000ul))
        ->default_val(115200);
    app.add_option("--sim-address", o.simAddress,
                   "the simulator's loopback address (without --address or --serial the "
                   "simulator runs in this process)")
        ->check(CLI::ValidIPV4)
        ->default_val("127.0.0.77");
    app.add_flag("--sim-log", o.simLog, "the simulator's line per message");
    app.add_option("--stream-seconds", o.streamSeconds, "how long the stream step runs, in s")
        ->check(CLI::Range(0.1, 3600.0))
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
    app.add_flag("--ttl", o.ttl, "with the TTL trigger on: the accessory's sync messages");
    const int st = progargs::parse(app, argc, argv);
    if (st >= 0) return st;
    if (!accessory.empty()) sim::parseAccessory(accessory, o.accessory);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Demo d;
    if (const int st = parseArgs(argc, argv, d.opts); st >= 0) return st;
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
