// Names another user took first: a runtime directory of the test's own, and a
// child that turns into "nobody" and makes objects under the names the
// user's programs are about to use, wherever such a user can write.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qtest {

constexpr uid_t kNobody = 65534;

// XDG_RUNTIME_DIR pointed at a fresh directory of the test's own (mode 0700)
// for the object's life, so that tests running side by side never meet in
// it; the variable is put back and the directory removed afterwards. Made and
// dropped while no other thread of the test runs.
class PrivateRuntimeDir {
  public:
    PrivateRuntimeDir() {
        if (const char* old = ::getenv("XDG_RUNTIME_DIR")) old_ = old;
        char tmpl[] = "/tmp/quorin-run-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr || ::chmod(tmpl, 0700) != 0) return;
        dir_ = tmpl;
        ::setenv("XDG_RUNTIME_DIR", tmpl, 1);
    }
    ~PrivateRuntimeDir() {
        if (old_) {
            ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
    PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;

    bool made() const { return !dir_.empty(); }
    const std::string& path() const { return dir_; }

  private:
    std::string dir_;
    std::optional<std::string> old_;
};

// A PrivateRuntimeDir for the whole of a test program: the tests of a file
// that calls install() find the user's shared objects in a directory of the
// program's own (and programs running side by side never meet there).
class ProgramRuntimeDir : public ::testing::Environment {
  public:
    static ProgramRuntimeDir* install() {
        static ProgramRuntimeDir* const env = [] {
            auto* e = new ProgramRuntimeDir;
            ::testing::AddGlobalTestEnvironment(e);  // owned by the framework
            return e;
        }();
        return env;
    }
    void SetUp() override {
        dir_ = std::make_unique<PrivateRuntimeDir>();
        ASSERT_TRUE(dir_->made());
    }
    void TearDown() override { dir_.reset(); }
    std::string path() const { return dir_ != nullptr ? dir_->path() : std::string(); }

  private:
    std::unique_ptr<PrivateRuntimeDir> dir_;
};

// Where another user would make `name` first: the shared-memory directory
// under the user's prefix, and the library's directory in the runtime
// directory `runtimeDir` (which such a user should not be able to write).
inline std::vector<std::string> plantingSpots(const std::string& name,
                                              const std::string& runtimeDir) {
    return {"/dev/shm/quorin-" + std::to_string(::geteuid()) + "-" + name,
            runtimeDir + "/quorin/" + name, runtimeDir + "/" + name};
}

// The objects plantAsNobody made, removed again when it goes (the user may
// not remove them from a shared directory; root may).
struct PlantedNames {
    PlantedNames() = default;
    PlantedNames(const PlantedNames&) = delete;
    PlantedNames& operator=(const PlantedNames&) = delete;
    ~PlantedNames() {
        for (const std::string& p : made) ::unlink(p.c_str());
    }
    std::vector<std::string> made;
};

// Forks a child that drops to nobody and creates each of `paths` that it can
// (the directory first where one is missing), open to everybody and filled
// with `bytes` bytes of 0xA5; `out` lists what it made.
inline void plantAsNobody(const std::vector<std::string>& paths, std::size_t bytes,
                          PlantedNames& out) {
    // Everything the child needs is made before the fork: it only makes
    // system calls.
    std::vector<std::string> dirs;
    for (const std::string& p : paths) dirs.push_back(std::filesystem::path(p).parent_path());
    const std::vector<unsigned char> fill(bytes, 0xA5);
    int report[2];
    if (::pipe(report) != 0) return;
    const pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
        ::close(report[0]);
        const gid_t g = kNobody;
        if (::setgroups(1, &g) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(1);
        }
        ::umask(0);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            ::mkdir(dirs[i].c_str(), 0777);
            const int fd = ::open(paths[i].c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) continue;
            const bool filled =
                ::write(fd, fill.data(), fill.size()) == static_cast<ssize_t>(fill.size());
            ::close(fd);
            const unsigned char made = static_cast<unsigned char>(i);
            if (filled && ::write(report[1], &made, 1) != 1) ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    unsigned char i = 0;
    while (::read(report[0], &i, 1) == 1) {
        if (i < paths.size()) out.made.push_back(paths[i]);
    }
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
}

}  // namespace qtest
