// tracker-cli replay FILE [--csv OUT] [--json]: the capture's messages, one
// line each (time, direction, class/sub-code, name, decoded fields), the
// records the session queued from them, then a summary. The session's link
// is the capture itself (replay/replayer.h): no socket, no port. Exit status: 0
// done, 1 the file could not be read (or ended in a damaged record), 2 the
// command line was wrong.
#pragma once

#include <string>

namespace replay {

struct ReplayArgs {
    std::string file;
    std::string csv;  // write the records here (a new file); empty: no CSV
    bool json = false;
};

int runReplay(const ReplayArgs& a);

}  // namespace replay
