// The data log files: creating them without overwriting or following anything
// that exists, and writing the rows of one tracker record.
//
// Names are relative ("Tck_Raw_<tick>.dat", ...), so the files land in the
// process's current directory. Every file is created with
// O_CREAT | O_EXCL | O_NOFOLLOW: an existing file or a symbolic link of that
// name is never opened. When a name of the raw / reference / signal set is
// taken, the files this attempt created are removed again and all three are
// tried with the tick value plus one, so the three always share one value and
// two sessions starting in the same millisecond never share files. A file
// that cannot be created for another reason stays closed (null) and the others
// work normally.
//
// Every file that is not made leaves its reason in the calling thread's last
// error (ERR_BAD_ARGUMENT): the operating system's, with the directory and
// the name ("data log /x/Tck_Raw_5.dat: Permission denied"), or, when every
// name tried was taken, "no free data log name in DIR after 1000 tries".
//
// None of these functions locks anything: the session calls them under its
// session lock (every row and every open or close of a log file happens under
// it).
#pragma once

#include <cstdint>
#include <cstdio>

#include "diagnostics/log_format.h"
#include "quorin/types.h"

namespace qdiag {

// Attempts before giving up on finding a free tick value.
constexpr int kMaxNameAttempts = 1000;

// Creates `name` for reading and writing, mode 0600 whatever the umask.
// Null on failure, errno then holding why; `*taken` tells whether the name
// was already in use. Records nothing itself.
std::FILE* createLogFile(const char* name, bool* taken);

struct LogFileSet {
    std::FILE* raw = nullptr;
    std::FILE* reference = nullptr;
    std::FILE* signal = nullptr;
};

// Opens the raw, reference and signal files under one tick value, starting at
// `tick`; returns the value used. Files already open in `set` are closed first.
std::int32_t openLogFileSet(LogFileSet& set, std::uint32_t tick);
// Closes whichever of the three is open and forgets it.
void closeLogFileSet(LogFileSet& set);

// Headers as the start of logging writes them: with the tracker-only flag set,
// the tracker header to the raw file and the reference/signal header to the
// other two; otherwise the sync header to the raw file only.
void writeLogHeaders(const LogFileSet& set, bool trackerOnly);

enum class DataFileKind { None, Scanner, HandProbe, Mrv };

const char* dataFilePattern(DataFileKind kind);  // "Tck_zs5_%d.dat", ...

struct DataFile {
    std::FILE* file = nullptr;
    DataFileKind kind = DataFileKind::None;
    // Persists for the session: opening a scanner or hand-probe file switches
    // it to Fixed12 for good.
    FloatNotation notation = FloatNotation::General6;
};

// Creates the data file of `kind` under the first free tick value from
// `tick` and writes its header. False (and no file) when it cannot be made.
bool openDataFile(DataFile& df, DataFileKind kind, std::uint32_t tick);
void closeDataFile(DataFile& df);
// One LogData row; nothing when the file is closed or the type unknown.
void writeDataRow(DataFile& df, int type, const QUORIN::TCKESSENTIALDATA& r, bool isTTL);

// Rows of one accepted tracker record: the raw row; then a reference row when
// `current` (the session's current record) has the optical reference switch
// on, otherwise a signal row when more than `periodMs` has passed since
// `*lastSignalTick` (unsigned difference), which then becomes `now`.
void writeTrackerRows(const LogFileSet& set, std::uint32_t* lastSignalTick, std::uint32_t periodMs,
                      const QUORIN::TCKESSENTIALDATA& rec, const QUORIN::TCKESSENTIALDATA& current,
                      std::uint32_t now);

// Writes `n` bytes to `f` if it is open (write errors are ignored).
void writeText(std::FILE* f, const char* text, std::size_t n);

}  // namespace qdiag
