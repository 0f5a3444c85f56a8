#include "capture/capture.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "codec/wire.h"

namespace qcap {

// What the ring holds before each record's bytes.
struct Capture::Header {
    std::int64_t tsNs;
    std::uint64_t dropsBefore;  // records lost just before this one
    std::uint32_t size;         // link bytes that follow
    std::uint32_t srcIp;
    std::uint32_t dstIp;
    std::uint16_t srcPort;
    std::uint16_t dstPort;
    std::uint8_t dir;
};

namespace {

constexpr std::size_t kIpHeader = 20;
constexpr std::size_t kUdpHeader = 8;

// Ones' complement sum of big-endian 16-bit words, with the carries folded back in until none is
// left. An odd last byte would be left out, so `n` must be even; the one caller passes 20.
std::uint16_t ipChecksum(const std::uint8_t* p, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; i += 2) sum += (std::uint32_t{p[i]} << 8) | p[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void putBE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void putBE32(std::uint8_t* p, std::uint32_t v) {
    putBE16(p, static_cast<std::uint16_t>(v >> 16));
    putBE16(p + 2, static_cast<std::uint16_t>(v));
}

// An IPv4 header for `payload` bytes of protocol `proto`.
void ipHeader(std::uint8_t* p, std::size_t payload, std::uint8_t proto, std::uint32_t src,
              std::uint32_t dst) {
    std::memset(p, 0, kIpHeader);
    p[0] = 0x45;  // version 4, 5 words
    putBE16(p + 2, static_cast<std::uint16_t>(kIpHeader + payload));
    putBE16(p + 6, 0x4000);  // don't fragment
    p[8] = 64;               // time to live
    p[9] = proto;
    putBE32(p + 12, src);
    putBE32(p + 16, dst);
    // The checksum goes in last: it covers the finished header and counts its own field as the
    // zero that memset left there.
    putBE16(p + 10, ipChecksum(p, kIpHeader));
}

}  // namespace

std::int64_t Capture::nowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Capture::Capture(std::size_t ringBytes) : ring_(ringBytes) {}

Capture::~Capture() {
    stop();
}

bool Capture::start(const std::string& path, LinkKind link, std::string* why) {
    auto fail = [why](std::string text) {
        if (why != nullptr) *why = std::move(text);
        return false;
    };
    if (active() || writer_.joinable()) return fail("a capture is already running");
    // O_EXCL refuses every existing name, a dangling symbolic link included;
    // O_NOFOLLOW says so for a link even where O_EXCL is not honoured. What
    // crossed the link is for the owner only: exactly 0600, whatever the
    // umask took away from the mode asked for.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(path + ": " + std::strerror(errno));
    std::FILE* f = ::fchmod(fd, 0600) == 0 ? ::fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return fail(path + ": " + std::strerror(err));
    }
    pcap_t* dead =
        pcap_open_dead_with_tstamp_precision(link == LinkKind::Udp ? kLinkTypeIPv4 : kLinkTypeUser0,
                                             kSnapLength, PCAP_TSTAMP_PRECISION_NANO);
    pcap_dumper_t* d = dead != nullptr ? pcap_dump_fopen(dead, f) : nullptr;
    if (d == nullptr) {
        if (dead != nullptr) pcap_close(dead);
        std::fclose(f);
        ::unlink(path.c_str());
        return fail(path + ": the capture file could not be started");
    }
    pcap_dump_flush(d);  // the file header is there even if nothing follows
    dead_ = dead;
    dumper_ = d;
    link_ = link;
    {
        std::lock_guard<std::mutex> g(lock_);
        head_ = used_ = 0;
        pendingDrops_ = 0;
        stopping_ = false;
        counters_ = Counters{};
        counters_.active = true;
        active_.store(true, std::memory_order_release);
    }
    writer_ = std::thread([this] { writerLoop(); });
    return true;
}

// Closes the entrance first, then lets the writer drain the ring, and closes the file only after
// the join. A call without a running capture returns the last counters, so the destructor may
// follow an explicit stop().
Counters Capture::stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!writer_.joinable()) return counters_;
        // Cleared under the lock that record() holds while it queues: after this block nothing
        // more enters the ring, and the writer is sure to reach an empty one.
        active_.store(false, std::memory_order_release);
        stopping_ = true;
        counters_.active = false;
    }
    wake_.notify_one();
    writer_.join();
    pcap_dump_close(static_cast<pcap_dumper_t*>(dumper_));
    pcap_close(static_cast<pcap_t*>(dead_));
    dumper_ = dead_ = nullptr;
    std::lock_guard<std::mutex> g(lock_);
    return counters_;
}

Counters Capture::counters() const {
    std::lock_guard<std::mutex> g(lock_);
    return counters_;
}

// Copies in up to two pieces around the end of the ring. With 100 bytes of ring, pos 90 and n 30,
// 10 bytes go to the end and 20 to the start. The caller holds lock_ and has checked that `n`
// bytes are free; `pos` may lie past the end.
void Capture::ringWrite(std::size_t pos, const void* in, std::size_t n) {
    const std::size_t cap = ring_.size();
    pos %= cap;
    const std::size_t first = n < cap - pos ? n : cap - pos;
    std::memcpy(ring_.data() + pos, in, first);
    std::memcpy(ring_.data(), static_cast<const std::uint8_t*>(in) + first, n - first);
}

// The mirror of ringWrite(), with the same split. It leaves head_ and used_ alone; writerLoop()
// advances them once the record is written.
void Capture::ringRead(std::size_t pos, void* out, std::size_t n) const {
    const std::size_t cap = ring_.size();
    pos %= cap;
    const std::size_t first = n < cap - pos ? n : cap - pos;
    std::memcpy(out, ring_.data() + pos, first);
    std::memcpy(static_cast<std::uint8_t*>(out) + first, ring_.data(), n - first);
}

void Capture::record(Dir d, const void* data, std::size_t n, Endpoint src, Endpoint dst) {
    if (!active()) return;
    recordAt(nowNs(), d, data, n, src, dst);
}

void Capture::recordAt(std::int64_t tsNs, Dir d, const void* data, std::size_t n, Endpoint src,
                       Endpoint dst) {
    if (!active()) return;
    Header h{};
    h.tsNs = tsNs;
    h.size = static_cast<std::uint32_t>(n);
    h.srcIp = src.ip;
    h.dstIp = dst.ip;
    h.srcPort = src.port;
    h.dstPort = dst.port;
    h.dir = static_cast<std::uint8_t>(d);
    const std::size_t need = sizeof h + n;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!active_.load(std::memory_order_relaxed)) return;
        if (n > kSnapLength - kIpHeader - kUdpHeader || ring_.size() - used_ < need) {
            ++pendingDrops_;
            ++counters_.dropped;
            return;
        }
        h.dropsBefore = pendingDrops_;
        pendingDrops_ = 0;
        ringWrite(head_ + used_, &h, sizeof h);
        ringWrite(head_ + used_ + sizeof h, data, n);
        used_ += need;
        ++counters_.records;
        counters_.bytes += n;
    }
    wake_.notify_one();
}

void Capture::writerLoop() {
    std::vector<std::uint8_t> data;
    for (;;) {
        Header h{};
        bool last = false;
        std::uint64_t tailDrops = 0;
        {
            std::unique_lock<std::mutex> g(lock_);
            // Stopping alone does not end the loop: while used_ is above 0 the records are still
            // written, and the exit is taken only on an empty ring.
            wake_.wait(g, [this] { return used_ > 0 || stopping_; });
            if (used_ == 0) {
                // Stopping with everything written: what was lost after the
                // last record is said at the end.
                tailDrops = pendingDrops_;
                pendingDrops_ = 0;
                last = true;
            } else {
                ringRead(head_, &h, sizeof h);
                data.resize(h.size);
                ringRead(head_ + sizeof h, data.data(), h.size);
            }
        }
        if (last) {
            if (tailDrops > 0) writeDropMarker(nowNs(), tailDrops);
            pcap_dump_flush(static_cast<pcap_dumper_t*>(dumper_));
            return;
        }
        // The record is written from the copy; its room is given back after.
        if (h.dropsBefore > 0) writeDropMarker(h.tsNs, h.dropsBefore);
        writeOne(h, data.data());
        bool idle;
        {
            std::lock_guard<std::mutex> g(lock_);
            // Must advance by exactly what record() added, sizeof h plus the data, or the next
            // Header would be read from the middle of a record. New records may have been queued
            // meanwhile; they sit behind this one and are not affected.
            head_ = (head_ + sizeof h + h.size) % ring_.size();
            used_ -= sizeof h + h.size;
            idle = used_ == 0;
        }
        // Flushed whenever the ring runs empty, so that a file of a program
        // that is killed holds everything up to its last quiet moment.
        if (idle) pcap_dump_flush(static_cast<pcap_dumper_t*>(dumper_));
    }
}

// Rebuilds the packet that the link type promises in scratch_, which keeps its capacity from
// record to record. Runs on the writer thread without the lock.
void Capture::writeOne(const Header& h, const std::uint8_t* data) {
    pcap_pkthdr ph{};
    ph.ts.tv_sec = static_cast<time_t>(h.tsNs / 1000000000);
    ph.ts.tv_usec = static_cast<suseconds_t>(h.tsNs % 1000000000);  // nanoseconds here
    if (link_ == LinkKind::Udp) {
        const std::size_t total = kIpHeader + kUdpHeader + h.size;
        scratch_.resize(total);
        std::uint8_t* p = scratch_.data();
        ipHeader(p, kUdpHeader + h.size, 17, h.srcIp, h.dstIp);
        putBE16(p + kIpHeader, h.srcPort);
        putBE16(p + kIpHeader + 2, h.dstPort);
        putBE16(p + kIpHeader + 4, static_cast<std::uint16_t>(kUdpHeader + h.size));
        // 0 means that no UDP checksum was computed, which IPv4 permits.
        putBE16(p + kIpHeader + 6, 0);
        if (h.size != 0) std::memcpy(p + kIpHeader + kUdpHeader, data, h.size);
    } else {
        scratch_.resize(1 + h.size);
        // Serial records have no addresses, so the direction is kept in a leading byte: 10 bytes
        // read from the line become a record of 11.
        scratch_[0] = h.dir == static_cast<std::uint8_t>(Dir::Sent) ? kSerialSent : kSerialReceived;
        if (h.size != 0) std::memcpy(scratch_.data() + 1, data, h.size);
    }
    ph.caplen = ph.len = static_cast<bpf_u_int32>(scratch_.size());
    pcap_dump(static_cast<u_char*>(dumper_), &ph, scratch_.data());
}

void Capture::writeDropMarker(std::int64_t tsNs, std::uint64_t count) {
    // The marker has 32 bits for the count, so a larger one is written as the maximum instead of
    // wrapping to a small number.
    const std::uint32_t c = count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(count);
    if (link_ == LinkKind::Udp) {
        // 20 bytes of header, 5 of tag and 4 of count make 29; PcapSource::fromIPv4() accepts a
        // marker only with exactly this payload length.
        scratch_.assign(kIpHeader + sizeof kDropMarkerTag + 4, 0);
        ipHeader(scratch_.data(), sizeof kDropMarkerTag + 4, kDropMarkerProtocol, 0, 0);
        std::memcpy(scratch_.data() + kIpHeader, kDropMarkerTag, sizeof kDropMarkerTag);
        qwire::storeU32(scratch_.data(), kIpHeader + sizeof kDropMarkerTag, c);
    } else {
        scratch_.assign(5, 0);
        scratch_[0] = kSerialDropMarker;
        qwire::storeU32(scratch_.data(), 1, c);
    }
    pcap_pkthdr ph{};
    ph.ts.tv_sec = static_cast<time_t>(tsNs / 1000000000);
    ph.ts.tv_usec = static_cast<suseconds_t>(tsNs % 1000000000);
    ph.caplen = ph.len = static_cast<bpf_u_int32>(scratch_.size());
    pcap_dump(static_cast<u_char*>(dumper_), &ph, scratch_.data());
}

}  // namespace qcap
