// The dispatcher: one route table for the whole session, built once from the
// registrations of the parts that own the routes, then only read.
#include "session/codec/dispatch.h"

#include "quorin/tracker.h"

namespace QUORIN {

void S_SIXDTRACKER::MsgHandler_for_NEW() {
    // Built on first use (thread-safe static initialisation), which happens at
    // the latest in Init before the decoder thread starts.
    static const RouteTable table = [] {
        RouteTable t;
        RegisterObjectRoutes(t);
        RegisterTrackerRoutes(t);
        RegisterStreamRoutes(t);
        return t;
    }();
    table.dispatch(*this, m_wordQueue);
}

}  // namespace QUORIN
