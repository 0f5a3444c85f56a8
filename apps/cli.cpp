// tracker-cli: the field tool. It opens a session on a tracker controller
// (UDP, a serial port, or the simulator started in this process), runs ONE
// subcommand and prints its result, one "name  value" line each (or one JSON
// object, or one CSV row, per line with --json, --csv).
//
//   tracker-cli [link options] <subcommand> [arguments]
//   tracker-cli [--json|--csv] replay FILE [--csv OUT] [--json]   (no link at all)
//
// Exit status: 0 the subcommand succeeded, 1 it failed (or the controller
// could not be reached), 2 the command line was wrong, 130 it was
// interrupted (Ctrl-C or SIGTERM: what runs stops, the session is closed as
// a closing host does, Close then Quit), 141 the reader of standard output
// went away (the same stop and close, without a word).
//
// The subcommands are the rows of one table (apps/cli_commands.cpp), made
// into the command line by one parser (apps/program_args.h); the session is
// opened by one function (apps/cli_session.cpp); every line of the result
// goes through one printer (apps/cli_report.cpp).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apps/cli_commands.h"
#include "apps/cli_report.h"
#include "apps/cli_session.h"
#include "apps/program_args.h"
#include "apps/replay_cli.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kInterrupted = 130;  // 128 + SIGINT, as shells report it
// The reader of standard output went away: the status a shell shows for a
// program that a closed pipe ends (128 + SIGPIPE).
constexpr int kOutputClosed = 141;

int usageError(const std::string& why) {
    std::fprintf(stderr, "tracker-cli: %s\nusage: tracker-cli --help\n", why.c_str());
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
    CLI::App app{"The field tool: opens a session on a tracker controller and runs one subcommand.",
                 "tracker-cli"};
    progargs::standard(app);
    app.fallthrough();  // the link options may follow the subcommand too
    app.require_subcommand(1);
    app.footer(
        "link: the simulator in this process (on 127.0.0.78) unless --address or --serial names "
        "a controller.\nexit status: 0 success, 1 failure (also: no answer from the controller), "
        "2 usage error, 130 interrupted, 141 standard output closed (the session is closed first)");

    cli::LinkOptions link;
    bool json = false, csv = false, simNamed = false;
    app.add_option("--address", link.address,
                   "a controller over UDP (port 40975): an IPv4 address or a host name")
        ->transform(progargs::hostAddress());
    app.add_option("--serial", link.serial, "a controller on a serial port (/dev/ttyX)");
    app.add_option("--baud", link.baud, "the serial port's baud rate")
        ->check(progargs::range(1ul, 4000000ul))
        ->default_val(115200);
    bool simOnly = false;
    auto* simFlag = app.add_flag("--sim", simOnly, "the simulator (the default)");
    auto* simAddress = app.add_option("--sim-address", link.simAddress,
                                      "the simulator's loopback address (127.x.y.z)");
    auto* simPty = app.add_flag("--sim-pty", link.simPty,
                                "the simulator on a pseudo-terminal, opened as a serial port");
    app.add_flag("--sim-log", link.simLog, "the simulator's line per message, on standard error");
    auto* simDelay = app.add_option("--sim-delay", link.simDelayMs,
                                    "the simulator answers MS ms late (a slow link)")
                         ->check(progargs::range(0u, 60000u));
    std::string accessoryName;
    auto* simAccessory =
        app.add_option("--sim-accessory", accessoryName,
                       "the simulator with that accessory attached: probe, handprobe, "
                       "handprobe-dual, scanner, 6dof, 6dof-old, extsync")
            ->check([](const std::string& v) {
                sim::AccessoryKind k;
                return sim::parseAccessory(v, k) ? std::string() : "unknown accessory: " + v;
            });
    app.add_option("--capture", link.capture,
                   "record the link, both directions, into this new pcap file");
    auto* jsonFlag = app.add_flag("--json", json, "one JSON object per result line");
    app.add_flag("--csv", csv, "the result lines as CSV (subcommand,name,value,ok)")
        ->excludes(jsonFlag);

    // One CLI11 subcommand per row of the table.
    struct Parsed {
        const cli::Subcommand* row;
        CLI::App* app;
        cli::Args args;
    };
    std::vector<Parsed> parsed;
    parsed.reserve(cli::subcommands().size());
    for (const cli::Subcommand& s : cli::subcommands()) {
        std::string summary = s.summary;
        if (s.bind) summary += " (binds the firmware objects first)";
        parsed.push_back({&s, app.add_subcommand(s.name, summary), {}});
        Parsed& p = parsed.back();
        if (s.options & cli::kCountOption) {
            p.app->add_option("--count", p.args.count, "how many")
                ->check(progargs::range(1, 100000));
        }
        if (s.options & cli::kSecondsOption) {
            p.app->add_option("--seconds", p.args.seconds, "how long, in seconds")
                ->check(progargs::finiteRange(0.0, 1e6));
        }
        if (s.options & cli::kChannelsOption) {
            p.app
                ->add_option("--channels", p.args.channels,
                             "channel mask of the recording (bits 0 to 26; default 0x7)")
                ->check(progargs::range(1u, 0x07FFFFFFu));
        }
        if (s.options & cli::kLogOption) {
            p.app->add_flag("--log", p.args.log, "write the data log files here");
        }
        // The positional words, when the row's usage names any ("EL AZ",
        // "[set T P H]", not "[--seconds S]"); the row's parse checks them.
        std::string words = s.usage;
        for (std::size_t at; (at = words.find("[--")) != std::string::npos;) {
            words.erase(at, words.find(']', at) + 1 - at);
        }
        if (words.find_first_not_of(' ') != std::string::npos) {
            p.app->add_option("words", p.args.words, words.substr(words.find_first_not_of(' ')));
        }
    }
    replay::ReplayArgs replayArgs;
    CLI::App* replayApp = app.add_subcommand(
        "replay", "a link capture, message by message, decoded offline (no link at all)");
    replayApp
        ->add_option("FILE", replayArgs.file,
                     "the capture (the library's own, or tcpdump's of UDP port 40975)")
        ->required();
    replayApp->add_option("--csv", replayArgs.csv,
                          "write the real-time records to this new CSV file");
    replayApp->add_flag("--json", replayArgs.json, "one JSON object per line instead of text");

    if (const int st = progargs::parse(app, argc, argv); st >= 0) return st;
    if (replayApp->parsed()) {
        // The field tool's --json and --csv (before the subcommand) hold for
        // the replay too.
        replayArgs.json = replayArgs.json || json;
        replayArgs.csvOut = csv;
        return replay::runReplay(replayArgs);
    }

    Parsed* chosen = nullptr;
    for (Parsed& p : parsed) {
        if (p.app->parsed()) chosen = &p;
    }
    if (chosen == nullptr) return usageError("no subcommand given");
    const cli::Subcommand* sub = chosen->row;
    simNamed = simFlag->count() > 0 || simAddress->count() > 0 || simPty->count() > 0 ||
               simDelay->count() > 0 || simAccessory->count() > 0;
    if (simAccessory->count() > 0) sim::parseAccessory(accessoryName, link.simAccessory);
    if (!link.address.empty() && !link.serial.empty()) {
        return usageError("--address and --serial exclude each other");
    }
    if (simNamed && !link.useSim()) {
        return usageError("the simulator options exclude --address and --serial");
    }
    unsigned char ip[4];
    if (link.useSim() && (!cli::parseIPv4(link.simAddress, ip) || ip[0] != 127)) {
        return usageError("the simulator takes a loopback address (127.x.y.z): " + link.simAddress);
    }
    cli::Args& args = chosen->args;
    std::string why;
    if (!sub->parse(args, why)) return usageError(std::string(sub->name) + ": " + why);

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    // A closed standard output (`tracker-cli watch | head -3`) is a failed
    // write, seen by the report, which stops the run as Ctrl-C does: the
    // stream is stopped and the session closed before the program ends.
    std::signal(SIGPIPE, SIG_IGN);

    cli::Report report(stdout, stderr);
    report.onWriteFailure(cli::requestStop);
    report.setSubject(sub->name);
    report.setFormat(json  ? cli::Report::Format::Json
                     : csv ? cli::Report::Format::Csv
                           : cli::Report::Format::Text);
    cli::Session session;
    if (session.open(link, sub->bind, report) && !cli::stopRequested()) {
        sub->run(session.tracker(), args, report);
    }
    session.close();
    if (session.capturing()) {
        const LINKCAPTURESTATUS& c = session.captureStatus();
        report.row("capture", "%llu records, %llu bytes, %llu dropped, in %s",
                   static_cast<unsigned long long>(c.records),
                   static_cast<unsigned long long>(c.bytes),
                   static_cast<unsigned long long>(c.dropped), link.capture.c_str());
    }
    if (report.writeError() == EPIPE || cli::outputGone()) {
        return kOutputClosed;  // quietly: the reader chose to stop
    }
    if (report.writeError() != 0) {
        std::fprintf(stderr,
                     "tracker-cli %s: the output could not be written (%s); the session "
                     "was closed\n",
                     sub->name, std::strerror(report.writeError()));
        return 1;
    }
    if (cli::stopRequested()) {
        std::fprintf(stderr, "tracker-cli %s: interrupted; the session was closed\n", sub->name);
        return kInterrupted;
    }
    return report.finish();
}
