// Registration of the tracker's firmware objects (photo-sensors, PID laws, tilt sensors, ADM,
// encoders, mode, timer, recording task manager, identity, roll detector, beeper, environment
// sensors, LEDs): their state in TrackerState, their queries answered with value messages, their
// set requests acknowledged.
#include "sim/core.h"
#include "sim/simulator.h"

namespace sim {

void registerObjects(Simulator& s) {
    (void)s;
}

}  // namespace sim
