// The accessory decoders' rules beyond their fields: which decoder a message
// reaches, what a rejected message leaves alone, the sync tail, the camera
// frame offset, repeated triggers, gap filling, averaging, the old-type 6-DoF
// merge, the external sync's TTL stop, the accessory summary and the failure
// lines of the raw log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "tests/commands/fake_comm.h"
#include "tests/streams/accessory_payloads.h"
#include "tests/streams/streams_access.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using payloads::Payload;
using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKESSENTIALDATA;
using Access = QUORIN::TestAccess<QUORIN::StreamsTestSeam>;
using cmdtest::RecordingComm;

constexpr std::uint8_t kData = 57, kDiag = 58, kSync = 59, kOld = 103, kExt = 111;
constexpr std::uint8_t kProbe = 0xFF, kHand = 2, kMrv = 3, kScanner = 4;

// ---- payload makers (fields at literal offsets; see accessory_payloads.h) ----------------------

Payload probeData(std::uint32_t hb = 0x01020304) {
    Payload p(96);
    payloads::probeBlock(p, false);
    p.u32(0, hb).u16(84, 7);
    return p.crc(92);
}

// A probe sync message (argument 0): trigger counter, camera frame counter,
// the probe's own distance (39-42) and the tracker's distance at the trigger
// (114-117), the reference switch, the controller status and the tracker's
// trigger counter.
Payload probeSync(std::uint16_t trigger, std::uint16_t frame = 0x1234, float own = 1234.5f,
                  float tracker = 3000.0f, bool switchOn = false, std::uint8_t pic = 4,
                  std::uint32_t r9 = 0) {
    Payload p(120);
    payloads::probeBlock(p, switchOn);
    p.f32(39, own).u16(62, frame).u16(84, trigger).u8(89, pic);
    p.u32(92, 5000u + trigger).u32(96, r9).f32(114, tracker);
    return p.crc(118);
}

Payload handProbeData(float distance, bool switchOn, std::uint32_t hb = 1) {
    Payload p(112);
    payloads::probeBlock(p, switchOn);
    p.u32(0, hb).f32(39, distance).u16(35, 100);
    return p.crc(110);
}

// Hand-probe sync with the given intensity; the tail carries heartbeat 6000,
// CurPos (30.5, 40.5), distance 4000.5.
Payload handProbeSync(std::int16_t intensity) {
    Payload p(140);
    payloads::probeBlock(p, false);
    p.i16(86, intensity).u32(110, 6000).f32(124, 30.5f).f32(128, 40.5f).f32(132, 4000.5f);
    return p.crc(136);
}

Payload scannerSync(std::int16_t intensity) {
    Payload p(184);
    payloads::probeBlock(p, false);
    p.i16(98, intensity).u32(156, 7000).f32(170, 50.5f).f32(174, 60.5f).f32(178, 5000.5f);
    return p.crc(182);
}

Payload scannerData(std::uint32_t hb) {
    Payload p(160);
    payloads::probeBlock(p, false);
    p.u32(0, hb);
    return p.crc(156);
}

Payload mrvData() {
    Payload p(100);
    payloads::common60(p, false);
    return p.crc(95);
}

Payload mrvOld(float z, float w) {
    Payload p(20);
    p.f32(0, z).f32(4, w).i16(8, -11).i16(10, 12).f32(12, 3.75f).u8(16, 0x9C);
    return p.crc(18);
}

Payload diagnosis(std::uint8_t status, std::uint32_t hb = 77) {
    Payload p(84);
    p.u32(0, hb).u8(81, status);
    return p.crcOver({{0, 72}, {76, 82}}, 82);
}

Payload externalSync(std::uint32_t hb) {
    Payload p(88);
    p.u32(60, hb).f32(44, 21.5f).f32(48, 22.75f);
    return p.crc(86);
}

std::vector<std::uint8_t> broken(const Payload& p, std::size_t at = 10) {
    auto b = p.bytes();
    b[at] ^= 0x40;
    return b;
}

std::vector<std::uint8_t> shortBy(const Payload& p, std::size_t words) {
    auto b = p.bytes();
    b.resize(b.size() - 4 * words);
    return b;
}

TCKESSENTIALDATA take(S_SIXDTRACKER& s) {
    TCKESSENTIALDATA r = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    EXPECT_EQ(s.RetrieveRTData(&r), 1);
    return r;
}

// ---- dispatch and word counts ------------------------------------------------------------------

struct RouteCase {
    const char* name;
    std::uint8_t sub, ext, index;
    bool dual;
    std::vector<std::uint8_t> payload;
    bool queued;
};

void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

Payload sized(std::size_t n, std::size_t storedAt) {
    Payload p(n);
    payloads::probeBlock(p, false);
    return p.crc(storedAt);
}

const RouteCase kRouteCases[] = {
    // 0x9A/57 and 59: the extension byte picks the decoder, anything but 2, 3
    // and 4 the probe.
    {"DataExt0IsProbe", kData, 0, 0, false, sized(96, 92).bytes(), true},
    {"DataExt1IsProbe", kData, 1, 0, false, sized(96, 92).bytes(), true},
    {"DataExt5IsProbe", kData, 5, 9, false, sized(96, 92).bytes(), true},
    {"DataExtFFIsProbe", kData, 0xFF, 0, false, sized(96, 92).bytes(), true},
    {"DataExt2IsHandProbe", kData, kHand, 0, false, sized(112, 110).bytes(), true},
    {"DataExt2NotProbe", kData, kHand, 0, false, sized(96, 92).bytes(), false},
    {"DataExt3IsMrv", kData, kMrv, 0, false, sized(100, 95).bytes(), true},
    {"DataExt3NotProbe", kData, kMrv, 0, false, sized(96, 92).bytes(), false},
    {"DataExt4IsScanner", kData, kScanner, 0, false, sized(160, 156).bytes(), true},
    {"DataExt4NotHandProbe", kData, kScanner, 0, false, sized(112, 110).bytes(), false},
    {"SyncExt7IsProbe", kSync, 7, 0, false, sized(120, 118).bytes(), true},
    {"SyncExt2IsHandProbe", kSync, kHand, 0, false, sized(140, 136).bytes(), true},
    {"SyncExt3IsMrv", kSync, kMrv, 0, false, sized(124, 121).bytes(), true},
    {"SyncExt4IsScanner", kSync, kScanner, 0, false, sized(184, 182).bytes(), true},
    // Word counts follow the argument; the hand probe's follow the frame's
    // own length when it is exactly one of its two, else the dual-level flag.
    {"ProbeSyncArg1Needs32Words", kSync, kProbe, 1, false, sized(120, 118).bytes(), false},
    {"ProbeSyncArg1", kSync, kProbe, 1, false, sized(128, 126).bytes(), true},
    {"ProbeSyncArg2Is30Words", kSync, kProbe, 2, false, sized(120, 118).bytes(), true},
    {"HandProbeDualFlag28WordsBySize", kData, kHand, 0, true, sized(112, 110).bytes(), true},
    {"HandProbeDualFlag29WordsNeeds30", kData, kHand, 0, true, sized(116, 110).bytes(), false},
    {"HandProbeDual", kData, kHand, 0, true, sized(120, 118).bytes(), true},
    {"HandProbeSyncDualFlag35WordsBySize", kSync, kHand, 0, true, sized(140, 136).bytes(), true},
    {"HandProbeSyncDualFlag36WordsNeeds37", kSync, kHand, 0, true, sized(144, 136).bytes(), false},
    {"HandProbeSyncDual", kSync, kHand, 0, true, sized(148, 144).bytes(), true},
    {"ExternalSyncArg1Needs24Words", kExt, 0xFF, 1, false, sized(88, 86).bytes(), false},
    {"ExternalSyncArg1", kExt, 0xFF, 1, false, sized(96, 94).bytes(), true},
    // A frame one word short of its message is dropped.
    {"ProbeDataShort", kData, kProbe, 0, false, shortBy(sized(96, 92), 1), false},
    {"ScannerSyncShort", kSync, kScanner, 0, false, shortBy(sized(184, 182), 1), false},
    // A longer frame is fine.
    {"ProbeDataLong", kData, kProbe, 0, false, sized(100, 92).bytes(), true},
};

class AccessoryRoutes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(AccessoryRoutes, MessageReachesItsDecoder) {
    const RouteCase& c = GetParam();
    S_SIXDTRACKER s;
    Access::setDualLevel(s, c.dual);
    ASSERT_TRUE(Access::deliver(s, c.sub, c.payload, c.index, c.ext));
    EXPECT_EQ(Access::queued(s), c.queued ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, AccessoryRoutes, ::testing::ValuesIn(kRouteCases),
                         [](const ::testing::TestParamInfo<RouteCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(AccessoryRoutes, PackedScannerSyncNeedsItsWordsAndHasNoChecksum) {
    S_SIXDTRACKER s;
    Payload p(156);
    p.u32(132, 42);
    TCKESSENTIALDATA r;
    Access::deliver(s, 66, shortBy(p, 1), 0);
    s.getZSCAN5BeforeCompData(r);
    EXPECT_EQ(r.HeartBeat, 0);
    Access::deliver(s, 66, p.bytes(), 1);  // argument 1 needs 41 words
    s.getZSCAN5BeforeCompData(r);
    EXPECT_EQ(r.HeartBeat, 0);
    Access::deliver(s, 66, p.bytes(), 0);
    s.getZSCAN5BeforeCompData(r);
    EXPECT_EQ(r.HeartBeat, 42);
    EXPECT_EQ(Access::queued(s), 0u);
    EXPECT_TRUE(Access::trackerOnly(s));  // left alone
}

// ---- a rejected message changes nothing that depends on its data --------------------------------

TEST(AccessoryChecksumFailure, LeavesSnapshotCurrentRecordAveragingAndCountersAlone) {
    S_SIXDTRACKER s;
    TCKESSENTIALDATA cur = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    cur.fADMTemp1 = 5.0f;
    cur.HeartBeat = 99;
    Access::setCurrent(s, cur);

    Access::deliver(s, kData, broken(handProbeData(1.0f, true)), 0, kHand);
    Access::deliver(s, kData, broken(scannerData(3), 120), 0, kScanner);
    Access::deliver(s, kDiag, broken(diagnosis(0x01)));
    Access::deliver(s, kSync, broken(probeSync(5, 0x4010)), 0, kProbe);
    Access::deliver(s, kOld, broken(mrvOld(1.0f, 2.0f), 2));
    Access::deliver(s, kExt, broken(externalSync(9)));

    EXPECT_EQ(Access::queued(s), 0u);
    TCKESSENTIALDATA snap;
    s.getZSCAN5BeforeCompData(snap);
    EXPECT_EQ(snap.HeartBeat, 0);
    EXPECT_EQ(Access::current(s).HeartBeat, 99);
    EXPECT_EQ(Access::current(s).fADMTemp1, 5.0f);
    EXPECT_EQ(Access::current(s).CurPos.z, 0.0f);
    EXPECT_EQ(Access::averagingCount(s), 0u);
    EXPECT_EQ(Access::sessionStatusBit(s), 0);
    EXPECT_EQ(Access::cameraFrameOffset(s), 0);
    EXPECT_EQ(Access::crcErrors(s), 0);  // accessory failures are not counted

    // The rejected sync's trigger counter did not become "the last one": the
    // same counter in a good message is not a repeat.
    Access::deliver(s, kSync, probeSync(5, 0x4010).bytes(), 0, kProbe);
    EXPECT_EQ(Access::queued(s), 1u);
    EXPECT_EQ(Access::cameraFrameOffset(s), 0x4000);
}

TEST(AccessoryChecksumFailure, GoodMessagesStoreOpticTemperaturesAndTheStatusBit) {
    S_SIXDTRACKER s;
    Access::deliver(s, kData, handProbeData(1.0f, false).bytes(), 0, kHand);
    EXPECT_EQ(Access::current(s).fADMTemp1, 21.5f);
    EXPECT_EQ(Access::current(s).fADMTemp2, 22.75f);
    TCKESSENTIALDATA snap;
    s.getZSCAN5BeforeCompData(snap);
    EXPECT_EQ(snap.HeartBeat, 1);

    Access::deliver(s, kDiag, diagnosis(0x03, 555).bytes());
    EXPECT_EQ(Access::sessionStatusBit(s), 1);
    EXPECT_EQ(Access::current(s).HeartBeat, 555);  // the whole record replaced
    Access::deliver(s, kDiag, diagnosis(0x02, 556).bytes());
    EXPECT_EQ(Access::sessionStatusBit(s), 0);
}

// ---- the sync tail above an intensity of 400
// --------------------------------------------------------

TEST(AccessorySyncTail, TakenOnlyAboveIntensity400) {
    for (const std::int16_t intensity : {400, 401, -1}) {
        SCOPED_TRACE(intensity);
        const bool taken = intensity > 400;
        S_SIXDTRACKER s;
        Access::deliver(s, kSync, handProbeSync(intensity).bytes(), 0, kHand);
        Access::deliver(s, kSync, scannerSync(intensity).bytes(), 0, kScanner);
        const TCKESSENTIALDATA hand = take(s);
        const TCKESSENTIALDATA scan = take(s);
        EXPECT_EQ(hand.HeartBeat, taken ? 6000 : 0x01020304);
        EXPECT_EQ(hand.CurPos.x, taken ? 30.5f : 1.5f);
        EXPECT_EQ(hand.CurPos.y, taken ? 40.5f : -2.25f);
        EXPECT_EQ(hand.ADMDistance, taken ? 4000.5f : 1234.5f);
        EXPECT_EQ(scan.HeartBeat, taken ? 7000 : 0x01020304);
        EXPECT_EQ(scan.CurPos.x, taken ? 50.5f : 1.5f);
        EXPECT_EQ(scan.ADMDistance, taken ? 5000.5f : 1234.5f);
    }
}

// ---- probe sync: camera frame offset, repeated triggers, gap filling
// ------------------------------------

TEST(ProbeSync, CameraFrameOffsetFollowsTheFrameCounterBelowTrigger100) {
    struct Step {
        std::uint16_t trigger, frame, offset, recorded;
    };
    const Step steps[] = {
        {5, 0x4010, 0x4000, 0x0010},                    // restarts above 0x4000
        {150, 0x4020, 0x4000, 0x0020},                  // trigger 150: offset kept
        {6, 0x8018, 0x8000, 0x0018},                    // the top of the 0x8000 window
        {7, 0x8019, 0x8000, 0x0019},                    // just past it: kept
        {8, 0xC000, 0xC000, 0x0000},   {9, 50, 0, 50},  // near 0: no offset
        {10, 0x2000, 0, 0x2000},                        // elsewhere: kept
        {11, 0x4003, 0x4000, 0x0003},  {12, 0x0002, 0, 0x0002}, {13, 0x0001, 0, 0x0001},
    };
    S_SIXDTRACKER s;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.trigger);
        Access::deliver(s, kSync, probeSync(st.trigger, st.frame).bytes(), 0, kProbe);
        EXPECT_EQ(Access::cameraFrameOffset(s), st.offset);
        EXPECT_EQ(take(s).camFrameCounter, st.recorded);
    }
    // Wrap-around below the offset.
    Access::deliver(s, kSync, probeSync(14, 0x4001).bytes(), 0, kProbe);
    take(s);
    Access::deliver(s, kSync, probeSync(200, 0x0005).bytes(), 0, kProbe);
    EXPECT_EQ(take(s).camFrameCounter, static_cast<std::uint16_t>(0x0005 - 0x4000));
    // A probe data message clears the offset.
    Access::deliver(s, kData, probeData().bytes(), 0, kProbe);
    EXPECT_EQ(Access::cameraFrameOffset(s), 0);
}

TEST(ProbeSync, RepeatedTriggerCounterIsDroppedFirstZeroIsNot) {
    S_SIXDTRACKER s;
    Access::deliver(s, kSync, probeSync(0).bytes(), 0, kProbe);
    Access::deliver(s, kSync, probeSync(0).bytes(), 0, kProbe);
    Access::deliver(s, kSync, probeSync(1).bytes(), 0, kProbe);
    Access::deliver(s, kSync, probeSync(1).bytes(), 0, kProbe);
    Access::deliver(s, kSync, probeSync(0).bytes(), 0, kProbe);
    ASSERT_EQ(Access::queued(s), 3u);
    EXPECT_EQ(take(s).sProbeTriggerCounter, 0u);
    EXPECT_EQ(take(s).sProbeTriggerCounter, 1u);
    EXPECT_EQ(take(s).sProbeTriggerCounter, 0u);
}

TEST(ProbeSync, SkippedTriggersBehindAControllerStatus5RecordAreFilled) {
    S_SIXDTRACKER s;
    // Status 5 at the back of the queue, the tracker's counter steps by 3:
    // two records are synthesised before the new one.
    Access::deliver(s, kSync, probeSync(1, 0x1234, 0, 10.0f, false, 5, 100).bytes(), 0, kProbe);
    Access::deliver(s, kSync, probeSync(2, 0x1234, 0, 40.0f, false, 5, 103).bytes(), 0, kProbe);
    ASSERT_EQ(Access::queued(s), 4u);
    EXPECT_EQ(take(s).ADMDistance, 10.0f);
    EXPECT_EQ(take(s).ADMDistance, 20.0f);
    EXPECT_EQ(take(s).ADMDistance, 30.0f);
    EXPECT_EQ(take(s).ADMDistance, 40.0f);
    // The probe data message appends without filling.
    // (Its tracker counter is 3 below the probe data's, which is always 0.)
    Access::deliver(s, kSync, probeSync(3, 0x1234, 0, 10.0f, false, 5, 0xFFFFFFFDu).bytes(), 0,
                    kProbe);
    Payload d(96);
    payloads::probeBlock(d, false);
    d.u8(89, 5);
    Access::deliver(s, kData, d.crc(92).bytes(), 0, kProbe);
    EXPECT_EQ(Access::queued(s), 2u);
}

// ---- averaging
// ----------------------------------------------------------------------------------------------

TEST(AdmAveraging, OnlyMessagesThatPassAreAveraged) {
    // Three hand-probe messages with distances 1, 2 and 6, of which only the
    // third passes: the rejected ones add nothing, so 6 is published.
    S_SIXDTRACKER s;
    Access::deliver(s, kData, broken(handProbeData(1.0f, true)), 0, kHand);
    Access::deliver(s, kData, broken(handProbeData(2.0f, true)), 0, kHand);
    Access::deliver(s, kData, handProbeData(6.0f, true).bytes(), 0, kHand);
    EXPECT_EQ(take(s).ADMDistance, 6.0f);
    EXPECT_EQ(Access::averagingCount(s), 0u);
}

TEST(AdmAveraging, ARepeatedTriggerLeavesItsDistanceInTheSharedAverage) {
    S_SIXDTRACKER s;
    // Probe sync with the switch on: its own distance (bytes 39-42) is
    // averaged and replaces the tracker's distance.
    Access::deliver(s, kSync, probeSync(1, 0x1234, 2.0f, 3000.0f, true).bytes(), 0, kProbe);
    EXPECT_EQ(take(s).ADMDistance, 2.0f);
    // A repeat adds its distance and publishes nothing.
    Access::deliver(s, kSync, probeSync(1, 0x1234, 4.0f, 3000.0f, true).bytes(), 0, kProbe);
    EXPECT_EQ(Access::queued(s), 0u);
    EXPECT_EQ(Access::averagingCount(s), 1u);
    // The next averaging message of any accessory publishes the mean.
    Access::deliver(s, kData, handProbeData(9.0f, true).bytes(), 0, kHand);
    const TCKESSENTIALDATA r = take(s);
    EXPECT_EQ(r.ADMDistance, 6.5f);
    EXPECT_EQ(r.ADMLaserIntensity, (40000.0f + 100.0f) / 2.0f);
    EXPECT_EQ(Access::averagingCount(s), 0u);
}

TEST(AdmAveraging, SwitchOffOrNaNDistanceLeavesTheRecordAsReceived) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    S_SIXDTRACKER s;
    Access::deliver(s, kSync, probeSync(1, 0x1234, 2.0f, 3000.0f, false).bytes(), 0, kProbe);
    EXPECT_EQ(take(s).ADMDistance, 3000.0f);
    Access::deliver(s, kSync, probeSync(2, 0x1234, nan, 3000.0f, true).bytes(), 0, kProbe);
    EXPECT_EQ(take(s).ADMDistance, 3000.0f);
    EXPECT_EQ(Access::averagingCount(s), 0u);
    Access::deliver(s, kData, handProbeData(nan, true).bytes(), 0, kHand);
    EXPECT_TRUE(std::isnan(take(s).ADMDistance));
    EXPECT_EQ(Access::averagingCount(s), 0u);
}

// ---- old-type 6-DoF
// ---------------------------------------------------------------------------------------------

TEST(OldMrv, ValuesAreMergedIntoEveryRetrievalEvenWithAnEmptyQueue) {
    S_SIXDTRACKER s;
    Access::setAccessoryFlags(s, false, false, false, false, /*mrvPresent=*/true);
    Access::setTtlMode(s, 1);
    Access::deliver(s, kOld, mrvOld(1.5f, -2.5f).bytes());
    EXPECT_EQ(Access::ttlMode(s), 0);
    EXPECT_EQ(Access::queued(s), 0u);
    TCKESSENTIALDATA r = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    EXPECT_EQ(s.RetrieveRTData(&r), 0);
    EXPECT_EQ(r.CurPos.z, 1.5f);
    EXPECT_EQ(r.CurPos.w, -2.5f);
    EXPECT_EQ(r.Tilt2.x, -11.0f);
    EXPECT_EQ(r.Tilt2.y, 12.0f);
    EXPECT_EQ(r.MrvValue, 3.75f);
    EXPECT_EQ(r.StatusWord1, 0x9C);
    // A new-type sensor takes nothing from the current record.
    Access::setAccessoryFlags(s, false, false, true, false);
    TCKESSENTIALDATA n = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    EXPECT_EQ(s.RetrieveRTData(&n), 0);
    EXPECT_EQ(n.CurPos.z, 0.0f);
}

// ---- external sync
// ------------------------------------------------------------------------------------------------

const qtest::Bytes kTtlStop = {0x80, 0x80, 0x80, 0x80, 0x9A, 0x00,
                               0x8F, 0xFF, 0x81, 0x81, 0x81, 0x81};

TEST(ExternalSync, StopsTheTtlTriggerOnlyForAccessoriesWithTheirOwnTrigger) {
    struct Flags {
        const char* name;
        bool scanner, hand, mrvNew, state5, mrvPresent;
        bool stops;
    };
    const Flags cases[] = {
        {"none", false, false, false, false, false, false},
        {"scanner", true, false, false, false, false, true},
        {"hand probe", false, true, false, false, false, true},
        {"new 6-DoF", false, false, true, false, false, true},
        {"state 5", false, false, false, true, false, false},
        {"old 6-DoF", false, false, false, false, true, false},
    };
    for (const Flags& c : cases) {
        SCOPED_TRACE(c.name);
        S_SIXDTRACKER s;
        RecordingComm comm;
        Access::attachComm(s, &comm);
        Access::setAccessoryFlags(s, c.scanner, c.hand, c.mrvNew, c.state5, c.mrvPresent);
        Access::setTrackerOnly(s, false);
        Access::deliver(s, kExt, externalSync(10).bytes());
        // Stopped first, then decoded all the same; no reply is awaited.
        ASSERT_EQ(comm.count(), c.stops ? 1u : 0u);
        if (c.stops) {
            EXPECT_EQ(comm.frames()[0], kTtlStop);
        }
        EXPECT_EQ(take(s).HeartBeat, 10);
        EXPECT_TRUE(Access::trackerOnly(s));
        EXPECT_EQ(Access::current(s).fADMTemp1, 21.5f);
        Access::attachComm(s, nullptr);
    }
}

TEST(ExternalSync, AStreamOfMessagesSendsTheStopAtMostEvery100ms) {
    S_SIXDTRACKER s;
    RecordingComm comm;
    Access::attachComm(s, &comm);
    Access::setAccessoryFlags(s, true, false, false, false);
    const auto start = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < 50; ++i) Access::deliver(s, kExt, externalSync(i).bytes());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Access::queued(s), 50u);
    // 50 messages in far less than 100 ms each would be one stop; on a slow
    // machine a few more, never one per message.
    const auto maxStops = 1 + elapsed / std::chrono::milliseconds(100);
    EXPECT_GE(comm.count(), 1u);
    EXPECT_LE(comm.count(), static_cast<std::size_t>(maxStops) + 1);
    Access::attachComm(s, nullptr);
}

// ---- the accessory summary
// -------------------------------------------------------------------------------------------

TEST(AccessorySummary, TrueAfterEachAccessoryMessageFalseAfterTrackerData) {
    struct Kind {
        const char* name;
        bool scanner, hand, mrvNew, state5;
        std::uint8_t sub, ext;
        std::vector<std::uint8_t> payload;
    };
    const Kind kinds[] = {
        {"hand probe data", false, true, false, false, kData, kHand,
         handProbeData(1.0f, false).bytes()},
        {"hand probe sync", false, true, false, false, kSync, kHand, handProbeSync(0).bytes()},
        {"scanner data", true, false, false, false, kData, kScanner, scannerData(1).bytes()},
        {"scanner sync", true, false, false, false, kSync, kScanner, scannerSync(0).bytes()},
        {"6-DoF data", false, false, true, false, kData, kMrv, mrvData().bytes()},
        {"probe data (state 5)", false, false, false, true, kData, kProbe, probeData().bytes()},
        {"probe sync (state 5)", false, false, false, true, kSync, kProbe, probeSync(1).bytes()},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        S_SIXDTRACKER s;
        Access::setAccessoryFlags(s, k.scanner, k.hand, k.mrvNew, k.state5);
        Access::setAccessoryState(s, 1);
        EXPECT_FALSE(s.IsAccessoryDataReceiving());  // tracker-only at start
        // Even a rejected message counts as the accessory's.
        auto bad = k.payload;
        bad[10] ^= 0x40;
        Access::deliver(s, k.sub, bad, 0, k.ext);
        EXPECT_TRUE(s.IsAccessoryDataReceiving());
        Access::deliver(s, kExt, externalSync(1).bytes());
        EXPECT_FALSE(s.IsAccessoryDataReceiving());
        Access::deliver(s, k.sub, k.payload, 0, k.ext);
        EXPECT_TRUE(s.IsAccessoryDataReceiving());
        Access::deliver(s, 54, payloads::bytes(payloads::kLayoutA));
        EXPECT_FALSE(s.IsAccessoryDataReceiving());
    }
    // Nothing attached: never.
    S_SIXDTRACKER s;
    Access::deliver(s, kData, probeData().bytes(), 0, kProbe);
    EXPECT_FALSE(s.IsAccessoryDataReceiving());
}

// ---- failure lines in the raw log
// ---------------------------------------------------------------------------------------

class AccessoryLog : public qtest::InTempDir {
  protected:
    static std::string rawFile() {
        for (const auto& e : fs::directory_iterator(".")) {
            if (e.path().filename().string().rfind("Tck_Raw_", 0) == 0) {
                std::ifstream in(e.path(), std::ios::binary);
                std::stringstream ss;
                ss << in.rdbuf();
                return ss.str();
            }
        }
        return {};
    }
};

std::string failureLine(const char* label, std::int32_t hb, const std::vector<std::uint8_t>& b,
                        std::size_t listed) {
    std::string s = std::string(label) + "\t" + std::to_string(hb) + "\t";
    for (std::size_t i = 0; i < listed; ++i) s += std::to_string(i < b.size() ? b[i] : 0) + "\t";
    return s + "\n";
}

TEST_F(AccessoryLog, FailureLinesListTheBytesOfTheirRow) {
    S_SIXDTRACKER s;
    Access::setTrackerOnly(s, false);
    s.startDataLog(true, 1000);
    // Hand probe, argument 1: 128 bytes listed, those past the 112 of the
    // payload as 0.
    const auto hand = broken(handProbeData(1.0f, false, 321));
    Access::deliver(s, kData, hand, 1, kHand);
    // Scanner, argument 0: the first 120 of its 160 bytes.
    const auto scan = broken(scannerData(654));
    Access::deliver(s, kData, scan, 0, kScanner);
    // External sync: the checksum input, 86 bytes.
    const auto ext = broken(externalSync(987));
    Access::deliver(s, kExt, ext);
    // A short probe data frame: its 92 bytes and zeros for the missing word.
    const auto probeShort = shortBy(probeData(111), 1);
    Access::deliver(s, kData, probeShort, 0, kProbe);
    // The probe diagnosis and the old-type 6-DoF fail silently.
    Access::deliver(s, kDiag, broken(diagnosis(1)));
    Access::deliver(s, kOld, broken(mrvOld(1, 2), 1));
    s.startDataLog(false, 0);

    const std::string raw = rawFile();
    const std::string header = raw.substr(0, raw.find('\n') + 1);
    EXPECT_EQ(header.rfind("SyncMode\tHeartBeat\t", 0), 0u);
    EXPECT_EQ(raw.substr(header.size()), failureLine("ChkSumFail_Idx_2", 321, hand, 128) +
                                             failureLine("ChkSumFail_Idx_2", 654, scan, 120) +
                                             failureLine("ChkSumFail_Idx_1", 987, ext, 86) +
                                             failureLine("ChkSumFail_Idx_1", 111, probeShort, 96));
}

// Every message with a failure line, each size variant and argument: its
// label, the heartbeat the decoder took (from where that message carries it)
// and the number of payload bytes listed.
struct FailureRow {
    const char* name;
    std::uint8_t sub, ext, index;
    bool dual;
    std::size_t payload;   // bytes the message carries
    std::size_t storedAt;  // its stored checksum
    std::size_t hbAt;      // where its heartbeat travels
    const char* label;
    std::size_t listed;
};

TEST_F(AccessoryLog, EveryMessageKindListsItsLabelHeartbeatAndBytes) {
    const FailureRow rows[] = {
        {"probe data", kData, kProbe, 0, false, 96, 92, 0, "ChkSumFail_Idx_1", 96},
        {"probe sync", kSync, kProbe, 0, false, 120, 118, 92, "ChkSumFail_Idx_2", 120},
        {"probe sync, argument 1", kSync, kProbe, 1, false, 128, 126, 92, "ChkSumFail_Idx_2", 128},
        {"hand probe", kData, kHand, 0, false, 112, 110, 0, "ChkSumFail_Idx_2", 120},
        {"hand probe, dual, argument 1", kData, kHand, 1, true, 120, 118, 0, "ChkSumFail_Idx_2",
         128},
        {"hand-probe sync", kSync, kHand, 0, false, 140, 136, 0, "ChkSumFail_Idx_2", 120},
        {"hand-probe sync, dual, argument 1", kSync, kHand, 1, true, 148, 144, 0,
         "ChkSumFail_Idx_2", 128},
        {"scanner, argument 1", kData, kScanner, 1, false, 160, 156, 0, "ChkSumFail_Idx_2", 128},
        {"scanner sync", kSync, kScanner, 0, false, 184, 182, 0, "ChkSumFail_Idx_2", 120},
        {"6-DoF", kData, kMrv, 0, false, 100, 95, 0, "ChkSumFail_Idx_2", 120},
        {"6-DoF sync, argument 1", kSync, kMrv, 1, false, 124, 121, 95, "ChkSumFail_Idx_2", 128},
        {"external sync", kExt, 0xFF, 0, false, 88, 86, 60, "ChkSumFail_Idx_1", 86},
        {"external sync, argument 1", kExt, 0xFF, 1, false, 96, 94, 68, "ChkSumFail_Idx_1", 94},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Every byte distinct from its neighbours so that a listing shifted or
        // cut short shows; intensities 0 keep the sync messages' own
        // heartbeat; the stored checksum is one off the right one.
        Payload p(row.payload);
        for (std::size_t i = 0; i < row.payload; ++i) p.u8(i, static_cast<std::uint8_t>(i * 7 + 3));
        if (row.sub == kSync && row.ext == kHand) p.i16(86, 0);
        if (row.sub == kSync && row.ext == kScanner) p.i16(98, 0);
        const std::int32_t hb = -100000 - static_cast<std::int32_t>(row.payload);
        p.i32(row.hbAt, hb).crc(row.storedAt);
        auto bytes = p.bytes();
        bytes[row.storedAt] ^= 0x01;

        S_SIXDTRACKER s;
        Access::setTrackerOnly(s, false);
        Access::setDualLevel(s, row.dual);
        s.startDataLog(true, 1000);
        Access::deliver(s, row.sub, bytes, row.index, row.ext);
        s.startDataLog(false, 0);
        const std::string raw = rawFile();
        EXPECT_EQ(raw.substr(raw.find('\n') + 1), failureLine(row.label, hb, bytes, row.listed));
        for (const auto& e : fs::directory_iterator(".")) fs::remove(e.path());
    }
}

TEST_F(AccessoryLog, GoodMessagesWriteTheirRows) {
    S_SIXDTRACKER s;
    Access::setTrackerOnly(s, false);
    Access::setAccessoryFlags(s, false, true, false, false);
    s.startDataLog(true, 1000);
    Access::deliver(s, kData, probeData(41).bytes(), 0, kProbe);      // raw sync row, mode 0
    Access::deliver(s, kSync, probeSync(3).bytes(), 0, kProbe);       // mode 1
    Access::deliver(s, kSync, handProbeSync(401).bytes(), 0, kHand);  // two data file rows
    Access::deliver(s, kSync, broken(handProbeSync(401)), 0, kHand);  // the first row only
    Access::deliver(s, kExt, externalSync(42).bytes());               // mode 0
    s.startDataLog(false, 0);

    std::istringstream raw(rawFile());
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(raw, line)) rows.push_back(line);
    ASSERT_EQ(rows.size(), 5u);  // the header, then one row or line per message above
    EXPECT_EQ(rows[1].rfind("0\t41\t2\t0\t", 0), 0u);
    EXPECT_EQ(rows[2].rfind("1\t5003\t2\t0\t", 0), 0u);
    EXPECT_EQ(rows[3].rfind("ChkSumFail_Idx_2\t6000\t", 0), 0u);
    EXPECT_EQ(rows[4].rfind("0\t42\t0\t0\t", 0), 0u);

    // The hand-probe file: IsTTL 0 then 1 for the good message, and 0 for
    // the rejected one, whose own values were logged before its checksum.
    std::vector<std::string> kp4;
    for (const auto& e : fs::directory_iterator(".")) {
        if (e.path().filename().string().rfind("Tck_kp4_", 0) != 0) continue;
        std::ifstream in(e.path());
        while (std::getline(in, line)) kp4.push_back(line);
    }
    ASSERT_EQ(kp4.size(), 4u);
    EXPECT_EQ(kp4[1].rfind("0\t16909060\t", 0), 0u);
    EXPECT_EQ(kp4[2].rfind("1\t6000\t", 0), 0u);
    EXPECT_EQ(kp4[3].rfind("0\t16909060\t", 0), 0u);
}

}  // namespace
