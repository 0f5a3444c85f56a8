#include "sim/replay.h"

#include <functional>
#include <memory>

#include "capture/pcap_source.h"
#include "codec/decoder.h"
#include "sim/simulator.h"

namespace sim {

namespace {

// Counts the frames the host's units hold, with the byte decoder that the
// simulator itself decodes them with (the stream state carries across units).
class FrameCounter {
  public:
    FrameCounter() { words_.InitQueue(qwire::kWordQueueCapacity); }
    std::uint64_t feed(const std::vector<std::uint8_t>& bytes) {
        struct Sink {
            QUORIN::SQUEUE<std::uint32_t>& q;
            std::uint64_t n = 0;
            void onFrameEnd() {
                if (!q.Empty()) ++n;
            }
        } sink{words_};
        decoder_.feed(bytes.data(), bytes.size(), words_, sink);
        return sink.n;
    }

  private:
    qwire::ByteDecoder decoder_;
    QUORIN::SQUEUE<std::uint32_t> words_;
};

}  // namespace

bool loadReplay(const std::string& path, ReplayScript& out, std::string* why) {
    qcap::PcapSource src;
    if (!src.open(path, why)) return false;
    out = ReplayScript{};
    out.serial = src.serial();
    FrameCounter host;
    qcap::Unit u;
    std::int64_t prevTs = -1;
    while (src.next(u)) {
        if (u.droppedHere != 0) continue;
        const std::int64_t gapNs = prevTs < 0 || u.tsNs < prevTs ? 0 : u.tsNs - prevTs;
        prevTs = u.tsNs;
        ReplayStep st;
        st.gap = std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(gapNs), kMaxReplayGap);
        if (u.dir == qcap::Dir::Sent) {
            st.expectFrames = host.feed(u.bytes);
            if (st.expectFrames == 0) continue;  // part of a frame: nothing to wait for yet
            out.hostFrames += st.expectFrames;
        } else {
            st.bytes = std::move(u.bytes);
            ++out.controllerUnits;
        }
        out.steps.push_back(std::move(st));
    }
    if (!src.readError().empty()) {
        if (why != nullptr) *why = path + ": damaged record: " + src.readError();
        return false;
    }
    return true;
}

void installReplay(Simulator& s, ReplayScript script, bool timed,
                   std::function<void(const std::string&)> done) {
    auto shared = std::make_shared<ReplayScript>(std::move(script));
    s.addThread([&s, shared, timed, done](const StopSignal& stop) {
        // Frames counted from the session's first one: the base is what the
        // simulator had received before the replay started.
        const std::uint64_t base = s.stats().receivedTotal();
        std::uint64_t expected = 0;
        std::uint64_t sent = 0;
        for (const ReplayStep& st : shared->steps) {
            if (st.expectFrames != 0) {
                expected += st.expectFrames;
                // Waits in short slices so that a stop is seen at once.
                while (!s.waitUntil([&] { return s.stats().receivedTotal() - base >= expected; },
                                    std::chrono::milliseconds(200))) {
                    if (stop.stopRequested()) return;
                }
                continue;
            }
            if (timed && st.gap.count() > 0 && stop.waitFor(st.gap)) return;
            // UDP: the session's address is known once it has sent something.
            while (!shared->serial && !s.peer().valid()) {
                if (stop.waitFor(std::chrono::milliseconds(50))) return;
            }
            if (stop.stopRequested()) return;
            if (s.sendRaw(st.bytes.data(), st.bytes.size())) ++sent;
        }
        if (done) {
            done("replay finished: " + std::to_string(sent) + " controller units sent, " +
                 std::to_string(expected) + " host frames awaited");
        }
    });
}

}  // namespace sim
