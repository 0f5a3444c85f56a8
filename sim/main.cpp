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

#include "sim/simulator.h"

namespace {

// The stream is a parameter because --help prints to standard output, while an unknown option
// prints the same text to standard error.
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
        "  --duplicate P       send a share P (0..1) of the units twice\n"
        "  --reorder P         hold a share P (0..1) of the units back behind the next\n"
        "  --foreign           send from a foreign address (the library must ignore it)\n"
        "  --foreign-address A.B.C.D   where the foreign socket is bound\n"
        "  --silent            acknowledge nothing\n"
        "  --seed N            seed of the fault injectors (default 1)\n"
        "  --quiet             no per-message log\n");
}

// The whole text must be a number: empty text and "0.5x" both fail on the end pointer. The range
// test is written as a negation so that NaN, which compares false with everything, is refused as
// well. On failure *out keeps its old value.
bool parseShare(const char* text, double* out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= 0.0 && v <= 1.0)) return false;
    *out = v;
    return true;
}

// Reads decimal only, so "010" is ten and "0x10" fails at the x. On failure *out is untouched.
bool parseUnsigned(const char* text, unsigned long long max, unsigned long long* out) {
    char* end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an old error
    // would otherwise make a good number fail.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // A leading minus needs its own test because strtoull accepts it and wraps the value: "-1"
    // becomes the largest unsigned number, which the limit used for --seed would let through.
    if (end == text || *end != '\0' || errno != 0 || v > max || text[0] == '-') return false;
    *out = v;
    return true;
}

}  // namespace

// Reads the options, blocks the stop signals, starts the simulator, sleeps until a signal comes
// and then prints the totals. The exit status is 0 after a signal or --help, 1 when the simulator
// cannot start and 2 for a bad command line. A repeated option overrides the earlier one.
int main(int argc, char** argv) {
    sim::Options opts;
    bool quiet = false;
    bool silent = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option. Whatever follows is taken, even text that begins with dashes.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tracker-sim: %s needs %s\n", a.c_str(), what);
                std::exit(2);
            }
            return argv[++i];
        };
        // Does not return, so the assignments after a failed parse never run with the initial zero
        // in n.
        auto bad = [&](const char* v) {
            std::fprintf(stderr, "tracker-sim: bad value for %s: %s\n", a.c_str(), v);
            std::exit(2);
        };
        unsigned long long n = 0;
        if (a == "--address") {
            opts.address = value("an address");
        } else if (a == "--port") {
            const char* v = value("a port");
            // The accepted range is 1 to 65535, so the cast to 16 bits below loses nothing.
            if (!parseUnsigned(v, 65535, &n) || n == 0) bad(v);
            opts.port = static_cast<std::uint16_t>(n);
        } else if (a == "--pty") {
            opts.transport = sim::Options::Transport::Pty;
        } else if (a == "--drop") {
            const char* v = value("a share");
            if (!parseShare(v, &opts.faults.dropReceived)) bad(v);
            // One share serves both directions; it is copied only after it has been parsed and
            // accepted.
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
            // A piece must hold at least one byte, so zero is refused along with anything above
            // 65536.
            if (!parseUnsigned(v, 65536, &n) || n == 0) bad(v);
            opts.faults.pieceBytes = static_cast<std::size_t>(n);
        } else if (a == "--duplicate") {
            const char* v = value("a share");
            if (!parseShare(v, &opts.faults.duplicate)) bad(v);
        } else if (a == "--reorder") {
            const char* v = value("a share");
            if (!parseShare(v, &opts.faults.reorder)) bad(v);
        } else if (a == "--foreign") {
            opts.faults.foreignSender = true;
        } else if (a == "--foreign-address") {
            opts.foreignAddress = value("an address");
        } else if (a == "--seed") {
            const char* v = value("a number");
            // The limit is the full range of the type, so only a number too large for it fails,
            // and errno catches that.
            if (!parseUnsigned(v, ~0ull, &n)) bad(v);
            opts.seed = n;
        } else if (a == "--silent") {
            silent = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            // Returns at once: arguments after --help are not looked at and no simulator is
            // created.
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
            // A string_view need not end in a zero byte, so the line is written by its length and
            // the newline is added separately.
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
    // This must come before the simulator can start a thread. A thread with these signals
    // unblocked could receive one, and the default action would end the process without the
    // summary. A signal that arrives before sigwait stays pending and is collected there.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    sim::Simulator s(opts);
    // Set before start(), so that the first command received already meets the silent state.
    if (silent) s.withState([](sim::TrackerState& st) { st.acknowledgeCommands = false; });
    if (!s.start()) {
        std::fprintf(stderr, "tracker-sim: %s\n", s.error().c_str());
        return 1;
    }
    if (opts.transport == sim::Options::Transport::Pty) {
        std::printf("tracker-sim: pty %s\n", s.slavePath().c_str());
    } else {
        std::printf("tracker-sim: %s\n", s.endpoint().c_str());
    }
    // Pushes the endpoint line out at once for a script that waits for it before connecting.
    std::fflush(stdout);

    int sig = 0;
    // Blocks the main thread until one of the three signals arrives and consumes it, so its
    // default action does not run.
    sigwait(&stopSignals, &sig);
    s.stop();

    const sim::Stats& st = s.stats();
    const sim::LinkCounters l = st.link();
    // The summary goes to standard error, which keeps it out of a log piped from standard output.
    // The casts make each counter match %llu whatever its own width.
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
