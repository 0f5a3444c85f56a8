// The dispatcher: one route table for the whole session, built once from the
// registrations of the parts that own the routes, then only read.
#include "session/codec/dispatch.h"
#include "session/codec/decoder.h"

#include "quorin/tracker.h"

namespace QUORIN {

const S_SIXDTRACKER::RouteTable& S_SIXDTRACKER::SessionRoutes() {
    // Built on first use (thread-safe static initialisation), which happens at
    // the latest in Init before the decoder thread starts.
    static const RouteTable table = [] {
        RouteTable t;
        RegisterObjectRoutes(t);
        RegisterTrackerRoutes(t);
        RegisterStreamRoutes(t);
        return t;
    }();
    return table;
}

void S_SIXDTRACKER::MsgHandler_for_NEW() {
    SessionRoutes().dispatch(*this, m_wordQueue);
}

int S_SIXDTRACKER::ReplayReceivedFrame(const std::uint32_t* words, std::uint32_t count) {
    // The word queue belongs to the decoder thread while the session is open.
    if (IsOpen() || words == nullptr || count == 0 || count > qwire::kWordQueueCapacity) return 0;
    if (m_wordQueue.Capacity() == 0 && !m_wordQueue.InitQueue(qwire::kWordQueueCapacity)) return 0;
    m_wordQueue.ClearUnlocked();
    for (std::uint32_t i = 0; i < count; ++i) m_wordQueue.PushUnlocked(words[i]);
    const bool routed = SessionRoutes().dispatch(*this, m_wordQueue);
    m_wordQueue.ClearUnlocked();
    return routed ? 1 : 0;
}

bool S_SIXDTRACKER::HasRoute(std::uint8_t cls, std::uint8_t sub) {
    return SessionRoutes().find(cls, sub) != nullptr;
}

}  // namespace QUORIN
