// quorin.Tracker: the session with Python names and values. This file makes
// the class; its methods are bound by family, one file each
// (tracker_session.cpp, tracker_commands.cpp, tracker_queries.cpp,
// tracker_accessories.cpp, tracker_streams.cpp, tracker_diagnostics.cpp; the
// firmware objects in objects.cpp, the awaitable forms in runner.cpp). The
// real-time records are taken in C++ into numpy arrays.
#include "tracker.h"

namespace qpy {

void bindTracker(py::module_& m) {
    TrackerClass c(m, "Tracker", py::dynamic_attr(), R"(A session with one tracker controller.

    Tracker(address)                  UDP, the controller's IPv4 address (port 40975)
    Tracker(serial="/dev/ttyUSB0", baud=115200)   a serial port (baud in bit/s)
    Tracker(address, check=False)     the link only, no ping

The link opens at once and is checked with one ping (answered within 1000 ms):
quorin.Error when the link cannot open or nothing answers, naming the address
or port and the library's reason (check=False skips the ping). Use it as a context
manager: leaving the block closes as a closing host does (the tracker is told,
then the link's threads stop and the port closes). A failed call raises
quorin.Error with the library's reason (code and message). Blocking calls
release the GIL, so other Python threads run while one waits for the tracker.

Threads: one tracker may be used from several threads at once.
- close() (and leaving the block), bind() and param_setup() run alone: a call
  of another thread meanwhile waits for them (GIL released).
- Commands and queries follow the library's rule for each: a command made
  while another command of the session waits for its answer is refused with
  quorin.Error(BUSY), waits, or pre-empts it, as the library documents it. A
  firmware object (tracker.abs_laser, ...) runs one request at a time: a second
  request of the same object meanwhile is refused with quorin.Error(BUSY).
- The collections of records (stream(), read(), the steps of a batches()
  iterator) are serialised, as are the task manager's retrieve(), end_task()
  and delete_task(): a second caller waits (GIL released) for the first.
Counters and flags may be read from any thread at any time.)");

    bindTrackerSession(c);
    bindTrackerCommands(c);
    bindTrackerQueries(c);
    bindTrackerAccessories(c);
    bindTrackerDiagnostics(c);
    bindTrackerStreams(m, c);
    bindObjects(m, c);
    bindRunner(c);
}

}  // namespace qpy
