// The one way the tests, benchmarks and fuzz targets feed received frames to
// a session and reach its internal state: the session's parts (through its
// one pointer), a transport in place of Init, and a frame through the
// session's own route table on the calling thread, which then plays the
// decoder thread (no decoder thread runs).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "codec/decoder.h"
#include "commands/command_state.h"
#include "diagnostics/diagnostics_state.h"
#include "proxies/proxy_state.h"
#include "quorin/tracker.h"
#include "session/core.h"
#include "streams/radio_state.h"
#include "streams/rt_queue.h"
#include "streams/stream_state.h"

struct SessionHarness;
template <>
struct QUORIN::TestAccess<SessionHarness> {
    static Core& core(S_SIXDTRACKER& s) { return *s.d_; }
    static const Core& core(const S_SIXDTRACKER& s) { return *s.d_; }

    // In place of Init: the transport (owned by the test) and the queues.
    static void attach(S_SIXDTRACKER& s, _CComModule* c) {
        s.d_->link.m_pComm = c;
        s.d_->link.m_gate.open(c);
        openQueues(s);
    }
    static void detach(S_SIXDTRACKER& s) {
        s.d_->link.m_gate.close();
        s.d_->link.m_pComm = nullptr;
    }
    static void openQueues(S_SIXDTRACKER& s) {
        if (s.d_->link.m_wordQueue.Capacity() == 0) {
            s.d_->link.m_wordQueue.InitQueue(qwire::kWordQueueCapacity);
        }
        if (s.d_->streams->m_refMapQueue.Capacity() == 0) parts::openStreamQueues(*s.d_->streams);
    }

    // One received frame, header word first, through the session's
    // dispatcher. A session has one decoder thread: deliveries from several
    // threads (a fake tracker's and the test's own) take turns, so that one
    // never overlaps the tail of another. True when a route took it.
    static bool receive(S_SIXDTRACKER& s, const std::vector<std::uint32_t>& words) {
        static std::recursive_mutex decoderTurn;
        std::lock_guard<std::recursive_mutex> turn(decoderTurn);
        SQUEUE<std::uint32_t>& q = s.d_->link.m_wordQueue;
        if (q.Capacity() == 0) q.InitQueue(qwire::kWordQueueCapacity);
        q.ClearUnlocked();
        for (std::uint32_t w : words) q.PushUnlocked(w);
        const bool routed = Core::SessionRoutes().dispatch(*s.d_, q);
        q.ClearUnlocked();
        return routed;
    }
};

namespace qtest {
using Harness = QUORIN::TestAccess<SessionHarness>;
}  // namespace qtest
