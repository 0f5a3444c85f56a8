// The tracker-sim program: its options, its watch log and its shutdown.
// Loopback address 127.0.3.31.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sim/peer.h"

// Runs the built simulator as a child process and checks it from outside, through its pipes, its
// UDP address or pty, its signals and its exit code. Program spawns the child and holds the read
// ends of its output; line() consumes standard output in order, so the announcement of the
// endpoint has to be read before any message line. A test then exchanges a frame over a socket or
// the pty, sends a signal, and calls wait() before it reads the summary from standard error. Where
// the executable has not been built, the tests skip.
extern char** environ;

namespace {

using namespace simtest;

// The program lies beside the test executable's folder: <build>/apps/tracker-sim.
std::string programPath() {
    // Two steps up from the running executable give the build folder: /b/tests/x becomes /b/tests,
    // then /b, then /b/apps/tracker-sim. An unreadable link or an absent file gives an empty
    // string, which NEED_PROGRAM turns into a skip.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const auto p = self.parent_path().parent_path() / "apps" / "tracker-sim";
    return std::filesystem::exists(p) ? p.string() : std::string();
}

class Program {
  public:
    // Leaves pid_ at -1 when there is no program, pipe or process, so a test must check started()
    // before it goes on.
    explicit Program(const std::vector<std::string>& args) {
        const std::string path = programPath();
        if (path.empty()) return;
        int out[2], err[2];
        // Close-on-exec keeps the original pipe descriptors out of the child; the copies that dup2
        // makes as 1 and 2 do not inherit the flag and stay open there.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        // argv only borrows the characters of `path` and `args`, which both outlive the spawn
        // call; the null pointer ends the list.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // posix_spawn returns an error number and may leave the pid unspecified on failure, hence
        // the reset to -1.
        if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        // After wait() has reaped the child its pid may belong to another process, so only a child
        // not yet reaped is killed. The waitpid that follows leaves no zombie.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }

    bool started() const { return pid_ > 0; }

    // The next line of standard output, or nothing at the deadline.
    std::optional<std::string> line(std::chrono::milliseconds timeout = 3000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Bytes past the newline stay in buf_ for the next call, so two lines that arrive in
            // one read are returned one by one. An unfinished line stays there too when the time
            // runs out.
            const auto nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd pf{out_, POLLIN, 0};
            if (::poll(&pf, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char b[512];
            const ssize_t n = ::read(out_, b, sizeof b);
            if (n <= 0) return std::nullopt;
            buf_.append(b, static_cast<std::size_t>(n));
        }
    }

    // Waits for the exit; the exit code, or -1 at the deadline or on a signal.
    int wait(std::chrono::milliseconds timeout = 3000ms) {
        int st = 0;
        const bool done = eventually(
            [&] {
                // WNOHANG returns 0 while the child runs, so the deadline can end the polling. On
                // a timeout exited_ stays false and the destructor kills the child.
                const pid_t r = ::waitpid(pid_, &st, WNOHANG);
                return r == pid_;
            },
            timeout);
        if (!done) return -1;
        exited_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    // Blocks until end of file, which comes once the child has exited, since the constructor
    // closed the parent's copy of the write end. Call it after wait() has succeeded.
    std::string stderrText() {
        std::string s;
        char b[512];
        ssize_t n;
        while ((n = ::read(err_, b, sizeof b)) > 0) s.append(b, static_cast<std::size_t>(n));
        return s;
    }

    void signal(int sig) { ::kill(pid_, sig); }

  private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool exited_ = false;
    std::string buf_;
};

// GTEST_SKIP returns from the enclosing function, so the macro belongs directly in a test body.
// The static_assert takes the caller's semicolon.
#define NEED_PROGRAM()                                                           \
    if (programPath().empty()) GTEST_SKIP() << "tracker-sim has not been built"; \
    static_assert(true)

TEST(SimProgram, LogsEveryMessageAndStopsCleanlyOnTerm) {
    NEED_PROGRAM();
    const char* ip = "127.0.3.31";
    Program p({"--address", ip});
    ASSERT_TRUE(p.started());
    // A line that does not come in time is an empty optional, which equals no string, so silence
    // fails here as well.
    EXPECT_EQ(p.line(), "tracker-sim: udp 127.0.3.31:40975");

    TestSocket lib(ip);
    lib.sendTo(kPing, ip);
    auto d = lib.receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(toHex(d->bytes), toHex(kAck));
    EXPECT_EQ(p.line(), "rx  9A/11  idx 0   Ping");
    EXPECT_EQ(p.line(), "tx  9A/48  idx 0   Acknowledge");

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    const std::string summary = p.stderrText();
    EXPECT_NE(summary.find("received 1 frames in 1 units"), std::string::npos) << summary;
    EXPECT_NE(summary.find("sent 1 frames in 1 units"), std::string::npos) << summary;
}

// The pty a running program serves (its first line names it), opened raw at
// `speed` (0: as the terminal is); -1 on failure, with the reason recorded.
int openServedPty(Program& p, speed_t speed) {
    const auto first = p.line();
    if (!first.has_value()) {
        ADD_FAILURE() << "no first line";
        return -1;
    }
    const std::string prefix = "tracker-sim: pty ";
    // rfind from position 0 can match only at the start, which makes it a prefix test.
    if (first->rfind(prefix, 0) != 0) {
        ADD_FAILURE() << *first;
        return -1;
    }
    const std::string path = first->substr(prefix.size());
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal; O_NONBLOCK lets
    // readAtLeast return to its deadline when no byte is waiting.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << path;
        return -1;
    }
    // Raw mode turns off echo, line editing and newline translation, which would otherwise alter
    // binary frames.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    if (speed != 0) {
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
    }
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Reads from `fd` until `n` bytes have come or 3 s have passed.
Bytes readAtLeast(int fd, std::size_t n) {
    Bytes got;
    eventually(
        [&] {
            std::uint8_t b[64];
            const ssize_t k = ::read(fd, b, sizeof b);
            // A read with nothing to deliver returns -1 and is simply tried again. The result may
            // hold more than `n` bytes, so a caller's exact comparison also catches surplus ones.
            if (k > 0) got.insert(got.end(), b, b + k);
            return got.size() >= n;
        },
        3000ms);
    return got;
}

TEST(SimProgram, ServesAPtyWithFaultOptions) {
    NEED_PROGRAM();
    Program p({"--pty", "--quiet", "--split", "1", "--delay", "20", "--seed", "9"});
    ASSERT_TRUE(p.started());
    const int fd = openServedPty(p, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, kPing.data(), kPing.size()), static_cast<ssize_t>(kPing.size()));
    const Bytes got = readAtLeast(fd, kAck.size());
    ::close(fd);
    EXPECT_EQ(toHex(got), toHex(kAck));
    EXPECT_FALSE(p.line(200ms).has_value());  // --quiet: no message lines

    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
}

// The pty is paced to the line the options name, whatever rate the slave is
// opened at: a ping and its answer take both frames' time at 9600 baud 7E2.
TEST(SimProgram, PacesThePtyToTheLineItIsGiven) {
    NEED_PROGRAM();
    Program p({"--pty", "--quiet", "--baud", "9600", "--format", "7E2"});
    ASSERT_TRUE(p.started());
    // The slave's rate is far above the option's: at 4000000 baud 24 characters of 10 bits would
    // take 60 microseconds, so following it would fail the time check below.
    const int fd = openServedPty(p, B4000000);
    ASSERT_GE(fd, 0);
    // Taken before the write, so delays in the test can only lengthen the measured time and never
    // break the lower bound.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(fd, kPing.data(), kPing.size()), static_cast<ssize_t>(kPing.size()));
    const Bytes got = readAtLeast(fd, kAck.size());
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    ::close(fd);
    EXPECT_EQ(toHex(got), toHex(kAck));
    // 24 characters of 11 bits at 9600 baud: 27.5 ms.
    EXPECT_GE(elapsed, 27500us);

    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
}

TEST(SimProgram, RejectsBadOptions) {
    NEED_PROGRAM();
    const std::vector<std::vector<std::string>> rows = {
        {"--bogus"},
        {"--drop", "1.5"},
        {"--drop", "x"},
        {"--delay", "-3"},
        {"--split", "0"},
        {"--corrupt"},
        {"--port", "0"},
        {"--seed", "1x"},
        {"--address", "127.0.3.999"},
        {"--accessory", "laser"},
        {"--accessory"},
        {"--stream-corrupt", "2"},
        {"--format", "9N1"},
        {"--format", "8N"},
        {"--baud", "0"},
        {"--send-queue", "0"},
    };
    for (const auto& args : rows) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        Program p(args);
        ASSERT_TRUE(p.started());
        // A program that accepted the option and kept running gives -1 after 3 s, as does one
        // killed by a signal; both fail the check.
        const int code = p.wait();
        EXPECT_TRUE(code == 1 || code == 2) << code;
    }
}

}  // namespace
