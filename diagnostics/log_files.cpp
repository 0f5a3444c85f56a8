#include "diagnostics/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "platform/last_error.h"

namespace qdiag {

std::FILE* createLogFile(const char* name, bool* taken) {
    if (taken != nullptr) *taken = false;
    const int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A symbolic link of that name also reports EEXIST under O_EXCL.
        if (taken != nullptr) *taken = (errno == EEXIST);
        return nullptr;
    }
    // Measurement data, for the owner only: exactly 0600, whatever the umask
    // took away from the mode asked for.
    std::FILE* f = ::fchmod(fd, 0600) == 0 ? ::fdopen(fd, "w+") : nullptr;
    if (f == nullptr) {
        const int err = errno;
        ::close(fd);
        ::unlink(name);
        errno = err;
    }
    return f;
}

namespace {

// The tick is printed as a signed number, so values from 2147483648 up come out negative:
// 4294967295 gives "Tck_Raw_-1.dat".
void formatName(char* out, std::size_t cap, const char* pattern, std::uint32_t tick) {
    std::snprintf(out, cap, pattern, static_cast<int>(static_cast<std::int32_t>(tick)));
}

// The directory the names are relative to, for the reasons below.
struct WorkingDir {
    char path[PATH_MAX];
    WorkingDir() {
        if (::getcwd(path, sizeof path) == nullptr) std::snprintf(path, sizeof path, ".");
    }
};

int failCreate(const char* name, int err) {
    return qerr::failSys(QUORIN::ERR_BAD_ARGUMENT, err, "data log %s/%s", WorkingDir().path, name);
}

int failNoFreeName() {
    return qerr::failf(QUORIN::ERR_BAD_ARGUMENT, "no free data log name in %s after %d tries",
                       WorkingDir().path, kMaxNameAttempts);
}

}  // namespace

std::int32_t openLogFileSet(LogFileSet& set, std::uint32_t tick) {
    closeLogFileSet(set);
    static const char* const kPatterns[3] = {"Tck_Raw_%d.dat", "Tck_Reference_%d.dat",
                                             "Tck_Signal_%d.dat"};
    std::FILE** const slots[3] = {&set.raw, &set.reference, &set.signal};
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt, ++tick) {
        char names[3][40];
        bool anyTaken = false;
        int failed = -1, err = 0;  // the first file refused for another reason
        for (int k = 0; k < 3; ++k) {
            formatName(names[k], sizeof names[k], kPatterns[k], tick);
            bool taken = false;
            *slots[k] = createLogFile(names[k], &taken);
            anyTaken = anyTaken || taken;
            if (*slots[k] == nullptr && !taken && failed < 0) {
                failed = k;
                err = errno;
            }
        }
        if (!anyTaken) {
            if (failed >= 0) failCreate(names[failed], err);
            return static_cast<std::int32_t>(tick);
        }
        // One of the names belongs to someone else: give back what this
        // attempt made and try the next value for all three.
        for (int k = 0; k < 3; ++k) {
            if (*slots[k] == nullptr) continue;
            std::fclose(*slots[k]);
            *slots[k] = nullptr;
            ::unlink(names[k]);
        }
    }
    failNoFreeName();
    return static_cast<std::int32_t>(tick);
}

void closeLogFileSet(LogFileSet& set) {
    for (std::FILE** f : {&set.raw, &set.reference, &set.signal}) {
        if (*f != nullptr) std::fclose(*f);
        *f = nullptr;
    }
}

void writeText(std::FILE* f, const char* text, std::size_t n) {
    if (f != nullptr && n != 0) (void)std::fwrite(text, 1, n, f);
}

void writeLogHeaders(const LogFileSet& set, bool trackerOnly) {
    if (trackerOnly) {
        writeText(set.raw, kRawTrackerHeader, std::strlen(kRawTrackerHeader));
        writeText(set.reference, kReferenceSignalHeader, std::strlen(kReferenceSignalHeader));
        writeText(set.signal, kReferenceSignalHeader, std::strlen(kReferenceSignalHeader));
    } else {
        writeText(set.raw, kRawSyncHeader, std::strlen(kRawSyncHeader));
    }
}

const char* dataFilePattern(DataFileKind kind) {
    switch (kind) {
        case DataFileKind::Scanner:
            return "Tck_zs5_%d.dat";
        case DataFileKind::HandProbe:
            return "Tck_kp4_%d.dat";
        case DataFileKind::Mrv:
            return "Tck_MRV_%d.dat";
        case DataFileKind::None:
            break;
    }
    return nullptr;
}

bool openDataFile(DataFile& df, DataFileKind kind, std::uint32_t tick) {
    closeDataFile(df);
    const char* pattern = dataFilePattern(kind);
    if (pattern == nullptr) return false;
    bool taken = true;
    for (int attempt = 0; attempt < kMaxNameAttempts && taken; ++attempt, ++tick) {
        char name[40];
        formatName(name, sizeof name, pattern, tick);
        df.file = createLogFile(name, &taken);
        if (df.file == nullptr && !taken) failCreate(name, errno);
    }
    if (kind == DataFileKind::Scanner || kind == DataFileKind::HandProbe) {
        df.notation = FloatNotation::Fixed12;
    }
    if (df.file == nullptr && taken) failNoFreeName();
    if (df.file == nullptr) return false;
    df.kind = kind;
    const char* header = kind == DataFileKind::Scanner     ? kScannerDataHeader
                         : kind == DataFileKind::HandProbe ? kHandProbeDataHeader
                                                           : kMrvDataHeader;
    writeText(df.file, header, std::strlen(header));
    return true;
}

void closeDataFile(DataFile& df) {
    if (df.file != nullptr) (void)std::fclose(df.file);
    df.file = nullptr;
    df.kind = DataFileKind::None;
}

void writeDataRow(DataFile& df, int type, const QUORIN::TCKESSENTIALDATA& r, bool isTTL) {
    if (df.file == nullptr) return;
    char row[kRowMax];
    // An unknown type yields length 0, and writeText then writes nothing of the unfilled buffer.
    const std::size_t n = formatDataRow(type, r, isTTL, df.notation, row, sizeof row);
    writeText(df.file, row, n);
}

void writeTrackerRows(const LogFileSet& set, std::uint32_t* lastSignalTick, std::uint32_t periodMs,
                      const QUORIN::TCKESSENTIALDATA& rec, const QUORIN::TCKESSENTIALDATA& current,
                      std::uint32_t now) {
    char row[kRowMax];
    if (set.raw != nullptr) writeText(set.raw, row, formatTrackerRow(rec, row, sizeof row));
    // The signal period must be exceeded, not just reached: with 1000 ms and a last row at 5000,
    // 6000 writes nothing and 6001 does. The unsigned difference survives tick wrap: from
    // 4294967000 to 800 is 1096. The tick advances even without a signal file, but not while the
    // reference switch is on.
    if (current.bOpticalRefSwitchOn) {
        if (set.reference != nullptr) {
            writeText(set.reference, row, formatReferenceRow(rec, current, row, sizeof row));
        }
    } else if (static_cast<std::uint32_t>(now - *lastSignalTick) > periodMs) {
        if (set.signal != nullptr)
            writeText(set.signal, row, formatTrackerRow(rec, row, sizeof row));
        *lastSignalTick = now;
    }
}

}  // namespace qdiag
