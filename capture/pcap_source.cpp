#include "capture/pcap_source.h"

#include <pcap/pcap.h>

#include <cstring>

#include "codec/wire.h"

namespace qcap {

namespace {

// Link types as pcap_datalink() reports them.
constexpr int kDltNull = 0;         // BSD loopback: 4-byte address family, host order
constexpr int kDltEthernet = 1;     // 14-byte header, type at 12 (VLAN tags skipped)
constexpr int kDltRaw = 12;         // raw IP (LINKTYPE_RAW 101 reads as this)
constexpr int kDltLinuxSll = 113;   // cooked v1: protocol at 14, header 16
constexpr int kDltLinuxSll2 = 276;  // cooked v2: protocol at 0, header 20
constexpr std::uint16_t kEtherIPv4 = 0x0800;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kEtherQinQ = 0x88A8;

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{be16(p)} << 16) | be16(p + 2);
}

}  // namespace

PcapSource::~PcapSource() {
    if (pcap_ != nullptr) pcap_close(static_cast<pcap_t*>(pcap_));
}

bool PcapSource::open(const std::string& path, std::string* why) {
    char err[PCAP_ERRBUF_SIZE] = {};
    // Nanosecond precision is asked for whatever the file holds; libpcap scales microsecond stamps
    // up, so next() can treat the fraction as nanoseconds in both cases.
    pcap_t* p =
        pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, err);
    if (p == nullptr) {
        if (why != nullptr) *why = path + ": " + err;
        return false;
    }
    return adopt(p, path, why);
}

bool PcapSource::open(std::FILE* f, std::string* why) {
    if (f == nullptr) return false;
    char err[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_fopen_offline_with_tstamp_precision(f, PCAP_TSTAMP_PRECISION_NANO, err);
    if (p == nullptr) {
        // libpcap leaves the stream with the caller when it fails; after success it belongs to the
        // handle and goes with pcap_close(), also when adopt() refuses the link type.
        std::fclose(f);
        if (why != nullptr) *why = err;
        return false;
    }
    return adopt(p, "capture", why);
}

// Takes ownership of `handle` in both outcomes: it is kept in pcap_ or closed here. A capture
// opened earlier is closed first, so after a refusal the source has no file and next() returns
// false.
bool PcapSource::adopt(void* handle, const std::string& name, std::string* why) {
    pcap_t* p = static_cast<pcap_t*>(handle);
    if (pcap_ != nullptr) pcap_close(static_cast<pcap_t*>(pcap_));
    pcap_ = nullptr;
    linkType_ = pcap_datalink(p);
    switch (linkType_) {
        case kDltNull:
        case kDltEthernet:
        case kDltRaw:
        case kLinkTypeIPv4:
        case kDltLinuxSll:
        case kDltLinuxSll2:
            serial_ = false;
            break;
        case kLinkTypeUser0:
            serial_ = true;
            break;
        default:
            if (why != nullptr) {
                *why = name + ": link type " + std::to_string(linkType_) +
                       " carries neither IPv4 nor serial records";
            }
            pcap_close(p);
            return false;
    }
    pcap_ = p;
    return true;
}

// Decodes one IPv4 packet into `u`. Returns true for a datagram of the conversation or a drop
// marker; otherwise exactly one skip counter goes up. The length checks come before the reads that
// depend on them.
bool PcapSource::fromIPv4(const std::uint8_t* p, std::size_t n, Unit& u) {
    if (n < 20 || (p[0] >> 4) != 4) {
        ++(n < 20 ? skipped_.truncated : skipped_.notIPv4);
        return false;
    }
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    const std::size_t ihl = std::size_t{p[0] & 0x0Fu} * 4;
    const std::size_t total = be16(p + 2);
    // `n` may exceed `total`, because short Ethernet frames are padded; from here on `total` sets
    // the end, so padding never reaches the unit.
    if (ihl < 20 || total < ihl || total > n) {
        ++skipped_.truncated;
        return false;
    }
    const std::uint32_t src = be32(p + 12);
    const std::uint32_t dst = be32(p + 16);
    // Has to come before the protocol check, which would count the marker as not UDP. Tag, zero
    // addresses and exact length are all required, so other traffic of the same protocol number is
    // not taken for a marker.
    if (p[9] == kDropMarkerProtocol && src == 0 && dst == 0 &&
        total - ihl == sizeof kDropMarkerTag + 4 &&
        std::memcmp(p + ihl, kDropMarkerTag, sizeof kDropMarkerTag) == 0) {
        u.droppedHere = qwire::loadU32(p, ihl + sizeof kDropMarkerTag);
        return true;
    }
    if (p[9] != 17) {
        ++skipped_.notUdp;
        return false;
    }
    // The mask covers the more-fragments bit 0x2000 and the 13 offset bits 0x1FFF. The
    // don't-fragment bit 0x4000, which ipHeader() sets, lies outside it and passes.
    if ((be16(p + 6) & 0x3FFF) != 0) {  // more fragments, or an offset
        ++skipped_.fragments;
        return false;
    }
    const std::uint8_t* udp = p + ihl;
    const std::size_t udpLen = total - ihl;
    if (udpLen < 8 || be16(udp + 4) < 8 || be16(udp + 4) > udpLen) {
        ++skipped_.truncated;
        return false;
    }
    const Endpoint s{src, be16(udp)};
    const Endpoint d{dst, be16(udp + 2)};
    if (!controllerKnown_) {
        // The destination is looked at first, so if both ends use the port, the receiver of the
        // first datagram is taken as the controller. The choice then stays fixed.
        if (d.port == kControllerPort) {
            controller_ = d;
        } else if (s.port == kControllerPort) {
            controller_ = s;
        } else {
            ++skipped_.otherPort;
            return false;
        }
        controllerKnown_ = true;
    }
    // Address and port must both match. Another host using the controller port therefore counts as
    // another peer, and a datagram without that port on either side as another port.
    if (s == controller_) {
        u.dir = Dir::Received;
    } else if (d == controller_) {
        u.dir = Dir::Sent;
    } else {
        ++(s.port == kControllerPort || d.port == kControllerPort ? skipped_.otherPeer
                                                                  : skipped_.otherPort);
        return false;
    }
    u.src = s;
    u.dst = d;
    // The UDP length includes its 8-byte header: a length of 12 gives 4 data bytes, and 8 gives an
    // empty datagram, which is still a unit. The copy is needed because libpcap reuses its buffer
    // for the next record.
    u.bytes.assign(udp + 8, udp + be16(udp + 4));
    return true;
}

bool PcapSource::next(Unit& u) {
    if (pcap_ == nullptr) return false;
    for (;;) {
        pcap_pkthdr* h = nullptr;
        const u_char* data = nullptr;
        const int r = pcap_next_ex(static_cast<pcap_t*>(pcap_), &h, &data);
        if (r == PCAP_ERROR_BREAK) return false;  // end of the file
        if (r < 0) {
            readError_ = pcap_geterr(static_cast<pcap_t*>(pcap_));
            return false;
        }
        if (r == 0) continue;  // never for a file
        // Counts records of the file, those skipped below and drop markers included.
        ++records_;
        // Cleared for each record, so nothing of a skipped one remains; a drop marker relies on
        // this for its empty `bytes`.
        u = Unit{};
        u.tsNs = static_cast<std::int64_t>(h->ts.tv_sec) * 1000000000 + h->ts.tv_usec;
        const std::uint8_t* p = data;
        std::size_t n = h->caplen;
        if (serial_) {
            if (n < 1) {
                ++skipped_.truncated;
                continue;
            }
            // Five bytes are the marker byte and a 32-bit count. A record of another length that
            // starts with this byte falls through and is counted as unknown.
            if (p[0] == kSerialDropMarker && n == 5) {
                u.droppedHere = qwire::loadU32(p, 1);
                return true;
            }
            if (p[0] != kSerialReceived && p[0] != kSerialSent) {
                ++skipped_.unknownRecord;
                continue;
            }
            u.dir = p[0] == kSerialSent ? Dir::Sent : Dir::Received;
            u.bytes.assign(p + 1, p + n);
            return true;
        }
        // Down to the IPv4 packet.
        bool ipv4 = true;
        switch (linkType_) {
            case kDltEthernet: {
                std::size_t off = 12;
                if (n < off + 2) {
                    ipv4 = false;
                    ++skipped_.truncated;
                    break;
                }
                std::uint16_t type = be16(p + off);
                // Each tag puts 4 bytes before the real type: with one tag the type is at 16 and
                // the packet starts at 18. The bound keeps the read at off + 4 inside the captured
                // bytes; a tag cut off there leaves the tag type standing and counts as not IPv4.
                while ((type == kEtherVlan || type == kEtherQinQ) && n >= off + 6) {
                    off += 4;
                    type = be16(p + off);
                }
                if (type != kEtherIPv4) {
                    ipv4 = false;
                    ++skipped_.notIPv4;
                    break;
                }
                p += off + 2;
                n -= off + 2;
                break;
            }
            case kDltLinuxSll:
            case kDltLinuxSll2: {
                // The two cooked versions differ only in header length and in where the protocol
                // stands, so one branch serves both.
                const std::size_t hdr = linkType_ == kDltLinuxSll ? 16 : 20;
                const std::size_t protoAt = linkType_ == kDltLinuxSll ? 14 : 0;
                if (n < hdr) {
                    ipv4 = false;
                    ++skipped_.truncated;
                } else if (be16(p + protoAt) != kEtherIPv4) {
                    ipv4 = false;
                    ++skipped_.notIPv4;
                } else {
                    p += hdr;
                    n -= hdr;
                }
                break;
            }
            case kDltNull: {
                // The family in the writer's byte order: 2 is AF_INET.
                if (n < 4) {
                    ipv4 = false;
                    ++skipped_.truncated;
                } else if (qwire::loadU32(p) != 2 && be32(p) != 2) {
                    ipv4 = false;
                    ++skipped_.notIPv4;
                } else {
                    p += 4;
                    n -= 4;
                }
                break;
            }
            default:  // raw IPv4
                break;
        }
        // A false result here means the packet has been counted as skipped, and the loop reads the
        // next record.
        if (ipv4 && fromIPv4(p, n, u)) return true;
    }
}

}  // namespace qcap
