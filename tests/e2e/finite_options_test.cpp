// The programs' number options with a range: NaN and the infinities are no
// numbers of any range. Each is refused on the command line with the one
// short error (exit status 2, "PROGRAM: OPTION: not a finite number: VALUE",
// where the usage is), before anything is started, opened or written. Each
// test runs in a fresh directory of its own, which must stay empty.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using qtest::ProgramRun;

// A refusal comes at once; a value let through runs the program on.
constexpr auto kRunTimeout = 10s;

class FiniteOptions : public qtest::InTempDir {};

TEST_F(FiniteOptions, NanAndInfinitiesAreRefusedWhereARangeIsChecked) {
    QTEST_SKIP_WITHOUT_PROGRAMS();
    struct Row {
        const char* program;
        const char* dir;
        std::vector<std::string> before;  // the arguments before the option
        const char* option;
    };
    const std::vector<Row> rows = {
        {"tracker-cli", "apps", {"stream"}, "--seconds"},
        {"tracker-cli", "apps", {"watch"}, "--seconds"},
        {"tracker-cli", "apps", {"capture", "link.pcap"}, "--seconds"},
        {"tracker-sim", "apps", {}, "--drop"},
        {"tracker-sim", "apps", {}, "--corrupt"},
        {"tracker-sim", "apps", {}, "--duplicate"},
        {"tracker-sim", "apps", {}, "--reorder"},
        {"tracker-sim", "apps", {}, "--stream-corrupt"},
        {"tracker-sim", "apps", {}, "--recode"},
        {"tracker-demo", "apps", {"--log"}, "--stream-seconds"},
        {"tracker-monitor", "apps", {}, "--rate"},
    };
    for (const Row& row : rows) {
        const std::string exe = qtest::builtProgram(row.dir, row.program).string();
        ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
        for (const char* value : {"nan", "inf", "-inf", "NaN", "infinity"}) {
            std::vector<std::string> args = row.before;
            // "--option=-inf": the value cannot be taken for an option.
            args.push_back(std::string(row.option) + "=" + value);
            const std::string line = std::string(row.program) + " " + args.back();
            SCOPED_TRACE(line);
            ProgramRun r(exe, args);
            EXPECT_EQ(qtest::runToEnd(r, kRunTimeout), 2) << r.out() << r.err();
            EXPECT_EQ(r.err(), std::string(row.program) + ": " + row.option +
                                   ": not a finite number: " + value + "\nusage: " + row.program +
                                   " --help\n");
            EXPECT_EQ(r.out(), "");
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "a refused run left a file behind";
}

}  // namespace
