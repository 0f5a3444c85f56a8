// Routes of the real-time data and accessory stream messages.
#include "quorin/tracker.h"
#include "session/codec/dispatch.h"

namespace QUORIN {

void S_SIXDTRACKER::RegisterStreamRoutes(RouteTable& table) {
    (void)table;
}

}  // namespace QUORIN
