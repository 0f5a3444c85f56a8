// The session's real-time data routes and read-out points, driven with literal
// payloads through the routes the session registers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/streams/payloads.h"
#include "tests/streams/streams_access.h"
#include "tests/support/wait.h"

namespace {

using QUORIN::ADM_RAWINFO;
using QUORIN::I_VECTOR2;
using QUORIN::LATCHEDDATA;
using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKDIAGNOSISDATA;
using QUORIN::TCKESSENTIALDATA;
using Access = QUORIN::TestAccess<QUORIN::StreamsTestSeam>;

// Drives a session object end to end: frames are delivered to a route chosen by sub number, and
// the results are read back through the public retrieval calls or the test access. For essential
// data the accessory state picks the path: layout A records go into a queue, layout B updates the
// current record and pulses the tracker event, and other tested states ignore the frame. Diagnosis
// frames replace one snapshot in the tested states. The read-out tests cover what each call
// returns, and what it leaves alone, when there is no data, the argument is null or the session
// lock is busy.
constexpr std::uint8_t kEssential = 54;
constexpr std::uint8_t kDiagnosisSub = 179;

// Takes the payload by value and flips one bit, so the result differs from a good frame in a
// single place. The position must lie within the payload.
std::vector<std::uint8_t> corrupted(std::vector<std::uint8_t> b, std::size_t at) {
    b[at] ^= 0x10;
    return b;
}

// ---- layout selection and layout A ----------------------------------------------------

class LayoutAStates : public ::testing::TestWithParam<int> {};

TEST_P(LayoutAStates, GoodRecordIsQueuedAndRetrieved) {
    S_SIXDTRACKER s;
    Access::setAccessoryState(s, GetParam());
    // Cleared first so that the later check proves the decoder sets it.
    Access::setTrackerOnly(s, false);
    ASSERT_TRUE(Access::deliver(s, kEssential, payloads::bytes(payloads::kLayoutA)));
    EXPECT_TRUE(Access::trackerOnly(s));
    EXPECT_EQ(Access::crcErrors(s), 0);
    TCKESSENTIALDATA r = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    ASSERT_EQ(s.RetrieveRTData(&r), 1);
    EXPECT_EQ(r.HeartBeat, 0x1234);
    EXPECT_EQ(r.ADMDistance, 1234.5f);
    EXPECT_EQ(r.BaseTilt.x, 0.0f);
    EXPECT_EQ(r.BaseTilt.y, -7.0f);
    EXPECT_EQ(r.sysStatus, 3);
    // Retrieval removed the one record, so the queue is empty again.
    EXPECT_EQ(s.RetrieveRTData(&r), 0);
}

// State 2 is absent because it selects layout B; the ignored states have their own suite.
INSTANTIATE_TEST_SUITE_P(States, LayoutAStates, ::testing::Values(1, 3, 4, 5, 7, 8, 9));

class IgnoredStates : public ::testing::TestWithParam<int> {};

TEST_P(IgnoredStates, EssentialDataIsNotDecoded) {
    S_SIXDTRACKER s;
    Access::setAccessoryState(s, GetParam());
    Access::setTrackerOnly(s, false);
    const TCKESSENTIALDATA before = Access::current(s);
    Access::deliver(s, kEssential, payloads::bytes(payloads::kLayoutA));
    // A corrupted frame is sent as well: the error count staying at zero shows that the frame is
    // dropped before a checksum failure could be counted.
    Access::deliver(s, kEssential, corrupted(payloads::bytes(payloads::kLayoutA), 3));
    EXPECT_EQ(Access::queued(s), 0u);
    EXPECT_EQ(Access::crcErrors(s), 0);
    EXPECT_FALSE(Access::trackerOnly(s));
    EXPECT_EQ(Access::current(s).HeartBeat, before.HeartBeat);
}

INSTANTIATE_TEST_SUITE_P(States, IgnoredStates, ::testing::Values(0, 6, 10, -1));

TEST(LayoutA, BadChecksumIsCountedAndNotQueued) {
    S_SIXDTRACKER s;
    Access::setAccessoryState(s, 1);
    Access::deliver(s, kEssential, corrupted(payloads::bytes(payloads::kLayoutA), 20));
    EXPECT_EQ(Access::crcErrors(s), 1);
    EXPECT_EQ(Access::queued(s), 0u);
    // A frame short of the message counts as a failure too.
    auto shortFrame = payloads::bytes(payloads::kLayoutA);
    // Sixty bytes hold all the decoded fields but not the stored checksum at 60-61.
    shortFrame.resize(60);
    Access::deliver(s, kEssential, shortFrame);
    Access::deliver(s, kEssential, {});
    // One failure each for the corrupted, the short and the empty frame.
    EXPECT_EQ(Access::crcErrors(s), 3);
    EXPECT_EQ(Access::queued(s), 0u);
    // Good ones still go through.
    Access::deliver(s, kEssential, payloads::bytes(payloads::kLayoutA));
    EXPECT_EQ(Access::queued(s), 1u);
    EXPECT_EQ(Access::crcErrors(s), 3);
}

TEST(LayoutA, DualLevelFrames) {
    S_SIXDTRACKER s;
    Access::setAccessoryState(s, 3);
    Access::setDualLevel(s, true);
    Access::deliver(s, kEssential, payloads::bytes(payloads::kLayoutADual));
    TCKESSENTIALDATA r;
    ASSERT_EQ(s.RetrieveRTData(&r), 1);
    EXPECT_EQ(r.BaseTilt.x, -70000.0f);
    EXPECT_EQ(r.BaseTilt.y, 123456.0f);
    // The checksum covers 68 bytes: a change in bytes 60-67 is caught.
    Access::deliver(s, kEssential, corrupted(payloads::bytes(payloads::kLayoutADual), 65));
    EXPECT_EQ(Access::crcErrors(s), 1);
    // A 16-word frame while the flag is set is read by its length, and the
    // disagreement counted (tests/streams/dual_level_test.cpp has every case).
    Access::deliver(s, kEssential, payloads::bytes(payloads::kLayoutA));
    EXPECT_EQ(Access::crcErrors(s), 1);
    ASSERT_EQ(Access::queued(s), 1u);
    ASSERT_EQ(s.RetrieveRTData(&r), 1);
    EXPECT_EQ(r.BaseTilt.x, 0.0f);
    EXPECT_EQ(r.BaseTilt.y, -7.0f);
    EXPECT_EQ(s.GetLayoutDisagreementCount(), 1u);
    // The flag follows the tracker: cleared, the 16-word frame agrees.
    Access::setDualLevel(s, false);
    Access::deliver(s, kEssential, payloads::bytes(payloads::kLayoutA));
    EXPECT_EQ(Access::queued(s), 1u);
    EXPECT_EQ(s.GetLayoutDisagreementCount(), 1u);
}

// ---- the tracker event --------------------------------------------------------------------

// Runs `act` repeatedly while a thread waits on `h`; true when the waiter was
// released (within `limit`).
bool releasesWaiter(qp::Handle h, const std::function<void()>& act,
                    std::chrono::milliseconds limit) {
    // Both flags are shared between the threads, hence atomic: the waiter sets released, the
    // caller sets stop.
    std::atomic<bool> released{false}, stop{false};
    std::thread waiter([&] {
        while (!stop.load()) {
            // Waits in slices of 50 ms so that the thread looks at stop regularly; an endless wait
            // would hang the join when no pulse comes.
            if (qp::waitOne(h, 50) == qp::kWaitObject0) {
                released.store(true);
                return;
            }
        }
    });
    qtest::eventually(
        [&] {
            // A pulse reaches only threads that are waiting at that moment. It can miss the waiter
            // while it starts or between two slices, so the action is repeated until one gets
            // through.
            act();
            return released.load();
        },
        limit);
    stop.store(true);
    waiter.join();
    // Read after the join, so a release that came just as the limit ran out still counts.
    return released.load();
}

class TrackerEvent : public ::testing::Test {
  protected:
    void SetUp() override {
        event_ = qp::createEvent(true, false);
        ASSERT_NE(event_, nullptr);
        // The session owns the handle from here on, so the fixture has no clean-up of its own and
        // must not close it.
        Access::setTrackerEvent(s_, event_);  // the session closes it
    }
    S_SIXDTRACKER s_;
    qp::Handle event_ = nullptr;
};

TEST_F(TrackerEvent, LayoutBUpdatesTheCurrentRecordAndPulses) {
    Access::setAccessoryState(s_, 2);
    TCKESSENTIALDATA cur = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    // HomePos and MrvValue are not part of layout B, so these values must survive the update.
    cur.HomePos.x = 11.0f;
    cur.MrvValue = 5.0f;
    Access::setCurrent(s_, cur);
    // The frame may be delivered many times here. That does no harm, because applying the same
    // message again gives the same record.
    EXPECT_TRUE(releasesWaiter(
        event_, [&] { Access::deliver(s_, kEssential, payloads::bytes(payloads::kLayoutB)); },
        std::chrono::seconds(5)));
    const TCKESSENTIALDATA after = Access::current(s_);
    EXPECT_EQ(after.HeartBeat, 0x00010002);
    EXPECT_EQ(after.Kind2Value, -2);
    EXPECT_EQ(after.TgPhoto.y, 60000.0f);
    EXPECT_EQ(after.HomePos.x, 11.0f);
    EXPECT_EQ(after.MrvValue, 5.0f);
    // Nothing is queued and nothing counted; the event is left reset.
    EXPECT_EQ(Access::queued(s_), 0u);
    EXPECT_EQ(Access::crcErrors(s_), 0);
    // A zero timeout asks for the present state: a pulse must not leave the event signalled for
    // later waiters.
    EXPECT_EQ(qp::waitOne(event_, 0), qp::kWaitTimeout);
}

TEST_F(TrackerEvent, LayoutBWithABadChecksumStillPulsesButChangesNothing) {
    Access::setAccessoryState(s_, 2);
    // Byte 6 is one of the two unused bytes: it is not decoded but is covered by the checksum, so
    // the frame still fails.
    EXPECT_TRUE(releasesWaiter(
        event_,
        [&] { Access::deliver(s_, kEssential, corrupted(payloads::bytes(payloads::kLayoutB), 6)); },
        std::chrono::seconds(5)));
    EXPECT_EQ(Access::current(s_).HeartBeat, 0);
    EXPECT_EQ(Access::crcErrors(s_), 0);  // layout B failures are not counted
}

TEST_F(TrackerEvent, DiagnosisGoodReplacesTheSnapshotAndPulsesBadDoesNeither) {
    // Bad ones first: the waiter is never released by them...
    EXPECT_FALSE(releasesWaiter(
        event_,
        [&] {
            // Byte 90 lies inside the float decoded as diag6.
            Access::deliver(s_, kDiagnosisSub,
                            corrupted(payloads::bytes(payloads::kDiagnosis), 90));
        },
        std::chrono::milliseconds(300)));
    EXPECT_EQ(Access::snapshot(s_).diagRaw[0], 0u);
    // ... and the same waiter set-up is released by a good one.
    EXPECT_TRUE(releasesWaiter(
        event_, [&] { Access::deliver(s_, kDiagnosisSub, payloads::bytes(payloads::kDiagnosis)); },
        std::chrono::seconds(5)));
    TCKDIAGNOSISDATA d;
    ASSERT_EQ(s_.RetrieveRTDiagnosisData(&d), 1);
    EXPECT_EQ(d.diagRaw[0], 0x11223344u);
    EXPECT_EQ(d.diag8, 8.0f);
    EXPECT_EQ(d.essential.ADMDistance, 1234.5f);
    // The same snapshot again until the next one.
    TCKDIAGNOSISDATA again;
    ASSERT_EQ(s_.RetrieveRTDiagnosisData(&again), 1);
    // Compares the complete records, so members without a check of their own are included.
    EXPECT_EQ(std::memcmp(&d, &again, sizeof d), 0);
    // Corrupted diagnosis frames were delivered above, so this also shows that their failures are
    // not counted.
    EXPECT_EQ(Access::crcErrors(s_), 0);
}

TEST(Diagnosis, DecodedWhateverTheAccessoryState) {
    S_SIXDTRACKER s;  // state 0, no tracker event open
    Access::deliver(s, kDiagnosisSub, payloads::bytes(payloads::kDiagnosis));
    EXPECT_EQ(Access::snapshot(s).diag4, 4.0f);
    auto shortFrame = payloads::bytes(payloads::kDiagnosis);
    // Cuts the frame right after the covered bytes, so the checksum at 96-97 is missing.
    shortFrame.resize(96);
    // Changes the heartbeat to 0x1299, so that wrongly accepting the frame would show in the
    // snapshot.
    shortFrame[0] = 0x99;
    Access::deliver(s, kDiagnosisSub, shortFrame);
    EXPECT_EQ(Access::snapshot(s).essential.HeartBeat, 0x1234);
}

// ---- read-out points ------------------------------------------------------------------------

TEST(RetrieveRTData, NullEmptyAndTheCallersFloats) {
    S_SIXDTRACKER s;
    EXPECT_EQ(s.RetrieveRTData(nullptr), 0);
    TCKESSENTIALDATA r = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    r.HeartBeat = -9;
    // These six floats belong to the caller. A queued layout A record has zeros there, so copying
    // it over whole would lose them.
    for (int i = 0; i < 6; ++i) r.callerFloats[i] = 100.0f + i;
    EXPECT_EQ(s.RetrieveRTData(&r), 0);
    // With nothing queued and no old 6-DoF type present, the caller's record is left alone.
    EXPECT_EQ(r.HeartBeat, -9);
    Access::setAccessoryState(s, 1);
    Access::deliver(s, kEssential, payloads::bytes(payloads::kLayoutA));
    ASSERT_EQ(s.RetrieveRTData(&r), 1);
    EXPECT_EQ(r.HeartBeat, 0x1234);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.callerFloats[i], 100.0f + i);
}

TEST(RetrieveRTData, OldSixDofValuesAreMergedEvenWhenTheQueueIsEmpty) {
    S_SIXDTRACKER s;
    TCKESSENTIALDATA cur = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    cur.CurPos = QUORIN::F_VECTOR4{1, 2, 3, 4};
    cur.Tilt2 = QUORIN::F_VECTOR2{5, 6};
    cur.MrvValue = 7;
    cur.StatusWord1 = 8;
    cur.TgPhoto = QUORIN::F_VECTOR4{9, 10, 11, 12};
    cur.HeartBeat = 13;
    Access::setCurrent(s, cur);
    TCKESSENTIALDATA r = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    // Old type present: merged.
    Access::setAccessoryFlags(s, false, false, false, false, true);
    // The result tells only whether a queued record was taken; the caller's record has been
    // changed by the merge even though it is 0.
    EXPECT_EQ(s.RetrieveRTData(&r), 0);
    // The merge works by component: z and w of CurPos are taken but x is not, and of TgPhoto it is
    // x and y.
    EXPECT_EQ(r.CurPos.x, 0.0f);
    EXPECT_EQ(r.CurPos.z, 3.0f);
    EXPECT_EQ(r.CurPos.w, 4.0f);
    EXPECT_EQ(r.Tilt2.x, 5.0f);
    EXPECT_EQ(r.Tilt2.y, 6.0f);
    EXPECT_EQ(r.MrvValue, 7.0f);
    EXPECT_EQ(r.StatusWord1, 8);
    EXPECT_EQ(r.TgPhoto.x, 9.0f);
    EXPECT_EQ(r.TgPhoto.y, 10.0f);
    EXPECT_EQ(r.TgPhoto.z, 0.0f);
    EXPECT_EQ(r.HeartBeat, 0);
    // New type: not merged.
    TCKESSENTIALDATA n = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    Access::setAccessoryFlags(s, false, false, true, false);
    EXPECT_EQ(s.RetrieveRTData(&n), 0);
    EXPECT_EQ(n.CurPos.z, 0.0f);
    EXPECT_EQ(n.MrvValue, 0.0f);
}

TEST(RetrieveRTDiagnosisData, NullTtlModeAndBusyLock) {
    S_SIXDTRACKER s;
    EXPECT_EQ(s.RetrieveRTDiagnosisData(nullptr), 0);
    Access::deliver(s, kDiagnosisSub, payloads::bytes(payloads::kDiagnosis));
    TCKDIAGNOSISDATA d{};
    // A marker that the delivered payload, with its 2.0, would overwrite.
    d.diag2 = -1.0f;
    Access::setTtlMode(s, 1);
    EXPECT_EQ(s.RetrieveRTDiagnosisData(&d), 1);
    EXPECT_EQ(d.diag2, -1.0f);  // untouched in TTL mode
    Access::setTtlMode(s, 0);
    // With the session lock held elsewhere it returns at once with 0.
    std::atomic<bool> held{false}, release{false};
    // The lock is taken on a second thread so that the calls below meet a lock owned by someone
    // else.
    std::thread holder([&] {
        qp::Guard g(Access::sessionLock(s));
        // Signals only once the lock is held; the main thread waits for this before it makes the
        // calls.
        held.store(true);
        while (!release.load()) std::this_thread::yield();
    });
    while (!held.load()) std::this_thread::yield();
    // EXPECT rather than ASSERT matters while the holder runs: an early return would destroy a
    // joinable thread and terminate the program.
    EXPECT_EQ(s.RetrieveRTDiagnosisData(&d), 0);
    EXPECT_EQ(d.diag2, -1.0f);
    ADM_RAWINFO info{};
    EXPECT_EQ(s.RetrieveOpticalRefMapData(info), 0);
    I_VECTOR2 reply{-5, -6};
    EXPECT_EQ(s.RetrieveOpticalRefMapQuery(reply), 1);  // 1 even when busy
    EXPECT_EQ(reply.x, -5);
    // Must come before the join, because the holder spins until it sees this flag.
    release.store(true);
    holder.join();
    // The snapshot delivered at the start is still there; the refused call did not use it up.
    EXPECT_EQ(s.RetrieveRTDiagnosisData(&d), 1);
    EXPECT_EQ(d.diag2, 2.0f);
}

TEST(GetLatchedData, DeliveredOnceKeepingTheCallersFirstField) {
    S_SIXDTRACKER s;
    LATCHEDDATA l{};
    // The caller's own field, which the copy must skip.
    l.callerField = 77;
    EXPECT_EQ(s.getLatchedData(&l), 0);
    EXPECT_EQ(s.getLatchedData(nullptr), 0);
    Access::setLatched(s, 0xCAFEu, QUORIN::F_VECTOR4{1, 2, 3, 4}, {5, 6, 7}, 0x3F);
    ASSERT_EQ(s.getLatchedData(&l), 1);
    EXPECT_EQ(l.callerField, 77);
    EXPECT_EQ(l.value, 0xCAFEu);
    // The four vector components and the three further floats land in one array in order, giving 1
    // to 7.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(l.values[i], 1.0f + i);
    EXPECT_EQ(l.status, 0x3F);
    // Reading takes the latched value, so a second call finds nothing.
    EXPECT_EQ(s.getLatchedData(&l), 0);
}

// A caller's own record of the latched layout: the value at offset 4, the
// seven floats at 8, the status byte at 36.
struct OwnLatched {
    // Takes the place of callerField at offset 0 and stays the caller's.
    std::int32_t mine;
    std::uint32_t value;
    float f[7];
    // The offset follows from 8 + 7 * 4 = 36. Adding or reordering members would move it away from
    // where the session writes.
    std::uint8_t status;
};

TEST(GetLatchedData, IntoTheCallersOwnRecordOfTheSameLayout) {
    S_SIXDTRACKER s;
    OwnLatched l{};
    l.mine = -9;
    l.status = 0xEE;
    EXPECT_EQ(s.getLatchedData(&l), 0);
    EXPECT_EQ(l.status, 0xEE);  // nothing written when nothing is latched
    // The top bit is set in both the value and the status, so a sign or width mistake in the copy
    // would show.
    Access::setLatched(s, 0x80000001u, QUORIN::F_VECTOR4{-1, -2, -3, -4}, {0.5f, 0.25f, 8}, 0x81);
    ASSERT_EQ(s.getLatchedData(&l), 1);
    EXPECT_EQ(l.mine, -9);
    EXPECT_EQ(l.value, 0x80000001u);
    const float want[7] = {-1, -2, -3, -4, 0.5f, 0.25f, 8};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(l.f[i], want[i]) << i;
    EXPECT_EQ(l.status, 0x81);
    EXPECT_EQ(s.getLatchedData(&l), 0);
}

// In TTL mode the result is 1 and the caller's record stays as it was, even
// while another thread holds the session lock.
TEST(RetrieveRTDiagnosisData, TtlModeReportsOneEvenWithTheLockBusy) {
    S_SIXDTRACKER s;
    // A good snapshot is stored first, so an unchanged record later means that TTL mode skipped
    // the copy, not that data was lacking.
    Access::deliver(s, kDiagnosisSub, payloads::bytes(payloads::kDiagnosis));
    Access::setTtlMode(s, 2);
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        qp::Guard g(Access::sessionLock(s));
        held.store(true);
        while (!release.load()) std::this_thread::yield();
    });
    while (!held.load()) std::this_thread::yield();
    TCKDIAGNOSISDATA d{};
    d.diag2 = -1.0f;
    // Outside TTL mode a busy lock gives 0, so the 1 here shows that the mode decides the result
    // before the lock does.
    EXPECT_EQ(s.RetrieveRTDiagnosisData(&d), 1);
    EXPECT_EQ(d.diag2, -1.0f);
    // A null pointer still gives 0, even in TTL mode.
    EXPECT_EQ(s.RetrieveRTDiagnosisData(nullptr), 0);
    release.store(true);
    holder.join();
    Access::setTtlMode(s, 0);
    EXPECT_EQ(s.RetrieveRTDiagnosisData(&d), 1);
    EXPECT_EQ(d.diag2, 2.0f);
}

TEST(OpticalRefMap, RecordsQueryReplyAndCompleteFlag) {
    S_SIXDTRACKER s;
    ADM_RAWINFO a{}, b{};
    a.mapIndex = 1;
    a.voltage = 2.5f;
    b.mapIndex = 2;
    // Sets the query reply, the two records and the complete flag together; each has its own
    // read-out call below.
    Access::prepareRefMap(s, I_VECTOR2{7, 2}, {a, b}, true);
    I_VECTOR2 reply{};
    EXPECT_EQ(s.RetrieveOpticalRefMapQuery(reply), 1);
    EXPECT_EQ(reply.x, 7);
    EXPECT_EQ(reply.y, 2);
    EXPECT_TRUE(s.getORQueryStatus());
    ADM_RAWINFO out{};
    // Records come out one per call in the order they were stored, then 0 when none is left.
    ASSERT_EQ(s.RetrieveOpticalRefMapData(out), 1);
    EXPECT_EQ(out.mapIndex, 1);
    EXPECT_EQ(out.voltage, 2.5f);
    ASSERT_EQ(s.RetrieveOpticalRefMapData(out), 1);
    EXPECT_EQ(out.mapIndex, 2);
    EXPECT_EQ(s.RetrieveOpticalRefMapData(out), 0);
}

TEST(IsAccessoryDataReceiving, FalseAfterTrackerDataUntilAccessoryDataArrives) {
    S_SIXDTRACKER s;
    EXPECT_FALSE(s.IsAccessoryDataReceiving());  // tracker-only after InitData
    // An accessory flag alone is not enough: the session must also have left the tracker-only
    // condition.
    Access::setAccessoryFlags(s, true, false, false, false);
    EXPECT_FALSE(s.IsAccessoryDataReceiving());
    Access::setTrackerOnly(s, false);  // what an accessory decoder does at entry
    EXPECT_TRUE(s.IsAccessoryDataReceiving());
    Access::setAccessoryState(s, 8);
    // State 8 decodes layout A, and that sets tracker-only again although the accessory flag is
    // still set.
    Access::deliver(s, kEssential, payloads::bytes(payloads::kLayoutA));
    EXPECT_FALSE(s.IsAccessoryDataReceiving());
    // Sets each of the four flags alone to show that one of them suffices.
    for (int which = 0; which < 4; ++which) {
        Access::setAccessoryFlags(s, which == 0, which == 1, which == 2, which == 3);
        Access::setTrackerOnly(s, false);
        EXPECT_TRUE(s.IsAccessoryDataReceiving()) << which;
    }
    Access::setAccessoryFlags(s, false, false, false, false, true);  // old 6-DoF only
    // Tracker-only is still cleared from the last loop round, so the false result comes from the
    // flags.
    EXPECT_FALSE(s.IsAccessoryDataReceiving());
}

TEST(SessionCrc, CheckValueThroughTheSessionTable) {
    S_SIXDTRACKER s;
    unsigned char digits[] = "123456789";
    // The array also holds the terminating zero; the length 9 keeps it out of the sum.
    EXPECT_EQ(s.get_crc(digits, 9), 0x31C3);
    EXPECT_EQ(s.get_crc(digits, 0), 0);
    // The length is signed here, and a negative one is treated like an empty input.
    EXPECT_EQ(s.get_crc(digits, -4), 0);
    EXPECT_EQ(s.GetRTDataDropCount(), 0u);
}

}  // namespace
