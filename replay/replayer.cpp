#include "replay/replayer.h"

#include "codec/decoder.h"
#include "quorin/error.h"
#include "quorin/tracker.h"
#include "quorin/transport.h"

namespace replay {

namespace {

// Generous: a step is a few hand-offs between threads, far below this even
// under a sanitizer; only a link that stopped playing reaches it.
constexpr std::uint32_t kStepTimeoutMs = 10000;

// The frames of one direction: the library's byte decoder over its own word
// queue; every end marker with a frame hands a copy to `onFrame`.
class Direction {
  public:
    Direction() { words_.InitQueue(qwire::kWordQueueCapacity); }

    // One byte at a time, so that the caller knows which byte ended a frame.
    template <class Fn>
    void feed(std::uint8_t byte, Fn& onFrame) {
        struct FrameSink {
            QUORIN::SQUEUE<std::uint32_t>& q;
            Fn& fn;
            void onFrameEnd() {
                if (q.Remaining() == 0) return;
                fn(q.Front(), q.Remaining());
            }
        } sink{words_, onFrame};
        decoder_.feed(&byte, 1, words_, sink);
    }

  private:
    qwire::ByteDecoder decoder_;
    QUORIN::SQUEUE<std::uint32_t> words_;
};

}  // namespace

Replayer::Replayer()
    : session_(std::make_unique<QUORIN::S_SIXDTRACKER>(QUORIN::S_SIXDTRACKER::kCaptureLink)) {}
Replayer::~Replayer() = default;

bool Replayer::open(const std::string& path, std::string* why) {
    if (!source_.open(path, why)) return false;
    CAPTURELINKRECORD rec{path.c_str(), CAPTURE_PACE_STEPPED};
    if (session_->Init(&rec) != 1) {
        if (why != nullptr) *why = QUORIN::LastError().message;
        return false;
    }
    link_ = static_cast<CCaptureLinkModule*>(session_->CommModule());
    return true;
}

Summary Replayer::run(const Sink& sink) {
    Summary s;
    s.serial = source_.serial();
    s.linkType = source_.linkType();
    if (link_ == nullptr) {
        s.linkError = "no capture link is open";
        return s;
    }
    Direction received, sent;
    const long crcBefore = session_->GetCrcErrNum();
    std::vector<QUORIN::TCKESSENTIALDATA> records;
    // Received bytes read here that the link has not played yet.
    unsigned long owed = 0;
    auto play = [&](unsigned long n) {
        if (n == 0 || !s.linkError.empty()) return;
        const long played = link_->PlayStep(n, kStepTimeoutMs);
        if (played != static_cast<long>(n)) {
            s.linkError =
                played < 0 ? QUORIN::LastError().message : "the link ended before the file did";
        }
    };
    qcap::Unit u;
    bool first = true;
    while (source_.next(u)) {
        if (first) {
            firstTs_ = u.tsNs;
            first = false;
        }
        if (u.droppedHere != 0) {
            s.captureDrops += u.droppedHere;
            if (sink.captureDrop) sink.captureDrop(u.tsNs, u.droppedHere);
            continue;
        }
        ++s.units;
        const bool isReceived = u.dir == qcap::Dir::Received;
        auto onFrame = [&](const std::uint32_t* w, std::uint32_t n) {
            Message m;
            m.tsNs = u.tsNs;
            m.dir = u.dir;
            m.header = w[0];
            m.words.assign(w + 1, w + n);
            records.clear();
            if (isReceived) {
                // The session's decoder has dispatched this frame once the
                // link has played its last byte.
                play(owed);
                owed = 0;
                m.routed = QUORIN::S_SIXDTRACKER::HasRoute(m.cls(), m.sub());
                if (!m.routed) ++s.unrouted;
                // Zeroed: RetrieveRTData leaves the caller's part of the
                // record (callerFloats) as it finds it.
                QUORIN::TCKESSENTIALDATA rec{};
                QUORIN::RTDATASTAMP at{};
                while (session_->RetrieveRTDataStamped(&rec, &at) == 1) {
                    records.push_back(rec);
                    m.stamps.push_back(at);
                }
            }
            ++s.messages;
            s.records += records.size();
            ++s.byKind[(static_cast<std::uint32_t>(m.dir) << 16) | (m.cls() << 8) | m.sub()];
            if (sink.message) sink.message(m, records);
        };
        Direction& d = isReceived ? received : sent;
        for (const std::uint8_t b : u.bytes) {
            if (isReceived) ++owed;
            d.feed(b, onFrame);
        }
    }
    // The rest of the file: the link reaches its end (or the damage) too.
    play(owed);
    if (s.linkError.empty() && link_->PlayStep(~0ul, kStepTimeoutMs) < 0) {
        s.linkError = QUORIN::LastError().message;
    }
    CAPTUREREPLAYSTATUS st{};
    link_->GetReplayStatus(&st);
    if (s.linkError.empty() && st.state != CAPTURE_REPLAY_ENDED &&
        st.state != CAPTURE_REPLAY_DAMAGED) {
        s.linkError = "the link did not reach the end of the file";
    }
    s.checksumFailures = session_->GetCrcErrNum() - crcBefore;
    s.skipped = source_.skipped();
    s.fileRecords = source_.recordsRead();
    s.readError = st.state == CAPTURE_REPLAY_DAMAGED ? st.reason : "";
    session_->Quit();
    link_ = nullptr;
    return s;
}

}  // namespace replay
