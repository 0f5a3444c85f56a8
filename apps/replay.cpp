/*
 * Plays a link capture through a tracker session without a controller, handing each message and
 * the records it yields to the caller's sink. Units from the source go to one of two decoders by
 * direction, and each completed frame becomes a message. Received frames also pass through the
 * session, whose record queue is emptied before the next frame. The returned summary gathers the
 * counts, with the session's checksum errors taken as a difference over the run.
 */
#include "apps/replay.h"

#include "quorin/tracker.h"
#include "session/codec/decoder.h"

namespace replay {

namespace {

// The frames of one direction: the library's byte decoder over its own word
// queue; every end marker with a frame hands a copy to `onFrame`.
class Direction {
  public:
    Direction() { words_.InitQueue(qwire::kWordQueueCapacity); }

    template <class Fn>
    void feed(const std::vector<std::uint8_t>& bytes, Fn onFrame) {
        struct FrameSink {
            QUORIN::SQUEUE<std::uint32_t>& q;
            Fn& fn;
            void onFrameEnd() {
                // An end marker with no words before it is no message; this check is what lets run
                // read w[0].
                if (q.Remaining() == 0) return;
                fn(q.Front(), q.Remaining());
            }
        } sink{words_, onFrame};
        decoder_.feed(bytes.data(), bytes.size(), words_, sink);
    }

  private:
    qwire::ByteDecoder decoder_;
    QUORIN::SQUEUE<std::uint32_t> words_;
};

}  // namespace

Replayer::Replayer() : session_(std::make_unique<QUORIN::S_SIXDTRACKER>()) {}
// Defaulted here because unique_ptr needs the complete tracker type to destroy it.
Replayer::~Replayer() = default;

bool Replayer::open(const std::string& path, std::string* why) {
    return source_.open(path, why);
}

Summary Replayer::run(const Sink& sink) {
    Summary s;
    s.serial = source_.serial();
    s.linkType = source_.linkType();
    // One decoder and queue per direction, kept across units, so interleaved sent and received
    // words never mix in a frame.
    Direction received, sent;
    const long crcBefore = session_->GetCrcErrNum();
    std::vector<QUORIN::TCKESSENTIALDATA> records;
    qcap::Unit u;
    bool first = true;
    while (source_.next(u)) {
        // The first unit sets time zero even if it is a drop marker, and does so before a sink is
        // called.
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
        auto onFrame = [&](const std::uint32_t* w, std::uint32_t n) {
            Message m;
            m.tsNs = u.tsNs;
            m.dir = u.dir;
            m.header = w[0];
            m.words.assign(w + 1, w + n);
            records.clear();
            if (u.dir == qcap::Dir::Received) {
                m.routed = session_->ReplayReceivedFrame(w, n) == 1;
                if (!m.routed) ++s.unrouted;
                // Zeroed: RetrieveRTData leaves the caller's part of the
                // record (callerFloats) as it finds it.
                QUORIN::TCKESSENTIALDATA rec{};
                while (session_->RetrieveRTData(&rec) == 1) records.push_back(rec);
            }
            ++s.messages;
            s.records += records.size();
            // Direction, class and sub packed into one key: direction 1, class 2, sub 3 give
            // 0x10203. Readers shift it apart again, so class and sub must each fit in eight bits.
            ++s.byKind[(static_cast<std::uint32_t>(m.dir) << 16) | (m.cls() << 8) | m.sub()];
            if (sink.message) sink.message(m, records);
        };
        (u.dir == qcap::Dir::Received ? received : sent).feed(u.bytes, onFrame);
    }
    s.checksumFailures = session_->GetCrcErrNum() - crcBefore;
    s.skipped = source_.skipped();
    s.fileRecords = source_.recordsRead();
    s.readError = source_.readError();
    return s;
}

}  // namespace replay
