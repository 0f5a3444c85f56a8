// Reads the link back out of a capture file: the library's own captures (UDP
// as IPv4, serial as USER0 records with their direction byte, capture/capture.h)
// and what tcpdump writes of a controller's UDP traffic (Ethernet, Linux
// cooked v1 and v2, raw IPv4, BSD loopback; pcap or pcapng).
//
// From UDP captures it keeps the datagrams of one conversation with port
// 40975: the controller is the first address that sends from or receives at
// that port; datagrams from the controller's address and port are received,
// datagrams to it are sent. Everything else is skipped and counted by reason.
// Drop markers of the library's captures are reported as such.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/capture.h"

namespace qcap {

constexpr std::uint16_t kControllerPort = 40975;

struct Unit {
    std::int64_t tsNs = 0;
    Dir dir = Dir::Received;
    Endpoint src, dst;  // UDP only
    std::vector<std::uint8_t> bytes;
    // Non-zero: not link bytes but a drop marker saying this many records
    // were lost here (bytes is then empty).
    std::uint64_t droppedHere = 0;
};

struct SkipCounts {
    std::uint64_t notIPv4 = 0;        // another network protocol (ARP, IPv6, ...)
    std::uint64_t notUdp = 0;         // IPv4 of another transport protocol
    std::uint64_t fragments = 0;      // IPv4 fragments (never sent by either side)
    std::uint64_t truncated = 0;      // shorter than its headers say (snap length)
    std::uint64_t otherPort = 0;      // UDP not to or from port 40975
    std::uint64_t otherPeer = 0;      // port 40975 of another conversation
    std::uint64_t unknownRecord = 0;  // a serial record of unknown direction
    std::uint64_t total() const {
        return notIPv4 + notUdp + fragments + truncated + otherPort + otherPeer + unknownRecord;
    }
};

class PcapSource {
  public:
    PcapSource() = default;
    ~PcapSource();
    PcapSource(const PcapSource&) = delete;
    PcapSource& operator=(const PcapSource&) = delete;

    // false with the reason in `why`: no such file, not a capture, a link
    // type that carries neither IPv4 nor the serial records.
    bool open(const std::string& path, std::string* why);
    // The same from an open stream (a file in memory, for the fuzz target);
    // the source closes `f`, also when it refuses it.
    bool open(std::FILE* f, std::string* why);
    // The next unit of the link; false at the end of the file (or at a
    // damaged record, with readError() set).
    bool next(Unit& u);

    bool serial() const { return serial_; }
    int linkType() const { return linkType_; }
    const SkipCounts& skipped() const { return skipped_; }
    std::uint64_t recordsRead() const { return records_; }
    const std::string& readError() const { return readError_; }
    // The controller's end, once known (UDP).
    Endpoint controller() const { return controller_; }

  private:
    bool adopt(void* pcap, const std::string& name, std::string* why);
    bool fromIPv4(const std::uint8_t* p, std::size_t n, Unit& u);

    void* pcap_ = nullptr;  // pcap_t
    int linkType_ = -1;
    bool serial_ = false;
    bool controllerKnown_ = false;
    Endpoint controller_;
    SkipCounts skipped_;
    std::uint64_t records_ = 0;
    std::string readError_;
};

}  // namespace qcap
