// Registration of the session commands' specific answers: reply values (gimbal id, error code,
// serial number, TTL mode, ...), reports (environment, accessory identification, wireless status),
// the optical reference map. Register per sub-code with s.on(0x9A, sub, ...); call acknowledge()
// (sim/core.h) where the tracker also acknowledges.
#include "sim/core.h"
#include "sim/simulator.h"

namespace sim {

void registerCommands(Simulator& s) {
    (void)s;
}

}  // namespace sim
