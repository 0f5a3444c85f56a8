#include "diagnostics/monitor_segment.h"

#include <cstring>
#include <new>

namespace qdiag {

using QUORIN::TCKESSENTIALDATA;

namespace {

// Rounds up to a multiple of `a`, which must not be zero: with 64, 100 becomes 128 and 64 stays
// 64.
constexpr std::size_t alignUp(std::size_t n, std::size_t a) {
    return (n + a - 1) / a * a;
}

// Bound on the writer lock for attaching and detaching.
constexpr std::uint32_t kSetupLockMs = 1000;

}  // namespace

// ---- the ring -------------------------------------------------------------------

std::size_t MonitorRing::headerBytes() {
    // Rounded so that the slots, which follow directly, start at a multiple of 64 from the start
    // of the segment.
    return alignUp(sizeof(MonitorHeader), 64);
}

std::size_t MonitorRing::bytesFor(std::uint32_t slotCount) {
    // The count is widened before multiplying, so the product is not computed in 32 bits.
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
    qp::initSharedLock(h->writerLock);
    h->published.store(0, std::memory_order_relaxed);
    h->dropped.store(0, std::memory_order_relaxed);
    h->stallSecondsBits.store(0, std::memory_order_relaxed);
    h->dead.store(0, std::memory_order_relaxed);
    for (auto& c : h->heartbeats) c.store(0, std::memory_order_relaxed);
    for (MonitorHolder& m : h->holders) {
        m.pid.store(0, std::memory_order_relaxed);
        m.handles = 0;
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

// Needs a valid ring and a single writer at a time: the number is only read here and advanced in
// finish, so two writers at once would get the same n and fill the same slot. With 4 slots, record
// 5 goes to slot 1 with sequence 11, then 12.
std::uint64_t MonitorRing::begin() {
    const std::uint64_t n = h_->published.load(std::memory_order_relaxed);
    slots_[n % count_].seq.store(2 * n + 1, std::memory_order_relaxed);
    return n;
}

void MonitorRing::finish(std::uint64_t n, const TCKESSENTIALDATA& r) {
    MonitorSlot& s = slots_[n % count_];
    // Goes through a local array because the slot's words are atomics that must be stored one by
    // one; a plain memcpy into the slot would race with readers.
    std::uint32_t w[kRecordWords];
    std::memcpy(w, &r, sizeof w);
    // Release stores: a reader that sees any new word also sees the odd
    // sequence stored before it (no fences needed; on x86 plain stores).
    for (std::size_t i = 0; i < kRecordWords; ++i) {
        s.words[i].store(w[i], std::memory_order_release);
    }
    // The even sequence comes after the words, and the count after the sequence. A reader that
    // sees record n counted therefore also finds it finished, or already replaced by a later one.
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
    // With 4 slots, record 5 wants sequence 12. If record 9 has taken the slot, the reader finds
    // 19 or 20 and the old record is gone for good, so trying again cannot help.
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
    // Runs between the copy and the second look at the sequence, so a write made inside it to this
    // slot makes the read end as Torn.
    if (afterCopy) afterCopy();
    const std::uint64_t s2 = s.seq.load(std::memory_order_relaxed);
    if (s2 != s1) return Read::Torn;
    // `out` is filled only after the check, so a failed read leaves the caller's record as it was.
    std::memcpy(&out, w, sizeof w);
    return Read::Ok;
}

// ---- the segment ----------------------------------------------------------------

const char* MonitorLayout::refusal(const MonitorHeader& h, std::size_t bytes) {
    // Copied once so that the range test and the size computed from it use the same value, even if
    // the shared field changes meanwhile. Null means that the layout is accepted.
    const std::uint32_t slots = h.slotCount;
    if (h.version != kMonitorVersion || h.recordBytes != sizeof(TCKESSENTIALDATA) ||
        h.headerBytes != MonitorRing::headerBytes() || h.slotBytes != sizeof(MonitorSlot) ||
        slots == 0 || slots > kMaxSlots || MonitorRing::bytesFor(slots) > bytes) {
        return "the segment has another layout";
    }
    return nullptr;
}

bool MonitorSegment::tryLockWriter() {
    MonitorHeader* h = ring_.header();
    // The zero wait keeps a writer from blocking on another process. Call unlockWriter only after
    // this returned true.
    return h != nullptr && qp::lockShared(h->writerLock, 0);
}

void MonitorSegment::unlockWriter() {
    if (MonitorHeader* h = ring_.header()) qp::unlockShared(h->writerLock);
}

bool MonitorSegment::attach(const char* name, std::uint32_t slotCount, const char* queueName) {
    detach();
    error_.clear();
    if (!qp::validSharedName(name)) {
        error_ = "invalid segment name";
        return false;
    }
    if (slotCount == 0) slotCount = 1;
    if (slotCount > kMaxSlots) slotCount = kMaxSlots;
    const std::string path = pathFor(name, &error_);
    if (path.empty()) return false;
    const qp::SegmentShape shape{
        MonitorRing::headerBytes(),
        MonitorRing::bytesFor(kMaxSlots),
        kMonitorMagic,
        0,     // the header's `dead` marks a segment going away
        1500,  // ms an opener waits for a racing creator: formatting many slots takes a while
    };
    const std::size_t bytes = MonitorRing::bytesFor(slotCount);
    const qp::SegmentStep step = qp::attachSegment<MonitorLayout>(
        path, shape, bytes, true, kSetupLockMs,
        [&](void* mem) { MonitorRing::format(mem, bytes, slotCount, queueName); }, segment_,
        &error_);
    if (step != qp::SegmentStep::Done) {
        error_ = path + ": " + error_;
        return false;
    }
    name_ = path;
    MonitorHeader* h = segment_.header;
    // Read once and kept: the ring never looks at the shared count again.
    const std::uint32_t slots = h->slotCount;
    if (slots == 0 || slots > kMaxSlots || MonitorRing::bytesFor(slots) > segment_.map.bytes) {
        detach();
        error_ = "the segment has another layout";
        return false;
    }
    auto* first = static_cast<unsigned char*>(segment_.map.mem) + MonitorRing::headerBytes();
    ring_ = MonitorRing(h, reinterpret_cast<MonitorSlot*>(first), slots);
    return true;
}

// The layout version is part of the file's name: programs of another layout
// (an older build, or one killed before it could remove its segment) keep
// theirs and never stand in this one's way.
std::string MonitorSegment::pathFor(const char* name, std::string* why) {
    const std::string versioned = std::string(name) + ".v" + std::to_string(kMonitorVersion);
    return qp::sharedObjectPath(versioned.c_str(), why);
}

void MonitorSegment::detach() {
    // The name is still needed here, so it is cleared last. Resetting the ring drops its pointers
    // into the segment. attach calls this first, even when nothing is attached.
    qp::detachSegment(segment_, name_, kSetupLockMs);
    ring_ = {};
    name_.clear();
}

}  // namespace qdiag
