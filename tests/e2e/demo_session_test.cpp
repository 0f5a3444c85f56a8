// tracker-demo from start to end against its own simulator: every step
// succeeds, and its session shows what the tracker did while the scenario
// moved the reflector: found and locked on, lost behind the beam break and
// found again, moved and home, with the units of what it printed. Runs in a
// fresh directory of its own (the demo writes nothing without --log).
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

class DemoRun : public qtest::InTempDir {};

TEST_F(DemoRun, TheSessionSearchesTracksLosesFindsMovesAndGoesHome) {
    const std::string demo = qtest::builtProgram("apps", "tracker-demo").string();
    ASSERT_TRUE(std::filesystem::exists(demo)) << demo;
    qtest::ProgramRun run(demo, {"--sim-address", "127.0.48.20", "--stream-seconds", "0.2"});
    ASSERT_EQ(qtest::runToEnd(run, 60s), 0) << run.out() << run.err();
    const std::string& out = run.out();
    // In the order they happen.
    const char* const kSteps[] = {
        "the simulator plays ",
        "target search: found the reflector and locked on",
        "tracking: heartbeat",
        "LOST the reflector",
        "found the reflector and locked on",
        "lost it 1 time(s) and found it again",
        "move: arrived",
        "home: arrived",
        "stream stopped: acknowledged",
        "demo: all steps succeeded",
    };
    std::size_t at = 0;
    for (const char* step : kSteps) {
        const std::size_t found = out.find(step, at);
        ASSERT_NE(found, std::string::npos) << "after offset " << at << ": " << step << "\n" << out;
        at = found;
    }
    // The tracking lines name their units.
    const std::size_t line = out.find("tracking: heartbeat");
    const std::string tracking = out.substr(line, out.find('\n', line) - line);
    for (const char* unit : {" deg", " mm", " counts"}) {
        EXPECT_NE(tracking.find(unit), std::string::npos) << unit << ": " << tracking;
    }
    EXPECT_NE(out.find("encoders elevation 0.0000 deg, azimuth 90.0000 deg"), std::string::npos)
        << "home is elevation 0, azimuth 90 degrees\n"
        << out;
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::current_path()));
}

}  // namespace
