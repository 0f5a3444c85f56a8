// Offline replay of a link capture, message by message. The session side
// runs through a capture link (CCaptureLinkModule, stepped): the capture's
// received bytes go through the session's receive FIFO, byte decoder and
// decoder thread as on a live link, so the messages decode and the records
// queue exactly as they did in the session that was recorded. For the
// printout the replay reads the file itself as well and cuts both
// directions into frames with the library's byte decoder (one per direction,
// as each end of the link has its own); at every received frame's end it
// lets the link play up to that byte and takes the records its dispatch
// queued.
//
// The replay only reads the file: it has no socket and no port.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture/pcap_source.h"
#include "quorin/types.h"

class CCaptureLinkModule;
namespace QUORIN {
class S_SIXDTRACKER;
}

namespace replay {

struct Message {
    std::int64_t tsNs = 0;  // the unit that completed the frame
    qcap::Dir dir = qcap::Dir::Received;
    std::uint32_t header = 0;
    std::vector<std::uint32_t> words;  // payload words, header excluded
    bool routed = false;               // received, and a route of the session took it
    // The arrival stamps of the records its dispatch queued, one per record
    // (the capture's time of the unit that ended the frame).
    std::vector<QUORIN::RTDATASTAMP> stamps;
    std::uint8_t cls() const { return static_cast<std::uint8_t>(header); }
    std::uint8_t index() const { return static_cast<std::uint8_t>(header >> 8); }
    std::uint8_t sub() const { return static_cast<std::uint8_t>(header >> 16); }
};

struct Summary {
    std::uint64_t units = 0;         // reads, writes and datagrams replayed
    std::uint64_t messages = 0;      // frames dispatched (both directions)
    std::uint64_t records = 0;       // real-time records the session queued
    long checksumFailures = 0;       // counted by the session's routes
    std::uint64_t captureDrops = 0;  // records the capture itself lost (its markers)
    std::uint64_t unrouted = 0;      // received frames no route of the session takes
    // Messages by kind: key dir << 16 | class << 8 | sub-code.
    std::map<std::uint32_t, std::uint64_t> byKind;
    qcap::SkipCounts skipped;
    std::uint64_t fileRecords = 0;
    bool serial = false;
    int linkType = -1;
    std::string readError;  // non-empty: the file ended in a damaged record (the link's reason)
    std::string linkError;  // non-empty: the link failed to play the file through
};

struct Sink {
    // One message, then the records its dispatch queued (possibly none).
    std::function<void(const Message&, const std::vector<QUORIN::TCKESSENTIALDATA>&)> message;
    // A drop marker of the capture.
    std::function<void(std::int64_t tsNs, std::uint64_t count)> captureDrop;
};

class Replayer {
  public:
    Replayer();
    ~Replayer();
    Replayer(const Replayer&) = delete;
    Replayer& operator=(const Replayer&) = delete;

    // Reads the file and opens a session on a capture link to it.
    bool open(const std::string& path, std::string* why);
    // Replays the whole file into `sink`. Returns the summary.
    Summary run(const Sink& sink);
    // Time stamp of the first unit (ns), for relative times; 0 before run().
    std::int64_t firstTs() const { return firstTs_; }

  private:
    qcap::PcapSource source_;
    std::unique_ptr<QUORIN::S_SIXDTRACKER> session_;
    CCaptureLinkModule* link_ = nullptr;  // the session's
    std::int64_t firstTs_ = 0;
};

}  // namespace replay
