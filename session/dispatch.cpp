// The dispatcher: one route table for the whole session, built once from the
// registrations of the parts that own the routes, then only read.
#include "codec/dispatch.h"

#include "quorin/tracker.h"
#include "session/core.h"

namespace QUORIN {

const RouteTable& S_SIXDTRACKER::Impl::SessionRoutes() {
    // Built on first use (thread-safe static initialisation), which happens at
    // the latest in Init before the decoder thread starts.
    static const RouteTable table = [] {
        RouteTable t;
        parts::registerObjectRoutes(t);
        parts::registerTrackerRoutes(t);
        parts::registerStreamRoutes(t);
        return t;
    }();
    return table;
}

void S_SIXDTRACKER::MsgHandler_for_NEW() {
    Impl::SessionRoutes().dispatch(*d_, d_->link.m_wordQueue);
}

bool S_SIXDTRACKER::HasRoute(std::uint8_t cls, std::uint8_t sub) {
    return Impl::SessionRoutes().find(cls, sub) != nullptr;
}

}  // namespace QUORIN
