// tracker-cli replay FILE [--csv OUT] [--json]: the capture's messages, one
// line each (time, direction, class/sub-code, name, decoded fields), the
// records the session's routes queued from them, then a summary. It has no
// link at all. Exit status: 0 done, 1 the file could not be read (or ended in
// a damaged record), 2 the command line was wrong.
#pragma once

#include <string>
#include <vector>

namespace replay {

// `words`: what follows "replay" on the command line.
int runReplayCommand(const std::vector<std::string>& words);

}  // namespace replay
