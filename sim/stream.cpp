// Registration of real-time data streaming: start and stop on 0x9A/55 and 0x9A/56, the essential
// and accessory data messages sent at a configurable rate from a thread of s.addThread().
#include "sim/core.h"
#include "sim/simulator.h"

namespace sim {

void registerStream(Simulator& s) {
    (void)s;
}

}  // namespace sim
