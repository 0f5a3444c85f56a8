// The link capture: the pcap records it writes (checked as literal bytes, read
// back with libpcap itself), the files it refuses, the records it drops when
// its ring is full and how the file says so; the capture reader over the link
// types tcpdump writes; and the capture taken by the two drivers where they
// read and write (UDP peers on 127.0.12.20 and 127.0.12.21, serial over a
// pty).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "capture/pcap_source.h"
#include "quorin/transport.h"
#include "tests/transport/transport_test_util.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ttest::StatusRecord;

// A fresh directory per test, removed afterwards.
class TempDir {
  public:
    // mkdtemp replaces the X's in place, so the template is a writable array and not a string
    // literal. An empty path_ records that no directory was made, and the destructor then removes
    // nothing.
    TempDir() {
        char tmpl[] = "/tmp/quorin-capture-XXXXXX";
        path_ = ::mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
    ~TempDir() {
        // The overload taking an error_code is used because the other one throws, and an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    std::string file(const char* name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// What readPcap found: records[i] and tsNs[i] belong to the same packet. The -1 values remain when
// the file could not be opened.
struct PcapFile {
    int linkType = -1;
    int precision = -1;
    std::vector<Bytes> records;
    std::vector<std::int64_t> tsNs;
};

// Reads a capture with libpcap directly (not with the library's reader).
PcapFile readPcap(const std::string& path) {
    PcapFile f;
    char err[PCAP_ERRBUF_SIZE];
    // With nanosecond precision requested, libpcap scales the timestamps it hands out to
    // nanoseconds, whatever the file stores.
    pcap_t* p =
        pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, err);
    if (p == nullptr) {
        ADD_FAILURE() << err;
        return f;
    }
    f.linkType = pcap_datalink(p);
    f.precision = pcap_get_tstamp_precision(p);
    pcap_pkthdr* h;
    const u_char* d;
    // The result is 1 for each packet and negative at the end of the file or on a read error, so
    // either ends the loop. The bytes behind `d` belong to libpcap and last only until the next
    // call, hence the copy into a vector of our own.
    while (pcap_next_ex(p, &h, &d) == 1) {
        f.records.emplace_back(d, d + h->caplen);
        // At this precision tv_usec holds nanoseconds despite its name, so it is added without a
        // factor: 1000 s and 5 give 1000000000005.
        f.tsNs.push_back(static_cast<std::int64_t>(h->ts.tv_sec) * 1000000000 + h->ts.tv_usec);
    }
    pcap_close(p);
    return f;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The one's-complement sum of an IPv4 header including its checksum is 0xFFFF.
bool headerChecksumHolds(const std::uint8_t* p) {
    // Ten big-endian 16-bit words are added in 32 bits, so that no carry is lost, and the carries
    // are then folded back in. For the sent packet of the first test the words without the
    // checksum add up to 0x1CF3C. The matching checksum 0x30C2 makes that 0x1FFFE, which folds to
    // 0xFFFE + 1 = 0xFFFF.
    std::uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += (std::uint32_t{p[i]} << 8) | p[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum == 0xFFFF;
}

// Both frames are 12 bytes long and differ only in the byte at index 6 (0x16 against 0x30), so a
// record with the wrong frame in it fails the byte comparison even though its length is right.
const Bytes kGoHome = {0x80, 0x80, 0x80, 0x80, 0x9A, 0x00, 0x16, 0xFF, 0x81, 0x81, 0x81, 0x81};
const Bytes kAck = {0x80, 0x80, 0x80, 0x80, 0x9A, 0x00, 0x30, 0xFF, 0x81, 0x81, 0x81, 0x81};

TEST(Capture, UdpDatagramsAreIPv4PacketsWithTheirAddressesPortsAndTimes) {
    TempDir dir;
    const std::string path = dir.file("udp.pcap");
    qcap::Capture c;
    ASSERT_TRUE(c.start(path, qcap::LinkKind::Udp, nullptr));
    // The bounds come from the capture's own clock, so the timestamps read back from the file can
    // be compared with them directly.
    const std::int64_t before = qcap::Capture::nowNs();
    // Endpoints hold address and port in host byte order: 0x7F000C02 is 127.0.12.2. In the packet,
    // port 50000 appears as C3 50 and port 40975 as A0 0F.
    const qcap::Endpoint host{0x7F000001, 50000}, ctl{0x7F000C02, 40975};
    c.record(qcap::Dir::Sent, kGoHome.data(), kGoHome.size(), host, ctl);
    c.record(qcap::Dir::Received, kAck.data(), kAck.size(), ctl, host);
    const std::int64_t after = qcap::Capture::nowNs();
    const qcap::Counters k = c.stop();
    EXPECT_EQ(k.records, 2u);
    // Only the frames count, 2 * 12 bytes, not the 28 bytes of IPv4 and UDP header that the file
    // holds before each.
    EXPECT_EQ(k.bytes, 24u);
    EXPECT_EQ(k.dropped, 0u);

    const PcapFile f = readPcap(path);
    EXPECT_EQ(f.linkType, 228);  // LINKTYPE_IPV4
    EXPECT_EQ(f.precision, PCAP_TSTAMP_PRECISION_NANO);
    ASSERT_EQ(f.records.size(), 2u);
    // Version/IHL, TOS, total length 40, id, DF, TTL 64, UDP, checksum (checked
    // below), addresses; then ports, UDP length 20, checksum 0; the frame.
    const Bytes sentHead = {0x45, 0x00, 0x00, 0x28, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11};
    const Bytes sentTail = {0x7F, 0x00, 0x00, 0x01, 0x7F, 0x00, 0x0C, 0x02,
                            0xC3, 0x50, 0xA0, 0x0F, 0x00, 0x14, 0x00, 0x00};
    ASSERT_EQ(f.records[0].size(), 40u);
    EXPECT_EQ(Bytes(f.records[0].begin(), f.records[0].begin() + 10), sentHead);
    // The comparison resumes at offset 12 because bytes 10 and 11 are the header checksum, which
    // is checked by its sum and not against a literal.
    EXPECT_EQ(Bytes(f.records[0].begin() + 12, f.records[0].end()), cat({sentTail, kGoHome}));
    EXPECT_TRUE(headerChecksumHolds(f.records[0].data()));
    const Bytes recvTail = {0x7F, 0x00, 0x0C, 0x02, 0x7F, 0x00, 0x00, 0x01,
                            0xA0, 0x0F, 0xC3, 0x50, 0x00, 0x14, 0x00, 0x00};
    ASSERT_EQ(f.records[1].size(), 40u);
    EXPECT_EQ(Bytes(f.records[1].begin() + 12, f.records[1].end()), cat({recvTail, kAck}));
    EXPECT_TRUE(headerChecksumHolds(f.records[1].data()));
    for (std::int64_t t : f.tsNs) {
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
    }
    EXPECT_LE(f.tsNs[0], f.tsNs[1]);
}

TEST(Capture, SerialRecordsCarryTheirDirectionByteBeforeTheBytes) {
    TempDir dir;
    const std::string path = dir.file("serial.pcap");
    qcap::Capture c;
    ASSERT_TRUE(c.start(path, qcap::LinkKind::Serial, nullptr));
    // One frame is passed in two calls, 5 bytes and then 7. Each call must come out as a record of
    // its own with its own direction byte: the capture keeps the pieces as they were written and
    // does not put frames together. A serial line has no addresses, so no endpoints are given.
    c.record(qcap::Dir::Sent, kGoHome.data(), 5);
    c.record(qcap::Dir::Sent, kGoHome.data() + 5, kGoHome.size() - 5);
    c.record(qcap::Dir::Received, kAck.data(), kAck.size());
    c.stop();
    const PcapFile f = readPcap(path);
    EXPECT_EQ(f.linkType, 147);  // LINKTYPE_USER0
    ASSERT_EQ(f.records.size(), 3u);
    EXPECT_EQ(f.records[0], cat({{0x01}, Bytes(kGoHome.begin(), kGoHome.begin() + 5)}));
    EXPECT_EQ(f.records[1], cat({{0x01}, Bytes(kGoHome.begin() + 5, kGoHome.end())}));
    EXPECT_EQ(f.records[2], cat({{0x00}, kAck}));
}

TEST(Capture, AnExistingNameIsNeverOverwrittenOrFollowed) {
    TempDir dir;
    const std::string existing = dir.file("existing.pcap");
    // The temporary stream is flushed and closed at the end of this statement, so the text is on
    // disk before the capture tries the name.
    std::ofstream(existing) << "keep";
    const std::string target = dir.file("target.pcap");
    const std::string link = dir.file("link.pcap");
    // The link points at a file that does not exist. An open that followed it while creating would
    // make the target, which is what the check for `target` below looks for.
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    qcap::Capture c;
    for (const std::string& p : {existing, link}) {
        std::string why;
        EXPECT_FALSE(c.start(p, qcap::LinkKind::Udp, &why)) << p;
        // The reason has to name the path, so that a user who gets only the message knows which
        // file was refused.
        EXPECT_NE(why.find(p), std::string::npos) << why;
        EXPECT_FALSE(c.active());
    }
    std::ifstream in(existing);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
    EXPECT_FALSE(std::filesystem::exists(target)) << "the link was followed";
    // A second start while one runs is refused too.
    ASSERT_TRUE(c.start(dir.file("new.pcap"), qcap::LinkKind::Udp, nullptr));
    // The refusal must come before the file is created: after the stop, other.pcap must not exist.
    // The start just above also shows that two refused starts leave the same object usable.
    EXPECT_FALSE(c.start(dir.file("other.pcap"), qcap::LinkKind::Udp, nullptr));
    c.stop();
    EXPECT_FALSE(std::filesystem::exists(dir.file("other.pcap")));
}

TEST(Capture, RecordsThatFindTheRingFullAreCountedAndMarkedWhereTheyWereLost) {
    TempDir dir;
    const std::string path = dir.file("drops.pcap");
    // Room for two short records; a 200-byte one never fits, whatever the
    // writer has emptied.
    qcap::Capture c(160);
    ASSERT_TRUE(c.start(path, qcap::LinkKind::Serial, nullptr));
    const Bytes big(200, 0x55);
    c.record(qcap::Dir::Received, kAck.data(), kAck.size());
    // Losses are collected until something fits again. These three become one marker written ahead
    // of the next accepted record, which keeps the gap at its place in the file.
    for (int i = 0; i < 3; ++i) c.record(qcap::Dir::Received, big.data(), big.size());
    c.record(qcap::Dir::Sent, kGoHome.data(), kGoHome.size());
    // No record follows these two losses, so it falls to stop() to write their marker. Without
    // that, a loss at the end of a capture would go unseen.
    for (int i = 0; i < 2; ++i) c.record(qcap::Dir::Received, big.data(), big.size());
    const qcap::Counters k = c.stop();
    // Markers are not counted as records: the counters say 2 while the file holds 4 entries, two
    // frames and two markers.
    EXPECT_EQ(k.records, 2u);
    EXPECT_EQ(k.dropped, 5u);

    const PcapFile f = readPcap(path);
    ASSERT_EQ(f.records.size(), 4u);
    EXPECT_EQ(f.records[0], cat({{0x00}, kAck}));
    // A marker has 0xFF where a frame has its direction byte, followed by the number of lost
    // records as 32 bits, lowest byte first.
    EXPECT_EQ(f.records[1], (Bytes{0xFF, 3, 0, 0, 0}));
    EXPECT_EQ(f.records[2], cat({{0x01}, kGoHome}));
    EXPECT_EQ(f.records[3], (Bytes{0xFF, 2, 0, 0, 0}));

    // The reader gives the markers back as such, in place.
    qcap::PcapSource src;
    ASSERT_TRUE(src.open(path, nullptr));
    // One entry for each unit read, with 0 for an ordinary frame. The expected 0, 3, 0, 2
    // therefore checks the position of each marker as well as its count.
    std::vector<std::uint64_t> marks;
    qcap::Unit u;
    while (src.next(u)) marks.push_back(u.droppedHere);
    EXPECT_EQ(marks, (std::vector<std::uint64_t>{0, 3, 0, 2}));
}

TEST(Capture, UdpDropMarkersAreReadBackInPlace) {
    TempDir dir;
    const std::string path = dir.file("udpdrops.pcap");
    qcap::Capture c(160);
    ASSERT_TRUE(c.start(path, qcap::LinkKind::Udp, nullptr));
    const qcap::Endpoint host{0x7F000001, 50000}, ctl{0x7F000C02, 40975};
    // At 300 bytes this is larger than the whole 160-byte ring, so it is lost however fast the
    // writer empties it. Being the first datagram, it also tests a marker with no record before
    // it.
    const Bytes big(300, 0x55);
    c.record(qcap::Dir::Received, big.data(), big.size(), ctl, host);
    c.record(qcap::Dir::Sent, kGoHome.data(), kGoHome.size(), host, ctl);
    c.stop();
    const PcapFile f = readPcap(path);
    ASSERT_EQ(f.records.size(), 2u);
    EXPECT_EQ(f.records[0][9], 253);  // the experimental protocol number
    qcap::PcapSource src;
    ASSERT_TRUE(src.open(path, nullptr));
    qcap::Unit u;
    ASSERT_TRUE(src.next(u));
    EXPECT_EQ(u.droppedHere, 1u);
    ASSERT_TRUE(src.next(u));
    // The loss is reported once, by the marker's own unit, and is not carried over to the datagram
    // after it.
    EXPECT_EQ(u.droppedHere, 0u);
    EXPECT_EQ(u.dir, qcap::Dir::Sent);
    EXPECT_EQ(u.bytes, kGoHome);
    EXPECT_FALSE(src.next(u));
}

// ---- the reader over what tcpdump writes ------------------------------------------------

Bytes ipv4Udp(std::uint32_t src, std::uint16_t sport, std::uint32_t dst, std::uint16_t dport,
              const Bytes& payload, std::uint8_t proto = 17, std::uint16_t frag = 0x4000) {
    // 20 bytes of IPv4 header, 8 of UDP header and the payload: a 12-byte frame gives 40. The
    // default `frag` of 0x4000 is the don't-fragment flag with offset 0. Both checksum fields stay
    // zero, and the tests expect the reader to take such packets.
    const std::size_t total = 28 + payload.size();
    Bytes p = {0x45,
               0,
               static_cast<std::uint8_t>(total >> 8),
               static_cast<std::uint8_t>(total),
               0,
               0,
               static_cast<std::uint8_t>(frag >> 8),
               static_cast<std::uint8_t>(frag),
               64,
               proto,
               0,
               0,
               static_cast<std::uint8_t>(src >> 24),
               static_cast<std::uint8_t>(src >> 16),
               static_cast<std::uint8_t>(src >> 8),
               static_cast<std::uint8_t>(src),
               static_cast<std::uint8_t>(dst >> 24),
               static_cast<std::uint8_t>(dst >> 16),
               static_cast<std::uint8_t>(dst >> 8),
               static_cast<std::uint8_t>(dst),
               static_cast<std::uint8_t>(sport >> 8),
               static_cast<std::uint8_t>(sport),
               static_cast<std::uint8_t>(dport >> 8),
               static_cast<std::uint8_t>(dport),
               static_cast<std::uint8_t>((8 + payload.size()) >> 8),
               static_cast<std::uint8_t>(8 + payload.size()),
               0,
               0};
    for (const std::uint8_t b : payload) p.push_back(b);
    return p;
}

void writePcap(const std::string& path, int linkType, const std::vector<Bytes>& records) {
    // A handle with no source behind it; it only supplies the link type and snapshot length for
    // the file header that the dumper writes.
    pcap_t* dead = pcap_open_dead(linkType, 65535);
    pcap_dumper_t* d = pcap_dump_open(dead, path.c_str());
    ASSERT_NE(d, nullptr);
    for (std::size_t i = 0; i < records.size(); ++i) {
        pcap_pkthdr h{};
        // Record i is stamped 1000 + i seconds, so the first one must read back as 1000000000000
        // ns.
        h.ts.tv_sec = 1000 + static_cast<time_t>(i);
        // Equal lengths say that the capture cut nothing off. A record that is too short is
        // therefore short by its own contents.
        h.caplen = h.len = static_cast<bpf_u_int32>(records[i].size());
        // pcap_dump has the signature of a pcap_loop callback, whose first argument is a plain
        // u_char pointer; that is the reason for the cast.
        pcap_dump(reinterpret_cast<u_char*>(d), &h, records[i].data());
    }
    pcap_dump_close(d);
    pcap_close(dead);
}

struct LinkLayer {
    const char* name;
    int linkType;
    Bytes ipv4;   // header before an IPv4 packet
    Bytes other;  // header before a packet of another protocol (ARP, IPv6)
};

TEST(PcapSource, TcpdumpLinkTypesYieldTheControllerConversationAndCountTheRest) {
    const Bytes mac = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The protocol type sits in a different place in each layer. Ethernet has it after the 12
    // address bytes, and a VLAN tag (81 00 00 05) moves it 4 bytes further. Linux cooked has it in
    // the last two of 16 bytes, version 2 in the first two of 20. BSD loopback has a 4-byte
    // address family instead, here lowest byte first. Raw IP has no header, so only the version
    // nibble tells: 0x60 is IPv6.
    const std::vector<LinkLayer> layers = {
        {"ethernet", DLT_EN10MB, cat({mac, {0x08, 0x00}}), cat({mac, {0x08, 0x06}})},
        {"ethernet vlan", DLT_EN10MB, cat({mac, {0x81, 0x00, 0x00, 0x05, 0x08, 0x00}}),
         cat({mac, {0x86, 0xDD}})},
        {"linux cooked", DLT_LINUX_SLL, cat({Bytes(14, 0), {0x08, 0x00}}),
         cat({Bytes(14, 0), {0x86, 0xDD}})},
        {"linux cooked v2", DLT_LINUX_SLL2, cat({{0x08, 0x00}, Bytes(18, 0)}),
         cat({{0x86, 0xDD}, Bytes(18, 0)})},
        {"bsd loopback", DLT_NULL, {2, 0, 0, 0}, {24, 0, 0, 0}},
        {"raw ip", DLT_RAW, {}, {0x60}},
    };
    const std::uint32_t host = 0x7F000001, ctl = 0x7F000C03, other = 0x7F000C04;
    TempDir dir;
    for (const LinkLayer& l : layers) {
        SCOPED_TRACE(l.name);
        const std::string path = dir.file((std::string(l.name) + ".pcap").c_str());
        // Eight records: the first and third are the conversation, and each of the other six is
        // there for one skip counter. The fragment has the more-fragments flag (0x2000) and offset
        // 0, so its ports are readable and it must still be refused. The last one begins with a
        // valid 0x45 but ends before a 20-byte header does, so it counts as truncated and not as
        // another protocol.
        writePcap(
            path, l.linkType,
            {
                cat({l.ipv4, ipv4Udp(host, 41000, ctl, 40975, kGoHome)}),
                cat({l.other, Bytes(40, 0)}), cat({l.ipv4, ipv4Udp(ctl, 40975, host, 41000, kAck)}),
                cat({l.ipv4, ipv4Udp(host, 41000, ctl, 53, kAck)}),        // other port
                cat({l.ipv4, ipv4Udp(other, 40975, host, 41001, kAck)}),   // other peer
                cat({l.ipv4, ipv4Udp(ctl, 40975, host, 41000, kAck, 6)}),  // TCP
                cat({l.ipv4, ipv4Udp(ctl, 40975, host, 41000, kAck, 17, 0x2000)}),
                cat({l.ipv4, Bytes(10, 0x45)}),  // cut short
            });
        qcap::PcapSource src;
        ASSERT_TRUE(src.open(path, nullptr));
        qcap::Unit u;
        ASSERT_TRUE(src.next(u));
        EXPECT_EQ(u.dir, qcap::Dir::Sent);
        EXPECT_EQ(u.bytes, kGoHome);
        EXPECT_EQ(u.src, (qcap::Endpoint{host, 41000}));
        EXPECT_EQ(u.dst, (qcap::Endpoint{ctl, 40975}));
        EXPECT_EQ(u.tsNs, 1000000000000);
        ASSERT_TRUE(src.next(u));
        EXPECT_EQ(u.dir, qcap::Dir::Received);
        EXPECT_EQ(u.bytes, kAck);
        // This call has to run through the five remaining records before it can report the end, so
        // the skip counts are complete only after it.
        EXPECT_FALSE(src.next(u));
        const qcap::SkipCounts& k = src.skipped();
        EXPECT_EQ(k.notIPv4, 1u);
        EXPECT_EQ(k.otherPort, 1u);
        EXPECT_EQ(k.otherPeer, 1u);
        EXPECT_EQ(k.notUdp, 1u);
        EXPECT_EQ(k.fragments, 1u);
        EXPECT_EQ(k.truncated, 1u);
        EXPECT_EQ(src.recordsRead(), 8u);
    }
}

TEST(PcapSource, FilesThatAreNotCapturesOfALinkAreRefusedWithAReason) {
    TempDir dir;
    const std::string text = dir.file("text.pcap");
    std::ofstream(text) << "not a capture at all";
    const std::string usb = dir.file("usb.pcap");
    writePcap(usb, DLT_USB_LINUX, {Bytes(48, 0)});
    // Three kinds of failure: a file without a pcap header, a well-formed capture of a link type
    // that carries no IP, and a name that does not exist.
    for (const std::string& p : {text, usb, dir.file("missing.pcap")}) {
        qcap::PcapSource src;
        std::string why;
        EXPECT_FALSE(src.open(p, &why)) << p;
        EXPECT_NE(why.find(p), std::string::npos) << why;
    }
}

// ---- the drivers record where they read and write ---------------------------------------

// A datagram socket on `ip`, port 40975, standing in for the controller;
// `at` receives its address. -1 when it cannot be bound.
int controllerSocket(const char* ip, sockaddr_in& at, int receiveBuffer = 0) {
    const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Zero keeps the system's default size. The option is set before the bind, so the larger
    // buffer is in place before the first datagram can arrive.
    if (receiveBuffer > 0)
        ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    at = sockaddr_in{};
    at.sin_family = AF_INET;
    at.sin_port = htons(40975);
    ::inet_pton(AF_INET, ip, &at.sin_addr);
    if (::bind(peer, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(peer);
        return -1;
    }
    return peer;
}

// Opens `m` to the controller at `at`, both threads running, capturing into
// `path`.
void openCapturing(CUdpdrv32Module& m, const sockaddr_in& at, StatusRecord& reader,
                   StatusRecord& writer, const std::string& path) {
    unsigned char rec[5];
    // s_addr is already in network order, which is the order the driver's record wants, so the
    // bytes are copied without a swap. The fifth byte, 1, lets the system choose the local port.
    std::memcpy(rec, &at.sin_addr.s_addr, 4);
    rec[4] = 1;
    ASSERT_EQ(m.SetupPort(rec), 0);
    ASSERT_EQ(m.InitWriter(writer.get()), 1);
    ASSERT_EQ(m.InitReader(reader.get()), 1);
    ASSERT_EQ(m.StartCapture(path.c_str()), 1);
}

TEST(CaptureHooks, TheUdpDriverRecordsItsDatagramsWithTheRealEnds) {
    sockaddr_in at;
    const int peer = controllerSocket("127.0.12.20", at);
    ASSERT_GE(peer, 0);

    TempDir dir;
    const std::string path = dir.file("driver.pcap");
    // Declared outside the block below, so that both records are still there when the module is
    // destroyed.
    StatusRecord reader, writer;
    {
        CUdpdrv32Module m;
        // An ASSERT that fails inside the helper only returns from the helper. This wrapper ends
        // the test as well, so it does not go on with a half-opened driver.
        ASSERT_NO_FATAL_FAILURE(openCapturing(m, at, reader, writer, path));
        EXPECT_EQ(m.StartCapture(dir.file("second.pcap").c_str()), 0);

        Bytes frame = kGoHome;
        ASSERT_EQ(m.WriterSend(reinterpret_cast<char*>(frame.data()), frame.size()), 1);
        pollfd p{peer, POLLIN, 0};
        // recvfrom would block for ever if the datagram never came; waiting here first turns that
        // into a failure after 3 seconds.
        ASSERT_EQ(::poll(&p, 1, 3000), 1);
        std::uint8_t buf[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // `from` receives the port that the system chose for the driver. The reply is sent there,
        // and it is also the independent value against which the recorded source is checked.
        ASSERT_EQ(::recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len),
                  12);
        ASSERT_EQ(
            ::sendto(peer, kAck.data(), kAck.size(), 0, reinterpret_cast<sockaddr*>(&from), len),
            12);
        std::vector<char> got;
        ASSERT_TRUE(ttest::drainUntil(m, reader, got, 12));

        LINKCAPTURESTATUS st{};
        // The status is polled, so the test does not rely on the reply being counted before its
        // bytes can be drained.
        EXPECT_TRUE(ttest::eventually([&] {
            m.GetCaptureStatus(&st);
            return st.records == 2;
        }));
        EXPECT_EQ(st.active, 1);
        EXPECT_EQ(st.bytes, 24u);
        EXPECT_EQ(m.StopCapture(), 1);
        EXPECT_EQ(m.StopCapture(), 0);
        m.GetCaptureStatus(&st);
        EXPECT_EQ(st.active, 0);
        // The counters outlast the stop, so the totals of a finished capture can still be asked
        // for.
        EXPECT_EQ(st.records, 2u);

        // The driver is still open at this point: StopCapture alone has to leave a complete,
        // readable file.
        qcap::PcapSource src;
        ASSERT_TRUE(src.open(path, nullptr));
        qcap::Unit u;
        ASSERT_TRUE(src.next(u));
        EXPECT_EQ(u.dir, qcap::Dir::Sent);
        EXPECT_EQ(u.bytes, kGoHome);
        // The host's end is where the controller saw the datagram come from.
        EXPECT_EQ(u.src, (qcap::Endpoint{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)}));
        EXPECT_EQ(u.dst, (qcap::Endpoint{ntohl(at.sin_addr.s_addr), 40975}));
        ASSERT_TRUE(src.next(u));
        EXPECT_EQ(u.dir, qcap::Dir::Received);
        EXPECT_EQ(u.bytes, kAck);
        EXPECT_EQ(u.src, (qcap::Endpoint{ntohl(at.sin_addr.s_addr), 40975}));
        EXPECT_FALSE(src.next(u));
        m.CloseReader();
        m.CloseWriter();
        m.CloseCommPort();
    }
    ::close(peer);
}

// Sends from several threads go out on the callers' threads while the writer
// is idle and through the writer thread otherwise; on the wire and in the
// capture alike every datagram is there once, each thread's in call order.
TEST(CaptureHooks, UdpSendsFromSeveralThreadsAreAllRecordedInEachThreadsOrder) {
    constexpr int kThreads = 4, kEach = 150;
    sockaddr_in at;
    // UDP does not repeat what a full receive buffer drops. The 4 MiB asked for give room for a
    // burst of the 600 datagrams when the receiver thread falls behind the four senders.
    const int peer = controllerSocket("127.0.12.21", at, 4 << 20);
    ASSERT_GE(peer, 0);
    TempDir dir;
    const std::string path = dir.file("threads.pcap");
    StatusRecord reader, writer;
    std::vector<std::string> wire;
    {
        CUdpdrv32Module m;
        ASSERT_NO_FATAL_FAILURE(openCapturing(m, at, reader, writer, path));
        // Only this thread touches `wire` until it is joined, so the vector needs no lock. It ends
        // at 600 datagrams, or after 3 seconds of silence so that a lost one cannot hang the test.
        std::thread receiver([&] {
            char buf[64];
            while (wire.size() < static_cast<std::size_t>(kThreads * kEach)) {
                pollfd p{peer, POLLIN, 0};
                if (::poll(&p, 1, 3000) != 1) return;  // the count below tells
                const ssize_t n = ::recv(peer, buf, sizeof buf, 0);
                if (n > 0) wire.emplace_back(buf, static_cast<std::size_t>(n));
            }
        });
        std::vector<std::thread> senders;
        for (int th = 0; th < kThreads; ++th) {
            senders.emplace_back([&m, th] {
                for (int i = 0; i < kEach; ++i) {
                    // The payload names its sender and its place in that sender's order, for
                    // example "2:17", so losses, repeats and swaps can be told from the text
                    // alone. A send that is not accepted is tried again with the same text, and
                    // the exact count below requires that a refused attempt leaves no record.
                    std::string s = std::to_string(th) + ":" + std::to_string(i);
                    while (m.WriterSend(s.data(), s.size()) != 1) std::this_thread::yield();
                }
            });
        }
        for (auto& t : senders) t.join();
        receiver.join();
        LINKCAPTURESTATUS st{};
        // The wait accepts 600 or more; the exact comparison after the stop then catches a
        // datagram that was recorded twice.
        EXPECT_TRUE(ttest::eventually([&] {
            m.GetCaptureStatus(&st);
            return st.records >= static_cast<std::uint64_t>(kThreads * kEach);
        }));
        EXPECT_EQ(m.StopCapture(), 1);
        m.GetCaptureStatus(&st);
        EXPECT_EQ(st.records, static_cast<std::uint64_t>(kThreads * kEach));
        EXPECT_EQ(st.dropped, 0u);
        m.CloseReader();
        m.CloseWriter();
        m.CloseCommPort();
    }
    ::close(peer);
    ASSERT_EQ(wire.size(), static_cast<std::size_t>(kThreads * kEach));
    ttest::expectEachThreadsOrder(wire, kThreads, kEach, "wire");
    qcap::PcapSource src;
    ASSERT_TRUE(src.open(path, nullptr));
    std::vector<std::string> recorded;
    qcap::Unit u;
    while (src.next(u)) {
        EXPECT_EQ(u.dir, qcap::Dir::Sent);
        recorded.emplace_back(u.bytes.begin(), u.bytes.end());
    }
    ttest::expectEachThreadsOrder(recorded, kThreads, kEach, "capture");
}

TEST(CaptureHooks, TheSerialDriverRecordsEveryReadAndWriteWithItsDirection) {
    // The driver opens the slave by its name while the test plays the device on the master. The
    // test keeps its own slave descriptor open too, because on Linux reading a master whose slave
    // has no holder left fails.
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    TempDir dir;
    const std::string path = dir.file("serial.pcap");
    StatusRecord reader, writer;
    {
        CSdrv32Module m;
        ASSERT_GE(m.SetupPort(name, 115200, 8, 0, 0), 0);
        ASSERT_EQ(m.InitWriter(writer.get()), 1);
        ASSERT_EQ(m.InitReader(reader.get()), 1);
        ASSERT_EQ(m.StartCapture(path.c_str()), 1);
        Bytes frame = kGoHome;
        ASSERT_EQ(m.WriterSend(reinterpret_cast<char*>(frame.data()), frame.size()), 1);
        Bytes seen;
        // A terminal keeps no message boundaries, so the frame may arrive in pieces and is
        // gathered until all 12 bytes are there. The short poll keeps the read from blocking, so
        // the overall deadline still applies.
        ASSERT_TRUE(ttest::eventually([&] {
            std::uint8_t b[64];
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 10) == 1) {
                const ssize_t n = ::read(master, b, sizeof b);
                if (n > 0) seen.insert(seen.end(), b, b + n);
            }
            return seen.size() >= 12;
        }));
        EXPECT_EQ(seen, kGoHome);
        ASSERT_EQ(::write(master, kAck.data(), kAck.size()), 12);
        std::vector<char> got;
        ASSERT_TRUE(ttest::drainUntil(m, reader, got, 12));
        EXPECT_EQ(m.StopCapture(), 1);
        m.CloseReader();
        m.CloseWriter();
        m.CloseCommPort();
    }
    qcap::PcapSource src;
    ASSERT_TRUE(src.open(path, nullptr));
    EXPECT_TRUE(src.serial());
    Bytes sent, received;
    qcap::Unit u;
    // How many records the driver makes depends on how its reads happen to split the bytes. The
    // pieces are therefore joined for each direction, and only the two streams are compared.
    while (src.next(u)) {
        Bytes& to = u.dir == qcap::Dir::Sent ? sent : received;
        to.insert(to.end(), u.bytes.begin(), u.bytes.end());
    }
    EXPECT_EQ(sent, kGoHome);
    EXPECT_EQ(received, kAck);
    ::close(master);
    ::close(slave);
}

}  // namespace
