// The files the library and the programs create hold what crossed a link or
// what a tracker measured: the link captures (the capture API, tracker-cli
// --capture, tracker-sim --capture) and the field tool's CSV files (record,
// replay --csv) come out for the owner only, mode 0600, even under umask 0.
// Each test runs in a fresh directory of its own. Loopback 127.0.15.x.
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using qtest::ProgramRun;

constexpr auto kRunTimeout = 30s;
const std::string kData = QUORIN_TEST_DATA;

// The umask of the process (and of the programs it starts) for one scope.
class Umask {
  public:
    explicit Umask(mode_t m) : old_(::umask(m)) {}
    ~Umask() { ::umask(old_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t old_;
};

void runProgram(const std::string& exe, const std::vector<std::string>& args) {
    ProgramRun r(exe, args);
    EXPECT_EQ(qtest::runToEnd(r, kRunTimeout), 0) << r.out() << r.err();
}

class FileModes : public qtest::InTempDir {};

TEST_F(FileModes, CapturesAndCsvFilesAreOwnerOnlyUnderUmaskZero) {
    QTEST_SKIP_WITHOUT_PROGRAMS();
    struct Row {
        const char* what;
        std::function<void(const std::string& path)> make;
    };
    const std::vector<Row> rows = {
        {"the capture API",
         [](const std::string& path) {
             qcap::Capture c;
             std::string why;
             ASSERT_TRUE(c.start(path, qcap::LinkKind::Udp, &why)) << why;
             c.stop();
         }},
        {"tracker-cli --capture",
         [](const std::string& path) {
             runProgram(qtest::cliProgram(),
                        {"--sim-address", "127.0.15.1", "--capture", path, "ping", "--count", "1"});
         }},
        {"tracker-cli record",
         [](const std::string& path) {
             runProgram(qtest::cliProgram(),
                        {"--sim-address", "127.0.15.2", "record", path, "--count", "3"});
         }},
        {"tracker-cli replay --csv",
         [](const std::string& path) {
             runProgram(qtest::cliProgram(), {"replay", kData + "/udp_stream.pcap", "--csv", path});
         }},
        {"tracker-sim --capture",
         [](const std::string& path) {
             ProgramRun sim(qtest::simProgram(),
                            {"--address", "127.0.15.3", "--capture", path, "--quiet"});
             ASSERT_TRUE(sim.readUntil(
                 [](const std::string& out, const std::string&) {
                     return out.find("127.0.15.3:40975") != std::string::npos;
                 },
                 10s))
                 << sim.err();
             sim.signal(SIGTERM);
             EXPECT_EQ(qtest::runToEnd(sim, kRunTimeout), 0) << sim.err();
         }},
    };
    const Umask open(0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        const std::string path = (dir_ / ("made-" + std::to_string(i))).string();
        row.make(path);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777);
    }
}

}  // namespace
