// The data log files: headers and rows character for character, the signal
// throttle, reference rows, file creation that never overwrites or follows,
// and the "C" numeric format under another locale.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/log_files.h"
#include "diagnostics/log_format.h"
#include "tests/streams/payloads.h"
#include "tests/streams/streams_access.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKESSENTIALDATA;
using Access = QUORIN::TestAccess<QUORIN::StreamsTestSeam>;

// The header texts, as the log readers expect them.
const std::string kRawTracker =
    "HeartBeat\tOpMode\tbOpticalRefSwitchOn\tADMDistance(mm)\tADMLaserIntensity\tsysStatus\t"
    "CurPos.x\tCurPos.y\tBaseTilt.x\tBaseTilt.y\tBasePhoto.x\tBasePhoto.y\tBasePhoto.z\t"
    "BasePhoto.w\tOpticTemp1\tOpticTemp2\tADMFrequency\n";
// Used for both the reference and the signal file. It differs from the raw header only in its
// second column, "Mode" in place of "OpMode".
const std::string kRefSignal =
    "HeartBeat\tMode\tbOpticalRefSwitchOn\tADMDistance(mm)\tADMLaserIntensity\tsysStatus\t"
    "CurPos.x\tCurPos.y\tBaseTilt.x\tBaseTilt.y\tBasePhoto.x\tBasePhoto.y\tBasePhoto.z\t"
    "BasePhoto.w\tOpticTemp1\tOpticTemp2\tADMFrequency\n";
// The photo columns run w, x, y, z here but x, y, z, w in the tracker-only header, so rows of the
// two kinds cannot share a formatter.
const std::string kRawSync =
    "SyncMode\tHeartBeat\tOpMode\tbOpticalRefSwitchOn\tADMDistance\tADMLaserIntensity\tCurPos.x\t"
    "CurPos.y\tBasePhoto.w\tBasePhoto.x\tBasePhoto.y\tBasePhoto.z\tsysStatus\tdwRoll\tdwYaw\t"
    "fCentroidX\tfCentroidY\tbPICStatus\tsLevel\tsProbeTimeStamp\tsProbeTriggerCounter\t"
    "sR9TriggerCounter\tbButton\tsIntensity\tcamFrameCounter\tm_usCameraFrameOffset\n";
// Eleven columns, ending in a tab so that kTail can be joined on directly. The hand-probe file
// puts one more column in front of them.
const std::string kHead =
    "Heartbeat\tOperation Mode\tTracker EL\tTracker AZ\tLaser\tBase Tilt x\tBase Tilt y\t"
    "PSD intensity\tPSD x\tPSD y\tLaser tube intensity\t";
// The remaining 51 columns: 20 single values, four gyros of 7 each, and 3 for the level. With
// kHead that makes 62.
const std::string kTail =
    std::string("ADM Temp1\tADM Temp2\tADM Laser Intensity\tLaser Tube Temp.\tADM Distance\t") +
    "Probe TS\tCamera Frame counter\tCentroid X\tCentroid Y\tYaw\tRoll\tTracker Trigger Counter\t"
    "Probe Trigger Counter\tPIC status\tAux status\tButton status\tPower status\tEncoder status\t"
    "Level\tCamera Intensity\t" +
    "Gyro1 x\tGyro1 y\tGyro1 z\tGyro1 acc x\tGyro1 acc y\tGyro1 acc z\tGyro1 temp.\t" +
    "Gyro2 x\tGyro2 y\tGyro2 z\tGyro2 acc x\tGyro2 acc y\tGyro2 acc z\tGyro2 temp.\t" +
    "Gyro3 x\tGyro3 y\tGyro3 z\tGyro3 acc x\tGyro3 acc y\tGyro3 acc z\tGyro3 temp.\t" +
    "Gyro4 x\tGyro4 y\tGyro4 z\tGyro4 acc x\tGyro4 acc y\tGyro4 acc z\tGyro4 temp.\t" +
    "Level x\tLevel y\tLevel z\n";
// The 11 columns of kHead and the first five of kTail, 16 in all. The space before "ADM Temp1" is
// part of the expected text, which is why this is written out and not put together from the two.
const std::string kMrv =
    "Heartbeat\tOperation Mode\tTracker EL\tTracker AZ\tLaser\tBase Tilt x\tBase Tilt y\t"
    "PSD intensity\tPSD x\tPSD y\tLaser tube intensity\t ADM Temp1\tADM Temp2\t"
    "ADM Laser Intensity\tLaser Tube Temp.\tADM Distance\n";

// The row of the literal layout-A payload, as printf("%d\t%d\t%d\t%f...") gives it.
const std::string kRowA =
    "4660\t2\t1\t1234.500000\t40000.000000\t3\t1.500000\t-2.250000\t0.000000\t-7.000000\t"
    "-100.000000\t200.000000\t-1.000000\t300.000000\t21.500000\t22.750000\t-5\n";

// Counts tabs and adds one, so "a\tb\n" has 2 columns. A tab at the end of a line would count as
// one more, empty column.
std::size_t columns(const std::string& line) {
    std::size_t n = 1;
    for (char c : line) n += (c == '\t');
    return n;
}

// Reads in binary mode so that the comparison covers every byte. A missing file gives an empty
// string just like an empty one, so tests that care about the difference check existence or count
// separately.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<fs::path> filesStartingWith(const std::string& prefix) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(".")) {
        // rfind with position 0 can only match at the start, which makes this a prefix test.
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    }
    return out;
}

// Returns the content of the one file with this prefix. The count is checked with EXPECT because
// ASSERT cannot be used in a function that returns a value. That check also fails the test when an
// empty file is expected but there is none.
std::string onlyFile(const std::string& prefix) {
    const auto v = filesStartingWith(prefix);
    EXPECT_EQ(v.size(), 1u) << prefix;
    return v.empty() ? std::string() : readFile(v.front());
}

// Each test runs in a fresh directory of its own (the log files land in the
// current directory).
class LogDir : public qtest::InTempDir {};

TCKESSENTIALDATA recordA() {
    TCKESSENTIALDATA r;
    const auto b = payloads::bytes(payloads::kLayoutA);
    // Through the session route, as the decoder makes it.
    S_SIXDTRACKER s;
    // Tests in this file that deliver a record set state 1 first, so that payload 54 is taken in
    // the same way each time.
    Access::setAccessoryState(s, 1);
    Access::deliver(s, 54, b);
    EXPECT_EQ(s.RetrieveRTData(&r), 1);
    return r;
}

// ---- headers -------------------------------------------------------------------------------

TEST_F(LogDir, TrackerOnlyStartWritesTheThreeHeaders) {
    S_SIXDTRACKER s;
    EXPECT_FALSE(s.getDataLogFlag());
    s.startDataLog(true, 1000);
    EXPECT_TRUE(s.getDataLogFlag());
    s.startDataLog(false, 0);
    EXPECT_FALSE(s.getDataLogFlag());
    // Read after the stop, when the files are closed and their buffered text is on disk.
    EXPECT_EQ(onlyFile("Tck_Raw_"), kRawTracker);
    EXPECT_EQ(onlyFile("Tck_Reference_"), kRefSignal);
    EXPECT_EQ(onlyFile("Tck_Signal_"), kRefSignal);
    EXPECT_EQ(columns(kRawTracker), 17u);
    // One shared tick value in the three names, no data file.
    const std::string raw = filesStartingWith("Tck_Raw_").front().filename().string();
    // "Tck_Raw_" has 8 characters and ".dat" has 4, so from "Tck_Raw_1234.dat" this takes 16 - 12
    // = 4 characters from position 8, giving "1234".
    const std::string tick = raw.substr(8, raw.size() - 8 - 4);
    EXPECT_TRUE(fs::exists("Tck_Reference_" + tick + ".dat"));
    EXPECT_TRUE(fs::exists("Tck_Signal_" + tick + ".dat"));
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 3);
    // Stopping twice is harmless.
    s.startDataLog(false, 0);
    EXPECT_FALSE(s.getDataLogFlag());
}

// One start of the log with a set of accessory flags, and the data file it should produce. The
// header is the complete expected file, since no record is logged.
struct AccessoryStart {
    const char* name;
    bool scanner, handProbe, mrvNew;
    const char* prefix;
    std::string header;
    std::size_t headerColumns;
};

class AccessoryStarts : public LogDir, public ::testing::WithParamInterface<AccessoryStart> {};

TEST_P(AccessoryStarts, SyncHeaderOnlyInTheRawFileAndTheDataFile) {
    const AccessoryStart& c = GetParam();
    S_SIXDTRACKER s;
    // With tracker-only off, the raw file gets the synchronised header, while the reference and
    // signal files are still created but stay empty.
    Access::setTrackerOnly(s, false);
    Access::setAccessoryFlags(s, c.scanner, c.handProbe, c.mrvNew, false);
    s.startDataLog(true, 500);
    s.startDataLog(false, 0);
    EXPECT_EQ(onlyFile("Tck_Raw_"), kRawSync);
    EXPECT_EQ(columns(kRawSync), 26u);
    EXPECT_EQ(onlyFile("Tck_Reference_"), "");
    EXPECT_EQ(onlyFile("Tck_Signal_"), "");
    EXPECT_EQ(onlyFile(c.prefix), c.header);
    EXPECT_EQ(columns(c.header), c.headerColumns);
}

// Several flags at once show the order of choice: the scanner comes before the hand probe and the
// hand probe before the 6-DoF probe. The hand-probe header has the extra "IsTTL" column, hence 63
// instead of 62.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AccessoryStarts,
    ::testing::Values(
        AccessoryStart{"Scanner", true, false, false, "Tck_zs5_", kHead + kTail, 62},
        AccessoryStart{"ScannerWinsOverTheOthers", true, true, true, "Tck_zs5_", kHead + kTail, 62},
        AccessoryStart{"HandProbe", false, true, true, "Tck_kp4_", "IsTTL\t" + kHead + kTail, 63},
        AccessoryStart{"SixDof", false, false, true, "Tck_MRV_", kMrv, 16}),
    [](const ::testing::TestParamInfo<AccessoryStart>& i) { return std::string(i.param.name); });

TEST_F(LogDir, NoAccessoryFlagMeansNoDataFile) {
    S_SIXDTRACKER s;
    Access::setTrackerOnly(s, false);
    s.startDataLog(true, 1000);
    s.startDataLog(false, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 3);
}

// ---- rows
// ----------------------------------------------------------------------------------------

TEST(LogFormat, TrackerRowOfTheLiteralRecord) {
    char row[qdiag::kRowMax];
    // The formatter returns the length of the row, and the string is built from that length, so a
    // wrong count fails the comparison even if the text is right.
    const std::size_t n = qdiag::formatTrackerRow(recordA(), row, sizeof row);
    EXPECT_EQ(std::string(row, n), kRowA);
    // Pins the format itself: the one record above would not show every change to it, such as a
    // different conversion that happens to print the same for these values.
    EXPECT_STREQ(qdiag::kTrackerRowFormat,
                 "%d\t%d\t%d\t%f\t%f\t%d\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%d\n");
}

TEST(LogFormat, ReferenceRowMixesTheMessageAndTheCurrentRecord) {
    TCKESSENTIALDATA cur = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    // The current record supplies only the eleven values from ADM distance to photo w, numbered 10
    // to 20 so that a wrong order is visible. Heartbeat, mode, temperatures and frequency must
    // come from the message, so the 1, 9, 99 and 98 set here must not appear in the row.
    cur.HeartBeat = 1;
    cur.OpMode = 9;
    cur.bOpticalRefSwitchOn = true;
    cur.ADMDistance = 10;
    cur.ADMLaserIntensity = 11;
    cur.sysStatus = 12;
    cur.CurPos = QUORIN::F_VECTOR4{13, 14, 0, 0};
    cur.BaseTilt = QUORIN::F_VECTOR2{15, 16};
    cur.BasePhoto = QUORIN::F_VECTOR4{17, 18, 19, 20};
    cur.OpticTemp1 = 99;
    cur.ADMFrequency = 98;
    char row[qdiag::kRowMax];
    const std::size_t n = qdiag::formatReferenceRow(recordA(), cur, row, sizeof row);
    EXPECT_EQ(std::string(row, n),
              "4660\t2\t1\t10.000000\t11.000000\t12\t13.000000\t14.000000\t15.000000\t16.000000\t"
              "17.000000\t18.000000\t19.000000\t20.000000\t21.500000\t22.750000\t-5\n");
}

TEST(LogFormat, RawSyncRows) {
    // Nearly every field gets a different value, with negative numbers and large unsigned ones
    // among them, so that a swapped column or a wrong conversion changes the text.
    TCKESSENTIALDATA r = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    r.HeartBeat = -7;
    r.OpMode = 2;
    r.bOpticalRefSwitchOn = true;
    r.ADMDistance = 1.5f;
    r.ADMLaserIntensity = 2.5f;
    r.CurPos = QUORIN::F_VECTOR4{3, 4, 0, 0};
    // The row prints w first, so 5, 6, 7, 8 appears as 8, 5, 6, 7.
    r.BasePhoto = QUORIN::F_VECTOR4{5, 6, 7, 8};
    r.sysStatus = 9;
    r.dwRoll = -10;
    r.dwYaw = 11;
    r.fCentroidX = 12.25f;
    r.fCentroidY = -13.5f;
    r.bPICStatus = 5;
    r.sLevel = -2;
    // Above the largest signed 32-bit value of 2147483647, so printing it as signed would turn it
    // negative.
    r.sProbeTimeStamp = 4000000000u;
    r.sProbeTriggerCounter = 15;
    r.sR9TriggerCounter = 16;
    r.bButton = 200;
    r.sIntensity = -300;
    r.camFrameCounter = 65535;
    char row[qdiag::kRowMax];
    // The 1 is the sync mode and becomes the first column, and the 42 is the camera frame offset
    // and becomes the last. Neither is part of the record.
    std::size_t n = qdiag::formatRawSyncRow(r, 1, 42, row, sizeof row);
    // The level is printed with %u as the format has it: -2 widened, as unsigned.
    const std::string tail =
        "\t-7\t2\t1\t1.500000\t2.500000\t3.000000\t4.000000\t8.000000\t5.000000\t6.000000\t"
        "7.000000\t9\t-10\t11\t12.250000\t-13.500000\t5\t4294967294\t4000000000\t15\t16\t200\t"
        "-300\t65535\t42\n";
    EXPECT_EQ(std::string(row, n), "1" + tail);
    n = qdiag::formatRawSyncRow(r, 0, 42, row, sizeof row);
    EXPECT_EQ(std::string(row, n), "0" + tail);
    EXPECT_EQ(columns(std::string(row, n)), 26u);
}

// Record for the data-file rows. Most fields stay zero, and the few that are set mark the places
// where the tests look, including the last gyro's temperature and the level, which together end
// the long row.
TCKESSENTIALDATA probeRecord() {
    TCKESSENTIALDATA r = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    r.HeartBeat = -1;
    r.OpMode = 3;
    r.CurPos.x = 1.5f;
    // Not exact as a float: with 12 decimals it prints as 0.100000001490, with six significant
    // digits as 0.1. This is what tells the two notations apart in the rows.
    r.CurPos.y = 0.1f;
    r.fLaser = 2;
    r.BasePhoto.w = 7;
    r.ADMDistance = 1234.5f;
    r.sProbeTimeStamp = 4000000000u;
    r.camFrameCounter = 65535;
    r.sR9TriggerCounter = 8;
    r.sProbeTriggerCounter = 9;
    r.bPICStatus = 255;
    r.sLevel = -3;
    r.sIntensity = -4;
    // Only the fourth gyro has a temperature, so -5 directly before the three level values shows
    // that all four gyros were written in order.
    r.Gyro[3].temp = -5;
    r.Level = QUORIN::SH_VECTOR3{-6, 7, -8};
    return r;
}

TEST(LogFormat, DataRowsInBothNotations) {
    char row[qdiag::kRowMax];
    const TCKESSENTIALDATA r = probeRecord();
    // The first argument selects the row type. Types 1 and 2 begin with the flag as 1 or 0 and
    // have 63 columns.
    std::string s(row,
                  qdiag::formatDataRow(2, r, true, qdiag::FloatNotation::Fixed12, row, sizeof row));
    EXPECT_EQ(columns(s), 63u);
    EXPECT_EQ(s.rfind("1\t-1\t3\t1.500000000000\t0.100000001490\t2.000000000000\t", 0), 0u) << s;
    EXPECT_NE(s.find("\t1234.500000000000\t4000000000\t65535\t"), std::string::npos) << s;
    EXPECT_NE(s.find("\t8\t9\t255\t0\t0\t0\t0\t-3\t-4\t"), std::string::npos) << s;
    EXPECT_TRUE(s.ends_with("\t0.000000000000\t-5\t-6\t7\t-8\n")) << s;
    s.assign(row,
             qdiag::formatDataRow(1, r, false, qdiag::FloatNotation::Fixed12, row, sizeof row));
    EXPECT_EQ(s.rfind("0\t-1\t3\t", 0), 0u);
    EXPECT_EQ(columns(s), 63u);
    s.assign(row,
             qdiag::formatDataRow(3, r, true, qdiag::FloatNotation::General6, row, sizeof row));
    // Type 3 is the short row of 16 columns. The flag is passed as true but must not appear, so
    // the row starts with the heartbeat.
    EXPECT_EQ(s, "-1\t3\t1.5\t0.1\t2\t0\t0\t0\t0\t7\t0\t0\t0\t0\t0\t1234.5\n");
    // Types outside 1 to 3 produce no text and a length of 0; both neighbours of the range are
    // tried.
    EXPECT_EQ(qdiag::formatDataRow(4, r, true, qdiag::FloatNotation::General6, row, sizeof row),
              0u);
    EXPECT_EQ(qdiag::formatDataRow(0, r, true, qdiag::FloatNotation::General6, row, sizeof row),
              0u);
}

TEST_F(LogDir, LogDataWritesOnlyToAnOpenDataFileAndKeepsTheFixedNotation) {
    S_SIXDTRACKER s;
    s.LogData(3, probeRecord(), false);  // nothing open: nothing written, nothing made
    EXPECT_TRUE(filesStartingWith("Tck_").empty());
    Access::setTrackerOnly(s, false);
    // A hand-probe file first switches the stream to fixed notation...
    Access::setAccessoryFlags(s, false, true, false, false);
    s.startDataLog(true, 1000);
    s.LogData(2, probeRecord(), true);
    s.LogData(4, probeRecord(), true);  // unknown type: nothing
    s.startDataLog(false, 0);
    const std::string kp4 = onlyFile("Tck_kp4_");
    EXPECT_EQ(kp4.rfind("IsTTL\t", 0), 0u);
    // Two line ends are the header and the one row of type 2; the call with type 4 added nothing.
    EXPECT_EQ(std::count(kp4.begin(), kp4.end(), '\n'), 2);
    // ... which a 6-DoF file opened later by the same session keeps.
    Access::setAccessoryFlags(s, false, false, true, false);
    s.startDataLog(true, 1000);
    // The same record and row type as in the test of a fresh session below. Only the hand-probe
    // file opened before it makes the numbers come out with 12 decimals here.
    s.LogData(3, probeRecord(), false);
    s.startDataLog(false, 0);
    s.LogData(3, probeRecord(), false);  // closed again: nothing
    EXPECT_EQ(onlyFile("Tck_MRV_"),
              kMrv +
                  "-1\t3\t1.500000000000\t0.100000001490\t2.000000000000\t0.000000000000\t"
                  "0.000000000000\t0.000000000000\t0.000000000000\t7.000000000000\t"
                  "0.000000000000\t0.000000000000\t0.000000000000\t0.000000000000\t"
                  "0.000000000000\t1234.500000000000\n");
}

TEST_F(LogDir, SixDofFileOfAFreshSessionUsesTheDefaultNotation) {
    // A new session has opened no hand-probe file, so its numbers use six significant digits: 1.5
    // rather than 1.500000000000.
    S_SIXDTRACKER s;
    Access::setTrackerOnly(s, false);
    Access::setAccessoryFlags(s, false, false, true, false);
    s.startDataLog(true, 1000);
    s.LogData(3, probeRecord(), false);
    s.startDataLog(false, 0);
    const std::string mrv = onlyFile("Tck_MRV_");
    EXPECT_EQ(mrv, kMrv + "-1\t3\t1.5\t0.1\t2\t0\t0\t0\t0\t7\t0\t0\t0\t0\t0\t1234.5\n");
}

// ---- rows of the tracker's records ------------------------------------------------------------

TEST_F(LogDir, EveryRecordGetsARawRowFailuresAFailureLine) {
    S_SIXDTRACKER s;
    Access::setAccessoryState(s, 1);
    // The largest signed 32-bit number of milliseconds, nearly 25 days, so no signal row can come
    // due while the test runs.
    s.startDataLog(true, 0x7FFFFFFF);  // no signal row in this test
    for (int i = 0; i < 3; ++i) Access::deliver(s, 54, payloads::bytes(payloads::kLayoutA));
    auto bad = payloads::bytes(payloads::kLayoutA);
    // One changed byte makes the checksum fail. It lies outside the heartbeat, which is why the
    // failure line can still show 4660.
    bad[30] ^= 0xFF;
    Access::deliver(s, 54, bad);
    s.startDataLog(false, 0);
    // Rows arriving after the stop go nowhere.
    Access::deliver(s, 54, payloads::bytes(payloads::kLayoutA));
    std::string fail = "ChkSumFail_Idx_0\t4660\t";
    // The failure line lists the whole payload byte by byte in decimal, with a tab after each one,
    // so there is also a tab before the line end.
    for (auto v : bad) fail += std::to_string(v) + "\t";
    fail += "\n";
    // The file must hold the three good rows, then the failure line, and nothing of the record
    // delivered after the stop.
    EXPECT_EQ(onlyFile("Tck_Raw_"), kRawTracker + kRowA + kRowA + kRowA + fail);
    EXPECT_EQ(onlyFile("Tck_Signal_"), kRefSignal);
    EXPECT_EQ(onlyFile("Tck_Reference_"), kRefSignal);
    EXPECT_EQ(Access::crcErrors(s), 1);
}

// Re-initialising the session's data switches logging off and closes the
// files (their rows are then complete on disk); the period is 1000 ms again.
TEST_F(LogDir, InitDataClosesTheLogFilesAndResetsThePeriod) {
    S_SIXDTRACKER s;
    Access::setAccessoryState(s, 1);
    s.startDataLog(true, 250);
    Access::deliver(s, 54, payloads::bytes(payloads::kLayoutA));
    s.InitData();
    EXPECT_FALSE(s.getDataLogFlag());
    EXPECT_EQ(Access::signalPeriod(s), 1000u);
    EXPECT_EQ(onlyFile("Tck_Raw_"), kRawTracker + kRowA);
    // Set again after the reset, so that the second record is delivered under the same state as
    // the first and only the closed log can explain its missing row.
    Access::setAccessoryState(s, 1);
    Access::deliver(s, 54, payloads::bytes(payloads::kLayoutA));
    EXPECT_EQ(onlyFile("Tck_Raw_"), kRawTracker + kRowA);
    EXPECT_EQ(onlyFile("Tck_Signal_"), kRefSignal);
}

TEST_F(LogDir, FailuresAreCountedWithLoggingOffToo) {
    S_SIXDTRACKER s;
    Access::setAccessoryState(s, 1);
    auto bad = payloads::bytes(payloads::kLayoutA);
    // A different byte from the one in the logging test is changed here. The count has to go up
    // without any file being open.
    bad[0] ^= 1;
    Access::deliver(s, 54, bad);
    EXPECT_EQ(Access::crcErrors(s), 1);
    EXPECT_TRUE(filesStartingWith("Tck_").empty());
}

TEST_F(LogDir, ReferenceRowsWhileTheCurrentRecordHasTheSwitchOn) {
    S_SIXDTRACKER s;
    Access::setAccessoryState(s, 1);
    TCKESSENTIALDATA cur = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    cur.bOpticalRefSwitchOn = true;
    cur.ADMDistance = 10;
    // The current record has the switch on and a distance of 10, while the delivered message has
    // 1234.5. The reference rows below show 10 all four times, so deliveries alone do not replace
    // the current record.
    Access::setCurrent(s, cur);
    s.startDataLog(true, 0);  // period 0: a signal row would be due at every ms
    // Moves the last signal row 100 seconds back. With a period of 0 a signal row is then clearly
    // due, so its absence can only come from the switch.
    Access::setLastSignalTick(s, qp::tickCount() - 100000);
    for (int i = 0; i < 4; ++i) Access::deliver(s, 54, payloads::bytes(payloads::kLayoutA));
    s.startDataLog(false, 0);
    const std::string refRow =
        "4660\t2\t1\t10.000000\t0.000000\t0\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t"
        "0.000000\t0.000000\t0.000000\t21.500000\t22.750000\t-5\n";
    EXPECT_EQ(onlyFile("Tck_Reference_"), kRefSignal + refRow + refRow + refRow + refRow);
    EXPECT_EQ(onlyFile("Tck_Signal_"), kRefSignal);  // none while the switch is on
    EXPECT_EQ(onlyFile("Tck_Raw_"), kRawTracker + kRowA + kRowA + kRowA + kRowA);
}

TEST_F(LogDir, SignalRowOnceTheRecordsPeriodHasPassed) {
    S_SIXDTRACKER s;
    Access::setAccessoryState(s, 1);
    s.startDataLog(true, 250);
    EXPECT_EQ(Access::signalPeriod(s), 250u);
    // The row needs strictly more than the period, so 251 is the smallest distance that makes it
    // due with a period of 250.
    Access::setLastSignalTick(s, qp::tickCount() - 251);  // as if 251 ms had passed
    Access::deliver(s, 54, payloads::bytes(payloads::kLayoutA));
    Access::deliver(s, 54, payloads::bytes(payloads::kLayoutA));  // too soon after
    s.startDataLog(false, 0);
    // The first record wrote the row and moved the last tick to its own time, so the second one
    // came too early. Signal rows have the same layout as raw rows.
    EXPECT_EQ(onlyFile("Tck_Signal_"), kRefSignal + kRowA);
    EXPECT_EQ(Access::signalPeriod(s), 250u);  // stopping keeps the period
}

TEST(SignalThrottle, RowsEveryTenMillisecondsGiveOneSignalRowPerPeriod) {
    // The throttle itself, with the clock given: records every 10 ms for 3.05 s.
    std::FILE* raw = std::tmpfile();
    std::FILE* sig = std::tmpfile();
    ASSERT_NE(raw, nullptr);
    ASSERT_NE(sig, nullptr);
    // The reference file is left closed and the current record is all zero, so its switch is off
    // and the signal branch is the one under test.
    qdiag::LogFileSet set;
    set.raw = raw;
    set.signal = sig;
    TCKESSENTIALDATA cur = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    // The second start is 256 ms before the 32-bit tick wraps: at t = 260 the tick is already 4.
    // The elapsed time must come from unsigned subtraction, otherwise the rows after the wrap
    // would come at other times.
    for (std::uint32_t start : {1000u, 0xFFFFFF00u}) {  // also across the tick's wrap
        std::rewind(raw);
        std::rewind(sig);
        std::uint32_t last = start;
        std::vector<std::uint32_t> written;
        // With steps of 10 ms, exactly 1000 ms have passed at t = 1000, which is not yet more than
        // the period, so the first row comes at 1010. At 2010 it is again exactly 1000, so the
        // next is 2020, and then 3030. Ending at 3050 leaves room for these three and no fourth.
        for (std::uint32_t t = 0; t <= 3050; t += 10) {
            const std::uint32_t before = last;
            qdiag::writeTrackerRows(set, &last, 1000, recordA(), cur, start + t);
            // The function moves the last tick only when it writes a signal row, so a change in it
            // marks the time of a row without reading the file.
            if (last != before) written.push_back(t);
        }
        // Strictly more than 1000 ms: at 1010, then 1000 ms after each.
        EXPECT_EQ(written, (std::vector<std::uint32_t>{1010, 2020, 3030})) << start;
    }
    std::fclose(raw);
    std::fclose(sig);
}

// ---- creating the files
// --------------------------------------------------------------------------

TEST_F(LogDir, ATakenNameMovesAllThreeToTheNextFreeTick) {
    // Tick 500: the signal name is taken; tick 501: the raw name is a link to
    // a file that must not be touched; tick 502 is free.
    { std::ofstream("Tck_Signal_500.dat") << "someone else's"; }
    { std::ofstream("victim.txt") << "precious"; }
    // The link points to an existing file, so opening the name in the ordinary way would write
    // into victim.txt. The name has to count as taken instead.
    fs::create_symlink("victim.txt", "Tck_Raw_501.dat");
    qdiag::LogFileSet set;
    // The return value is the tick that was finally used. All three files share it, so one taken
    // name makes the whole set move on.
    EXPECT_EQ(qdiag::openLogFileSet(set, 500), 502);
    ASSERT_NE(set.raw, nullptr);
    ASSERT_NE(set.reference, nullptr);
    ASSERT_NE(set.signal, nullptr);
    qdiag::writeLogHeaders(set, true);
    qdiag::closeLogFileSet(set);
    EXPECT_EQ(readFile("Tck_Signal_500.dat"), "someone else's");
    EXPECT_EQ(readFile("victim.txt"), "precious");
    // What attempts 500 and 501 created was removed again.
    EXPECT_FALSE(fs::exists("Tck_Raw_500.dat"));
    EXPECT_FALSE(fs::exists("Tck_Reference_500.dat"));
    EXPECT_FALSE(fs::exists("Tck_Reference_501.dat"));
    EXPECT_FALSE(fs::exists("Tck_Signal_501.dat"));
    EXPECT_EQ(readFile("Tck_Raw_502.dat"), kRawTracker);
    EXPECT_EQ(readFile("Tck_Signal_502.dat"), kRefSignal);
}

TEST_F(LogDir, NegativeTickNamesAndTheDataFileBump) {
    qdiag::LogFileSet set;
    // The tick is unsigned but the name uses it as a signed number: 0xFFFFFFFF becomes -1, in the
    // result and in the file name.
    EXPECT_EQ(qdiag::openLogFileSet(set, 0xFFFFFFFFu), -1);
    qdiag::closeLogFileSet(set);
    EXPECT_TRUE(fs::exists("Tck_Raw_-1.dat"));
    { std::ofstream("Tck_zs5_7.dat") << "x"; }
    qdiag::DataFile df;
    // Name 7 is taken, so the data file moves to 8 by itself, without the other three files.
    // Opening it also writes its header, as the last check shows.
    ASSERT_TRUE(qdiag::openDataFile(df, qdiag::DataFileKind::Scanner, 7));
    qdiag::closeDataFile(df);
    EXPECT_EQ(readFile("Tck_zs5_7.dat"), "x");
    EXPECT_EQ(readFile("Tck_zs5_8.dat"), kHead + kTail);
}

TEST_F(LogDir, AFileThatCannotBeCreatedStaysClosedAndTheOthersWork) {
    // Leave room for exactly two more descriptors: the signal file fails with
    // "too many open files", not because its name is taken.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    int highest = 0;
    // Lists the open descriptors of this process by number, including the one the listing itself
    // uses for as long as it runs.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::atoi(e.path().filename().c_str()));
    }
    rlimit tight = old;
    // The limit is one more than the highest number allowed. With a highest descriptor of 5 it
    // becomes 8, which leaves 6 and 7 above it, plus any gaps below.
    tight.rlim_cur = static_cast<rlim_t>(highest + 1 + 2);
    // Descriptors below the highest may be free; fill them so that exactly two
    // remain.
    std::vector<int> fillers;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Each copy takes the lowest free number, so running until dup fails fills the gaps as well.
    // Closing two copies afterwards leaves exactly two free descriptors, wherever they are.
    for (;;) {
        const int fd = ::dup(0);
        if (fd < 0) break;
        fillers.push_back(fd);
    }
    for (int k = 0; k < 2 && !fillers.empty(); ++k) {
        ::close(fillers.back());
        fillers.pop_back();
    }
    qdiag::LogFileSet set;
    const std::int32_t tick = qdiag::openLogFileSet(set, 900);
    // The copies are closed and the limit restored before the results are checked, because reading
    // the files back needs descriptors too.
    for (int fd : fillers) ::close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    // Running out of descriptors is not treated as a taken name, so the tick stays at 900 and the
    // set keeps the two files it could open.
    EXPECT_EQ(tick, 900);  // no bump: nothing was taken
    EXPECT_NE(set.raw, nullptr);
    EXPECT_NE(set.reference, nullptr);
    EXPECT_EQ(set.signal, nullptr);
    qdiag::writeLogHeaders(set, true);
    std::uint32_t lastSignal = 0;
    // With the last tick at 0, a period of 0 and the time at 5, the signal row is due. The closed
    // file must be skipped while the raw row is still written.
    qdiag::writeTrackerRows(set, &lastSignal, 0, recordA(), QUORIN::ZeroRecord<TCKESSENTIALDATA>(),
                            5);  // a signal row would be due, but its file is closed
    qdiag::closeLogFileSet(set);
    EXPECT_EQ(readFile("Tck_Raw_900.dat"), kRawTracker + kRowA);
    EXPECT_FALSE(fs::exists("Tck_Signal_900.dat"));
}

// Log files hold measurement data: mode 0600 whatever the umask.
TEST_F(LogDir, FilesAreMadeOwnerOnlyWhateverTheUmask) {
    // With an empty mask nothing is taken away from the mode used at creation, so 0600 can only
    // come from the code that makes the files.
    const mode_t old = ::umask(0);
    S_SIXDTRACKER s;
    Access::setAccessoryFlags(s, true, false, false, false);  // a data file too
    s.startDataLog(true, 1000);
    s.startDataLog(false, 0);
    ::umask(old);
    const auto files = filesStartingWith("Tck_");
    // Three log files and the scanner's data file. The count is asserted so that the loop cannot
    // pass by checking fewer files.
    ASSERT_EQ(files.size(), 4u);
    for (const auto& f : files) {
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
}

// Logging is reported on only when its files were made.
TEST_F(LogDir, LoggingIsOffWhenItsFilesCannotBeMade) {
    S_SIXDTRACKER s;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    std::vector<int> fillers;
    rlimit tight = old;
    // A low limit keeps the number of copies small; the loop below then uses up every descriptor
    // that is left.
    tight.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (;;) {
        const int fd = ::dup(0);
        if (fd < 0) break;
        fillers.push_back(fd);
    }
    s.startDataLog(true, 1000);
    // The flag is saved first and compared only after the limit is back, so that the rest of the
    // test and any failure message can open files again.
    const bool on = s.getDataLogFlag();
    for (int fd : fillers) ::close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_FALSE(on);
    // The same session is started a second time: the failed start must not have left anything
    // behind that prevents a later one.
    s.startDataLog(true, 1000);
    EXPECT_TRUE(s.getDataLogFlag()) << "and on once they can";
    s.startDataLog(false, 0);
}

// The calling thread without the power to write where the modes forbid it
// (root has it), for one scope: a directory of mode 0500 then refuses.
class NoWriteOverride {
  public:
    // Reads the thread's capabilities and clears one bit in the effective set only. The permitted
    // set keeps it, which is what allows the destructor to put it back. If either call fails,
    // dropped_ stays false and the test has to check for that.
    NoWriteOverride() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        // Version 3 of the capability interface uses two 32-bit words per set, hence the array of
        // two. CAP_DAC_OVERRIDE has its bit in the first.
        __user_cap_data_struct less[2] = {saved_[0], saved_[1]};
        less[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        dropped_ = ::syscall(SYS_capset, &header_, less) == 0;
    }
    ~NoWriteOverride() {
        // Restores only what was really changed, since saved_ is all zero when reading it failed.
        if (dropped_) (void)::syscall(SYS_capset, &header_, saved_);
    }
    // A copy would restore the capabilities at the end of its own life, possibly in the middle of
    // the original's scope.
    NoWriteOverride(const NoWriteOverride&) = delete;
    NoWriteOverride& operator=(const NoWriteOverride&) = delete;
    bool dropped() const { return dropped_; }

  private:
    // A process id of 0 means the calling thread; other threads keep their capabilities.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

// A start that makes no log says why in the last error, with the directory.
TEST_F(LogDir, AStartThatMakesNoLogSaysWhy) {
    // More planted names than the tries, from the tick of the setup on: the
    // start's own tick lies among them while less than kSlackMs have passed.
    constexpr std::uint32_t kSlackMs = 4000;
    // Plants one file for each tick from now on, with the tick as a signed number just as the log
    // names have it. With 1000 tries that is 5000 names: if the first is tick 10000, they reach to
    // 14999. A start at 13999, the last one allowed for, tries up to 14998 and finds them all
    // taken.
    const auto plant = [](const char* pattern) {
        const std::uint32_t t0 = qp::tickCount();
        for (std::uint32_t i = 0; i < qdiag::kMaxNameAttempts + kSlackMs; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, pattern, static_cast<int>(t0 + i));
            std::ofstream(name) << "planted";
        }
    };
    struct Row {
        const char* what;
        bool scanner;
        std::function<void()> setup;
        std::vector<std::string> says;  // pieces of the message, in order
        long newFiles;  // files the start leaves beyond the planted ones; -1: not checked
    };
    const std::string dir = fs::current_path().string();
    const std::vector<std::string> noFreeName = {"no free data log name in " + dir +
                                                 " after 1000 tries"};
    const std::vector<Row> rows = {
        {"every raw name taken", false, [&] { plant("Tck_Raw_%d.dat"); }, noFreeName, 0},
        {"every scanner data name taken", true, [&] { plant("Tck_zs5_%d.dat"); }, noFreeName, -1},
        {"a directory that cannot be written",
         false,
         [&] { ASSERT_EQ(::chmod(dir.c_str(), 0500), 0); },
         {"data log " + dir + "/Tck_Raw_", std::string(".dat: ") + std::strerror(EACCES)},
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears out the previous row's files, thousands of them in the first two cases, so that
        // the counts below start anew.
        for (const auto& e : fs::directory_iterator(".")) fs::remove(e.path());
        const std::uint32_t t0 = qp::tickCount();
        row.setup();
        // Taken after the setup, so the planted files are in both counts and the difference is
        // what the start itself left.
        const auto before = std::distance(fs::directory_iterator("."), fs::directory_iterator());
        S_SIXDTRACKER s;
        Access::setAccessoryFlags(s, row.scanner, false, false, false);
        // Any message found afterwards must come from this start and not from an earlier row.
        QUORIN::ClearLastError();
        {
            // In force only around the start. Run as root, the thread could otherwise write into
            // the directory in spite of its mode, and the third row would get its files.
            const NoWriteOverride plain;
            ASSERT_TRUE(plain.dropped());
            s.startDataLog(true, 1000);
        }
        // The start's tick is within kSlackMs of the setup only if this holds. Otherwise it might
        // have found a free name beyond the planted ones, and the checks below would mean nothing.
        ASSERT_LT(qp::tickCount() - t0, kSlackMs) << "too slow to tell: the start's tick passed "
                                                     "the planted names";
        const QUORIN::LASTERROR e = QUORIN::LastError();
        // Made writable again before anything can end the test, because the next row and the
        // removal of the directory have to delete files in it.
        ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
        EXPECT_FALSE(s.getDataLogFlag());
        EXPECT_EQ(e.code, QUORIN::ERR_BAD_ARGUMENT);
        const std::string message = e.message;
        std::size_t at = 0;
        for (const std::string& piece : row.says) {
            // Each piece is searched from where the one before it was found, so the pieces have to
            // appear in the order given.
            at = message.find(piece, at);
            EXPECT_NE(at, std::string::npos) << piece << "\nin: " << message;
            if (at == std::string::npos) break;
        }
        const auto after = std::distance(fs::directory_iterator("."), fs::directory_iterator());
        if (row.newFiles >= 0) {
            EXPECT_EQ(after - before, row.newFiles);
        }
    }
}

// The files are made before the session lock is taken (the decoder thread
// takes that lock for every record; a start that has to try many names must
// not hold it meanwhile) and swapped in under it.
TEST_F(LogDir, FilesAreMadeOutsideTheSessionLock) {
    S_SIXDTRACKER s;
    std::atomic<bool> locked{false}, release{false};
    std::thread holder([&] {
        qp::Guard g(Access::sessionLock(s));
        locked = true;
        while (!release.load()) std::this_thread::yield();
    });
    // The lock must be held before the starter runs; otherwise the start could finish first and
    // the test would prove nothing.
    ASSERT_TRUE(qtest::eventually([&] { return locked.load(); }));
    std::thread starter([&] { s.startDataLog(true, 1000); });
    // Three files appearing while the other thread has the lock show that they were made without
    // it. The result is kept and checked after both threads are joined, since leaving the test
    // with a running std::thread would end the program.
    const bool madeWhileLocked =
        qtest::eventually([&] { return filesStartingWith("Tck_").size() == 3; });
    // Called while the lock is held and before the release, so getDataLogFlag has to answer
    // without waiting for that lock.
    EXPECT_FALSE(s.getDataLogFlag()) << "not on before the swap under the lock";
    release = true;
    holder.join();
    starter.join();
    EXPECT_TRUE(madeWhileLocked);
    EXPECT_TRUE(s.getDataLogFlag());
    s.startDataLog(false, 0);
    EXPECT_EQ(onlyFile("Tck_Raw_"), kRawTracker);
}

// ---- numbers in the "C" convention
// ---------------------------------------------------------------

TEST_F(LogDir, RowsUseADecimalPointUnderACommaLocale) {
    // Build a German locale into this test's directory; skip where the
    // machine cannot.
    const std::string cmd =
        "localedef -i de_DE -f UTF-8 " + (dir_ / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    // The exit status tells whether the locale was built. The tool or its source files may not be
    // installed, which is no failure of the log.
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE here";
    ::setenv("LOCPATH", dir_.c_str(), 1);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        ::unsetenv("LOCPATH");
        GTEST_SKIP() << "the built locale cannot be loaded";
    }
    char probe[32];
    // Prints one number with the ordinary C function while the locale is set. If it had a point
    // instead of a comma, the row below would pass without proving anything.
    std::snprintf(probe, sizeof probe, "%f", 1.5);
    const std::string probeText = probe;
    S_SIXDTRACKER s;
    Access::setAccessoryState(s, 1);
    s.startDataLog(true, 0x7FFFFFFF);
    Access::deliver(s, 54, payloads::bytes(payloads::kLayoutA));
    s.startDataLog(false, 0);
    // Put back before the checks, so that neither their messages nor later tests in this process
    // run under the German locale.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    EXPECT_EQ(probeText, "1,500000");  // the locale was really in force
    // kRowA is written with decimal points, so this is the same text as without the locale.
    EXPECT_EQ(onlyFile("Tck_Raw_"), kRawTracker + kRowA);
}

}  // namespace
