// tracker-cli: the field tool. It opens a session on a tracker controller
// (UDP, a serial port, or the simulator started in this process), runs ONE
// subcommand and prints its result, one "name  value" line each.
//
//   tracker-cli [link options] <subcommand> [arguments]
//
// Exit status: 0 the subcommand succeeded, 1 it failed (or the controller
// could not be reached), 2 the command line was wrong.
//
// The subcommands are the rows of one table (apps/cli_commands.cpp); the
// session is opened by one function (apps/cli_session.cpp); every line of
// the result goes through one printer (apps/cli_report.cpp).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/cli_commands.h"
#include "apps/cli_report.h"
#include "apps/cli_session.h"

namespace {

constexpr int kUsageError = 2;

// With a subcommand given, prints that one's usage and summary; with null, the link options and
// the whole table, so a new table row appears in the help by itself.
void usage(std::FILE* to, const cli::Subcommand* only) {
    if (only != nullptr) {
        std::fprintf(to, "usage: tracker-cli [link options] %s %s\n  %s\n", only->name, only->usage,
                     only->summary);
        return;
    }
    std::fprintf(to,
                 "usage: tracker-cli [link options] <subcommand> [arguments]\n"
                 "\n"
                 "link options (default: the simulator in this process, on 127.0.0.78):\n"
                 "  --address A.B.C.D       a controller over UDP (port 40975)\n"
                 "  --serial /dev/ttyX      a controller on a serial port\n"
                 "  --baud N                the serial port's baud rate (default 115200)\n"
                 "  --sim                   the simulator (the default)\n"
                 "  --sim-address A.B.C.D   the simulator's loopback address\n"
                 "  --sim-pty               the simulator on a pseudo-terminal, opened as a "
                 "serial port\n"
                 "  --sim-log               the simulator's line per message, on standard error\n"
                 "  --sim-delay MS          the simulator answers MS ms late (a slow link)\n"
                 "  --sim-accessory KIND    the simulator with that accessory attached: probe,\n"
                 "                          handprobe, handprobe-dual, scanner, 6dof, 6dof-old,\n"
                 "                          extsync\n"
                 "\n"
                 "subcommands (* binds the firmware objects first):\n");
    for (const cli::Subcommand& s : cli::subcommands()) {
        // The space is added only when there are arguments: "home" stays "home", while "move-to"
        // becomes "move-to EL AZ".
        std::string head = std::string(s.name) + (s.usage[0] != '\0' ? " " : "") + s.usage;
        std::fprintf(to, " %c %s\n       %s\n", s.bind ? '*' : ' ', head.c_str(), s.summary);
    }
    std::fprintf(to,
                 "\nexit status: 0 success, 1 failure (also: no answer from the controller),"
                 " 2 usage error\n");
}

// Decimal digits only, at most `max`.
bool parseUnsigned(const std::string& text, unsigned long max, unsigned long& out) {
    // Nine digits at most keep v at or below 999,999,999, which fits even a 32-bit unsigned long,
    // so the loop cannot overflow. Leading zeros count towards the nine. On failure out keeps its
    // value.
    if (text.empty() || text.size() > 9) return false;
    unsigned long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v > max) return false;
    out = v;
    return true;
}

// Writes to standard error, unlike --help, and returns the exit status so that main can return the
// call directly.
int usageError(const std::string& why, const cli::Subcommand* s) {
    std::fprintf(stderr, "tracker-cli: %s\n", why.c_str());
    usage(stderr, s);
    return kUsageError;
}

// Runs as a signal handler, so it does no more than set the stop flag and restore the default
// action. Only the signal that arrived is restored: after a Ctrl-C, a first SIGTERM still comes
// here.
extern "C" void onInterrupt(int sig) {
    cli::requestStop();
    // A second Ctrl-C ends the program at once.
    std::signal(sig, SIG_DFL);
}

}  // namespace

int main(int argc, char** argv) {
    cli::LinkOptions link;
    // The simulator is also the default, so link alone cannot tell whether it was asked for; this
    // flag lets a conflict with a real link be reported.
    bool simNamed = false;
    const cli::Subcommand* sub = nullptr;
    std::vector<std::string> rest;  // the words after the subcommand's name
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the word after the option by advancing i, which it captures by reference, so the
        // loop does not see that word again. Returns false when the option is the last word.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--address") {
            if (!value(link.address)) return usageError("--address needs an address", sub);
        } else if (a == "--serial") {
            if (!value(link.serial)) return usageError("--serial needs a device", sub);
        } else if (a == "--baud") {
            unsigned long baud = 0;
            // parseUnsigned accepts 0, so it is refused here separately.
            if (!value(v) || !parseUnsigned(v, 4000000, baud) || baud == 0) {
                return usageError("--baud needs a baud rate", sub);
            }
            link.baud = baud;
        } else if (a == "--sim") {
            simNamed = true;
        } else if (a == "--sim-address") {
            if (!value(link.simAddress)) return usageError("--sim-address needs an address", sub);
            simNamed = true;
        } else if (a == "--sim-pty") {
            link.simPty = true;
            simNamed = true;
        } else if (a == "--sim-log") {
            link.simLog = true;
        } else if (a == "--sim-delay") {
            unsigned long ms = 0;
            if (!value(v) || !parseUnsigned(v, 60000, ms)) {
                return usageError("--sim-delay needs milliseconds (0 to 60000)", sub);
            }
            link.simDelayMs = static_cast<unsigned>(ms);
            simNamed = true;
        } else if (a == "--sim-accessory") {
            if (!value(v) || !sim::parseAccessory(v, link.simAccessory)) {
                return usageError("--sim-accessory needs an accessory (see --help)", sub);
            }
            simNamed = true;
        } else if (a == "--help" || a == "-h") {
            usage(stdout, sub);
            return 0;
        } else if (sub != nullptr) {
            // Link options are recognised both before and after the subcommand's name. Other words
            // after the name land here, such as -5 or --count, and are left for parseArgs.
            rest.push_back(a);
        } else if ((sub = cli::findSubcommand(a)) == nullptr) {
            return usageError("unknown subcommand: " + a, nullptr);
        }
    }
    if (sub == nullptr) return usageError("no subcommand given", nullptr);
    if (!link.address.empty() && !link.serial.empty()) {
        return usageError("--address and --serial exclude each other", sub);
    }
    if (simNamed && !link.useSim()) {
        return usageError("the simulator options exclude --address and --serial", sub);
    }
    unsigned char ip[4];
    if (!link.address.empty() && !cli::parseIPv4(link.address, ip)) {
        return usageError("not an IPv4 address: " + link.address, sub);
    }
    // A first byte of 127 marks the loopback range; the || reads ip[0] only after parseIPv4 has
    // succeeded.
    if (link.useSim() && (!cli::parseIPv4(link.simAddress, ip) || ip[0] != 127)) {
        return usageError("the simulator takes a loopback address (127.x.y.z): " + link.simAddress,
                          sub);
    }
    cli::Args args;
    std::string why;
    // The last check of the command line: a mistake found up to here returns 2 before any link has
    // been opened.
    if (!cli::parseArgs(*sub, rest, args, why)) return usageError(why, sub);

    // Installed before the session opens, so a first interrupt during the opening or the run sets
    // the flag instead of ending the process, and main can still reach close().
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    cli::Report report(stdout, stderr);
    report.setSubject(sub->name);
    cli::Session session;
    // A failed opening skips the subcommand, yet close() and finish() still run, and finish()
    // supplies the exit status.
    if (session.open(link, sub->bind, report)) sub->run(session.tracker(), args, report);
    session.close();
    return report.finish();
}
