// The field tool's edges, as a user meets them: every number option of every
// program says what is wrong with a bad value, a word where the subcommand
// goes is named, --address takes a host name, --json and --csv hold for
// every subcommand (replay included), and a closed standard output ends the
// session as Ctrl-C does: the stream stopped and the session closed on the
// wire, then a quiet exit. Loopback addresses 127.0.41.x.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using qtest::ProgramRun;

// The limit for one runToEnd call, not for a whole test. It is also shorter than the 60 second
// stream of the closed-output test, so that run can only pass by ending early.
constexpr auto kRunTimeout = 30s;

std::string program(const char* name) {
    return qtest::builtProgram("apps", name).string();
}

// The newline is dropped and a blank line is kept as an empty string. Text after the last newline
// counts as a line too: "a\nb" gives two, empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Puts a space before each argument, so the result can follow a program name directly:
// "tracker-cli" and {"ping", "--count=0"} read "tracker-cli ping --count=0". It serves trace
// messages only; nothing is quoted, so an empty argument shows as a bare space.
std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += " " + a;
    return s;
}

// ---- the command line -------------------------------------------------------------

struct Refusal {
    const char* program;
    std::vector<std::string> args;
    const char* why;  // what follows "PROGRAM: " on the first line
};

// Every number option of every program, with a word for its value, then
// the other ways a number can be wrong, once each kind.
const std::vector<Refusal> kRefusals = {
    {"tracker-cli", {"--baud=abc", "ping"}, "--baud: not a number: abc"},
    {"tracker-cli", {"--sim-delay=abc", "ping"}, "--sim-delay: not a number: abc"},
    {"tracker-cli", {"ping", "--count=abc"}, "--count: not a number: abc"},
    {"tracker-cli", {"record", "r.csv", "--count=abc"}, "--count: not a number: abc"},
    {"tracker-cli", {"record", "r.csv", "--channels=abc"}, "--channels: not a number: abc"},
    {"tracker-cli", {"stream", "--seconds=abc"}, "--seconds: not a number: abc"},
    {"tracker-cli", {"watch", "--seconds=abc"}, "--seconds: not a number: abc"},
    {"tracker-cli", {"capture", "c.pcap", "--seconds=abc"}, "--seconds: not a number: abc"},
    {"tracker-sim", {"--port=abc"}, "--port: not a number: abc"},
    {"tracker-sim", {"--baud=abc"}, "--baud: not a number: abc"},
    {"tracker-sim", {"--send-queue=abc"}, "--send-queue: not a number: abc"},
    {"tracker-sim", {"--drop=abc"}, "--drop: not a number: abc"},
    {"tracker-sim", {"--delay=abc"}, "--delay: not a number: abc"},
    {"tracker-sim", {"--corrupt=abc"}, "--corrupt: not a number: abc"},
    {"tracker-sim", {"--split=abc"}, "--split: not a number: abc"},
    {"tracker-sim", {"--duplicate=abc"}, "--duplicate: not a number: abc"},
    {"tracker-sim", {"--reorder=abc"}, "--reorder: not a number: abc"},
    {"tracker-sim", {"--recode=abc"}, "--recode: not a number: abc"},
    {"tracker-sim", {"--recode-from=abc"}, "--recode-from: not a number: abc"},
    {"tracker-sim", {"--recode-to=abc"}, "--recode-to: not a number: abc"},
    {"tracker-sim", {"--seed=abc"}, "--seed: not a number: abc"},
    {"tracker-sim", {"--stream-corrupt=abc"}, "--stream-corrupt: not a number: abc"},
    {"tracker-demo", {"--baud=abc"}, "--baud: not a number: abc"},
    {"tracker-demo", {"--stream-seconds=abc"}, "--stream-seconds: not a number: abc"},
    {"tracker-monitor", {"--rate=abc"}, "--rate: not a number: abc"},
    {"tracker-monitor", {"--lines=abc"}, "--lines: not a number: abc"},
    // A number, but not one the option takes.
    {"tracker-cli", {"ping", "--count=1.5"}, "--count: not a whole number: 1.5"},
    {"tracker-cli", {"ping", "--count=1e3"}, "--count: not a whole number in digits: 1e3"},
    {"tracker-cli", {"ping", "--count=0"}, "--count: not in the range 1 to 100000: 0"},
    {"tracker-cli", {"ping", "--count", ""}, "--count: not a number: \"\""},
    {"tracker-cli", {"--sim-delay=-1", "ping"}, "--sim-delay: not in the range 0 to 60000: -1"},
    {"tracker-sim", {"--seed=-1"}, "--seed: not in the range 0 to 18446744073709551615: -1"},
    {"tracker-sim", {"--port=70000"}, "--port: not in the range 1 to 65535: 70000"},
    {"tracker-sim", {"--drop=1.5"}, "--drop: not in the range 0 to 1: 1.5"},
    {"tracker-monitor", {"--lines=2.5"}, "--lines: not a whole number: 2.5"},
    {"tracker-demo", {"--stream-seconds=nan"}, "--stream-seconds: not a finite number: nan"},
    // The subcommand.
    {"tracker-cli", {"frobnicate"}, "unknown subcommand: frobnicate"},
    {"tracker-cli", {"--sim-log", "pnig", "--count", "3"}, "unknown subcommand: pnig"},
    {"tracker-cli", {"--sim-log"}, "no subcommand given"},
    // An address that is neither an address nor a name that resolves.
    {"tracker-cli",
     {"--address", "999.1.1.1", "ping"},
     "--address: not an IPv4 address: 999.1.1.1"},
    {"tracker-sim", {"--address", "10.1.2"}, "--address: not an IPv4 address: 10.1.2"},
};

class FieldToolEdges : public qtest::InTempDir {};

// Runs the table's rows one after another and compares the whole error output, not a part of it.
// For tracker-sim with --port=70000 that is "tracker-sim: --port: not in the range 1 to 65535:
// 70000", then "usage: tracker-sim --help", and nothing else.
TEST_F(FieldToolEdges, EveryWrongValueIsNamedForWhatIsWrongWithIt) {
    QTEST_SKIP_WITHOUT_PROGRAMS();
    for (const Refusal& c : kRefusals) {
        SCOPED_TRACE(c.program + joined(c.args));
        const std::string exe = program(c.program);
        // A missing program ends the test here, while a wrong message below only fails its row and
        // lets the rest run.
        ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
        ProgramRun r(exe, c.args);
        EXPECT_EQ(qtest::runToEnd(r, kRunTimeout), 2) << r.out() << r.err();
        EXPECT_EQ(r.err(),
                  std::string(c.program) + ": " + c.why + "\nusage: " + c.program + " --help\n");
        EXPECT_EQ(r.out(), "");
    }
    // Checked once, after all rows: record and capture are given file names in the table, and a
    // bad option must be refused before such a file is created.
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "a refused run left a file behind";
}

// ---- host names -------------------------------------------------------------------

// "localhost" is in the machine's hosts file; the test's own network
// namespace keeps 127.0.0.1:40975 its own.
TEST_F(FieldToolEdges, AHostNameIsResolvedToItsIPv4AddressByEveryProgram) {
    QTEST_SKIP_WITHOUT_PROGRAMS();
    ProgramRun sim(qtest::simProgram(), {"--address", "localhost", "--quiet"});
    // The clients below need a simulator that is already listening, so its first output is
    // awaited. Waiting for the newline, not just for some text, lets the comparison below see the
    // whole line.
    ASSERT_TRUE(
        sim.readUntil([](const std::string& out,
                         const std::string&) { return out.find('\n') != std::string::npos; },
                      10s))
        << sim.err();
    EXPECT_EQ(sim.out(), "tracker-sim: udp 127.0.0.1:40975\n");

    ProgramRun cli(qtest::cliProgram(), {"--address", "localhost", "ping", "--count", "2"});
    EXPECT_EQ(qtest::runToEnd(cli, kRunTimeout), 0) << cli.out() << cli.err();
    const std::vector<std::string> l = lines(cli.out());
    ASSERT_GE(l.size(), 2u) << cli.out();
    EXPECT_EQ(l[0], "controller       udp 127.0.0.1:40975");
    EXPECT_EQ(l[1], "pings            2 of 2 answered");

    // The simulator started above is still running here; it is interrupted only after the demo has
    // ended.
    ProgramRun demo(program("tracker-demo"), {"--address", "localhost", "--stream-seconds", "0.2"});
    EXPECT_EQ(qtest::runToEnd(demo, kRunTimeout), 0) << demo.out() << demo.err();
    EXPECT_NE(demo.out().find("127.0.0.1"), std::string::npos) << demo.out();
    // An interrupt is the simulator's normal way out, so its exit status must be 0, not a
    // signal's.
    sim.signal(SIGINT);
    EXPECT_EQ(qtest::runToEnd(sim, kRunTimeout), 0) << sim.err();
}

TEST_F(FieldToolEdges, ANameThatDoesNotResolveIsRefusedWithTheResolversReason) {
    QTEST_SKIP_WITHOUT_PROGRAMS();
    // The top-level name "invalid" is reserved for names that never resolve, so the outcome does
    // not depend on the network the test runs in.
    const char* name = "no-such-host.invalid";
    const std::vector<std::pair<const char*, std::vector<std::string>>> runs = {
        {"tracker-cli", {"--address", name, "ping"}},
        {"tracker-sim", {"--address", name}},
        {"tracker-demo", {"--address", name}},
    };
    for (const auto& [prog, args] : runs) {
        SCOPED_TRACE(prog + joined(args));
        ProgramRun r(program(prog), args);
        EXPECT_EQ(qtest::runToEnd(r, kRunTimeout), 2) << r.out() << r.err();
        const std::vector<std::string> l = lines(r.err());
        // Two lines, the error and one more; the exact count also keeps the indexing below in
        // range.
        ASSERT_EQ(l.size(), 2u) << r.err();
        // The resolver's wording differs between systems, so only the text up to it is fixed. The
        // line must start with this and be longer than it, which shows that some reason follows.
        const std::string head = std::string(prog) + ": --address: cannot resolve " + name + ": ";
        ASSERT_EQ(l[0].rfind(head, 0), 0u) << l[0];
        EXPECT_GT(l[0].size(), head.size()) << "no reason given: " << l[0];
        EXPECT_EQ(r.out(), "");
    }
}

// ---- --json and --csv for every subcommand ---------------------------------------

// The value of `key` in one JSON line, when it is a string.
std::string jsonString(const std::string& l, const std::string& key) {
    // The opening quote of the value is part of the search text, so a key with a number or a
    // boolean is not found. There must be no space around the colon.
    const std::string k = "\"" + key + "\":\"";
    const std::size_t at = l.find(k);
    // A missing key and an empty string give the same result; callers that test for empty reject
    // both.
    if (at == std::string::npos) return {};
    std::string v;
    for (std::size_t i = at + k.size(); i < l.size() && l[i] != '"'; ++i) {
        // Skips the backslash and takes the next character as it is, so an escaped quote does not
        // end the value. Other escapes are not translated: \n yields the letter n.
        if (l[i] == '\\') ++i;
        v += l[i];
    }
    return v;
}

// Starts every case twice, once with --json and once with --csv, and only then collects the runs
// in order. The timed subcommands thus overlap instead of adding up.
TEST_F(FieldToolEdges, JsonAndCsvHoldForEverySubcommand) {
    QTEST_SKIP_WITHOUT_PROGRAMS();
    struct Case {
        const char* subcommand;
        // An argument that starts with "@/" stands for a file in the run's own directory and is
        // rewritten before the start.
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"ping", {"--count", "2"}},
        {"identity", {}},
        {"position", {}},
        {"env", {}},
        {"env", {"set", "21.5", "755", "40"}},
        {"mode", {"servo"}},
        {"home", {}},
        {"move-to", {"10", "20"}},
        {"move-by", {"1", "1"}},
        {"photo", {}},
        {"tilt", {}},
        {"accessory", {}},
        {"stream", {"--seconds", "0.3"}},
        {"status", {}},
        {"watch", {"--seconds", "1.1"}},
        {"record", {"@/r.csv", "--count", "10"}},
        {"capture", {"@/c.pcap", "--seconds", "0.3"}},
    };
    // All runs at once, each on a simulator of its own.
    struct Run {
        // Points into cases, which is const and outlives the runs, so the pointer stays valid.
        const Case* c;
        bool json;
        // Held by pointer so that the running program's object stays where it is when the vector
        // grows.
        std::unique_ptr<ProgramRun> run;
    };
    std::vector<Run> runs;
    int n = 0;
    for (const Case& c : cases) {
        for (bool json : {true, false}) {
            // The --json and --csv runs of record and capture use the same file name at the same
            // time, so each needs its own directory. This line must come before the increment of n
            // below.
            const std::string dir = (dir_ / ("run" + std::to_string(n))).string();
            std::filesystem::create_directory(dir);
            std::vector<std::string> args = {json ? "--json" : "--csv", "--sim-address",
                                             "127.0.41." + std::to_string(10 + n++), c.subcommand};
            for (const std::string& a : c.args) {
                // Only the "@" is cut off and the slash stays: "@/r.csv" becomes dir + "/r.csv".
                // Searching backwards from position 0 is a test for "starts with".
                args.push_back(a.rfind("@/", 0) == 0 ? dir + a.substr(1) : a);
            }
            runs.push_back({&c, json, std::make_unique<ProgramRun>(qtest::cliProgram(), args)});
        }
    }
    for (Run& r : runs) {
        SCOPED_TRACE(std::string(r.json ? "--json " : "--csv ") + r.c->subcommand +
                     joined(r.c->args));
        EXPECT_EQ(qtest::runToEnd(*r.run, kRunTimeout), 0) << r.run->out() << r.run->err();
        const std::vector<std::string> l = lines(r.run->out());
        // At least two lines in either format: the controller and one result as JSON, the header
        // and the controller as CSV.
        ASSERT_GE(l.size(), 2u) << r.run->out();
        if (r.json) {
            for (const std::string& x : l) {
                EXPECT_EQ(x.front(), '{') << x;
                EXPECT_EQ(x.back(), '}') << x;
                EXPECT_EQ(jsonString(x, "subcommand"), r.c->subcommand) << x;
                EXPECT_FALSE(jsonString(x, "name").empty()) << x;
                // The value is a bare true, not a string, so jsonString would not find it and the
                // text is searched instead.
                EXPECT_NE(x.find("\"ok\":true"), std::string::npos) << x;
            }
            EXPECT_EQ(jsonString(l[0], "name"), "controller");
        } else {
            EXPECT_EQ(l[0], "subcommand,name,value,ok");
            EXPECT_EQ(l[1].rfind(std::string(r.c->subcommand) + ",controller,", 0), 0u) << l[1];
            // Starts at 1 to pass over the header, which has neither the subcommand nor a result
            // in it.
            for (std::size_t i = 1; i < l.size(); ++i) {
                EXPECT_EQ(l[i].rfind(std::string(r.c->subcommand) + ",", 0), 0u) << l[i];
                EXPECT_EQ(l[i].substr(l[i].size() - 5), ",true") << l[i];
            }
        }
    }
}

// Replay has its own output: JSON lines with a type in place of a subcommand, and a table of
// records as CSV. It is therefore checked apart from the other subcommands.
TEST_F(FieldToolEdges, JsonAndCsvHoldForReplay) {
    QTEST_SKIP_WITHOUT_PROGRAMS();
    const std::string capture = std::string(QUORIN_TEST_DATA) + "/udp_stream.pcap";
    // Its own --json and the field tool's give the same lines.
    ProgramRun own(qtest::cliProgram(), {"replay", capture, "--json"});
    ASSERT_EQ(qtest::runToEnd(own, kRunTimeout), 0) << own.err();
    ProgramRun global(qtest::cliProgram(), {"--json", "replay", capture});
    ASSERT_EQ(qtest::runToEnd(global, kRunTimeout), 0) << global.err();
    EXPECT_EQ(global.out(), own.out());
    const std::vector<std::string> j = lines(global.out());
    ASSERT_FALSE(j.empty());
    std::size_t records = 0;
    for (const std::string& x : j) {
        EXPECT_EQ(x.rfind("{\"type\":\"", 0), 0u) << x;
        if (x.rfind("{\"type\":\"record\"", 0) == 0) ++records;
    }
    EXPECT_EQ(j.back().rfind("{\"type\":\"summary\"", 0), 0u) << j.back();
    // Without this, a replay that found no records would still satisfy the CSV check below with a
    // header alone.
    ASSERT_GT(records, 0u);

    // --csv: standard output is the records' table, the one --csv OUT writes.
    const std::string table = (dir_ / "records.csv").string();
    // The two --csv options differ by place: before the subcommand it chooses the format of
    // standard output, after it it takes the name of a file to write.
    ProgramRun csv(qtest::cliProgram(), {"--csv", "replay", capture, "--csv", table});
    ASSERT_EQ(qtest::runToEnd(csv, kRunTimeout), 0) << csv.err();
    std::ifstream in(table);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(csv.out(), written);
    const std::vector<std::string> c = lines(csv.out());
    // One header line and one row for each record line counted in the JSON output, so both formats
    // must agree on the number.
    ASSERT_EQ(c.size(), records + 1) << csv.out();
    EXPECT_EQ(c[0].rfind("time_s,", 0), 0u) << c[0];
}

// ---- a closed standard output ----------------------------------------------------

// What the simulator received, unit by unit, as hex text: "| 9A 00 38 FF | ".
class HearingSimulator {
  public:
    explicit HearingSimulator(const std::string& address) {
        sim::Options o;
        o.address = address;
        // The tap keeps a pointer to this object, which must therefore stay in place while the
        // simulator lives; the mutex member already rules out copying and moving it.
        o.tap = [this](sim::Direction d, const std::uint8_t* p, std::size_t n, const sim::Peer&) {
            if (d != sim::Direction::Received) return;
            std::string unit;
            // Room for two hex digits, a space and the terminating null.
            char b[4];
            for (std::size_t i = 0; i < n; ++i) {
                std::snprintf(b, sizeof b, "%02X ", p[i]);
                unit += b;
            }
            std::lock_guard<std::mutex> g(mu_);
            // The text starts with "| " and each unit adds "| " after itself, so every unit has a
            // bar on both sides and neighbours share one. A search text with both bars matches
            // whole units only.
            heard_ += unit + "| ";
        };
        sim_ = std::make_unique<sim::Simulator>(o);
    }
    bool start() { return sim_->start(); }
    std::string heard() const {
        // The tap may be adding a unit while the test reads, so a copy is returned under the lock.
        std::lock_guard<std::mutex> g(mu_);
        return heard_;
    }
    bool streaming() {
        return sim_->withState([](sim::TrackerState& s) { return s.stream.running; });
    }

  private:
    mutable std::mutex mu_;
    std::string heard_ = "| ";
    // Declared last and so destroyed first: the simulator is gone before the mutex and the text
    // that its tap uses.
    std::unique_ptr<sim::Simulator> sim_;
};

// The datagrams, as the tracker reads them off the wire: the frame between
// the UDP unit's start and end words.
constexpr const char* kStopStream =
    "| 80 80 80 80 9A 00 38 FF 81 81 81 81 | ";  // StopRTDataTransmission
// Differs from the stop datagram in one byte, 08 in place of 38, so neither search can hit the
// other's unit.
constexpr const char* kClose = "| 80 80 80 80 9A 00 08 FF 81 81 81 81 | ";  // Close

// No shell or head takes part: the test reads the wanted lines itself and then closes its end of
// the pipe. The simulator runs in the test process, so what reached it can be examined after the
// program has ended.
TEST_F(FieldToolEdges, AClosedOutputEndsTheSessionAsCtrlCDoesAndExitsQuietly) {
    QTEST_SKIP_WITHOUT_PROGRAMS();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::size_t read;  // lines the reader takes before it goes
        bool streams;      // the subcommand runs the stream, which must be stopped
    };
    const std::vector<Case> cases = {
        // A line a second: the next one cannot be written.
        {"watch | head -3", {"watch"}, 3, true},
        // Nothing more is printed before the end of the minute, nor after
        // the 100000 pings: the closed pipe is noticed without a write.
        {"--json stream | head -2", {"--json", "stream", "--seconds", "60"}, 2, true},
        {"--csv ping | head -2", {"--csv", "ping", "--count", "100000"}, 2, false},
    };
    int address = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ip = "127.0.41." + std::to_string(address++);
        HearingSimulator sim(ip);
        ASSERT_TRUE(sim.start());
        // The address goes first because it must stand before the subcommand, as must the --json
        // or --csv that some cases begin with.
        std::vector<std::string> args = {"--address", ip};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramRun r(qtest::cliProgram(), args);
        // The reader takes three lines and goes away.
        ASSERT_TRUE(r.readUntil([&c](const std::string& out,
                                     const std::string&) { return lines(out).size() >= c.read; },
                                10s))
            << r.out() << r.err();
        // No Close so far, so the one found later was sent after the output was closed or while it
        // was closing.
        EXPECT_EQ(sim.heard().find(kClose), std::string::npos) << sim.heard();
        r.closeOut();
        // 141 is 128 + 13, the status a shell reports for a program ended by SIGPIPE.
        EXPECT_EQ(qtest::runToEnd(r, kRunTimeout), 141) << r.err();
        EXPECT_EQ(r.err(), "") << "not quiet";
        // Taken once, after the program has ended, so the positions found below all refer to the
        // same text.
        const std::string heard = sim.heard();
        const std::size_t close = heard.find(kClose);
        ASSERT_NE(close, std::string::npos) << "no Close reached the tracker: " << heard;
        // Starting one character further on is enough to miss the first match and still find a
        // second Close right behind it, which would begin at the shared bar.
        EXPECT_EQ(heard.find(kClose, close + 1), std::string::npos) << "Close sent twice";
        if (c.streams) {
            // Searches backwards from the Close, so a stop sent only after it would not count.
            const std::size_t stop = heard.rfind(kStopStream, close);
            ASSERT_NE(stop, std::string::npos) << "no Stop before the Close: " << heard;
            // The wire shows that the stop was sent; this shows that the simulator acted on it.
            EXPECT_FALSE(sim.streaming()) << "the simulator still streams";
        }
    }
}

}  // namespace
