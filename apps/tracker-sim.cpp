// tracker-sim: the tracker controller simulator as a program. It plays the
// controller on a UDP address (port 40975) or on a pseudo-terminal and prints
// one line per message received and sent until it is interrupted.
#include <pthread.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/program_args.h"
#include "capture/capture.h"
#include "sim/replay.h"
#include "sim/scenario.h"
#include "sim/simulator.h"

// Turns the command line into one options object, builds the simulator from it, and then parks the
// main thread until a signal ends the run. Files named on the command line are opened or loaded
// before the simulator starts, so a bad capture path, replay or scenario ends the program with a
// message before any link is served. The order matters: the signal mask comes before any thread,
// the options are complete before the simulator is constructed, and replay is installed before the
// start but a scenario is played after it. On the way out the simulator stops first, then the
// capture, and the totals go to stderr. The exit code is 2 for an address or scenario that cannot
// be used, and 1 when a capture, a replay or the link fails.
int main(int argc, char** argv) {
    sim::Options opts;
    bool quiet = false;
    bool silent = false;
    std::string capturePath, replayPath;
    bool fast = false;

    CLI::App app{
        "The tracker controller simulator: plays the controller on a UDP address or a "
        "pseudo-terminal and prints one line per message until it is interrupted.",
        "tracker-sim"};
    progargs::standard(app);
    app.add_option("--address", opts.address,
                   "controller address to bind, port 40975: an IPv4 address or a host name")
        ->default_val("127.0.0.1")
        ->transform(progargs::hostAddress());
    app.add_option("--port", opts.port, "another port than 40975")
        ->check(progargs::range(1, 65535));
    bool pty = false;
    app.add_flag("--pty", pty, "serve a pseudo-terminal instead; prints the path to open");
    bool unpaced = false;
    app.add_flag("--unpaced", unpaced,
                 "with --pty: as fast as the terminal goes, not at the serial line's pace");
    app.add_option("--baud", opts.baud,
                   "with --pty: pace to N baud (default: the rate the terminal is set to)")
        ->check(progargs::range(1u, 100000000u));
    std::string format;
    app.add_option("--format", format,
                   "with --pty: the character frame, data bits, parity N/O/E/M/S, stop bits "
                   "(default: 8N and the terminal's stop bits)")
        ->check([](const std::string& v) {
            sim::LineFormat f;
            return sim::parseLineFormat(v, &f) ? std::string() : "not a character frame: " + v;
        });
    // The upper bound, 1 shifted left by 30, is 1073741824 bytes (1 GiB); zero is refused.
    app.add_option("--send-queue", opts.sendQueueBytes,
                   "with --pty: bytes waiting to cross the line at most; then the oldest go")
        ->check(progargs::range(std::size_t{1}, std::size_t{1} << 30));
    app.add_option("--drop", opts.faults.dropReceived,
                   "drop a share P of datagrams, both directions")
        ->check(progargs::finiteRange(0.0, 1.0));
    app.add_option("--delay", opts.faults.delayMs, "send every answer MS milliseconds late")
        ->check(progargs::range(0u, 600000u));
    app.add_option("--corrupt", opts.faults.corrupt, "corrupt a share P of the bytes sent")
        ->check(progargs::finiteRange(0.0, 1.0));
    app.add_option("--split", opts.faults.pieceBytes, "send every message in pieces of N bytes")
        ->check(progargs::range(std::size_t{1}, std::size_t{65536}));
    app.add_option("--duplicate", opts.faults.duplicate, "send a share P of the units twice")
        ->check(progargs::finiteRange(0.0, 1.0));
    app.add_option("--reorder", opts.faults.reorder,
                   "hold a share P of the units back behind the next")
        ->check(progargs::finiteRange(0.0, 1.0));
    app.add_option("--recode", opts.faults.recode,
                   "send a share P of the frames of sub-code --recode-from with --recode-to")
        ->check(progargs::finiteRange(0.0, 1.0));
    // Held as int so that the range check sees the whole number before it is narrowed to a byte:
    // 256 is refused here, where a bare cast would turn it into 0. Starting from the values in
    // opts keeps those defaults when the options are not given.
    int recodeFrom = opts.faults.recodeFrom, recodeTo = opts.faults.recodeTo;
    app.add_option("--recode-from", recodeFrom, "the sub-code --recode strikes (default 54)")
        ->check(progargs::range(0, 255));
    app.add_option("--recode-to", recodeTo, "what --recode puts in its place (default 150)")
        ->check(progargs::range(0, 255));
    app.add_flag("--foreign", opts.faults.foreignSender,
                 "send from a foreign address (the library must ignore it)");
    app.add_option("--foreign-address", opts.foreignAddress, "where the foreign socket is bound")
        ->check(CLI::ValidIPV4);
    app.add_flag("--silent", silent, "acknowledge nothing");
    app.add_option("--seed", opts.seed, "seed of the fault injectors")
        ->default_val(1)
        ->check(progargs::number<std::uint64_t>());
    std::string accessory;
    app.add_option("--accessory", accessory,
                   "the attached accessory: probe, handprobe, handprobe-dual, scanner, 6dof, "
                   "6dof-old, extsync")
        ->check([](const std::string& v) {
            sim::AccessoryKind k;
            return sim::parseAccessory(v, k) ? std::string() : "unknown accessory: " + v;
        });
    double streamCorrupt = 0.0;
    app.add_option("--stream-corrupt", streamCorrupt,
                   "send a share P of stream messages with a wrong checksum")
        ->check(progargs::finiteRange(0.0, 1.0));
    app.add_flag("--quiet", quiet, "no per-message log");
    app.add_option("--capture", capturePath,
                   "record the link, both directions, into this new pcap file");
    // The option's handle is kept because --fast names it below as a requirement: --fast without
    // --replay is a parse error.
    auto* replay = app.add_option("--replay", replayPath,
                                  "play the controller's side of this capture back to the "
                                  "session, answering in the capture's order, with its timing");
    std::string scenarioPath;
    app.add_option("--scenario", scenarioPath,
                   "play this scenario file (sim/README.md): target paths, beam breaks, a "
                   "restart, the environment and faults at given times");
    app.add_flag("--fast", fast, "with --replay: as fast as the link takes it")->needs(replay);
    // A result of zero or more is an exit code and ends the program here; a negative one means
    // carry on. The variables bound above hold the user's values only after this call, so
    // everything derived from them follows it.
    if (const int st = progargs::parse(app, argc, argv); st >= 0) return st;
    if (pty) opts.transport = sim::Options::Transport::Pty;
    opts.paced = !unpaced;
    // With no --format, opts.format keeps its initial state. The result of the parse needs no
    // test, because the option's check has already refused any text that does not parse.
    if (!format.empty()) {
        sim::LineFormat f;
        sim::parseLineFormat(format, &f);
        opts.format = f;
    }
    if (!accessory.empty()) sim::parseAccessory(accessory, opts.accessory);
    // One --drop share serves both directions: --drop 0.1 sets 0.1 for units received and 0.1 for
    // units sent. The copy has to follow the parse, or it would take the default.
    opts.faults.dropSent = opts.faults.dropReceived;
    opts.faults.recodeFrom = static_cast<std::uint8_t>(recodeFrom);
    opts.faults.recodeTo = static_cast<std::uint8_t>(recodeTo);

    // Line-buffered, so that a pipe shows each message as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // With --quiet no log callback is installed at all. The line is written by its length because
    // a string_view need not end in a null character.
    if (!quiet) {
        opts.log = [](std::string_view line) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
        };
    }

    // The signals are taken by sigwait below; every thread the simulator
    // starts inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // sigwait needs these signals blocked; otherwise their default action would kill the process
    // before the capture is closed and the totals are printed. One that arrives during the setup
    // below stays pending, so the setup finishes and sigwait then returns at once.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The link capture sees what crosses the simulator's end of the link; in
    // the file the host's units are "sent" and the simulator's "received",
    // as in a capture the library takes.
    qcap::Capture capture;
    std::uint32_t selfIp = 0;
    if (!capturePath.empty()) {
        const bool serial = opts.transport == sim::Options::Transport::Pty;
        // A pseudo-terminal has no IP address, so selfIp stays 0 there. The address is parsed here
        // only for the capture's endpoints.
        if (!serial && !sim::parseIPv4(opts.address, &selfIp)) {
            std::fprintf(stderr, "tracker-sim: not an IPv4 address: %s\n", opts.address.c_str());
            return 2;
        }
        std::string why;
        if (!capture.start(capturePath, serial ? qcap::LinkKind::Serial : qcap::LinkKind::Udp,
                           &why)) {
            std::fprintf(stderr, "tracker-sim: %s\n", why.c_str());
            return 1;
        }
        const qcap::Endpoint self{selfIp, opts.port};
        // The callback holds capture by reference and self by value, so capture must outlive the
        // simulator's use of it. It does: it is declared before the simulator, hence destroyed
        // after it. In both calls the sending end comes first, so a unit from the host goes from
        // other to self and an answer from self to other.
        opts.tap = [&capture, self](sim::Direction d, const std::uint8_t* p, std::size_t n,
                                    const sim::Peer& peer) {
            const qcap::Endpoint other{peer.ip, peer.port};
            if (d == sim::Direction::Received) {
                capture.record(qcap::Dir::Sent, p, n, other, self);
            } else {
                capture.record(qcap::Dir::Received, p, n, self, other);
            }
        };
    }
    sim::ReplayScript script;
    if (!replayPath.empty()) {
        std::string why;
        if (!sim::loadReplay(replayPath, script, &why)) {
            std::fprintf(stderr, "tracker-sim: %s\n", why.c_str());
            return 1;
        }
        // The capture is the controller: nothing of the simulator's own answers.
        opts.standardHandlers = false;
    }

    // A scenario is read and checked whole before anything starts.
    sim::Scenario scenario;
    if (!scenarioPath.empty()) {
        std::string why;
        if (!sim::loadScenario(scenarioPath, scenario, &why)) {
            std::fprintf(stderr, "tracker-sim: %s\n", why.c_str());
            return 2;
        }
    }

    // The tap, the log and the choice of handlers must all be in opts by now, as the constructor
    // takes them from there.
    sim::Simulator s(opts);
    // Set before the start, so that the first message already meets these settings. The flag is
    // inverted: --silent turns acknowledgement off.
    s.withState([&](sim::TrackerState& st) {
        st.acknowledgeCommands = !silent;
        st.stream.corruptShare = streamCorrupt;
    });
    if (!replayPath.empty()) {
        // The counts are printed before the script is moved into the simulator below; afterwards
        // script must not be read for them.
        std::fprintf(stderr,
                     "tracker-sim: replaying %s: %zu steps, %llu host frames, %llu "
                     "controller units, %s\n",
                     replayPath.c_str(), script.steps.size(),
                     static_cast<unsigned long long>(script.hostFrames),
                     static_cast<unsigned long long>(script.controllerUnits),
                     fast ? "as fast as the link takes it" : "with the capture's timing");
        // The third argument asks for the capture's timing, so --fast passes false. These messages
        // go to stderr and are not silenced by --quiet.
        sim::installReplay(s, std::move(script), !fast, [](const std::string& line) {
            std::fprintf(stderr, "tracker-sim: %s\n", line.c_str());
        });
    }
    if (!s.start()) {
        std::fprintf(stderr, "tracker-sim: %s\n", s.error().c_str());
        return 1;
    }
    // Printed only once the start has succeeded, and even with --quiet, since a client needs the
    // terminal's path or the endpoint to connect.
    if (opts.transport == sim::Options::Transport::Pty) {
        std::printf("tracker-sim: pty %s\n", s.slavePath().c_str());
    } else {
        std::printf("tracker-sim: %s\n", s.endpoint().c_str());
    }
    std::fflush(stdout);
    if (!scenarioPath.empty()) {
        std::fprintf(stderr, "tracker-sim: scenario %s: %zu steps\n", scenarioPath.c_str(),
                     scenario.steps.size());
        // Here --quiet does silence the step messages, which go to stdout among the message log.
        // The scenario object lives until main returns and is declared before the simulator, so it
        // also outlasts it.
        sim::playScenario(s, scenario, [quiet](const std::string& line) {
            if (!quiet) std::printf("%s\n", line.c_str());
        });
    }

    int sig = 0;
    // Main gets past this point only on one of the three blocked signals; sig keeps which one, for
    // the closing line.
    sigwait(&stopSignals, &sig);
    // The simulator stops before the capture because its tap writes into the capture; the other
    // order could hand units to a capture already closed.
    s.stop();
    if (!capturePath.empty()) {
        const qcap::Counters c = capture.stop();
        std::fprintf(stderr, "tracker-sim: capture %s: %llu records, %llu bytes, %llu dropped\n",
                     capturePath.c_str(), static_cast<unsigned long long>(c.records),
                     static_cast<unsigned long long>(c.bytes),
                     static_cast<unsigned long long>(c.dropped));
    }

    // Read after the stop, so that the totals cover the whole run. strsignal turns the number into
    // text, for example "Interrupt" for SIGINT.
    const sim::Stats& st = s.stats();
    const sim::LinkCounters l = st.link();
    std::fprintf(stderr,
                 "tracker-sim: %s; received %llu frames in %llu units (%llu dropped), sent %llu "
                 "frames in %llu units (%llu dropped, %llu bytes corrupted, %llu failed, %llu "
                 "pushed out of the full send queue)\n",
                 strsignal(sig), static_cast<unsigned long long>(st.receivedTotal()),
                 static_cast<unsigned long long>(l.unitsReceived),
                 static_cast<unsigned long long>(l.unitsDroppedIn),
                 static_cast<unsigned long long>(st.sentTotal()),
                 static_cast<unsigned long long>(l.unitsSent),
                 static_cast<unsigned long long>(l.unitsDroppedOut),
                 static_cast<unsigned long long>(l.bytesCorrupted),
                 static_cast<unsigned long long>(l.unitsFailed),
                 static_cast<unsigned long long>(l.unitsOverflowed));
    return 0;
}
