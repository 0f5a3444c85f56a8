// The subcommands of tracker-cli: one table, one row per subcommand (name,
// whether it needs the firmware objects bound, its arguments, what it does,
// the function that runs it). main() makes the command line from the rows
// (the options a row takes, its positional words, which the row's parse
// checks), opens the session as the row says and runs it once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/cli_report.h"
#include "quorin/tracker.h"

namespace cli {

// The options a subcommand may take after its name (bits of Subcommand::options).
enum Option : unsigned {
    kCountOption = 1,     // --count N
    kSecondsOption = 2,   // --seconds S
    kLogOption = 4,       // --log
    kChannelsOption = 8,  // --channels MASK
};

// A subcommand's arguments once parsed.
struct Args {
    std::vector<std::string> words;  // positional, as given
    std::vector<float> numbers;      // the positional numbers (move-to, move-by, env set)
    int count = -1;                  // --count; -1: not given
    double seconds = -1.0;           // --seconds; negative: not given
    bool log = false;                // --log
    std::uint32_t channels = 0x7;    // --channels: the recording's channel mask
    bool set = false;                // env set
    int mode = -1;                   // mode NAME: the row of the mode table; -1: none given
};

struct Subcommand {
    const char* name;
    bool bind;            // needs the firmware objects bound
    const char* usage;    // the arguments, as the help shows them
    const char* summary;  // one line for the help
    unsigned options;     // Option bits it takes
    // Checks and converts the positional words; false: a usage error (with
    // the reason in `why`).
    bool (*parse)(Args& a, std::string& why);
    // Runs it once on an open session, reporting through `r`.
    void (*run)(QUORIN::S_SIXDTRACKER& t, const Args& a, Report& r);
};

std::span<const Subcommand> subcommands();
const Subcommand* findSubcommand(std::string_view name);

// Set from the Ctrl-C handler: the streaming subcommands stop, report and
// return; the others finish what they do.
void requestStop();
// True once a stop was requested, or once the reader of standard output has
// gone (then it requests the stop itself).
bool stopRequested();
// Whether the reading end of standard output, a pipe, has been closed
// (`tracker-cli watch | head -3`): the next line written would fail. Looked
// at without writing, so that a run that prints nothing for a while notices
// as well; once true, true for good.
bool outputGone();

}  // namespace cli
