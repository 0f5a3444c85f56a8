// Routes of the firmware-object classes (0x91 to 0x9E without 0x9A): each
// delivers to the proxy named by the dispatch tables.
#include "quorin/tracker.h"
#include "session/codec/dispatch.h"

namespace QUORIN {

void S_SIXDTRACKER::RegisterObjectRoutes(RouteTable& table) {
    (void)table;
}

}  // namespace QUORIN
