#include "diagnostics/monitor_segment.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

namespace qdiag {

using QUORIN::TCKESSENTIALDATA;

namespace {

constexpr std::size_t alignUp(std::size_t n, std::size_t a) {
    return (n + a - 1) / a * a;
}

// True while process `pid` exists and is not a zombie (a killed process that
// nobody has reaped yet still answers kill()).
bool alive(pid_t pid) {
    if (pid <= 0) return false;
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::FILE* f = std::fopen(path, "re");
    if (f == nullptr) return true;
    char state = 0;
    const int got = std::fscanf(f, "%*d (%*[^)]) %c", &state);
    std::fclose(f);
    return got != 1 || (state != 'Z' && state != 'X');
}

// The holder table, under the writer lock.
void dropDeadHolders(MonitorHeader* h) {
    const pid_t self = getpid();
    for (MonitorHolder& m : h->holders) {
        const pid_t pid = m.pid.load(std::memory_order_relaxed);
        if (pid != 0 && pid != self && !alive(pid)) {
            m.count = 0;
            m.pid.store(0, std::memory_order_relaxed);
        }
    }
}

bool addHolder(MonitorHeader* h) {
    const pid_t self = getpid();
    MonitorHolder* free = nullptr;
    for (MonitorHolder& m : h->holders) {
        const pid_t pid = m.pid.load(std::memory_order_relaxed);
        if (pid == self) {
            ++m.count;
            return true;
        }
        if (pid == 0 && free == nullptr) free = &m;
    }
    if (free == nullptr) return false;
    free->count = 1;
    free->pid.store(self, std::memory_order_relaxed);
    return true;
}

// Counts one attachment of this process out; true when no holder is left.
bool removeHolder(MonitorHeader* h) {
    const pid_t self = getpid();
    bool any = false;
    for (MonitorHolder& m : h->holders) {
        if (m.pid.load(std::memory_order_relaxed) == self && m.count > 0 && --m.count == 0) {
            m.pid.store(0, std::memory_order_relaxed);
        }
        any = any || m.pid.load(std::memory_order_relaxed) != 0;
    }
    return !any;
}

}  // namespace

// ---- the ring -------------------------------------------------------------------

std::size_t MonitorRing::headerBytes() {
    return alignUp(sizeof(MonitorHeader), 64);
}

std::size_t MonitorRing::bytesFor(std::uint32_t slotCount) {
    return headerBytes() + std::size_t{slotCount} * sizeof(MonitorSlot);
}

MonitorRing MonitorRing::format(void* mem, std::size_t bytes, std::uint32_t slotCount,
                                const char* queueName) {
    if (mem == nullptr || slotCount == 0 || bytes < bytesFor(slotCount)) return {};
    auto* h = new (mem) MonitorHeader;
    h->magic.store(0, std::memory_order_relaxed);
    h->version = kMonitorVersion;
    h->slotCount = slotCount;
    h->recordBytes = sizeof(TCKESSENTIALDATA);
    h->headerBytes = static_cast<std::uint32_t>(headerBytes());
    h->slotBytes = sizeof(MonitorSlot);
    std::memset(h->queueName, 0, sizeof h->queueName);
    if (queueName != nullptr) std::strncpy(h->queueName, queueName, sizeof h->queueName - 1);
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&h->writerLock, &a);
    pthread_mutexattr_destroy(&a);
    h->published.store(0, std::memory_order_relaxed);
    h->dropped.store(0, std::memory_order_relaxed);
    h->stallSecondsBits.store(0, std::memory_order_relaxed);
    h->dead.store(0, std::memory_order_relaxed);
    for (MonitorHolder& m : h->holders) {
        m.pid.store(0, std::memory_order_relaxed);
        m.count = 0;
    }
    auto* slots = new (static_cast<unsigned char*>(mem) + headerBytes()) MonitorSlot[slotCount];
    for (std::uint32_t i = 0; i < slotCount; ++i) {
        slots[i].seq.store(0, std::memory_order_relaxed);
        for (auto& w : slots[i].words) w.store(0, std::memory_order_relaxed);
    }
    return MonitorRing(h, slots, slotCount);
}

std::uint64_t MonitorRing::published() const {
    return h_ == nullptr ? 0 : h_->published.load(std::memory_order_acquire);
}

std::uint64_t MonitorRing::begin() {
    const std::uint64_t n = h_->published.load(std::memory_order_relaxed);
    slots_[n % count_].seq.store(2 * n + 1, std::memory_order_relaxed);
    return n;
}

void MonitorRing::finish(std::uint64_t n, const TCKESSENTIALDATA& r) {
    MonitorSlot& s = slots_[n % count_];
    std::uint32_t w[kRecordWords];
    std::memcpy(w, &r, sizeof w);
    // Release stores: a reader that sees any new word also sees the odd
    // sequence stored before it (no fences needed; on x86 plain stores).
    for (std::size_t i = 0; i < kRecordWords; ++i) {
        s.words[i].store(w[i], std::memory_order_release);
    }
    s.seq.store(2 * n + 2, std::memory_order_release);
    h_->published.store(n + 1, std::memory_order_release);
}

void MonitorRing::write(const TCKESSENTIALDATA& r) {
    finish(begin(), r);
}

MonitorRing::Read MonitorRing::read(std::uint64_t n, TCKESSENTIALDATA& out,
                                    qp::FnRef<void()> afterCopy) const {
    if (!valid()) return Read::NotYet;
    if (n >= published()) return Read::NotYet;
    const MonitorSlot& s = slots_[n % count_];
    const std::uint64_t want = 2 * n + 2;
    const std::uint64_t s1 = s.seq.load(std::memory_order_acquire);
    if (s1 != want) {
        if (s1 > want) return Read::Overwritten;
        return Read::InProgress;
    }
    std::uint32_t w[kRecordWords];
    // Acquire loads: the second look at the sequence cannot move before them,
    // and a word from a newer write brings that write's odd sequence with it.
    for (std::size_t i = 0; i < kRecordWords; ++i) {
        w[i] = s.words[i].load(std::memory_order_acquire);
    }
    if (afterCopy) afterCopy();
    const std::uint64_t s2 = s.seq.load(std::memory_order_relaxed);
    if (s2 != s1) return Read::Torn;
    std::memcpy(&out, w, sizeof w);
    return Read::Ok;
}

// ---- the segment ----------------------------------------------------------------

bool MonitorSegment::lockTimed(int ms) {
    MonitorHeader* h = ring_.header();
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    const int r = pthread_mutex_timedlock(&h->writerLock, &until);
    if (r == EOWNERDEAD) {
        pthread_mutex_consistent(&h->writerLock);
        return true;
    }
    return r == 0;
}

bool MonitorSegment::tryLockWriter() {
    MonitorHeader* h = ring_.header();
    if (h == nullptr) return false;
    const int r = pthread_mutex_trylock(&h->writerLock);
    if (r == EOWNERDEAD) {
        pthread_mutex_consistent(&h->writerLock);
        return true;
    }
    return r == 0;
}

void MonitorSegment::unlockWriter() {
    if (MonitorHeader* h = ring_.header()) pthread_mutex_unlock(&h->writerLock);
}

bool MonitorSegment::attach(const char* name, std::uint32_t slotCount, const char* queueName) {
    detach();
    error_.clear();
    if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr ||
        std::strlen(name) > 200) {
        error_ = "invalid segment name";
        return false;
    }
    if (slotCount == 0) slotCount = 1;
    if (slotCount > kMaxSlots) slotCount = kMaxSlots;
    const std::string path = pathFor(name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);

    for (int attempt = 0; attempt < 200 && std::chrono::steady_clock::now() < deadline; ++attempt) {
        // Creator: the segment did not exist.
        int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const std::size_t bytes = MonitorRing::bytesFor(slotCount);
            void* mem = MAP_FAILED;
            if (fchmod(fd, 0600) == 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
                mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            }
            ::close(fd);
            if (mem == MAP_FAILED) {
                shm_unlink(path.c_str());
                error_ = std::string("cannot create the segment: ") + std::strerror(errno);
                return false;
            }
            ring_ = MonitorRing::format(mem, bytes, slotCount, queueName);
            addHolder(ring_.header());  // nobody else sees it yet
            ring_.header()->magic.store(kMonitorMagic, std::memory_order_release);
            map_ = mem;
            mapBytes_ = bytes;
            name_ = path;
            return true;
        }
        if (errno != EEXIST) {
            error_ = std::string("cannot create the segment: ") + std::strerror(errno);
            return false;
        }

        // Opener: check what is there before trusting any of it.
        fd = shm_open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // unlinked meanwhile: start over
            error_ = std::string("cannot open the segment: ") + std::strerror(errno);
            return false;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
            ::close(fd);
            error_ = "the segment belongs to another user or is open to others";
            return false;
        }
        const auto size = static_cast<std::size_t>(st.st_size);
        if (size < MonitorRing::headerBytes()) {
            // The creator has not sized it yet.
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (mem == MAP_FAILED) {
            error_ = std::string("cannot map the segment: ") + std::strerror(errno);
            return false;
        }
        auto* h = static_cast<MonitorHeader*>(mem);
        if (h->magic.load(std::memory_order_acquire) != kMonitorMagic) {
            // Still being initialised, or left half-made by a creator that
            // died: wait a little, and after the deadline remove it.
            munmap(mem, size);
            if (std::chrono::steady_clock::now() + std::chrono::milliseconds(500) > deadline) {
                shm_unlink(path.c_str());
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            continue;
        }
        const std::uint32_t slots = h->slotCount;
        if (h->version != kMonitorVersion || h->recordBytes != sizeof(TCKESSENTIALDATA) ||
            h->headerBytes != MonitorRing::headerBytes() || h->slotBytes != sizeof(MonitorSlot) ||
            slots == 0 || slots > kMaxSlots || MonitorRing::bytesFor(slots) > size) {
            munmap(mem, size);
            error_ = "the segment has another layout";
            return false;
        }
        ring_ = MonitorRing(h,
                            reinterpret_cast<MonitorSlot*>(static_cast<unsigned char*>(mem) +
                                                           MonitorRing::headerBytes()),
                            slots);
        map_ = mem;
        mapBytes_ = size;
        if (!lockTimed(1000)) {
            ring_ = {};
            munmap(mem, size);
            map_ = nullptr;
            error_ = "the segment's lock is not released";
            return false;
        }
        const bool dead = h->dead.load(std::memory_order_relaxed) != 0;
        bool added = false;
        if (!dead) {
            dropDeadHolders(h);
            added = addHolder(h);
        }
        pthread_mutex_unlock(&h->writerLock);
        if (!dead && !added) {
            ring_ = {};
            munmap(mem, size);
            map_ = nullptr;
            error_ = "too many processes hold the segment";
            return false;
        }
        if (dead) {
            ring_ = {};
            munmap(mem, size);
            map_ = nullptr;
            continue;
        }
        name_ = path;
        return true;
    }
    error_ = "the segment could not be attached in time";
    return false;
}

std::string MonitorSegment::pathFor(const char* name) {
    return "/quorin-" + std::to_string(geteuid()) + "-" + (name != nullptr ? name : "");
}

void MonitorSegment::detach() {
    if (map_ == nullptr) return;
    if (ring_.valid()) {
        MonitorHeader* h = ring_.header();
        if (lockTimed(1000)) {
            dropDeadHolders(h);
            if (removeHolder(h)) {
                h->dead.store(1, std::memory_order_relaxed);
                shm_unlink(name_.c_str());
            }
            pthread_mutex_unlock(&h->writerLock);
        }
    }
    ring_ = {};
    munmap(map_, mapBytes_);
    map_ = nullptr;
    mapBytes_ = 0;
    name_.clear();
}

}  // namespace qdiag
