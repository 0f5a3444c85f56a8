// One run of a built program as a child process: its standard output and
// error as they come, a signal when asked, its exit status. A run that
// outlives its deadline is killed (and the caller's test fails).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace qtest {

// A program of the build next to the test binary: ../<dir>/<name>.
inline std::filesystem::path builtProgram(const char* dir, const char* name) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path().parent_path() / dir / name;
}

class ProgramRun {
  public:
    using Clock = std::chrono::steady_clock;

    ProgramRun(const std::string& exe, const std::vector<std::string>& args) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        if (pipe2(err, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(err[1]);
        fd_[0] = out[0];
        fd_[1] = err[0];
    }
    ~ProgramRun() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : fd_) {
            if (fd >= 0) close(fd);
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return pid_ > 0; }

    // Reads until `done(stdout, stderr so far)` holds or both streams have
    // ended; false at the deadline.
    bool readUntil(const std::function<bool(const std::string&, const std::string&)>& done,
                   std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!done(out_, err_)) {
            if (fd_[0] < 0 && fd_[1] < 0) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p[2] = {{fd_[0], POLLIN, 0}, {fd_[1], POLLIN, 0}};
            if (poll(p, 2, static_cast<int>(left.count())) < 0) return false;
            for (int i = 0; i < 2; ++i) {
                if (fd_[i] < 0 || p[i].revents == 0) continue;
                char buf[4096];
                const ssize_t n = read(fd_[i], buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
                } else {
                    close(fd_[i]);
                    fd_[i] = -1;
                }
            }
        }
        return true;
    }

    // Closes the reading end of the program's standard output, as a reader
    // that has read enough does (`| head -3`): its next write fails.
    void closeOut() {
        if (fd_[0] >= 0) close(fd_[0]);
        fd_[0] = -1;
    }

    void signal(int sig) {
        if (pid_ > 0 && !status_) kill(pid_, sig);
    }

    // Reads both streams to their end and reaps the program: its exit status
    // (128 + signal when a signal ended it), or nothing at the deadline.
    std::optional<int> finish(std::chrono::milliseconds timeout) {
        if (!readUntil([](const std::string&, const std::string&) { return false; }, timeout)) {
            return std::nullopt;
        }
        int st = 0;
        if (waitpid(pid_, &st, 0) != pid_) return std::nullopt;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

  private:
    pid_t pid_ = -1;
    int fd_[2] = {-1, -1};
    std::string out_, err_;
    std::optional<int> status_;
};

// The project's programs, as the end-to-end tests run them.
inline std::string cliProgram() {
    return builtProgram("apps", "tracker-cli").string();
}
inline std::string simProgram() {
    return builtProgram("apps", "tracker-sim").string();
}

// Runs `r` to its end; its exit status (the test fails when it still runs at
// the deadline, and -1 is returned).
inline int runToEnd(ProgramRun& r, std::chrono::milliseconds timeout) {
    EXPECT_TRUE(r.started());
    const auto st = r.finish(timeout);
    EXPECT_TRUE(st.has_value()) << "still running at the deadline\n" << r.out() << r.err();
    return st.value_or(-1);
}

}  // namespace qtest

// Skips a test when tracker-cli or tracker-sim is not built.
#define QTEST_SKIP_WITHOUT_PROGRAMS()                        \
    do {                                                     \
        if (!std::filesystem::exists(qtest::cliProgram()) || \
            !std::filesystem::exists(qtest::simProgram()))   \
            GTEST_SKIP() << "the programs are not built";    \
    } while (0)
