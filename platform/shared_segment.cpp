// Shared-memory segments of one user: the mapped file, its checks, the robust
// lock and process liveness. See shared_segment.h.
#include "platform/shared_segment.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/object.h"
#include "quorin/platform.h"

namespace qp {

bool processAlive(pid_t pid) {
    if (pid <= 0) return false;
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    // A killed process that nobody has reaped yet still answers kill().
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::FILE* f = std::fopen(path, "re");
    if (f == nullptr) return true;  // no /proc: trust kill()
    char state = 0;
    const int got = std::fscanf(f, "%*d (%*[^)]) %c", &state);
    std::fclose(f);
    return got != 1 || (state != 'Z' && state != 'X');
}

// ---- the lock ---------------------------------------------------------------------

void initSharedLock(pthread_mutex_t& m) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&m, &a);
    pthread_mutexattr_destroy(&a);
}

bool lockShared(pthread_mutex_t& m, std::uint32_t ms) {
    // Tried first: a lock whose owner died is recovered here at once.
    int rc = pthread_mutex_trylock(&m);
    if (rc == EBUSY && ms != 0) {
        // The wall clock, as pthread_mutex_timedlock wants; the bound is short
        // enough that a clock step only lengthens or shortens one lock.
        const timespec until = deadlineAfter(ms, CLOCK_REALTIME);
        do {
            rc = pthread_mutex_timedlock(&m, &until);
        } while (rc == EINTR);
    }
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&m);
        return true;
    }
    return rc == 0;
}

// ---- the object -------------------------------------------------------------------

namespace {

void* mapBytes(int fd, std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

std::uint32_t magicOf(const void* mem) {
    return static_cast<const std::atomic<std::uint32_t>*>(mem)->load(std::memory_order_acquire);
}

bool acceptedSize(const SegmentShape& shape, std::size_t size) {
    return size >= shape.minBytes && size <= shape.maxBytes;
}

}  // namespace

SegmentStep createSegment(const std::string& path, std::size_t bytes, SegmentMap& out,
                          std::string* why) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return SegmentStep::Retry;
        *why = std::string("cannot create the segment: ") + std::strerror(errno);
        return SegmentStep::Unusable;
    }
    struct stat st;
    void* mem = nullptr;
    // fchmod: the mode of a new object is filtered by the umask.
    if (fchmod(fd, 0600) == 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0 &&
        fstat(fd, &st) == 0) {
        mem = mapBytes(fd, bytes);
    }
    close(fd);
    if (mem == nullptr) {
        *why = std::string("cannot create the segment: ") + std::strerror(errno);
        unlink(path.c_str());
        return SegmentStep::Unusable;
    }
    out.mem = mem;
    out.bytes = bytes;
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    return SegmentStep::Done;
}

bool stillNamed(const std::string& path, const SegmentMap& m) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const bool same = fstat(fd, &st) == 0 && st.st_ino == m.ino && st.st_dev == m.dev;
    close(fd);
    return same;
}

SegmentStep openSegment(const std::string& path, const SegmentShape& shape, SegmentMap& out,
                        std::string* why) {
    // O_NONBLOCK: a FIFO planted under the name must not hold the open up
    // (it changes nothing for a regular file).
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return SegmentStep::Absent;
        *why = std::string("cannot open the segment: ") + std::strerror(errno);
        return SegmentStep::Unusable;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *why = "the segment is not a regular file";
        return SegmentStep::Unusable;
    }
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        *why = "the segment belongs to another user or is open to others";
        return SegmentStep::Unusable;
    }
    // A racing creator sizes and publishes it in a moment; give it that moment.
    void* mem = nullptr;
    std::size_t mapped = 0;
    for (std::uint32_t waited = 0;; ++waited) {
        const auto size = static_cast<std::size_t>(st.st_size);
        if (acceptedSize(shape, size)) {
            if (mem == nullptr) {
                mem = mapBytes(fd, size);
                mapped = size;
            }
            if (mem == nullptr) {
                *why = std::string("cannot map the segment: ") + std::strerror(errno);
                close(fd);
                return SegmentStep::Unusable;
            }
            if (magicOf(mem) != 0) break;
        } else if (size != 0) {
            break;  // another layout or another program's object: never resized
        }
        if (waited == shape.publishWaitMs) break;
        sleepMs(1);
        if (fstat(fd, &st) != 0) break;
    }
    close(fd);
    const std::uint32_t magic = mem == nullptr ? 0 : magicOf(mem);
    if (magic != shape.live) {
        if (mem != nullptr) munmap(mem, mapped);
        if (shape.dead != 0 && magic == shape.dead) return SegmentStep::Retry;  // use a new one
        // Left unsized or unpublished by a creator that died: remove it, so the
        // name works again. Anything else is not ours to touch.
        const auto size = static_cast<std::size_t>(st.st_size);
        if (magic == 0 && (size == 0 || acceptedSize(shape, size))) {
            unlink(path.c_str());
            return SegmentStep::Retry;
        }
        *why = "the segment has another layout";
        return SegmentStep::Unusable;
    }
    out.mem = mem;
    out.bytes = mapped;
    return SegmentStep::Done;
}

void unmapSegment(SegmentMap& m) {
    if (m.mem != nullptr) munmap(m.mem, m.bytes);
    m = {};
}

}  // namespace qp
