// The field tools as scripts use them: Ctrl-C and SIGTERM during a command, a
// stream, a loop of pings, a capture and a recording retrieval end the run
// with status 130 after the session was closed (the simulator sees the
// Close); the recording retrieved into CSV; --json and --csv
// output parsed back; the argument errors of the new options. The simulator
// runs inside tracker-cli with its log on standard error (--sim-log), which
// is what the tests watch. Loopback addresses 127.0.12.80 and up.
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace {

using namespace std::chrono_literals;
using qtest::ProgramRun;

constexpr auto kRunTimeout = 30s;

std::string cli() {
    return qtest::cliProgram();
}
using qtest::simProgram;
std::string monitorProgram() {
    return qtest::builtProgram("apps", "tracker-monitor").string();
}

#define SKIP_WITHOUT_PROGRAMS() QTEST_SKIP_WITHOUT_PROGRAMS()

int runToEnd(ProgramRun& r) {
    return qtest::runToEnd(r, kRunTimeout);
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// The simulator's log line of a Close it received.
const std::string kCloseReceived = "rx  9A/8 ";

TEST(Interrupt, EverySubcommandClosesTheSessionAndExitsWith130) {
    SKIP_WITHOUT_PROGRAMS();
    char tmpl[] = "/tmp/quorin-interrupt-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string marker;  // in the simulator's log: the work is under way
        std::size_t times;   // ... this many times
        int signal;
    };
    const std::vector<Case> cases = {
        {"stream", {"stream", "--seconds", "60"}, "StartRTDataTransmission", 1, SIGINT},
        {"watch", {"watch"}, "StartRTDataTransmission", 1, SIGTERM},
        {"pings", {"ping", "--count", "100000"}, "Ping", 20, SIGINT},
        // The answer to the move comes 700 ms late: the signal arrives while
        // the command waits for it.
        {"command", {"--sim-delay", "700", "home"}, "TckGoHome", 1, SIGINT},
        {"capture",
         {"capture", dir + "/c.pcap", "--seconds", "60"},
         "StartRTDataTransmission",
         1,
         SIGINT},
        // The stored values come 400 ms after the retrieval was asked for.
        {"retrieval", {"--sim-delay", "400", "record", dir + "/r.csv"}, "rx  98/10 ", 1, SIGINT},
    };
    unsigned address = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--sim-address", "127.0.12." + std::to_string(address++),
                                         "--sim-log"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramRun r(cli(), args);
        ASSERT_TRUE(
            r.readUntil([&](const std::string&,
                            const std::string& err) { return countOf(err, c.marker) >= c.times; },
                        10s))
            << r.err();
        EXPECT_EQ(countOf(r.err(), kCloseReceived), 0u);
        r.signal(c.signal);
        EXPECT_EQ(runToEnd(r), 130) << r.out() << r.err();
        EXPECT_NE(r.err().find("interrupted; the session was closed"), std::string::npos)
            << r.err();
        EXPECT_EQ(countOf(r.err(), kCloseReceived), 1u) << "Close reached the controller\n"
                                                        << r.err();
        if (std::string(c.what) == "retrieval") {
            const std::size_t del = r.err().find("rx  98/7 ");
            EXPECT_NE(del, std::string::npos) << r.err();
            EXPECT_LT(del, r.err().find(kCloseReceived)) << r.err();
        }
    }
    // The interrupted retrieval deleted its task (0x98/7) before the close.
    {
        std::ifstream in(dir + "/r.csv");
        std::string header;
        std::getline(in, header);
        EXPECT_EQ(header, "record,channel_1,channel_2,channel_3");
    }
    // The interrupted capture holds the stream to its stop and its
    // acknowledgement.
    ProgramRun rp(cli(), {"replay", dir + "/c.pcap"});
    EXPECT_EQ(runToEnd(rp), 0) << rp.err();
    const std::size_t stop = rp.out().find("sent  9A/56   StopRTDataTransmission");
    ASSERT_NE(stop, std::string::npos) << rp.out();
    EXPECT_NE(rp.out().find("recv  9A/48   Acknowledge", stop), std::string::npos) << rp.out();
    std::filesystem::remove_all(dir);
}

// A JSON object per line, well nested and with closed strings; the value of
// `key` when it is a string.
bool jsonLine(const std::string& l) {
    if (l.empty() || l.front() != '{' || l.back() != '}') return false;
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (inString) {
            if (l[i] == '\\') {
                ++i;
            } else if (l[i] == '"') {
                inString = false;
            }
        } else if (l[i] == '"') {
            inString = true;
        } else if (l[i] == '{' || l[i] == '[') {
            ++depth;
        } else if (l[i] == '}' || l[i] == ']') {
            if (--depth < 0) return false;
        }
    }
    return depth == 0 && !inString;
}

// `s` with every run of digits replaced by one '#'.
std::string digitsMasked(const std::string& s) {
    const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!digit(s[i])) {
            out += s[i];
        } else if (i == 0 || !digit(s[i - 1])) {
            out += '#';
        }
    }
    return out;
}

std::string jsonString(const std::string& l, const std::string& key) {
    const std::string k = "\"" + key + "\":\"";
    const std::size_t at = l.find(k);
    if (at == std::string::npos) return {};
    std::string v;
    for (std::size_t i = at + k.size(); i < l.size() && l[i] != '"'; ++i) {
        if (l[i] == '\\') ++i;
        v += l[i];
    }
    return v;
}

TEST(MachineOutput, JsonAndCsvCarryEveryResultLine) {
    SKIP_WITHOUT_PROGRAMS();
    ProgramRun text(cli(), {"--sim-address", "127.0.12.90", "status"});
    ASSERT_EQ(runToEnd(text), 0) << text.err();
    ProgramRun json(cli(), {"--json", "--sim-address", "127.0.12.90", "status"});
    ASSERT_EQ(runToEnd(json), 0) << json.err();
    ProgramRun csv(cli(), {"--csv", "--sim-address", "127.0.12.90", "status"});
    ASSERT_EQ(runToEnd(csv), 0) << csv.err();

    const std::vector<std::string> t = lines(text.out()), j = lines(json.out()),
                                   c = lines(csv.out());
    ASSERT_EQ(j.size(), t.size());
    ASSERT_EQ(c.size(), t.size() + 1);
    EXPECT_EQ(c[0], "subcommand,name,value,ok");
    for (std::size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(t[i]);
        ASSERT_TRUE(jsonLine(j[i])) << j[i];
        EXPECT_EQ(jsonString(j[i], "subcommand"), "status");
        const std::string name = jsonString(j[i], "name");
        const std::string value = jsonString(j[i], "value");
        EXPECT_NE(j[i].find("\"ok\":true"), std::string::npos);
        // The text line is the same name and value, in columns. The three
        // runs are separate, so a measured figure may differ between them
        // ("last byte 17 ms ago" against "0 ms ago"): a number stands for
        // any number.
        EXPECT_EQ(t[i].rfind(name, 0), 0u);
        const std::string textLine = digitsMasked(t[i]), masked = digitsMasked(value);
        ASSERT_GE(textLine.size(), masked.size());
        EXPECT_EQ(textLine.substr(textLine.size() - masked.size()), masked);
        EXPECT_EQ(c[i + 1].rfind("status," + name + ",", 0), 0u) << c[i + 1];
    }
    // A failure is a row with ok false, and the status says so.
    ProgramRun f(cli(), {"--json", "--address", "127.0.12.91", "ping", "--count", "1"});
    EXPECT_EQ(runToEnd(f), 1);
    bool failed = false;
    for (const std::string& l : lines(f.out())) {
        EXPECT_TRUE(jsonLine(l)) << l;
        failed = failed || l.find("\"ok\":false") != std::string::npos;
    }
    EXPECT_TRUE(failed) << f.out();
}

TEST(MachineOutput, ArgumentErrorsOfTheCaptureAndReplayOptions) {
    SKIP_WITHOUT_PROGRAMS();
    char tmpl[] = "/tmp/quorin-args-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string existing = std::string(tmpl) + "/existing";
    std::ofstream(existing) << "keep";
    struct Case {
        bool sim;  // tracker-sim, else tracker-cli
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {false, {"--json", "--csv", "ping"}, 2},
        {false, {"capture"}, 2},
        {false, {"capture", "a.pcap", "b.pcap"}, 2},
        {false, {"capture", "a.pcap", "--seconds", "abc"}, 2},
        {false, {"capture", "a.pcap", "--seconds", "0"}, 2},
        {false, {"--sim-address", "127.0.12.92", "capture", existing, "--seconds", "0.1"}, 1},
        {true, {"--fast"}, 2},
        {true, {"--replay"}, 2},
        {true, {"--capture"}, 2},
        {true, {"--replay", std::string(tmpl) + "/missing.pcap"}, 1},
        {true, {"--replay", existing}, 1},
        {true, {"--address", "127.0.12.93", "--capture", existing}, 1},
    };
    for (const Case& c : cases) {
        std::string line = c.sim ? "tracker-sim " : "tracker-cli ";
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        ProgramRun r(c.sim ? simProgram() : cli(), c.args);
        EXPECT_EQ(runToEnd(r), c.status) << r.out() << r.err();
        EXPECT_FALSE(r.err().empty());
    }
    std::ifstream in(existing);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
    std::filesystem::remove_all(tmpl);
}

TEST(Record, ARecordingIsRetrievedIntoCsvOneRecordPerRow) {
    SKIP_WITHOUT_PROGRAMS();
    char tmpl[] = "/tmp/quorin-record-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string csv = std::string(tmpl) + "/rec.csv";
    // Channels 0, 1 and 4; 45 records of 3 values are 135 values, 4 packets.
    ProgramRun r(cli(), {"--sim-address", "127.0.12.99", "record", csv, "--count", "45",
                         "--channels", "0x13"});
    ASSERT_EQ(runToEnd(r), 0) << r.out() << r.err();
    EXPECT_NE(r.out().find("3 channels (mask 0x13), 45 records stored"), std::string::npos)
        << r.out();
    EXPECT_NE(r.out().find("45 of 45 records"), std::string::npos) << r.out();
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "record,channel_1,channel_2,channel_3");
    // The simulator stores h * 100000 + k * 100 + c for channel c of record k
    // of task h (the first task has handle 0).
    for (int k = 0; k < 45; ++k) {
        ASSERT_TRUE(std::getline(in, line)) << k;
        EXPECT_EQ(line, std::to_string(k) + "," + std::to_string(k * 100) + "," +
                            std::to_string(k * 100 + 1) + "," + std::to_string(k * 100 + 2));
    }
    EXPECT_FALSE(std::getline(in, line)) << line;
    // A file that exists is never overwritten, and nothing is recorded.
    ProgramRun again(cli(), {"--sim-address", "127.0.12.99", "record", csv});
    EXPECT_EQ(runToEnd(again), 1);
    EXPECT_EQ(again.out().find("task "), std::string::npos) << again.out();
    std::filesystem::remove_all(tmpl);
}

TEST(MachineOutput, EveryProgramHasHelpVersionAndTheSameShortError) {
    SKIP_WITHOUT_PROGRAMS();
    struct Program {
        const char* name;
        std::string path;
        std::vector<std::string> notANumber, outOfRange;
    };
    const std::vector<Program> programs = {
        {"tracker-cli", cli(), {"ping", "--count", "abc"}, {"--sim-delay", "70000", "ping"}},
        {"tracker-sim", simProgram(), {"--delay", "abc"}, {"--drop", "2"}},
        {"tracker-monitor", monitorProgram(), {"--rate", "abc"}, {"--lines", "0"}},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        if (!std::filesystem::exists(p.path)) continue;
        ProgramRun v(p.path, {"--version"});
        EXPECT_EQ(runToEnd(v), 0);
        EXPECT_EQ(v.out().rfind(std::string(p.name) + " ", 0), 0u) << v.out();
        ProgramRun h(p.path, {"--help"});
        EXPECT_EQ(runToEnd(h), 0);
        EXPECT_NE(h.out().find("Usage: " + std::string(p.name)), std::string::npos) << h.out();
        for (const auto& args :
             {std::vector<std::string>{"--no-such-option"}, p.notANumber, p.outOfRange}) {
            SCOPED_TRACE(args[0]);
            ProgramRun e(p.path, args);
            EXPECT_EQ(runToEnd(e), 2) << e.out() << e.err();
            const std::vector<std::string> l = lines(e.err());
            ASSERT_EQ(l.size(), 2u) << e.err();
            EXPECT_EQ(l[0].rfind(std::string(p.name) + ": ", 0), 0u) << l[0];
            EXPECT_EQ(l[1], "usage: " + std::string(p.name) + " --help");
            EXPECT_EQ(e.out(), "");
        }
    }
}

}  // namespace
