// tracker-cli as a field engineer runs it: the built program, started as a
// child process against the simulator it starts in itself (one loopback
// address per test, 127.0.9.2 and up, passed with --sim-address), or against
// an address where nothing answers. Output and exit status are checked; the
// expected values come from the simulator's own defaults.
//
// The program is looked for next to the test binary (../apps/tracker-cli);
// without it the tests are skipped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/firmware_objects.h"
#include "sim/simulator.h"
#include "sim/state.h"
#include "tests/support/program_run.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::filesystem::path cliPath() {
    return qtest::builtProgram("apps", "tracker-cli");
}

// One run of tracker-cli (qtest::ProgramRun), with the time it took.
class CliRun : public qtest::ProgramRun {
  public:
    explicit CliRun(const std::vector<std::string>& args)
        : ProgramRun(cliPath().string(), args), started_(Clock::now()) {}

    // Reads until `done(stdout so far)` holds or both streams have ended;
    // false at the deadline.
    bool readUntil(const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds timeout) {
        return ProgramRun::readUntil(
            [&done](const std::string& out, const std::string&) { return done(out); }, timeout);
    }
    std::optional<int> finish(std::chrono::milliseconds timeout) {
        const std::optional<int> status = ProgramRun::finish(timeout);
        if (status) elapsed_ = Clock::now() - started_;
        return status;
    }
    Clock::duration elapsed() const { return elapsed_; }

  private:
    Clock::time_point started_;
    Clock::duration elapsed_{};
};

// Every run ends well within this (the longest, a 1 s stream, takes about 2 s).
constexpr auto kRunTimeout = 20s;

// The value of the result row `name` ("name   value"), or nothing.
std::optional<std::string> rowValue(const std::string& out, const std::string& name) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, name.size(), name) != 0 || line.size() <= name.size() ||
            line[name.size()] != ' ') {
            continue;
        }
        const std::size_t at = line.find_first_not_of(' ', name.size());
        return at == std::string::npos ? std::string() : line.substr(at);
    }
    return std::nullopt;
}

#define SKIP_WITHOUT_CLI()                                                             \
    do {                                                                               \
        if (!std::filesystem::exists(cliPath())) {                                     \
            GTEST_SKIP() << "tracker-cli is not built (" << cliPath().string() << ")"; \
        }                                                                              \
    } while (0)

// Runs tracker-cli to its end; the exit status (fails the test when it hangs).
int runToEnd(CliRun& r) {
    EXPECT_TRUE(r.started());
    const std::optional<int> status = r.finish(kRunTimeout);
    EXPECT_TRUE(status.has_value()) << "tracker-cli still ran after the deadline\n" << r.out();
    return status.value_or(-1);
}

std::vector<std::string> onSim(const char* address, std::vector<std::string> rest) {
    std::vector<std::string> args = {"--sim-address", address};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

TEST(FieldTool, PingReportsEveryAnswerAndOrderedRoundTrips) {
    SKIP_WITHOUT_CLI();
    CliRun r(onSim("127.0.9.2", {"ping", "--count", "7"}));
    ASSERT_EQ(runToEnd(r), 0) << r.out() << r.err();
    EXPECT_EQ(rowValue(r.out(), "controller").value_or(""),
              "simulator in this process, udp 127.0.9.2:40975");
    EXPECT_EQ(rowValue(r.out(), "pings").value_or(""), "7 of 7 answered");
    double mn = -1, med = -1, mx = -1;
    const std::string trip = rowValue(r.out(), "round trip").value_or("");
    ASSERT_EQ(std::sscanf(trip.c_str(), "min %lf ms, median %lf ms, max %lf ms", &mn, &med, &mx), 3)
        << trip;
    EXPECT_GT(mn, 0.0);
    EXPECT_LE(mn, med);
    EXPECT_LE(med, mx);
    EXPECT_LT(mx, 1000.0);
    EXPECT_EQ(r.err(), "");
}

TEST(FieldTool, IdentityPrintsWhatTheSimulatorHolds) {
    SKIP_WITHOUT_CLI();
    const sim::FirmwareObjects::Identity id;
    CliRun r(onSim("127.0.9.3", {"identity"}));
    ASSERT_EQ(runToEnd(r), 0) << r.out() << r.err();
    EXPECT_EQ(rowValue(r.out(), "serial number"), std::to_string(id.serial));
    EXPECT_EQ(rowValue(r.out(), "model"), std::to_string(id.model));
    EXPECT_EQ(rowValue(r.out(), "major revision"), std::to_string(id.majorRevision));
    EXPECT_EQ(rowValue(r.out(), "minor revision"), std::to_string(id.minorRevision));
    EXPECT_EQ(rowValue(r.out(), "target serial"), std::to_string(id.targetSerial));
    char manufacturer[16];
    std::snprintf(manufacturer, sizeof manufacturer, "0x%X", id.manufacturer);
    EXPECT_EQ(rowValue(r.out(), "manufacturer"), manufacturer);
}

TEST(FieldTool, IdentityOverTheSerialPathOfAPseudoTerminal) {
    SKIP_WITHOUT_CLI();
    CliRun r({"--sim-pty", "identity"});
    ASSERT_EQ(runToEnd(r), 0) << r.out() << r.err();
    EXPECT_NE(rowValue(r.out(), "controller").value_or("").find("pty /dev/"), std::string::npos)
        << r.out();
    EXPECT_EQ(rowValue(r.out(), "serial number"),
              std::to_string(sim::FirmwareObjects::Identity{}.serial));
}

TEST(FieldTool, CommandLineErrorsExitWithTwoBeforeAnythingIsOpened) {
    SKIP_WITHOUT_CLI();
    const std::vector<std::vector<std::string>> cases = {
        {"bogus"},
        {},
        {"ping", "extra"},
        {"ping", "--count", "0"},
        {"ping", "--seconds", "1"},
        {"move-to", "1"},
        {"move-by", "1", "up"},
        {"mode", "fly"},
        {"env", "set", "20", "760"},
        {"stream", "--seconds", "0"},
        {"--address", "127.0.9.5", "--serial", "/dev/null", "ping"},
        {"--address", "127.0.9", "ping"},
        {"--sim-address", "10.1.2.3", "ping"},
        {"--baud", "fast", "ping"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const std::string& a : args) line += a + " ";
        SCOPED_TRACE(line);
        CliRun r(args);
        EXPECT_EQ(runToEnd(r), 2) << r.out() << r.err();
        EXPECT_EQ(r.out(), "");  // no controller row: nothing was started or opened
        EXPECT_NE(r.err().find("usage: tracker-cli"), std::string::npos) << r.err();
    }
}

TEST(FieldTool, NothingAnsweringFailsWithOneWithinBoundedTime) {
    SKIP_WITHOUT_CLI();
    // No simulator on 127.0.9.4: every subcommand gives up after the link
    // check's one ping.
    for (const char* sub : {"ping", "identity", "status"}) {
        SCOPED_TRACE(sub);
        CliRun r({"--address", "127.0.9.4", sub});
        EXPECT_EQ(runToEnd(r), 1) << r.out() << r.err();
        EXPECT_LT(r.elapsed(), 5s);
        // The library's reason: who did not answer, and for how long.
        EXPECT_EQ(rowValue(r.out(), "link")
                      .value_or("")
                      .rfind("FAILED: no answer from 127.0.9.4 within 1000 ms", 0),
                  0u)
            << r.out();
        EXPECT_NE(r.err().find(std::string("tracker-cli ") + sub + ": failed"), std::string::npos)
            << r.err();
    }
}

TEST(FieldTool, StatusReadsTheAnswersOfQueriesThatDoNotWaitOnASlowLink) {
    SKIP_WITHOUT_CLI();
    // Every answer 100 ms late: the gimbal id and the last error code are
    // read only once their answers have been handled, not the values held
    // before them (0).
    const sim::TrackerState::Commands c;
    CliRun r(onSim("127.0.9.6", {"--sim-delay", "100", "status"}));
    ASSERT_EQ(runToEnd(r), 0) << r.out() << r.err();
    ASSERT_NE(c.gimbalId, 0);
    EXPECT_EQ(rowValue(r.out(), "gimbal id"), std::to_string(c.gimbalId));
    EXPECT_EQ(rowValue(r.out(), "last error"), std::to_string(c.lastErrorCode));
    EXPECT_EQ(rowValue(r.out(), "wireless"),
              "battery " + std::to_string(c.battery) + ", signal " + std::to_string(c.signal));
    EXPECT_EQ(rowValue(r.out(), "logic version"), std::string(c.logicVersion));
    EXPECT_EQ(rowValue(r.out(), "TTL mode"), "0 (off)");
    EXPECT_EQ(rowValue(r.out(), "dual level"), "no");
    const std::string health = rowValue(r.out(), "link health").value_or("");
    EXPECT_EQ(health.rfind("open, last byte ", 0), 0u) << r.out();
    EXPECT_NE(health.find("dropped 0 (FIFO full), 0 foreign, 0 oversized; 0 write failures"),
              std::string::npos)
        << r.out();
}

TEST(FieldTool, StreamCountsRecordsInOrder) {
    SKIP_WITHOUT_CLI();
    CliRun r(onSim("127.0.9.7", {"stream", "--seconds", "0.5"}));
    ASSERT_EQ(runToEnd(r), 0) << r.out() << r.err();
    unsigned long records = 0;
    ASSERT_EQ(std::sscanf(rowValue(r.out(), "records").value_or("").c_str(), "%lu in", &records),
              1);
    EXPECT_GT(records, 0u);
    EXPECT_EQ(rowValue(r.out(), "checksum errors"), "0");
    EXPECT_EQ(rowValue(r.out(), "dropped"), "0");
    int first = -1, last = -1;
    ASSERT_EQ(std::sscanf(rowValue(r.out(), "first").value_or("").c_str(), "heartbeat %d", &first),
              1);
    ASSERT_EQ(std::sscanf(rowValue(r.out(), "last").value_or("").c_str(), "heartbeat %d", &last),
              1);
    // The simulator counts heartbeats up by one from 1, and none was lost.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(static_cast<unsigned long>(last - first + 1), records);
}

TEST(FieldTool, WatchEndsCleanlyOnCtrlC) {
    SKIP_WITHOUT_CLI();
    CliRun r(onSim("127.0.9.8", {"watch"}));
    ASSERT_TRUE(r.started());
    // The first line per second, then Ctrl-C.
    ASSERT_TRUE(
        r.readUntil([](const std::string& out) { return rowValue(out, "1 s").has_value(); }, 10s))
        << r.out() << r.err();
    r.signal(SIGINT);
    // Interrupted, as every subcommand that Ctrl-C ends, after its summary.
    ASSERT_EQ(runToEnd(r), 130) << r.out() << r.err();
    EXPECT_EQ(rowValue(r.out(), "1 s").value_or("").rfind("heartbeat ", 0), 0u) << r.out();
    unsigned long records = 0;
    ASSERT_EQ(std::sscanf(rowValue(r.out(), "records").value_or("").c_str(), "%lu in", &records), 1)
        << r.out();
    EXPECT_GT(records, 0u);
}

// The controller on a pseudo-terminal goes away while watch runs: the
// hang-up shows at once as "link lost", then the seconds say how long the
// line has been quiet.
TEST(FieldTool, WatchSaysLinkLostWhenTheFarEndHangsUp) {
    SKIP_WITHOUT_CLI();
    sim::Options o;
    o.transport = sim::Options::Transport::Pty;
    sim::Simulator sim(o);
    ASSERT_TRUE(sim.start()) << sim.error();
    CliRun r({"--serial", sim.slavePath(), "watch", "--seconds", "4"});
    ASSERT_TRUE(r.started());
    ASSERT_TRUE(
        r.readUntil([](const std::string& out) { return rowValue(out, "1 s").has_value(); }, 10s))
        << r.out() << r.err();
    sim.stop();
    EXPECT_EQ(runToEnd(r), 1) << r.out() << r.err();
    const std::string lost = rowValue(r.out(), "link").value_or("");
    EXPECT_NE(lost.find("link lost: status 21 (line hung up or I/O error)"), std::string::npos)
        << r.out();
    EXPECT_NE(rowValue(r.out(), "4 s").value_or("").find("no records; last byte "),
              std::string::npos)
        << r.out();
}

TEST(FieldTool, SettersReportWhatTheTrackerThenHolds) {
    SKIP_WITHOUT_CLI();
    {
        CliRun r(onSim("127.0.9.9", {"mode", "servo"}));
        ASSERT_EQ(runToEnd(r), 0) << r.out() << r.err();
        EXPECT_EQ(rowValue(r.out(), "mode"), "servo (1)");
    }
    {
        CliRun r(onSim("127.0.9.9", {"env", "set", "21.5", "750", "40"}));
        ASSERT_EQ(runToEnd(r), 0) << r.out() << r.err();
        EXPECT_EQ(rowValue(r.out(), "temperature"), "21.50 C");
        EXPECT_EQ(rowValue(r.out(), "pressure"), "750.00 mmHg");
    }
    {
        CliRun r(onSim("127.0.9.9", {"accessory"}));
        ASSERT_EQ(runToEnd(r), 0) << r.out() << r.err();
        const int code = sim::TrackerState::Commands{}.accessoryCode;
        EXPECT_EQ(rowValue(r.out(), "accessory")
                      .value_or("")
                      .rfind("kind 1 (code " + std::to_string(code) + ")", 0),
                  0u)
            << r.out();
    }
}

}  // namespace
