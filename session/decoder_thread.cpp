// The session's decoder thread: takes the received bytes out of the comm
// module's FIFO, cuts them into frames (qwire::ByteDecoder) and dispatches
// each frame at its end marker (MsgHandler_for_NEW), on this one thread, in
// arrival order.
//
// Wake-ups: the thread sleeps on three manual-reset events, the quit event
// first, then the reader status event and the writer status event. The quit
// event holds index 0 so that a reader that never stops signalling cannot keep
// the thread from noticing it. Every arrival and every stop signals one of
// them, so the wait's time-out only bounds how long a lost signal could go
// unnoticed; it is long enough that an idle session costs nothing measurable.
#include <algorithm>
#include <cstdint>

#include "codec/decoder.h"
#include "quorin/tracker.h"
#include "session/core.h"

namespace QUORIN {

namespace {

// Time-out of the event wait. Not a polling period: arrivals and the stop
// signal end the wait at once.
constexpr std::uint32_t kDecoderWaitMs = 250;

// One drain takes at most this many bytes before the thread looks at the quit
// event again (a peer that floods the link cannot hold it in the drain).
constexpr std::size_t kDrainChunk = 4096;
constexpr std::size_t kMaxDrainPerWake = 64 * kDrainChunk;

enum : std::uint32_t { kQuit = 0, kReader = 1, kWriter = 2 };

// Every frame is dispatched with the arrival stamp of the bytes that ended
// it: the decoder is fed one arrival run at a time and the run's stamp is the
// frame's stamp when its end marker falls in that run.
struct FrameSink {
    S_SIXDTRACKER& session;
    RTDATASTAMP& frameStamp;
    LINKARRIVAL runStamp{0, 0};
    void onFrameEnd() {
        frameStamp = RTDATASTAMP{runStamp.wallNs, runStamp.monotonicNs};
        session.MsgHandler_for_NEW();
    }
};

}  // namespace

std::uint32_t S_SIXDTRACKER::MsgDecode_for_NEW(S_SIXDTRACKER* s) {
    LinkPart& link = s->d_->link;
    qwire::ByteDecoder decoder;
    FrameSink sink{*s, link.m_frameStamp};
    const qp::Handle events[3] = {link.m_hQuitEvent, link.m_readerStatus.event,
                                  link.m_writerStatus.event};
    std::uint8_t chunk[kDrainChunk];

    for (;;) {
        const std::uint32_t r = qp::waitAny(events, 3, kDecoderWaitMs);
        if (r == qp::kWaitObject0 + kQuit) return 0;
        if (r == qp::kWaitObject0 + kWriter) {
            // Writer faults are the writer's to report; nothing to do here.
            qp::resetEvent(events[kWriter]);
            continue;
        }
        if (r != qp::kWaitObject0 + kReader) continue;  // time-out or failed wait

        // Reset before draining: bytes that arrive during the drain are either
        // taken by it or signal the event again.
        qp::resetEvent(events[kReader]);
        if (link.m_readerStatus.status.load() != COMM_RX_DATA) {
            // A reader fault: the frame in progress cannot be trusted. What
            // is in the FIFO was received before or after the fault and is
            // still drained, so a reply already received never waits for the
            // next arrival.
            decoder.reset(link.m_wordQueue);
        }

        std::size_t drained = 0;
        for (;;) {
            const int n = link.m_pComm->RetrieveDatafromSReader(reinterpret_cast<char*>(chunk),
                                                                static_cast<int>(kDrainChunk));
            if (n <= 0) break;
            const SFIFOARRIVAL* runs = nullptr;
            const int k = link.m_pComm->LastPopArrivals(&runs);
            std::size_t at = 0;
            for (int i = 0; i < k && at < static_cast<std::size_t>(n); ++i) {
                const std::size_t len =
                    std::min<std::size_t>(runs[i].bytes, static_cast<std::size_t>(n) - at);
                sink.runStamp = runs[i].arrival;
                decoder.feed(chunk + at, len, link.m_wordQueue, sink);
                at += len;
            }
            if (at < static_cast<std::size_t>(n)) {
                // Bytes the link gave no arrival for (a link of its own that
                // does not use the FIFO): stamped as they are taken.
                sink.runStamp = _CComModule::ArrivalNow();
                decoder.feed(chunk + at, static_cast<std::size_t>(n) - at, link.m_wordQueue, sink);
            }
            drained += static_cast<std::size_t>(n);
            // A short take emptied the FIFO: bytes pushed after it signal the
            // event again (it was reset before the drain), so asking once more
            // would only find it empty.
            if (n < static_cast<int>(kDrainChunk)) break;
            if (drained >= kMaxDrainPerWake) {
                // Bytes may be left: come back for them after looking at the
                // quit event.
                qp::setEvent(events[kReader]);
                break;
            }
        }
        s->SetTrackerEvent(1);
    }
}

}  // namespace QUORIN
