// The files the programs write what they recorded into (the CSV of a
// recording, of a replayed capture): a new file only and for the owner only,
// as the link captures and the data logs.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace progfiles {

// Creates `path` for writing. O_EXCL refuses every existing name, a dangling
// symbolic link included (O_NOFOLLOW says so where O_EXCL is not honoured);
// the mode is exactly 0600 whatever the umask took away from it. Null, and
// `why` ("PATH: reason"), when it cannot be made.
inline std::FILE* createOwnerOnly(const std::string& path, std::string& why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::FILE* f = ::fchmod(fd, 0600) == 0 ? ::fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        why = path + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
    }
    return f;
}

}  // namespace progfiles
