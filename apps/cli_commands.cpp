// The subcommands of tracker-cli and their table. Each one is a short run of
// session operations whose results go to the report; none reaches past the
// library's exported interface.
#include "apps/cli_commands.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "apps/accessory_view.h"
#include "apps/cli_session.h"
#include "apps/new_file.h"
#include "quorin/proxies.h"

namespace cli {

namespace {

using QUORIN::S_SIXDTRACKER;
using Clock = std::chrono::steady_clock;

std::atomic<bool> g_stop{false};
std::atomic<bool> g_outputGone{false};
// Readable from the first stop request on (never read): what the streaming
// subcommands wait on beside the record descriptor. Made before main, so that
// the signal handler only writes to it.
const int g_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

// Uses the steady clock, so a change of the system time cannot stretch or shorten a timeout or a
// measured duration.
double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

using cli::pollFor;

double toD(float v) {
    return static_cast<double>(v);
}

// ---- argument checks ---------------------------------------------------------------

bool parseFloat(const std::string& text, float& out) {
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    // Three refusals: no number at all, text left after the number ("12.5x"), and a result that is
    // not finite. The last covers "nan", "inf" and values too large for a float, such as 1e50, for
    // which strtof returns infinity.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Converts the words from index first onwards and appends them to a.numbers in order. On a bad
// word the numbers before it stay in the list, so the list counts only when the result is true.
bool numbersFrom(Args& a, std::size_t first, std::string& why) {
    for (std::size_t i = first; i < a.words.size(); ++i) {
        float v = 0.0f;
        if (!parseFloat(a.words[i], v)) {
            why = "not a number: " + a.words[i];
            return false;
        }
        a.numbers.push_back(v);
    }
    return true;
}

// One of the argument checks named in the subcommand table. They share a contract: true accepts
// the arguments, false leaves the reason in why for the usage error.
bool noWords(Args& a, std::string& why) {
    if (a.words.empty()) return true;
    why = "unexpected argument: " + a.words[0];
    return false;
}

// runMove reads numbers[0] and numbers[1] without a check of its own and relies on the exact count
// enforced here.
bool twoNumbers(Args& a, std::string& why) {
    if (a.words.size() != 2) {
        why = "two angles in degrees are needed";
        return false;
    }
    return numbersFrom(a, 0, why);
}

// Without words, env only reads. With "set", exactly three values must follow: "set 20 760 50"
// gives numbers {20, 760, 50} and a.set true, which is what runEnv relies on when it indexes the
// list.
bool envWords(Args& a, std::string& why) {
    if (a.words.empty()) return true;
    if (a.words[0] != "set" || a.words.size() != 4) {
        why = "env takes no arguments, or: set T P H";
        return false;
    }
    a.set = true;
    return numbersFrom(a, 1, why);
}

bool positiveSeconds(Args& a, std::string& why) {
    if (!noWords(a, why)) return false;
    // Only an exact 0 is refused. A negative value passes, and runStream then takes its default
    // duration. watch uses noWords instead, because there 0 means no time limit.
    if (a.seconds == 0.0) {
        why = "--seconds must be more than 0";
        return false;
    }
    return true;
}

// ---- shared pieces -------------------------------------------------------------------

// The operating modes by name, with the command that selects each.
struct ModeRow {
    const char* name;
    QUORIN::TRACKEROPMODE mode;
    // A pointer to the session method that sends the command, so runMode can select any mode with
    // one call through the table.
    int (S_SIXDTRACKER::*select)();
};
// modeWord stores an index into this table and runMode uses it to find the row again. The names
// are also spelled out in modeWord's message and in the usage text of the mode subcommand, so a
// new row needs both of those changed as well.
constexpr ModeRow kModes[] = {
    {"idle", QUORIN::TRACKER_IDLE, &S_SIXDTRACKER::TckIdle},
    {"servo", QUORIN::TRACKER_SERVO, &S_SIXDTRACKER::TckServo},
    {"track", QUORIN::TRACKER_TRACK, &S_SIXDTRACKER::TckTrack},
    {"tracktune", QUORIN::TRACKER_TRACKTUNE, &S_SIXDTRACKER::TckTrackTune},
    {"idxsearch", QUORIN::TRACKER_IDXSEARCH, &S_SIXDTRACKER::TckIdxSearch},
    {"tgtsearch", QUORIN::TRACKER_TGTSEARCH, &S_SIXDTRACKER::TckTgtSearch},
    {"admsearch", QUORIN::TRACKER_ADMSEARCH, &S_SIXDTRACKER::TckADMSearch},
    {"preload", QUORIN::TRACKER_PRELOAD, &S_SIXDTRACKER::TckPreload},
};

// Takes a plain integer because a record's OpMode may hold a value that has no row here; such a
// value reads as "other".
const char* modeName(std::int32_t mode) {
    for (const ModeRow& m : kModes) {
        if (m.mode == mode) return m.name;
    }
    return "other";
}

bool modeWord(Args& a, std::string& why) {
    // With no word, a.mode keeps the value it came with, and runMode takes a negative one as a
    // request to read the mode only. A named mode becomes its table index: "track" gives 2.
    if (a.words.empty()) return true;
    if (a.words.size() == 1) {
        for (std::size_t i = 0; i < std::size(kModes); ++i) {
            if (a.words[0] == kModes[i].name) {
                a.mode = static_cast<int>(i);
                return true;
            }
        }
    }
    why = "mode takes one of: idle servo track tracktune idxsearch tgtsearch admsearch preload";
    return false;
}

// The accessory kinds the session knows (its accessory state), with the
// identification code that selects each and what it says about the data.
struct AccessoryKind {
    int state;
    int code;
    const char* what;
};
// The states have a gap (there is no 6), so a row is found by searching for its state and not by
// index. The code is only printed; no command is built from it here.
constexpr AccessoryKind kAccessoryKinds[] = {
    {0, 310, "no real-time records are taken"},
    {1, 320, "tracker records"},
    {2, 330, "tracker data updates the current record only (no queued records)"},
    {3, 331, "tracker records"},
    {4, 340, "tracker records"},
    {5, 360, "tracker records"},
    {7, 380, "6-DoF sensor attached; tracker records"},
    {8, 390, "line scanner attached; tracker records"},
    {9, 400, "hand probe attached; tracker records"},
};

// Returns null for a state without a row, which callers must handle.
const AccessoryKind* accessoryKind(int state) {
    for (const AccessoryKind& k : kAccessoryKinds) {
        if (k.state == state) return &k;
    }
    return nullptr;
}

// The tracker identifies the accessory a little after acknowledging the
// request; the session routes the real-time data by the kind it reports.
constexpr double kIdentificationWaitMs = 1000.0;

// Asks for the detection, then polls until the session reports a kind. state is meaningful only
// when the result is true. A false result has already been written to the report, so callers just
// stop and add no failure of their own.
bool identifyAccessory(S_SIXDTRACKER& t, Report& r, int& state) {
    if (!r.check(t.DetectAccessory() == 1, "accessory", "the detection was not acknowledged")) {
        return false;
    }
    const auto t0 = Clock::now();
    // The acknowledgement only says that the request arrived. GetAccessoryState returning 1 is
    // what ends the wait, and pollFor gives up after the limit.
    const bool identified =
        pollFor([&] { return t.GetAccessoryState(&state) == 1; }, kIdentificationWaitMs);
    if (!identified) {
        r.fail("accessory", "no identification within %.0f ms", kIdentificationWaitMs);
        return false;
    }
    // A kind missing from the table still counts as identified; it is printed without a code or
    // description.
    const AccessoryKind* k = accessoryKind(state);
    if (k != nullptr) {
        r.row("accessory", "kind %d (code %d): %s; identified in %.0f ms", state, k->code, k->what,
              msSince(t0));
    } else {
        r.row("accessory", "kind %d; identified in %.0f ms", state, msSince(t0));
    }
    return true;
}

// Queries answered without a wait (gimbal id, last error code, dual level)
// return the value that the previous answer left, and each answer ends any
// command outstanding when it arrives. The controller answers in the order
// it was asked and the session handles answers in arrival order, so once
// `answers` pings have returned, each ended by an answer that came while it
// waited, the first `answers` answers after the queries have been handled:
// the replies to the queries, and everything sent before them.
bool settle(S_SIXDTRACKER& t, int answers) {
    for (int i = 0; i < answers; ++i) {
        // The first unanswered ping ends the attempt, since the count of handled answers can no
        // longer be relied on.
        if (t.Ping() != 1) return false;
    }
    return true;
}

// The wireless getters leave their output as it was when the session lock
// is busy at that moment; a value counts once two reads, into different
// starting values, agree.
template <class T, class Read>
bool settledRead(Read read, T& out) {
    // Up to 50 attempts with a 1 ms sleep after each one that disagrees, so a lock that stays busy
    // makes this fail after roughly 50 ms or more. out is written only on success.
    for (int attempt = 0; attempt < 50; ++attempt) {
        T a{}, b{};
        // The two copies start with opposite bytes, so they can agree only if the getter wrote
        // both. With a battery value of 87, two good reads give 87 and 87; if the second is
        // skipped, b still holds 65535 and the pair is rejected.
        std::memset(static_cast<void*>(&a), 0x00, sizeof a);
        std::memset(static_cast<void*>(&b), 0xFF, sizeof b);
        read(a);
        read(b);
        // Compares raw bytes, padding included. T must therefore be trivially copyable and have no
        // padding, because padding that the getter does not write would keep its 0x00 and 0xFF and
        // never match.
        if (std::memcmp(&a, &b, sizeof a) == 0) {
            out = a;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// What a line shows of one real-time record.
std::string describe(const QUORIN::TCKESSENTIALDATA& d) {
    // snprintf cuts the line to the buffer, so the text is terminated whatever the numbers are.
    char text[200];
    std::snprintf(text, sizeof text,
                  "heartbeat %d, mode %d (%s), elevation %.5f, azimuth %.5f, distance %.3f mm, "
                  "status %d",
                  d.HeartBeat, d.OpMode, modeName(d.OpMode), toD(d.CurPos.x), toD(d.CurPos.y),
                  toD(d.ADMDistance), d.sysStatus);
    return text;
}

// The real-time stream as stream and watch use it: the accessory identified,
// the stream started, the records taken in arrival order, the stream stopped
// and the records already on their way taken as well.
class RtStream {
  public:
    // Keeps references only: the session and the report must outlive the stream. The order of use
    // is start, then take as often as wanted, then stop once.
    RtStream(S_SIXDTRACKER& t, Report& r) : t_(t), r_(r) {}

    bool start() {
        int state = -1;
        if (!identifyAccessory(t_, r_, state)) return false;
        if (state == 2 || state == 0) {
            r_.fail("stream", "accessory kind %d: the session queues no tracker records", state);
            return false;
        }
        kind_ = apps::recordKindOfState(state);
        recordsFd_ = t_.RTDataDescriptor();
        if (recordsFd_ < 0) {
            r_.fail("stream", "no descriptor to wait for records on: %s",
                    QUORIN::LastError().message);
            return false;
        }
        crcBefore_ = t_.GetCrcErrNum();
        dropsBefore_ = t_.GetRTDataDropCount();
        // The scanner streams while it scans; the others with the real-time stream.
        started_ = (scanner() ? t_.StartScan() : t_.StartRTDataTransmission()) == 1;
        return r_.check(started_, "stream", "the start was not acknowledged");
    }

    // Calls `fn` for every record queued now; how many there were. While
    // `fn` runs, stamp() is the record's arrival stamp.
    template <class Fn>
    unsigned long take(Fn fn) {
        unsigned long n = 0;
        QUORIN::TCKESSENTIALDATA rec;
        while (t_.RetrieveRTDataStamped(&rec, &stamp_) == 1) {
            fn(rec);
            ++n;
        }
        return n;
    }

    // Waits up to `ms` for a record or a stop request, then calls `fn` for
    // every record queued; how many there were.
    template <class Fn>
    unsigned long waitAndTake(Fn fn, double ms) {
        // Standard output is watched for nothing but its error: a pipe whose
        // reader has gone wakes the wait (stopRequested() then says so).
        pollfd fds[3] = {{recordsFd_, POLLIN, 0}, {g_stopFd, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
        const double bounded = std::clamp(std::ceil(ms), 0.0, static_cast<double>(INT_MAX));
        (void)::poll(fds, 3, static_cast<int>(bounded));
        return take(fn);
    }

    template <class Fn>
    bool stop(Fn fn) {
        if (!started_) return false;
        started_ = false;
        const bool stopped = (scanner() ? t_.StopScan() : t_.StopRTDataTransmission()) == 1;
        // What was on its way when the tracker stopped still arrives: taken
        // until none has come for kQuietMs.
        constexpr unsigned long kQuietMs = 100;
        QUORIN::TCKESSENTIALDATA rec;
        while (t_.WaitRTDataStamped(&rec, &stamp_, kQuietMs) == 1) fn(rec);
        return r_.check(stopped, "stop", "the stop was not acknowledged");
    }

    long checksumFailures() const { return t_.GetCrcErrNum() - crcBefore_; }
    // What the identified accessory's records hold.
    apps::RecordKind kind() const { return kind_; }
    bool scanner() const { return kind_ == apps::RecordKind::Scanner; }
    unsigned long long drops() const { return t_.GetRTDataDropCount() - dropsBefore_; }
    const QUORIN::RTDATASTAMP& stamp() const { return stamp_; }

  private:
    S_SIXDTRACKER& t_;
    Report& r_;
    QUORIN::RTDATASTAMP stamp_{};  // of the record handed out last
    bool started_ = false;
    int recordsFd_ = -1;  // the session's: watched, never read or closed
    apps::RecordKind kind_ = apps::RecordKind::Tracker;
    long crcBefore_ = 0;
    unsigned long long dropsBefore_ = 0;
};

// The fields the attached accessory fills, of the first and the last record.
void printAccessoryFields(apps::RecordKind k, const QUORIN::TCKESSENTIALDATA& first,
                          const QUORIN::TCKESSENTIALDATA& last, Report& r) {
    // For a plain tracker accessoryFields returns an empty string, so the two rows would carry no
    // data.
    if (k == apps::RecordKind::Tracker) return;
    r.row("first accessory", "%s: %s", apps::recordKindName(k),
          apps::accessoryFields(k, first).c_str());
    r.row("last accessory", "%s: %s", apps::recordKindName(k),
          apps::accessoryFields(k, last).c_str());
}

// ---- the subcommands ------------------------------------------------------------------

constexpr int kDefaultPings = 5;

void runPing(S_SIXDTRACKER& t, const Args& a, Report& r) {
    const int count = a.count > 0 ? a.count : kDefaultPings;
    std::vector<double> times;
    int asked = 0;
    // asked counts the pings attempted, answered or not. The stop flag is tested before each one,
    // so an interrupt takes effect once the ping in progress has returned.
    for (; asked < count && !stopRequested(); ++asked) {
        const auto t0 = Clock::now();
        // Only answered pings enter the list. The time spent waiting for a missing answer would
        // otherwise distort the minimum, median and maximum.
        if (t.Ping() == 1) times.push_back(msSince(t0));
    }
    if (asked < count) return;  // interrupted: nothing to sum up
    const int answered = static_cast<int>(times.size());
    if (answered == count) {
        r.row("pings", "%d of %d answered", answered, count);
    } else {
        r.fail("pings", "%d of %d answered (each waits %d ms)", answered, count, kPingTimeoutMs);
    }
    // front() and back() on an empty vector are undefined, and the failure has already been
    // reported above.
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    // The list is sorted, so the median is the middle value, or the mean of the two middle ones
    // for an even count: 1, 2, 4 and 9 ms use indices 1 and 2 and give 3 ms.
    const double median = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2.0;
    r.row("round trip", "min %.3f ms, median %.3f ms, max %.3f ms", times.front(), median,
          times.back());
}

void runIdentity(S_SIXDTRACKER& t, const Args&, Report& r) {
    struct Item {
        const char* name;
        // The getters listed share this signature, which lets one loop call them all. A new
        // identity value needs only a row.
        int (S_SIXDTRACKER::*get)(unsigned long*);
        bool hex;
    };
    static constexpr Item kItems[] = {
        {"manufacturer", &S_SIXDTRACKER::TckGetManufacturersId, true},
        {"model", &S_SIXDTRACKER::TckGetModelNumber, false},
        {"major revision", &S_SIXDTRACKER::TckGetMajorRevision, false},
        {"minor revision", &S_SIXDTRACKER::TckGetMinorRevision, false},
        {"serial number", &S_SIXDTRACKER::TckGetSerialNumber, false},
        {"remote id", &S_SIXDTRACKER::TckGetRemoteID, true},
        {"target serial", &S_SIXDTRACKER::TckGetTgSN, false},
    };
    for (const Item& item : kItems) {
        unsigned long v = 0;
        // A getter that fails costs only its own row; the loop goes on with the next one.
        if ((t.*item.get)(&v) != 1) {
            r.fail(item.name, "the sensor identity did not answer");
        } else if (item.hex) {
            r.row(item.name, "0x%lX", v);
        } else {
            r.row(item.name, "%lu", v);
        }
    }
}

// The encoders and the distance laser are asked separately, so one can fail while the other still
// gives its row.
void runPosition(S_SIXDTRACKER& t, const Args&, Report& r) {
    QUORIN::F_VECTOR4 pos{};
    if (t.TckCurPosition(&pos) == 1) {
        r.row("encoders", "0: %.5f, 1: %.5f, 2: %.5f, 3: %.5f deg", toD(pos.x), toD(pos.y),
              toD(pos.z), toD(pos.w));
    } else {
        r.fail("encoders", "the encoders did not answer");
    }
    float distance = 0.0f;
    if (t.TckAbsLaser(&distance) == 1) {
        r.row("ADM distance", "%.3f mm", toD(distance));
    } else {
        r.fail("ADM distance", "the absolute distance laser did not answer");
    }
}

void runEnv(S_SIXDTRACKER& t, const Args& a, Report& r) {
    if (a.set) {
        // The command line gives temperature, pressure, humidity, but SetEnvironmentVariables
        // takes pressure first. The names keep the two orders apart; do not pass the numbers
        // straight through.
        const float temperature = a.numbers[0], pressure = a.numbers[1], humidity = a.numbers[2];
        if (t.SetEnvironmentVariables(pressure, temperature, humidity, nullptr) != 1) {
            r.fail("set", "the tracker did not acknowledge the values");
            return;
        }
        r.row("set",
              "temperature %.2f C, pressure %.2f mmHg, humidity %.1f %% (0: the tracker's "
              "own reading)",
              toD(temperature), toD(pressure), toD(humidity));
    }
    // Read from the tracker after a set too, so the rows show what it reports and not an echo of
    // the arguments. A refused set returns before this point.
    QUORIN::F_VECTOR4 env{}, further{};
    if (t.GetEnvironmentVariables(&env, &further) != 1) {
        r.fail("environment", "the tracker did not report its environment values");
        return;
    }
    // The answer has temperature in x and pressure in y, the reverse of the order in the setter's
    // arguments.
    r.row("temperature", "%.2f C", toD(env.x));
    r.row("pressure", "%.2f mmHg", toD(env.y));
    r.row("humidity", "%.1f %%", toD(env.z));
    r.row("further values", "%.3f, %.3f, %.3f, %.3f", toD(env.w), toD(further.x), toD(further.y),
          toD(further.z));
}

void runMode(S_SIXDTRACKER& t, const Args& a, Report& r) {
    // A negative index means that no mode was named, and the subcommand only reads.
    if (a.mode >= 0) {
        const ModeRow& m = kModes[a.mode];
        if ((t.*m.select)() != 1) {
            r.fail("select", "the tracker did not accept mode %s", m.name);
            return;
        }
        r.row("select", "%s (%d): accepted", m.name, static_cast<int>(m.mode));
    }
    // The mode is asked for again after a selection, so this row can differ from the one above:
    // the first shows that the command was accepted, this one the mode that the tracker reports
    // now.
    QUORIN::TRACKEROPMODE mode{};
    if (t.TckOpmode(&mode) != 1) {
        r.fail("mode", "the tracker-mode object did not answer");
        return;
    }
    r.row("mode", "%s (%d)", modeName(mode), static_cast<int>(mode));
}

void runHome(S_SIXDTRACKER& t, const Args&, Report& r) {
    if (r.check(t.TckGoHome() == 1, "home", "the tracker did not acknowledge")) {
        r.row("home", "acknowledged");
    }
}

// Shared by move-to and move-by, which differ only in the command sent and the name in the report.
// The last two components are unused by the command line and sent as 0.
void runMove(S_SIXDTRACKER& t, const Args& a, Report& r, bool relative) {
    const QUORIN::F_VECTOR4 angles{a.numbers[0], a.numbers[1], 0.0f, 0.0f};
    const int done = relative ? t.TckServoMoveBy(angles) : t.TckServoMoveTo(angles);
    const char* name = relative ? "move-by" : "move-to";
    if (r.check(done == 1, name, "the tracker did not acknowledge")) {
        // These are the requested values, increments in the case of move-by. An acknowledgement
        // does not show that the position has been reached.
        r.row(name, "elevation %.5f, azimuth %.5f deg: acknowledged", toD(angles.x), toD(angles.y));
    }
}
void runMoveTo(S_SIXDTRACKER& t, const Args& a, Report& r) {
    runMove(t, a, r, false);
}
void runMoveBy(S_SIXDTRACKER& t, const Args& a, Report& r) {
    runMove(t, a, r, true);
}

void runPhoto(S_SIXDTRACKER& t, const Args&, Report& r) {
    struct Reading {
        const char* name;
        int (S_SIXDTRACKER::*get)(QUORIN::F_VECTOR4*);
    };
    static constexpr Reading kReadings[] = {{"base photo", &S_SIXDTRACKER::TckBaseCurPhoto},
                                            {"target photo", &S_SIXDTRACKER::TckTgCurPhoto}};
    for (const Reading& p : kReadings) {
        QUORIN::F_VECTOR4 v{};
        if ((t.*p.get)(&v) == 1) {
            // The members do not follow their labels: x holds the intensity, y the x reading, w
            // the y reading, and z the fourth value. Keep this order when changing the line.
            r.row(p.name, "intensity %.4f, x %.4f, y %.4f, fourth %.4f", toD(v.x), toD(v.y),
                  toD(v.w), toD(v.z));
        } else {
            r.fail(p.name, "the photo-sensor did not answer");
        }
    }
    // The set points come as two-component vectors, so their getters have another signature and
    // need a table of their own.
    struct SetPoint {
        const char* name;
        int (S_SIXDTRACKER::*get)(QUORIN::F_VECTOR2*);
    };
    static constexpr SetPoint kSetPoints[] = {
        {"base set point", &S_SIXDTRACKER::TckBasePhotoSetpt},
        {"target set point", &S_SIXDTRACKER::TckTgPhotoSetpt}};
    for (const SetPoint& p : kSetPoints) {
        QUORIN::F_VECTOR2 v{};
        if ((t.*p.get)(&v) == 1) {
            r.row(p.name, "x %.4f, y %.4f", toD(v.x), toD(v.y));
        } else {
            r.fail(p.name, "the photo-sensor did not answer");
        }
    }
}

void runTilt(S_SIXDTRACKER& t, const Args&, Report& r) {
    struct Reading {
        const char* name;
        int (S_SIXDTRACKER::*get)(QUORIN::F_VECTOR2*);
        // Names the device behind the getter for the failure message, since the two tilts come
        // from different sensors.
        const char* object;
    };
    static constexpr Reading kReadings[] = {
        {"base tilt", &S_SIXDTRACKER::TckBaseCurTilt, "the tilt sensor"},
        {"target tilt", &S_SIXDTRACKER::TckTgCurTilt, "the roll detector"}};
    for (const Reading& p : kReadings) {
        QUORIN::F_VECTOR2 v{};
        if ((t.*p.get)(&v) == 1) {
            r.row(p.name, "x %.6f, y %.6f", toD(v.x), toD(v.y));
        } else {
            r.fail(p.name, "%s did not answer", p.object);
        }
    }
}

void runAccessory(S_SIXDTRACKER& t, const Args&, Report& r) {
    int state = -1;
    // The result is dropped on purpose: identifyAccessory has already reported the kind or the
    // failure, and nothing follows that needs the state.
    identifyAccessory(t, r, state);
}

// The link's health as the library keeps it: one row, faulted is a failure.
void linkHealthRow(S_SIXDTRACKER& t, Report& r) {
    // Without a communication module there is no health to ask for, and the call below would go
    // through a null pointer.
    if (t.CommModule() == nullptr) {
        r.fail("link health", "closed");
        return;
    }
    LINKHEALTH h{};
    t.CommModule()->GetLinkHealth(&h);
    char age[48];
    // A negative age stands for a link on which nothing has been received; it is put into words
    // instead of being printed as a number.
    if (h.lastByteAgeMs < 0) {
        std::snprintf(age, sizeof age, "no byte received");
    } else {
        std::snprintf(age, sizeof age, "last byte %lld ms ago",
                      static_cast<long long>(h.lastByteAgeMs));
    }
    char counts[160];
    std::snprintf(counts, sizeof counts,
                  "dropped %u (FIFO full), %u foreign, %u oversized; %u write failures",
                  h.droppedBlocks, h.droppedForeign, h.droppedOversized, h.writeFailures);
    // LINK_OPEN is the only state that counts as success. Faulted adds the last fault and its
    // text, and whatever remains is reported as closed.
    if (h.state == LINK_FAULTED) {
        r.fail("link health", "faulted: status %d (%s), %s; %s", static_cast<int>(h.lastFault),
               h.lastFaultText, age, counts);
    } else if (h.state == LINK_OPEN) {
        r.row("link health", "open, %s; %s", age, counts);
    } else {
        r.fail("link health", "closed, %s; %s", age, counts);
    }
}

void statusQueries(S_SIXDTRACKER& t, Report& r);
void heartbeatRow(const S_SIXDTRACKER& t, Report& r);

// The queries, then the link's health beside what the records' heartbeats
// said about it (repeats, reorders and gaps seen so far in this session).
void runStatus(S_SIXDTRACKER& t, const Args&, Report& r) {
    statusQueries(t, r);
    linkHealthRow(t, r);
    heartbeatRow(t, r);
}

void statusQueries(S_SIXDTRACKER& t, Report& r) {
    // Commands that wait for their answer first, on a link with nothing
    // outstanding.
    // The TTL query returns the mode its report set, 0 for off, and 0 as well
    // when no report came: only the time it took tells the two apart.
    const auto asked = Clock::now();
    const int ttl = t.IsTTLMode();
    // A 0 that came back quickly is a real "off"; a 0 that took the full timeout means that no
    // report came. Any other value is a mode whatever time it took.
    if (ttl == 0 && msSince(asked) >= kPingTimeoutMs) {
        r.fail("TTL mode", "no report within %d ms", kPingTimeoutMs);
    } else {
        r.row("TTL mode", "%d (%s)", ttl, ttl == 0 ? "off" : "on");
    }

    if (t.SetGetHalvern_II_Status() == 1) {
        unsigned short battery = 0, signal = 0;
        // Both values must settle. The && skips the signal read when the battery read failed, and
        // neither value is then printed.
        const bool read =
            settledRead([&t](unsigned short& v) { t.RetriveHVIIBatteryStatus(v); }, battery) &&
            settledRead([&t](unsigned short& v) { t.RetriveHVIISignalStrength(v); }, signal);
        if (r.check(read, "wireless", "the session's values could not be read")) {
            r.row("wireless", "battery %u, signal %u", battery, signal);
        }
    } else {
        r.fail("wireless", "no wireless status within 1000 ms");
    }
    // The version reply itself ends no wait: the command returns 1 only when
    // an acknowledgement follows it, but the version may have come all the
    // same.
    const bool versionAcknowledged = t.SetGetHalvern_II_LogicVersionNumber() == 1;
    // An array cannot be assigned or returned through settledRead's output, so the bytes are
    // wrapped in a structure.
    struct Version {
        unsigned char bytes[12];
    } version{};
    if (settledRead([&t](Version& v) { t.RetriveHVIILogicVersionNumber(v.bytes); }, version) &&
        version.bytes[0] != 0) {
        // One byte longer than the version and zeroed, so the text stays terminated even when all
        // twelve bytes are used.
        char text[sizeof version.bytes + 1] = {};
        for (std::size_t i = 0; i < sizeof version.bytes && version.bytes[i] != 0; ++i) {
            const unsigned char c = version.bytes[i];
            // Bytes outside printable ASCII become '?', so that whatever the device sends cannot
            // disturb the terminal or the one-line format.
            text[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
        }
        r.row("logic version", "%s%s", text, versionAcknowledged ? "" : " (not acknowledged)");
    } else {
        r.fail("logic version", "not reported");
    }

    // Then the queries answered without a wait: sent, settled, read back.
    int gimbal = 0, error = 0;
    // This round is for sending. The numbers it returns are those left by earlier answers and are
    // not used. The && stops at the first query that cannot be sent.
    const bool sent =
        t.CheckDualLevelStatus() && t.GetGimbalID(gimbal) == 1 && t.GetLastErrorCode(error) == 1;
    if (!sent || !settle(t, 2)) {
        r.fail("gimbal id", "the queries could not be sent or went unanswered");
        return;
    }
    // Called again to read what the settled answers have left. Without the settling above, these
    // could still be the old values.
    if (t.GetGimbalID(gimbal) == 1 && t.GetLastErrorCode(error) == 1) {
        r.row("gimbal id", "%d", gimbal);
        r.row("last error", "%d", error);
    } else {
        r.fail("gimbal id", "the held values could not be read");
    }
    // Read last, after the settling, because the answer to CheckDualLevelStatus arrives without a
    // wait as well.
    r.row("dual level", "%s", t.IsDualLevel() ? "yes" : "no");
}

constexpr double kDefaultStreamSeconds = 2.0;

// What the records' heartbeats said about the link: duplicated, reordered and
// lost datagrams (counted, not acted on).
void heartbeatRow(const S_SIXDTRACKER& t, Report& r) {
    QUORIN::HEARTBEATCOUNTS c{};
    t.GetHeartbeatCounts(&c);
    r.row("heartbeats", "%llu repeated, %llu backwards, %llu missing", c.repeated, c.backwards,
          c.missing);
}

void runStream(S_SIXDTRACKER& t, const Args& a, Report& r) {
    const double seconds = a.seconds > 0 ? a.seconds : kDefaultStreamSeconds;
    RtStream s(t, r);
    const std::set<std::string> logsBefore = cli::dataLogFiles();
    if (a.log) t.startDataLog(true, 1000);
    QUORIN::TCKESSENTIALDATA first{}, last{};
    QUORIN::RTDATASTAMP firstAt{}, lastAt{};
    unsigned long records = 0;
    auto keep = [&](const QUORIN::TCKESSENTIALDATA& rec) {
        if (records++ == 0) {
            first = rec;
            firstAt = s.stamp();
        }
        last = rec;
        lastAt = s.stamp();
    };
    if (s.start()) {
        const auto t0 = Clock::now();
        {
            Progress progress("stream");
            while (msSince(t0) < seconds * 1000.0 && !stopRequested()) {
                // Until the end or a stop request, and no longer than the
                // progress line's period, so that it moves when no record comes.
                s.waitAndTake(
                    keep, std::min<double>(seconds * 1000.0 - msSince(t0), Progress::kPeriodMs));
                progress.update("%lu records, %.1f of %.1f s", records, msSince(t0) / 1000.0,
                                seconds);
            }
        }
        const double elapsed = msSince(t0) / 1000.0;
        s.stop(keep);
        r.row("records", "%lu in %.2f s (%.0f records/s)", records, elapsed,
              static_cast<double>(records) / elapsed);
        r.row("checksum errors", "%ld", s.checksumFailures());
        r.row("dropped", "%llu", s.drops());
        r.row("layout mismatch", "%llu", t.GetLayoutDisagreementCount());
        heartbeatRow(t, r);
        if (records > 0) {
            r.row("first", "%s", describe(first).c_str());
            r.row("last", "%s", describe(last).c_str());
            // When the first and the last record reached this host (the
            // kernel's receive time of a datagram, or when a serial read
            // returned), in ns on the wall and the monotonic clock.
            r.row("first arrival", "wall_ns %lld, monotonic_ns %lld", firstAt.wallNs,
                  firstAt.monotonicNs);
            r.row("last arrival", "wall_ns %lld, monotonic_ns %lld", lastAt.wallNs,
                  lastAt.monotonicNs);
            printAccessoryFields(s.kind(), first, last, r);
        } else {
            r.fail("records", "none arrived");
        }
        if (s.kind() != apps::RecordKind::Tracker) {
            r.row("accessory data", "%s",
                  t.IsAccessoryDataReceiving() ? "receiving" : "not receiving");
        }
    }
    if (a.log) {
        t.startDataLog(false, 0);
        std::string names;
        for (const std::string& n : cli::dataLogFiles()) {
            if (logsBefore.count(n) == 0) names += (names.empty() ? "" : ", ") + n;
        }
        r.row("log files", "%s", names.empty() ? "none" : names.c_str());
    }
}

void runWatch(S_SIXDTRACKER& t, const Args& a, Report& r) {
    // No --seconds (or 0): until Ctrl-C.
    const double seconds = a.seconds > 0 ? a.seconds : 0.0;
    RtStream s(t, r);
    if (!s.start()) return;
    QUORIN::TCKESSENTIALDATA latest{};
    unsigned long inSecond = 0, total = 0;
    auto keep = [&](const QUORIN::TCKESSENTIALDATA& rec) {
        latest = rec;
        ++inSecond;
        ++total;
    };
    const auto t0 = Clock::now();
    int shown = 0;
    bool lost = false;
    while (!stopRequested() && (seconds == 0.0 || msSince(t0) < seconds * 1000.0)) {
        // Until the next line is due, the end of the run or a stop request.
        double ms = (shown + 1) * 1000.0 - msSince(t0);
        if (seconds > 0.0) ms = std::min(ms, seconds * 1000.0 - msSince(t0));
        s.waitAndTake(keep, ms);
        if (msSince(t0) < (shown + 1) * 1000.0) continue;
        ++shown;
        // The link's own view: a hang-up or a read error shows at once, and
        // the age of the last byte tells how long the far end has been quiet.
        LINKHEALTH h{};
        if (t.CommModule() != nullptr) t.CommModule()->GetLinkHealth(&h);
        const bool faulted = t.CommModule() == nullptr || h.state != LINK_OPEN;
        if (faulted && !lost) {
            r.fail("link", "link lost: status %d (%s), last byte %lld ms ago",
                   static_cast<int>(h.lastFault), h.lastFaultText,
                   static_cast<long long>(h.lastByteAgeMs));
        } else if (!faulted && lost) {
            r.row("link", "back: bytes arrive again");
        }
        lost = faulted;
        char name[16];
        std::snprintf(name, sizeof name, "%d s", shown);
        if (inSecond > 0) {
            r.row(name, "%s (%lu records)", describe(latest).c_str(), inSecond);
        } else if (h.lastByteAgeMs >= 0) {
            r.row(name, "no records; last byte %lld ms ago",
                  static_cast<long long>(h.lastByteAgeMs));
        } else {
            r.row(name, "no records; no byte received");
        }
        inSecond = 0;
    }
    s.stop([&](const QUORIN::TCKESSENTIALDATA&) { ++total; });
    r.row("records", "%lu in %.1f s, %ld checksum errors", total, msSince(t0) / 1000.0,
          s.checksumFailures());
    heartbeatRow(t, r);
    if (total == 0) r.fail("records", "none arrived");
}

// Guarantees the single word that runCapture uses as the file name. As with stream, a duration of
// exactly 0 is refused.
bool captureWords(Args& a, std::string& why) {
    if (a.words.size() != 1) {
        why = "capture needs the name of a new pcap file";
        return false;
    }
    if (a.seconds == 0.0) {
        why = "--seconds must be more than 0";
        return false;
    }
    return true;
}

// The link recorded while the stream runs: the same stream as `stream`, its
// frames in the file.
void runCapture(S_SIXDTRACKER& t, const Args& a, Report& r) {
    const std::string& file = a.words[0];
    _CComModule* comm = t.CommModule();
    // Started before runStream, so the identification and the start command are in the file along
    // with the records.
    if (comm == nullptr || comm->StartCapture(file.c_str()) != 1) {
        r.fail("capture", "%s could not be created (it must not exist yet; one capture at a time)",
               file.c_str());
        return;
    }
    runStream(t, a, r);
    // Stopped before the status is read, so that the counts printed are those of the finished
    // capture.
    comm->StopCapture();
    LINKCAPTURESTATUS st{};
    comm->GetCaptureStatus(&st);
    r.row("capture", "%llu records, %llu bytes, %llu dropped, in %s",
          static_cast<unsigned long long>(st.records), static_cast<unsigned long long>(st.bytes),
          static_cast<unsigned long long>(st.dropped), file.c_str());
}

// Guarantees the file name that runRecord takes from words[0].
bool recordWords(Args& a, std::string& why) {
    if (a.words.size() != 1) {
        why = "record needs the name of a new CSV file";
        return false;
    }
    return true;
}

// A recording on the tracker's task manager, retrieved into a CSV file: a
// task latching --count records (default 100) of the --channels selected,
// started, its stored values fetched in packets (the ones that did not
// arrive asked for again), written one record per row, the task deleted.
void runRecord(S_SIXDTRACKER& t, const Args& a, Report& r) {
    constexpr double kQuietMs = 1000.0;  // no packet for this long: ask again
    constexpr int kResendRounds = 3;
    const std::string& file = a.words[0];
    const long count = a.count > 0 ? a.count : 100;
    S_SIMMGRLEVEL0* mgr = t.RecordingTaskManager();
    if (!r.check(mgr != nullptr, "record", "the task manager is not bound")) return;
    // The file first: a name that exists is refused before the tracker records.
    std::string why;
    std::FILE* out = progfiles::createOwnerOnly(file, why);
    if (out == nullptr) {
        r.fail("record", "%s", why.c_str());
        return;
    }
    void* h = nullptr;
    const bool made = mgr->Init() == 1 && mgr->CreateSimTask(&h) == 1;
    if (!r.check(made, "task", "the task manager made no task")) {
        std::fclose(out);
        return;
    }
    const std::uint32_t channels = S_SIMMGRLEVEL0::ChannelCount(a.channels);
    unsigned long records = 0;
    const bool started = mgr->SelectStoreChannel(h, a.channels) == 1 &&
                         mgr->SetNumDataRecordTobeLatched(h, count) == 1 &&
                         mgr->StartSimTask(h) == 1 && mgr->ReportStoredRecordSize(h, &records) == 1;
    r.row("task", "handle %u, %u channels (mask 0x%X), %lu records stored",
          SIMMGRLEVEL0::HandleWord(h), channels, a.channels, records);
    std::vector<float> values(static_cast<std::size_t>(records) * channels);
    unsigned resent = 0;
    bool complete = false;
    if (r.check(started, "task", "the task did not start and report its size") && records > 0 &&
        mgr->RetrieveStoredRecord(h, values.data(), static_cast<int>(values.size())) == 1) {
        Progress progress("retrieval");
        int round = 0;
        auto lastGain = Clock::now();
        unsigned long seen = 0;
        while (!stopRequested()) {
            const unsigned long got = mgr->NumOfDataRecordReceived(h);
            progress.update("%lu of %lu records", got, records);
            if (got >= records) {
                complete = true;
                break;
            }
            if (got != seen) {
                seen = got;
                lastGain = Clock::now();
            } else if (msSince(lastGain) >= kQuietMs) {
                int missed = -1;
                if (round++ == kResendRounds ||
                    mgr->getMissedPacketIndex(h, &missed, static_cast<int>(values.size())) != 0 ||
                    missed < 0) {
                    break;
                }
                if (mgr->ResendFIFOPackage(h, static_cast<unsigned long>(missed)) == 1) ++resent;
                lastGain = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    const unsigned long got = mgr->NumOfDataRecordReceived(h);
    // The buffer is detached before the task goes.
    mgr->EndSimTask(h);
    mgr->DeleteSimTask(h);
    std::fprintf(out, "record");
    for (std::uint32_t c = 0; c < channels; ++c) std::fprintf(out, ",channel_%u", c + 1);
    std::fputc('\n', out);
    for (unsigned long k = 0; k < got && k < records; ++k) {
        std::fprintf(out, "%lu", k);
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::fprintf(out, ",%.9g", static_cast<double>(values[k * channels + c]));
        }
        std::fputc('\n', out);
    }
    std::fclose(out);
    if (complete) {
        r.row("retrieved", "%lu of %lu records (%u packets asked for again), into %s", got, records,
              resent, file.c_str());
    } else if (!stopRequested()) {
        r.fail("retrieved", "%lu of %lu records (%u packets asked for again), into %s", got,
               records, resent, file.c_str());
    }
}

// A row holds the name, whether the firmware objects are bound first, the usage text, the summary,
// the options accepted, the argument check and the function to run. The check must guarantee
// whatever its function indexes without looking, such as words[0]. The help lists the rows in this
// order.
const Subcommand kSubcommands[] = {
    {"ping", false, "[--count N]", "round-trip times of N pings (default 5): min, median, max",
     kCountOption, noWords, runPing},
    {"identity", true, "",
     "manufacturer, model, revisions, serial number, remote id, target serial", 0, noWords,
     runIdentity},
    {"position", true, "", "encoder angles and ADM distance", 0, noWords, runPosition},
    {"env", false, "[set T P H]",
     "environment values; set: temperature C, pressure mmHg, humidity % (0: tracker's own)", 0,
     envWords, runEnv},
    {"mode", true, "[idle|servo|track|tracktune|idxsearch|tgtsearch|admsearch|preload]",
     "select a mode (when named) and read the mode back", 0, modeWord, runMode},
    {"home", false, "", "go to the home position", 0, noWords, runHome},
    {"move-to", false, "EL AZ", "move to elevation EL, azimuth AZ (degrees)", 0, twoNumbers,
     runMoveTo},
    {"move-by", false, "dEL dAZ", "move by dEL, dAZ (degrees)", 0, twoNumbers, runMoveBy},
    {"photo", true, "", "base and target photo-sensor readings and set points", 0, noWords,
     runPhoto},
    {"tilt", true, "", "base and target tilt", 0, noWords, runTilt},
    {"accessory", false, "", "detect the attached accessory and print its kind", 0, noWords,
     runAccessory},
    {"stream", false, "[--seconds S] [--log]",
     "real-time stream for S s (default 2): rate, checksum errors, first and last record; "
     "--log writes the data log files here",
     kSecondsOption | kLogOption, positiveSeconds, runStream},
    {"status", false, "",
     "gimbal id, last error, TTL mode, dual level, wireless battery, signal, logic version, "
     "link health (open or faulted, age of the last byte, drop counters)",
     0, noWords, runStatus},
    {"watch", false, "[--seconds S]",
     "one line per second from the stream until Ctrl-C (or S s): heartbeat, mode, angles, "
     "distance, status",
     kSecondsOption, noWords, runWatch},
    {"record", true, "FILE [--count N] [--channels MASK]",
     "a recording of N records (default 100) on the tracker's task manager, retrieved into the "
     "new CSV FILE",
     kCountOption | kChannelsOption, recordWords, runRecord},
    {"capture", false, "FILE [--seconds S]",
     "the real-time stream for S s (default 2) with the link recorded into the new pcap FILE",
     kSecondsOption, captureWords, runCapture},
};

}  // namespace

// The span refers to a static table, so it stays valid for the whole run, as do the pointers that
// findSubcommand returns.
std::span<const Subcommand> subcommands() {
    return kSubcommands;
}

const Subcommand* findSubcommand(std::string_view name) {
    for (const Subcommand& s : kSubcommands) {
        // The whole name must match, case included; abbreviations are not accepted.
        if (name == s.name) return &s;
    }
    return nullptr;
}

void requestStop() {
    g_stop.store(true);
    const std::uint64_t one = 1;
    (void)!::write(g_stopFd, &one, sizeof one);
}

bool stopRequested() {
    if (g_stop.load()) return true;
    if (!outputGone()) return false;
    requestStop();
    return true;
}

bool outputGone() {
    if (g_outputGone.load()) return true;
    // The writing end of a pipe shows POLLERR once its reader has closed it;
    // a terminal, a file or a pipe still read never does.
    pollfd out{STDOUT_FILENO, 0, 0};
    if (::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0) g_outputGone.store(true);
    return g_outputGone.load();
}

}  // namespace cli
