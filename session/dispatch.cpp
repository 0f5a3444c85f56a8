// The dispatcher: one route table for the whole session, built once from the
// registrations of the parts that own the routes, then only read.
#include "session/codec/dispatch.h"

#include "quorin/tracker.h"

namespace QUORIN {

namespace {

const S_SIXDTRACKER::RouteTable& SessionRoutes() {
    // Built on first use (thread-safe static initialisation), which happens at
    // the latest in Init before the decoder thread starts.
    static const S_SIXDTRACKER::RouteTable table = [] {
        S_SIXDTRACKER::RouteTable t;
        S_SIXDTRACKER::RegisterObjectRoutes(t);
        S_SIXDTRACKER::RegisterTrackerRoutes(t);
        S_SIXDTRACKER::RegisterStreamRoutes(t);
        return t;
    }();
    return table;
}

}  // namespace

void S_SIXDTRACKER::MsgHandler_for_NEW() {
    SessionRoutes().dispatch(*this, m_wordQueue);
}

}  // namespace QUORIN
