/*
 * Supplies the header lines and turns one record into one tab-separated line of text. A formatter
 * switches the thread to the "C" locale through CNumericScope, appends to the caller's buffer
 * through RowBuffer and returns the length stored. Tracker, reference and sync rows are each
 * printed in a single call with a fixed format, whereas data rows are built value by value because
 * their column count and float notation vary. Headers and rows are tied by column order alone, so
 * nothing but care keeps them in step.
 */
#include "diagnostics/log_format.h"

#include <locale.h>

#include <cstdarg>

namespace qdiag {

using QUORIN::TCKESSENTIALDATA;

#define TAIL_ADM "ADM Temp1\tADM Temp2\tADM Laser Intensity\tLaser Tube Temp.\tADM Distance\t"
#define TAIL_PROBE                                                                        \
    "Probe TS\tCamera Frame counter\tCentroid X\tCentroid Y\tYaw\tRoll\tTracker Trigger " \
    "Counter\tProbe Trigger Counter\tPIC status\tAux status\tButton status\tPower "       \
    "status\tEncoder status\tLevel\tCamera Intensity\t"
// #n turns the argument into text, and adjacent literals join, so TAIL_GYRO(2) starts with "Gyro2
// x". Each use gives seven columns, the same seven that formatDataRow writes per gyro.
#define TAIL_GYRO(n)                                                                        \
    "Gyro" #n " x\tGyro" #n " y\tGyro" #n " z\tGyro" #n " acc x\tGyro" #n " acc y\tGyro" #n \
    " acc z\tGyro" #n " temp.\t"
// The pieces before the last end in a tab and only the last ends in a newline, so they can be
// joined without adding separators. Together they name 5 + 15 + 28 + 3 = 51 columns.
#define COMMON_TAIL                                            \
    TAIL_ADM TAIL_PROBE TAIL_GYRO(1) TAIL_GYRO(2) TAIL_GYRO(3) \
        TAIL_GYRO(4) "Level x\tLevel y\tLevel z\n"
#define DATA_HEAD                                                                       \
    "Heartbeat\tOperation Mode\tTracker EL\tTracker AZ\tLaser\tBase Tilt x\tBase Tilt " \
    "y\tPSD intensity\tPSD x\tPSD y\tLaser tube intensity\t"

const char kRawTrackerHeader[] =
    "HeartBeat\tOpMode\tbOpticalRefSwitchOn\tADMDistance(mm)\tADMLaserIntensity\tsysStatus\tCurPos."
    "x\tCurPos.y\tBaseTilt.x\tBaseTilt.y\tBasePhoto.x\tBasePhoto.y\tBasePhoto.z\tBasePhoto."
    "w\tOpticTemp1\tOpticTemp2\tADMFrequency\n";
const char kReferenceSignalHeader[] =
    "HeartBeat\tMode\tbOpticalRefSwitchOn\tADMDistance(mm)\tADMLaserIntensity\tsysStatus\tCurPos."
    "x\tCurPos.y\tBaseTilt.x\tBaseTilt.y\tBasePhoto.x\tBasePhoto.y\tBasePhoto.z\tBasePhoto."
    "w\tOpticTemp1\tOpticTemp2\tADMFrequency\n";
const char kRawSyncHeader[] =
    "SyncMode\tHeartBeat\tOpMode\tbOpticalRefSwitchOn\tADMDistance\tADMLaserIntensity\tCurPos."
    "x\tCurPos.y\tBasePhoto.w\tBasePhoto.x\tBasePhoto.y\tBasePhoto.z\tsysStatus\tdwRoll\tdwYaw\tfC"
    "entroidX\tfCentroidY\tbPICStatus\tsLevel\tsProbeTimeStamp\tsProbeTriggerCounter\tsR9TriggerCo"
    "unter\tbButton\tsIntensity\tcamFrameCounter\tm_usCameraFrameOffset\n";
const char kScannerDataHeader[] = DATA_HEAD COMMON_TAIL;
// IsTTL leads because formatDataRow prints that flag first for this type: 1 + 11 + 51 = 63
// columns.
const char kHandProbeDataHeader[] = "IsTTL\t" DATA_HEAD COMMON_TAIL;
// Written out in full because it stops after the 16 values of a type 3 row. The space before "ADM
// Temp1" is part of the column name for any program that matches on the text.
const char kMrvDataHeader[] =
    "Heartbeat\tOperation Mode\tTracker EL\tTracker AZ\tLaser\tBase Tilt x\tBase Tilt y\tPSD "
    "intensity\tPSD x\tPSD y\tLaser tube intensity\t ADM Temp1\tADM Temp2\tADM Laser "
    "Intensity\tLaser Tube Temp.\tADM Distance\n";

// The conversions must agree in number, order and type with the arguments in trackerRow; a
// mismatch is undefined behaviour, and the compiler may not catch it because the format is not a
// literal at the call.
const char kTrackerRowFormat[] =
    "%d\t%d\t%d\t%f\t%f\t%d\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%d\n";
// Holds 25 conversions; the literal "0" or "1" put in front of it makes the 26th column, so the
// sync mode is never passed as an argument.
#define SYNC_ROW_TAIL                                                                             \
    "\t%d\t%d\t%d\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%d\t%d\t%d\t%f\t%f\t%u\t%u\t%u\t%u\t%u\t%d\t%" \
    "d\t%d\t%d\n"
const char kRawSyncRowFormat0[] = "0" SYNC_ROW_TAIL;
const char kRawSyncRowFormat1[] = "1" SYNC_ROW_TAIL;

namespace {

// The "C" locale object, made once; uselocale() with it affects only the
// calling thread.
locale_t cLocale() {
    // A function-local static is initialised once even when several threads arrive together. If
    // newlocale fails, the null is kept as well, and later calls do not try again.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Must be constructed before the first number is formatted and live until the last one, since its
// destructor puts the thread's previous locale back. Copying is deleted because a copy would
// restore the locale a second time.
class CNumericScope {
  public:
    // Without a "C" locale object nothing is switched, and the null in old_ tells the destructor
    // that there is nothing to restore. Numbers then follow the locale already in force.
    CNumericScope() : old_(cLocale() != nullptr ? uselocale(cLocale()) : nullptr) {}
    ~CNumericScope() {
        if (old_ != nullptr) uselocale(old_);
    }
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

  private:
    locale_t old_;
};

// Appends to a bounded buffer; the length stops growing once it is full.
class RowBuffer {
  public:
    RowBuffer(char* out, std::size_t cap) : out_(out), cap_(cap) {
        if (cap_ > 0) out_[0] = '\0';
    }
    __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
        // Covers a zero capacity too, where out_ must not be touched, and keeps the subtraction
        // below from wrapping. The last byte is reserved for the terminator.
        if (len_ + 1 >= cap_) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(out_ + len_, cap_ - len_, fmt, ap);
        va_end(ap);
        if (n < 0) return;
        // vsnprintf returns the length it wanted, not what fitted. With cap_ 10 and len_ 7, a
        // 5-character text stores 2 characters and len_ becomes 9, leaving room for the
        // terminator; later calls then add nothing.
        len_ += static_cast<std::size_t>(n) < cap_ - len_ ? static_cast<std::size_t>(n)
                                                          : cap_ - len_ - 1;
    }
    std::size_t length() const { return len_; }

  private:
    char* out_;
    std::size_t cap_;
    std::size_t len_ = 0;
};

// Takes heartbeat, mode, optics temperatures and ADM frequency from `hb` and the other columns
// from `rest`. formatTrackerRow passes one record twice, so both row kinds share the same format
// and column order.
std::size_t trackerRow(const TCKESSENTIALDATA& hb, const TCKESSENTIALDATA& rest, char* out,
                       std::size_t cap) {
    CNumericScope c;
    RowBuffer b(out, cap);
    b.add(kTrackerRowFormat, hb.HeartBeat, hb.OpMode, static_cast<int>(rest.bOpticalRefSwitchOn),
          static_cast<double>(rest.ADMDistance), static_cast<double>(rest.ADMLaserIntensity),
          rest.sysStatus, static_cast<double>(rest.CurPos.x), static_cast<double>(rest.CurPos.y),
          static_cast<double>(rest.BaseTilt.x), static_cast<double>(rest.BaseTilt.y),
          static_cast<double>(rest.BasePhoto.x), static_cast<double>(rest.BasePhoto.y),
          static_cast<double>(rest.BasePhoto.z), static_cast<double>(rest.BasePhoto.w),
          static_cast<double>(hb.OpticTemp1), static_cast<double>(hb.OpticTemp2), hb.ADMFrequency);
    return b.length();
}

}  // namespace

std::size_t formatTrackerRow(const TCKESSENTIALDATA& r, char* out, std::size_t cap) {
    return trackerRow(r, r, out, cap);
}

std::size_t formatReferenceRow(const TCKESSENTIALDATA& message, const TCKESSENTIALDATA& current,
                               char* out, std::size_t cap) {
    return trackerRow(message, current, out, cap);
}

std::size_t formatRawSyncRow(const TCKESSENTIALDATA& r, int syncMode,
                             std::uint16_t cameraFrameOffset, char* out, std::size_t cap) {
    CNumericScope c;
    RowBuffer b(out, cap);
    // Any mode other than 1 is logged as 0. The casts match the arguments to the variadic format:
    // a level of -1, for instance, prints as 4294967295 here, while formatDataRow prints the same
    // field as -1.
    b.add(syncMode == 1 ? kRawSyncRowFormat1 : kRawSyncRowFormat0, r.HeartBeat, r.OpMode,
          static_cast<int>(r.bOpticalRefSwitchOn), static_cast<double>(r.ADMDistance),
          static_cast<double>(r.ADMLaserIntensity), static_cast<double>(r.CurPos.x),
          static_cast<double>(r.CurPos.y), static_cast<double>(r.BasePhoto.w),
          static_cast<double>(r.BasePhoto.x), static_cast<double>(r.BasePhoto.y),
          static_cast<double>(r.BasePhoto.z), r.sysStatus, r.dwRoll, r.dwYaw,
          static_cast<double>(r.fCentroidX), static_cast<double>(r.fCentroidY),
          static_cast<unsigned>(r.bPICStatus),
          // The level is widened as a signed value and printed as unsigned, as
          // the format has it.
          static_cast<unsigned>(static_cast<int>(r.sLevel)), r.sProbeTimeStamp,
          r.sProbeTriggerCounter, r.sR9TriggerCounter, static_cast<int>(r.bButton),
          static_cast<int>(r.sIntensity), static_cast<int>(r.camFrameCounter),
          static_cast<int>(cameraFrameOffset));
    return b.length();
}

std::size_t formatDataRow(int type, const TCKESSENTIALDATA& r, bool isTTL, FloatNotation notation,
                          char* out, std::size_t cap) {
    // Returns before `out` is touched, so with an unknown type the buffer is not even terminated
    // and only the zero length may be relied on.
    if (type < 1 || type > 3) return 0;
    CNumericScope c;
    RowBuffer b(out, cap);
    bool first = true;
    const char* sep = "";
    // Puts the tab before each value except the first, so a row has no trailing tab whichever type
    // it starts with.
    auto sepNext = [&] {
        sep = first ? "" : "\t";
        first = false;
    };
    // General6 prints 1234567 as 1.23457e+06 and 0.5 as 0.5; Fixed12 prints the latter as
    // 0.500000000000.
    auto f = [&](float v) {
        sepNext();
        if (notation == FloatNotation::Fixed12) {
            b.add("%s%.12f", sep, static_cast<double>(v));
        } else {
            b.add("%s%g", sep, static_cast<double>(v));
        }
    };
    // Widening to 64 bits lets one format serve integer fields of different sizes. Signed fields
    // go through `i` to keep their minus sign, the others through `u`.
    auto i = [&](long long v) {
        sepNext();
        b.add("%s%lld", sep, v);
    };
    auto u = [&](unsigned long long v) {
        sepNext();
        b.add("%s%llu", sep, v);
    };
    // From here on the order of calls is the column order of the file, so a value added or moved
    // shifts every column after it.
    if (type != 3) i(isTTL ? 1 : 0);
    i(r.HeartBeat);
    i(r.OpMode);
    f(r.CurPos.x);
    f(r.CurPos.y);
    f(r.fLaser);
    f(r.BaseTilt.x);
    f(r.BaseTilt.y);
    f(r.BasePhoto.x);
    f(r.BasePhoto.y);
    f(r.BasePhoto.w);
    f(r.fLaserTubeIntensity);
    f(r.fADMTemp1);
    f(r.fADMTemp2);
    f(r.ADMLaserIntensity);
    f(r.fLaserTubeTemp);
    f(r.ADMDistance);
    // Type 3 ends after the 16 values above; the other types go on with 15 probe values, 7 for
    // each gyro and 3 levels.
    if (type != 3) {
        u(r.sProbeTimeStamp);
        u(r.camFrameCounter);
        f(r.fCentroidX);
        f(r.fCentroidY);
        f(r.fYaw);
        f(r.fRoll);
        u(r.sR9TriggerCounter);
        u(r.sProbeTriggerCounter);
        u(r.bPICStatus);
        u(r.bAuxStatus);
        u(r.bButton);
        u(r.bPowerStatus);
        u(r.bEncoderStatus);
        i(r.sLevel);
        i(r.sIntensity);
        for (const auto& g : r.Gyro) {
            f(g.x);
            f(g.y);
            f(g.z);
            f(g.accX);
            f(g.accY);
            f(g.accZ);
            i(g.temp);
        }
        i(r.Level.x);
        i(r.Level.y);
        i(r.Level.z);
    }
    // Goes through the same bounded add, so a row that filled the buffer loses its newline and
    // would run into the next one.
    b.add("\n");
    return b.length();
}

}  // namespace qdiag
