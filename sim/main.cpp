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

#include "capture/capture.h"
#include "sim/replay.h"
#include "sim/simulator.h"

namespace {

void usage(std::FILE* to) {
    std::fprintf(
        to,
        "usage: tracker-sim [options]\n"
        "  --address A.B.C.D   controller address to bind, port 40975 (default 127.0.0.1)\n"
        "  --port N            another port than 40975\n"
        "  --pty               serve a pseudo-terminal instead; prints the path to open\n"
        "  --drop P            drop a share P (0..1) of datagrams, both directions\n"
        "  --delay MS          send every answer MS milliseconds late\n"
        "  --corrupt P         corrupt a share P (0..1) of the bytes sent\n"
        "  --split N           send every message in pieces of N bytes\n"
        "  --foreign           send from a foreign address (the library must ignore it)\n"
        "  --foreign-address A.B.C.D   where the foreign socket is bound\n"
        "  --silent            acknowledge nothing\n"
        "  --seed N            seed of the fault injectors (default 1)\n"
        "  --quiet             no per-message log\n"
        "  --capture FILE      record the link, both directions, into a new pcap file\n"
        "  --replay FILE       play the controller's side of a capture back to the session,\n"
        "                      answering in the capture's order, with its timing\n"
        "  --fast              with --replay: as fast as the link takes it\n");
}

bool parseShare(const char* text, double* out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= 0.0 && v <= 1.0)) return false;
    *out = v;
    return true;
}

bool parseUnsigned(const char* text, unsigned long long max, unsigned long long* out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v > max || text[0] == '-') return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    sim::Options opts;
    bool quiet = false;
    bool silent = false;
    std::string capturePath, replayPath;
    bool fast = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tracker-sim: %s needs %s\n", a.c_str(), what);
                std::exit(2);
            }
            return argv[++i];
        };
        auto bad = [&](const char* v) {
            std::fprintf(stderr, "tracker-sim: bad value for %s: %s\n", a.c_str(), v);
            std::exit(2);
        };
        unsigned long long n = 0;
        if (a == "--address") {
            opts.address = value("an address");
        } else if (a == "--port") {
            const char* v = value("a port");
            if (!parseUnsigned(v, 65535, &n) || n == 0) bad(v);
            opts.port = static_cast<std::uint16_t>(n);
        } else if (a == "--pty") {
            opts.transport = sim::Options::Transport::Pty;
        } else if (a == "--drop") {
            const char* v = value("a share");
            if (!parseShare(v, &opts.faults.dropReceived)) bad(v);
            opts.faults.dropSent = opts.faults.dropReceived;
        } else if (a == "--delay") {
            const char* v = value("milliseconds");
            if (!parseUnsigned(v, 600000, &n)) bad(v);
            opts.faults.delayMs = static_cast<std::uint32_t>(n);
        } else if (a == "--corrupt") {
            const char* v = value("a share");
            if (!parseShare(v, &opts.faults.corrupt)) bad(v);
        } else if (a == "--split") {
            const char* v = value("a byte count");
            if (!parseUnsigned(v, 65536, &n) || n == 0) bad(v);
            opts.faults.pieceBytes = static_cast<std::size_t>(n);
        } else if (a == "--foreign") {
            opts.faults.foreignSender = true;
        } else if (a == "--foreign-address") {
            opts.foreignAddress = value("an address");
        } else if (a == "--seed") {
            const char* v = value("a number");
            if (!parseUnsigned(v, ~0ull, &n)) bad(v);
            opts.seed = n;
        } else if (a == "--silent") {
            silent = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--capture") {
            capturePath = value("a file name");
        } else if (a == "--replay") {
            replayPath = value("a capture file");
        } else if (a == "--fast") {
            fast = true;
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "tracker-sim: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }

    // Line-buffered, so that a pipe shows each message as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The link capture sees what crosses the simulator's end of the link; in
    // the file the host's units are "sent" and the simulator's "received",
    // as in a capture the library takes.
    qcap::Capture capture;
    std::uint32_t selfIp = 0;
    if (fast && replayPath.empty()) {
        std::fprintf(stderr, "tracker-sim: --fast goes with --replay\n");
        return 2;
    }
    if (!capturePath.empty()) {
        const bool serial = opts.transport == sim::Options::Transport::Pty;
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

    sim::Simulator s(opts);
    if (silent) s.withState([](sim::TrackerState& st) { st.acknowledgeCommands = false; });
    if (!replayPath.empty()) {
        std::fprintf(stderr, "tracker-sim: replaying %s: %zu steps, %llu host frames, %llu "
                     "controller units, %s\n",
                     replayPath.c_str(), script.steps.size(),
                     static_cast<unsigned long long>(script.hostFrames),
                     static_cast<unsigned long long>(script.controllerUnits),
                     fast ? "as fast as the link takes it" : "with the capture's timing");
        sim::installReplay(s, std::move(script), !fast, [](const std::string& line) {
            std::fprintf(stderr, "tracker-sim: %s\n", line.c_str());
        });
    }
    if (!s.start()) {
        std::fprintf(stderr, "tracker-sim: %s\n", s.error().c_str());
        return 1;
    }
    if (opts.transport == sim::Options::Transport::Pty) {
        std::printf("tracker-sim: pty %s\n", s.slavePath().c_str());
    } else {
        std::printf("tracker-sim: %s\n", s.endpoint().c_str());
    }
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stopSignals, &sig);
    s.stop();
    if (!capturePath.empty()) {
        const qcap::Counters c = capture.stop();
        std::fprintf(stderr, "tracker-sim: capture %s: %llu records, %llu bytes, %llu dropped\n",
                     capturePath.c_str(), static_cast<unsigned long long>(c.records),
                     static_cast<unsigned long long>(c.bytes),
                     static_cast<unsigned long long>(c.dropped));
    }

    const sim::Stats& st = s.stats();
    const sim::LinkCounters l = st.link();
    std::fprintf(stderr,
                 "tracker-sim: %s; received %llu frames in %llu units (%llu dropped), sent %llu "
                 "frames in %llu units (%llu dropped, %llu bytes corrupted, %llu failed)\n",
                 strsignal(sig), static_cast<unsigned long long>(st.receivedTotal()),
                 static_cast<unsigned long long>(l.unitsReceived),
                 static_cast<unsigned long long>(l.unitsDroppedIn),
                 static_cast<unsigned long long>(st.sentTotal()),
                 static_cast<unsigned long long>(l.unitsSent),
                 static_cast<unsigned long long>(l.unitsDroppedOut),
                 static_cast<unsigned long long>(l.bytesCorrupted),
                 static_cast<unsigned long long>(l.unitsFailed));
    return 0;
}
