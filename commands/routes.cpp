// Routes of the tracker-service replies and acknowledgements (0x9A, 0x9F,
// 0xA1 and the photo-sensor gain replies).
#include "quorin/tracker.h"
#include "session/codec/dispatch.h"

namespace QUORIN {

void S_SIXDTRACKER::RegisterTrackerRoutes(RouteTable& table) {
    (void)table;
}

}  // namespace QUORIN
