// Link capture: what a link reads and writes, both directions, into a pcap
// file that tcpdump and Wireshark open and that the replay reads back.
//
// File format (classic pcap, nanosecond time stamps, snapshot length 65535):
//  - UDP link: link type IPv4 (228). Every datagram is one IPv4/UDP packet
//    with the real addresses and ports (the IPv4 header checksum is filled in,
//    the UDP checksum is 0, which IPv4 allows).
//  - Serial link: link type USER0 (147). Every read and every frame written is one
//    record: byte 0 the direction (kSerialReceived, kSerialSent), then the
//    bytes as they crossed the line.
//  - Records lost because the writer fell behind are said so in place, by a
//    drop marker standing where they were lost and carrying their count: on
//    UDP an IPv4 packet of protocol 253 (reserved for experiments) from and to
//    0.0.0.0 whose payload is "QDROP" and the count (u32 LE); on serial a
//    record whose direction byte is kSerialDropMarker, followed by the count.
//
// Threading: record() is called by the link's threads and never waits for the
// file: it copies the bytes into a bounded ring under a short lock, or, when
// the ring is full, counts them as dropped. A writer thread of the capture's
// own empties the ring into the file. start(), stop() and counters() are
// called from any one thread at a time (the owner's).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qcap {

enum class Dir : std::uint8_t { Received = 0, Sent = 1 };

// An IPv4 address and port in host byte order.
struct Endpoint {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

enum class LinkKind { Udp, Serial };

// pcap link types (the numbers of the pcap file format).
constexpr int kLinkTypeIPv4 = 228;
constexpr int kLinkTypeUser0 = 147;
constexpr int kSnapLength = 65535;

// The direction byte of a serial record.
constexpr std::uint8_t kSerialReceived = 0;
constexpr std::uint8_t kSerialSent = 1;
constexpr std::uint8_t kSerialDropMarker = 0xFF;

// The drop marker on UDP: IP protocol 253 and this payload, then the count.
constexpr std::uint8_t kDropMarkerProtocol = 253;
constexpr char kDropMarkerTag[5] = {'Q', 'D', 'R', 'O', 'P'};

struct Counters {
    std::uint64_t records = 0;  // written (or queued to be written)
    std::uint64_t bytes = 0;    // link bytes in those records
    std::uint64_t dropped = 0;  // records lost because the ring was full
    bool active = false;
};

class Capture {
  public:
    // Room of the ring between the link threads and the file. At a full
    // stream rate (a few thousand 200-byte messages a second) this is about
    // a second of traffic: a file system that stalls longer loses records,
    // counted, instead of slowing the link.
    static constexpr std::size_t kDefaultRingBytes = 1u << 20;

    explicit Capture(std::size_t ringBytes = kDefaultRingBytes);
    // stop().
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Creates the file `path` and starts the writer thread. An existing name
    // (a file, a symbolic link, anything) is never overwritten or followed:
    // false then, with the reason in `why`. False too while a capture runs.
    bool start(const std::string& path, LinkKind link, std::string* why);
    // Stops taking records, writes what the ring holds (and a final drop
    // marker when records were lost at the end), closes the file and joins the
    // writer. Returns the counters of the run. Nothing when not started.
    Counters stop();

    bool active() const { return active_.load(std::memory_order_acquire); }
    // One read or write of the link. `src` and `dst` are used on UDP only.
    // Never waits for the file.
    void record(Dir d, const void* data, std::size_t n, Endpoint src = {}, Endpoint dst = {});
    // The same with the time stamp given (ns of the real-time clock), for
    // captures made from other records, such as a quiet stretch of a link
    // written without waiting it out.
    void recordAt(std::int64_t tsNs, Dir d, const void* data, std::size_t n, Endpoint src = {},
                  Endpoint dst = {});
    Counters counters() const;

    // Clock of the time stamps: nanoseconds of the real-time clock.
    static std::int64_t nowNs();

  private:
    struct Header;
    void writerLoop();
    void writeOne(const Header& h, const std::uint8_t* data);
    void writeDropMarker(std::int64_t tsNs, std::uint64_t count);
    void ringRead(std::size_t pos, void* out, std::size_t n) const;
    void ringWrite(std::size_t pos, const void* in, std::size_t n);

    std::vector<std::uint8_t> ring_;
    mutable std::mutex lock_;  // ring indices, counters, pendingDrops_
    std::condition_variable wake_;
    std::size_t head_ = 0;  // next byte to read (ring position)
    std::size_t used_ = 0;  // bytes queued
    std::uint64_t pendingDrops_ = 0;
    bool stopping_ = false;
    Counters counters_;
    std::atomic<bool> active_{false};
    LinkKind link_ = LinkKind::Udp;

    // Writer thread only (and start/stop around it).
    void* dumper_ = nullptr;  // pcap_dumper_t
    void* dead_ = nullptr;    // pcap_t
    std::vector<std::uint8_t> scratch_;
    std::thread writer_;
};

}  // namespace qcap
