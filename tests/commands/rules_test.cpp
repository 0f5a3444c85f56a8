// The exchange columns of every session command: its lock (does it wait on
// the command lock?), its busy rule (what it does while another command is
// outstanding) and its wait (none, 100 ms or 1000 ms). One table, three
// tests; the frames themselves are checked in frames_test.cpp.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <climits>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/commands/fake_comm.h"
#include "tests/commands/session_access.h"

namespace {

using cmdtest::Access;
using cmdtest::Bytes;
using cmdtest::eventually;
using cmdtest::header;
using QUORIN::S_SIXDTRACKER;
using Clock = std::chrono::steady_clock;

// Whether a command takes the session's command lock first. A locked command sends nothing while
// another thread holds that lock; an unlocked one runs to its end regardless.
enum class Locking { Locked, Unlocked };
// What a command does on finding another outstanding. Refuse returns 0 and leaves the other
// waiting. Preempt ends the other's wait and returns nonzero, but does not send its own frame.
// WaitForIdle holds back until the other is finished, then sends. None sends at once and shares
// the answer with the other.
enum class Busy { Refuse, Preempt, WaitForIdle, None };
// NoWait commands succeed without any answer. The other two return 1 when answered in time; a
// Short one that times out returns 0.
enum class Wait { NoWait, Short, Normal };  // no wait, 100 ms, 1000 ms

// One command with its three expected rules. Every test below runs over all rows, so a new command
// needs one row here and, if it touches accessory state or the record queue, an entry in the name
// sets further down.
struct Row {
    // Also the key looked up in the name sets below. A spelling that differs from the set's entry
    // does not fail to compile; it just selects the other expectation.
    const char* name;
    // Makes the call with fixed arguments. Lambdas that need output variables or arrays keep them
    // local, so a row can run on several threads at once without sharing anything but the session
    // it is given.
    std::function<int(S_SIXDTRACKER&)> call;
    Locking lock;
    Busy busy;
    Wait wait;
};

// Short names keep a table row to a line or two. The three columns have distinct scoped enum
// types, so values put in the wrong column do not compile.
constexpr Locking L = Locking::Locked;
constexpr Locking U = Locking::Unlocked;
constexpr Busy R = Busy::Refuse;
constexpr Busy P = Busy::Preempt;
constexpr Busy WI = Busy::WaitForIdle;
constexpr Busy N = Busy::None;
constexpr Wait NW = Wait::NoWait;
constexpr Wait SH = Wait::Short;
// Easily misread: NO is the normal 1000 ms wait, NW is no wait, and N belongs to the busy column.
constexpr Wait NO = Wait::Normal;

QUORIN::F_VECTOR4 vec() {
    return {1.0f, 2.0f, 3.0f, 4.0f};
}

// Reading a row: ProbeLedCmd is L, P, SH, so it waits for the command lock, ends an outstanding
// command instead of sending its own frame, and gives up after 100 ms without an answer.
const Row kRows[] = {
    {"Ping", [](S_SIXDTRACKER& s) { return s.Ping(); }, U, R, NO},
    {"Close", [](S_SIXDTRACKER& s) { return s.Close(); }, U, R, NO},
    // Motion and mode.
    {"TckEnable", [](S_SIXDTRACKER& s) { return s.TckEnable(); }, L, R, NO},
    {"TckDisable", [](S_SIXDTRACKER& s) { return s.TckDisable(); }, L, R, NO},
    {"TckGoHome", [](S_SIXDTRACKER& s) { return s.TckGoHome(); }, L, R, NO},
    {"TckServoMoveTo", [](S_SIXDTRACKER& s) { return s.TckServoMoveTo(vec()); }, L, R, NO},
    {"TckServoMoveBy", [](S_SIXDTRACKER& s) { return s.TckServoMoveBy(vec()); }, L, R, NO},
    {"AccessoryServoMoveTo", [](S_SIXDTRACKER& s) { return s.AccessoryServoMoveTo(vec()); }, L, R,
     NO},
    {"AccessoryServoMoveBy", [](S_SIXDTRACKER& s) { return s.AccessoryServoMoveBy(vec()); }, L, R,
     NO},
    {"TckCamTrack", [](S_SIXDTRACKER& s) { return s.TckCamTrack(1); }, L, R, NO},
    {"SwitchOnOff", [](S_SIXDTRACKER& s) { return s.SwitchOnOff(true); }, L, R, NO},
    {"TckRemoteTriggerReturn", [](S_SIXDTRACKER& s) { return s.TckRemoteTriggerReturn(false); }, U,
     R, NO},
    {"UseADM", [](S_SIXDTRACKER& s) { return s.UseADM(); }, U, R, NW},
    {"UseIFM", [](S_SIXDTRACKER& s) { return s.UseIFM(); }, U, R, NW},
    {"TgIdxSearch", [](S_SIXDTRACKER& s) { return s.TgIdxSearch(); }, U, P, NO},
    // Configuration.
    {"SetTckHomePos",
     [](S_SIXDTRACKER& s) {
         // The command takes a pointer, so the vector needs a name and must live until the call
         // returns.
         auto v = vec();
         return s.SetTckHomePos(&v);
     },
     U, P, NO},
    {"TckHomePos",
     [](S_SIXDTRACKER& s) {
         QUORIN::F_VECTOR4 v;
         return s.TckHomePos(&v);
     },
     L, R, NO},
    {"SetTckInitTrackDistance", [](S_SIXDTRACKER& s) { return s.SetTckInitTrackDistance(1.0f); }, L,
     P, NO},
    {"TckInitTrackDistance",
     [](S_SIXDTRACKER& s) {
         float d;
         return s.TckInitTrackDistance(&d);
     },
     L, R, NO},
    {"SetTckTuneUpDistance", [](S_SIXDTRACKER& s) { return s.SetTckTuneUpDistance(1.0f); }, U, P,
     NO},
    {"TckTuneUpDistance", [](S_SIXDTRACKER& s) { return s.TckTuneUpDistance(nullptr); }, U, R, NO},
    {"SetTckSearchDistance", [](S_SIXDTRACKER& s) { return s.SetTckSearchDistance(1.0f); }, U, P,
     NO},
    {"SetTckSearchFrequency", [](S_SIXDTRACKER& s) { return s.SetTckSearchFrequency(1.0f); }, U, P,
     NO},
    {"TckSearchFrequency", [](S_SIXDTRACKER& s) { return s.TckSearchFrequency(nullptr); }, U, R,
     NO},
    {"SetTckSearchMultiplier", [](S_SIXDTRACKER& s) { return s.SetTckSearchMultiplier(1.0f); }, U,
     P, NO},
    {"TckSearchMultiplier", [](S_SIXDTRACKER& s) { return s.TckSearchMultiplier(nullptr); }, U, R,
     NO},
    {"SetCameraSearchDist", [](S_SIXDTRACKER& s) { return s.SetCameraSearchDist(1.0f, 2.0f); }, L,
     R, NO},
    {"SetEnvironmentVariables",
     [](S_SIXDTRACKER& s) { return s.SetEnvironmentVariables(0.0f, 0.0f, 50.0f, nullptr); }, L, WI,
     NO},
    {"GetEnvironmentVariables",
     [](S_SIXDTRACKER& s) {
         Access::setManualEnvironment(s, 0, 0.0f, 0.0f);
         QUORIN::F_VECTOR4 a, b;
         return s.GetEnvironmentVariables(&a, &b);
     },
     L, R, NO},
    {"UseEnvironmentVariables", [](S_SIXDTRACKER& s) { return s.UseEnvironmentVariables(true); }, L,
     WI, NO},
    {"SetHD", [](S_SIXDTRACKER& s) { return s.SetHD(QUORIN::HDPARAMS{}); }, U, R, NW},
    {"SetTach",
     [](S_SIXDTRACKER& s) {
         return s.SetTach(1, {1.0f, 2.0f});
     },
     U, R, NW},
    {"SetGainParams",
     [](S_SIXDTRACKER& s) {
         // Braces turn the result into the int that the column holds and would reject a return
         // type that could lose its value in the conversion.
         return int{s.SetGainParams({1.0f, 2.0f, 3.0f})};
     },
     U, R, NO},
    {"GetGainParams",
     [](S_SIXDTRACKER& s) {
         QUORIN::F_VECTOR3 g;
         return int{s.GetGainParams(g)};
     },
     U, R, NO},
    {"SetKFTimer", [](S_SIXDTRACKER& s) { return s.SetKFTimer(5); }, U, P, NO},
    {"SetIPShift", [](S_SIXDTRACKER& s) { return s.SetIPShift(5); }, U, R, NW},
    {"SetPreload",
     [](S_SIXDTRACKER& s) {
         return s.SetPreload({1, 2});
     },
     U, R, NO},
    {"SetEncoderMode",
     [](S_SIXDTRACKER& s) { return s.SetEncoderMode(static_cast<QUORIN::ENCODER_MODE>(1)); }, U, R,
     NW},
    {"OpticalSwitchMode",
     [](S_SIXDTRACKER& s) {
         return s.OpticalSwitchMode(static_cast<QUORIN::OPTICAL_SWITCH_MODE>(1), 2);
     },
     U, R, NO},
    {"StartReferenceMap", [](S_SIXDTRACKER& s) { return s.StartReferenceMap(3); }, L, P, NO},
    {"SetDiagnostic", [](S_SIXDTRACKER& s) { return s.SetDiagnostic(1); }, L, R, NW},
    {"SetDiagnoseOn", [](S_SIXDTRACKER& s) { return s.SetDiagnoseOn(1); }, U, P, NO},
    {"SetDiagnoseOff", [](S_SIXDTRACKER& s) { return s.SetDiagnoseOff(); }, U, P, NO},
    {"SetUart", [](S_SIXDTRACKER& s) { return s.SetUart(1); }, U, R, NW},
    {"SetMaster", [](S_SIXDTRACKER& s) { return s.SetMaster(); }, U, P, NO},
    // Accessories and peripherals.
    {"DetectAccessory", [](S_SIXDTRACKER& s) { return s.DetectAccessory(); }, U, P, NO},
    {"GetWirelessLoopBack", [](S_SIXDTRACKER& s) { return s.GetWirelessLoopBack(); }, U, P, NO},
    {"StopWirelessLoopBack", [](S_SIXDTRACKER& s) { return s.StopWirelessLoopBack(); }, U, P, NO},
    {"StartWireless", [](S_SIXDTRACKER& s) { return s.StartWireless(); }, U, P, NO},
    {"XbeeComm",
     [](S_SIXDTRACKER& s) {
         // The length is passed separately, so the two characters carry no terminating zero.
         char d[] = {'A', 'B'};
         return s.XbeeComm(d, 2);
     },
     L, P, NO},
    {"SetGetHalvern_II_Status", [](S_SIXDTRACKER& s) { return s.SetGetHalvern_II_Status(); }, U, N,
     NO},
    {"SetGetHalvern_II_LogicVersionNumber",
     [](S_SIXDTRACKER& s) { return s.SetGetHalvern_II_LogicVersionNumber(); }, U, N, NO},
    {"ProbeLedCmd", [](S_SIXDTRACKER& s) { return s.ProbeLedCmd(1); }, L, P, SH},
    {"ProbeTrigger", [](S_SIXDTRACKER& s) { return s.ProbeTrigger(); }, U, P, SH},
    {"ProbeDataCollectDoneBeepCmd",
     [](S_SIXDTRACKER& s) { return s.ProbeDataCollectDoneBeepCmd(); }, L, P, NO},
    {"WPTipSelectLedCmd", [](S_SIXDTRACKER& s) { return s.WPTipSelectLedCmd(1); }, L, P, NO},
    {"WPScanReady", [](S_SIXDTRACKER& s) { return s.WPScanReady(); }, L, P, NO},
    {"WP5StartDiagnosisData", [](S_SIXDTRACKER& s) { return s.WP5StartDiagnosisData(); }, U, P, NO},
    {"WP5StopDiagnosisData", [](S_SIXDTRACKER& s) { return s.WP5StopDiagnosisData(); }, U, P, NO},
    {"StartScan", [](S_SIXDTRACKER& s) { return s.StartScan(); }, L, P, NO},
    {"StopScan", [](S_SIXDTRACKER& s) { return s.StopScan(); }, L, P, NO},
    {"TckSetoSightLED_HIGH", [](S_SIXDTRACKER& s) { return s.TckSetoSightLED_HIGH(true); }, L, R,
     NO},
    {"SetVideoOnOff", [](S_SIXDTRACKER& s) { return s.SetVideoOnOff(1); }, L, R, NO},
    {"StartTTLTrigger", [](S_SIXDTRACKER& s) { return s.StartTTLTrigger(1); }, L, P, NO},
    {"IsTTLMode", [](S_SIXDTRACKER& s) { return s.IsTTLMode(); }, L, P, NO},
    {"StartRTDataTransmission", [](S_SIXDTRACKER& s) { return s.StartRTDataTransmission(); }, U, R,
     NO},
    {"StopRTDataTransmission", [](S_SIXDTRACKER& s) { return s.StopRTDataTransmission(); }, U, R,
     NO},
    // The scanner outputs: locked, refused while busy, no answer awaited.
    {"setZS5HeadLED",
     [](S_SIXDTRACKER& s) { return s.setZS5HeadLED(static_cast<QUORIN::PROBEHEADLED>(2)); }, L, R,
     NW},
    {"setZS5Laser",
     [](S_SIXDTRACKER& s) { return s.setZS5Laser(static_cast<QUORIN::ZS5_LASER>(2)); }, L, R, NW},
    {"setZS5RGBLed",
     [](S_SIXDTRACKER& s) { return s.setZS5RGBLed(static_cast<QUORIN::RGBLEDSTATUS>(2)); }, L, R,
     NW},
    {"setZS5Sound",
     [](S_SIXDTRACKER& s) { return s.setZS5Sound(static_cast<QUORIN::ZS5_SPEAKER>(2)); }, L, R, NW},
    // Queries answered later.
    {"GetTgSerialNum",
     [](S_SIXDTRACKER& s) {
         unsigned long sn;
         return s.GetTgSerialNum(&sn);
     },
     U, R, NW},
    {"GetGimbalID",
     [](S_SIXDTRACKER& s) {
         int id;
         return s.GetGimbalID(id);
     },
     U, R, NW},
    {"GetLastErrorCode",
     [](S_SIXDTRACKER& s) {
         int c;
         return s.GetLastErrorCode(c);
     },
     U, R, NW},
    {"CheckDualLevelStatus", [](S_SIXDTRACKER& s) { return int{s.CheckDualLevelStatus()}; }, U, R,
     NW},
};

// Gives the bits of the float, not its rounded value: 1.0f becomes 0x3F800000, as payload words
// carry it.
std::uint32_t f2w(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// What a tracker answers to `frame`: the gain acknowledgement for the gain
// exchange, a report for the environment query, a TTL report (mode 1) for the
// TTL query, an acknowledgement for everything else.
std::vector<std::uint32_t> answerTo(const Bytes& frame) {
    // Byte 4 of a sent frame is the class and byte 6 the sub-code. The checked access throws on a
    // frame too short to hold them.
    const std::uint8_t cls = frame.at(4), sub = frame.at(6);
    if (cls == 0x91) return {header(0x91, 0x0A)};
    // Query 0x41 is answered by report 0x40, which is 64 in decimal. It must carry all seven
    // payload words, because a shorter report is dropped and the command would time out.
    if (cls == 0x9A && sub == 0x41) {
        return {header(0x9A, 0x40), f2w(760.f), f2w(20.f), f2w(50.f), 0, 0, 0, 0};
    }
    // Here the query and its report share one sub-code: 0x8D is 141.
    if (cls == 0x9A && sub == 0x8D) return {header(0x9A, 141), 1};
    return {header(0x9A, 0x30)};
}

// A session on a recording transport; answers given from other threads are
// joined before the session goes.
struct Bench {
    S_SIXDTRACKER s;
    cmdtest::RecordingComm comm;
    // Guards pending, which the send callback appends to from whichever thread is sending.
    std::mutex lock;
    // Answers still on their way. Each one uses this object, so the destructor has to wait for
    // them.
    std::vector<std::future<void>> pending;
    std::mutex decoder;

    Bench() { Access::attach(s, &comm); }
    ~Bench() {
        // Order matters: clear the callback so that no further answers are scheduled, wait for
        // those already pending, and only then detach the session they deliver to. Waiting with
        // the lock held cannot deadlock, as the delayed answers take only the decoder mutex.
        comm.setOnSend(nullptr);
        std::lock_guard<std::mutex> g(lock);
        for (auto& p : pending) p.wait();
        Access::detach(s);
    }
    // One message at a time, as the decoder thread delivers them.
    void receive(const std::vector<std::uint32_t>& words) {
        std::lock_guard<std::mutex> g(decoder);
        Access::receive(s, words);
    }
    // Answers every frame sent from now on, at once or after `delayMs`.
    void answerFrames(int delayMs = 0, std::size_t from = 0) {
        // The check relies on the count already including the frame being sent. With from = 0 the
        // first frame counts 1 and is answered; with from = 1 it is skipped, and the second,
        // counting 2, is the first to get an answer.
        comm.setOnSend([this, delayMs, from](const Bytes& f) {
            if (comm.count() <= from) return;
            const auto words = answerTo(f);
            if (delayMs == 0) {
                // Delivered from within the send callback, so the answer can arrive before the
                // command begins to wait and must not be lost.
                receive(words);
                return;
            }
            std::lock_guard<std::mutex> g(lock);
            // The future has to be kept. Dropping it would block in its destructor until the
            // answer was delivered, which would stall the send for the whole delay. The words are
            // copied because the callback returns long before they are used.
            pending.push_back(std::async(std::launch::async, [this, words, delayMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                receive(words);
            }));
        });
    }
};

// Preparatory stores and completions, by command. Accessory state := 1 after
// the busy flag is taken:
const std::set<std::string> kReidentifies = {"TgIdxSearch",         "SetDiagnoseOn",
                                             "SetDiagnoseOff",      "DetectAccessory",
                                             "GetWirelessLoopBack", "StopWirelessLoopBack"};
// The accessory-state-valid flag is cleared once the command is answered:
const std::set<std::string> kInvalidates = {"TgIdxSearch",
                                            "SetDiagnoseOn",
                                            "SetDiagnoseOff",
                                            "DetectAccessory",
                                            "GetWirelessLoopBack",
                                            "StopWirelessLoopBack",
                                            "XbeeComm",
                                            "ProbeDataCollectDoneBeepCmd",
                                            "WPTipSelectLedCmd",
                                            "WPScanReady",
                                            "WP5StartDiagnosisData",
                                            "WP5StopDiagnosisData",
                                            "StartScan",
                                            "StopScan",
                                            "StartTTLTrigger",
                                            "IsTTLMode"};
// The real-time record queue is emptied before the frame goes out:
const std::set<std::string> kEmptiesRecordQueue = {"StartScan", "StopScan"};

// Accessory 310 identified (state 0, valid) and one record waiting.
void prepareAccessoryState(S_SIXDTRACKER& s) {
    // These starting values are the opposite of what the commands store, state 1 and not valid, so
    // either store shows up as a change.
    Access::receive(s, {header(0x9A, 115), 310});
    Access::queueRecord(s);
}

// Waits for at most ms, or just polls when ms is 0. The result is not consumed, so get() can still
// follow.
bool readyWithin(std::future<int>& f, int ms) {
    return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

// How long a command that should be held back gets to prove it is not: it
// cannot pass a lock or a busy flag it waits on, however long it is given.
constexpr int kHeldBackMs = 30;

// Runs each command while another one is in flight and checks four things: its result, the number
// of frames sent, what becomes of the other command, and that the busy flag is down at the end.
TEST(CommandRules, BusyRuleWhileAnotherCommandIsOutstanding) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Bench b;
        // The outstanding command: unlocked, so it holds only the busy flag.
        auto outstanding =
            std::async(std::launch::async, [&b] { return b.s.TckRemoteTriggerReturn(true); });
        // Once its frame is recorded, the first command holds the busy flag. Starting the row
        // sooner could let it find the session idle.
        ASSERT_TRUE(eventually([&] { return b.comm.count() == 1; }));
        // The row's own frame, if it sends one, is answered - except for busy
        // rule none, whose frame goes out while the other still waits.
        if (row.busy != Busy::None) b.answerFrames(0, 1);
        // The identification message signals no event, so it can be delivered here without ending
        // the outstanding command.
        prepareAccessoryState(b.s);
        // Run on its own thread because a WaitForIdle command returns only after the
        // acknowledgement that this thread sends below.
        auto result = std::async(std::launch::async, [&] { return row.call(b.s); });
        switch (row.busy) {
            case Busy::Refuse:
                EXPECT_EQ(result.get(), 0);
                EXPECT_EQ(b.comm.count(), 1u);
                // A refusal must not disturb the other command, which goes on waiting until the
                // acknowledgement on the next line.
                EXPECT_FALSE(readyWithin(outstanding, 0));
                b.receive({header(0x9A, 0x30)});
                EXPECT_EQ(outstanding.get(), 1);
                break;
            case Busy::Preempt:
                EXPECT_NE(result.get(), 0);
                // Still only the first command's frame: a preempting command ends the other and
                // stops there, so a caller has to issue it again to have it sent.
                EXPECT_EQ(b.comm.count(), 1u);
                // The limit is below the outstanding command's 1000 ms time-out, so its end is due
                // to the preemption.
                ASSERT_TRUE(readyWithin(outstanding, 500));
                // The preempted command returns 1, just as if the tracker had acknowledged it.
                EXPECT_EQ(outstanding.get(), 1);
                break;
            case Busy::WaitForIdle:
                EXPECT_FALSE(readyWithin(result, kHeldBackMs));
                EXPECT_EQ(b.comm.count(), 1u);
                // Ends the first command only. The held command then finds the session idle and
                // sends frame 2, which the callback installed above answers.
                b.receive({header(0x9A, 0x30)});
                EXPECT_EQ(outstanding.get(), 1);
                EXPECT_EQ(result.get(), 1);
                EXPECT_EQ(b.comm.count(), 2u);
                break;
            case Busy::None:
                // Sent without looking, and without completing the other.
                ASSERT_TRUE(eventually([&] { return b.comm.count() == 2; }));
                // The second frame is out, yet the first command must still be waiting.
                EXPECT_FALSE(readyWithin(outstanding, kHeldBackMs));
                // One flag and one event for both: the first to wake clears
                // them, so the other may miss the answer and time out.
                b.receive({header(0x9A, 0x30)});
                // With one answer for two waiting commands, the sum is 2 if both see it and 1 if
                // one of them times out with 0.
                EXPECT_GE(outstanding.get() + result.get(), 1);
                break;
        }
        // Whichever way the two commands ended, the session must be free for the next one.
        EXPECT_FALSE(Access::busy(b.s));
        if (row.busy == Busy::Refuse || row.busy == Busy::Preempt) {
            // Ended before taking the busy flag: no store, no completion.
            EXPECT_EQ(Access::accessoryState(b.s), 0);
            // TgIdxSearch, for one, clears this flag and sets the state to 1 in a normal run.
            // Seeing either here would mean that its stores came before the busy check.
            EXPECT_TRUE(Access::accessoryValid(b.s));
            EXPECT_EQ(Access::queuedRecords(b.s), 1u);
        }
    }
}

// Runs each command alone with an immediate answer, so what remains in the session is the
// command's own doing. StartScan should leave state 0, not valid and no record; TgIdxSearch state
// 1, not valid and one record.
TEST(CommandRules, PreparatoryStoresAndCompletions) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.answerFrames();
        prepareAccessoryState(b.s);
        EXPECT_EQ(row.call(b.s), 1);
        EXPECT_EQ(Access::accessoryState(b.s), kReidentifies.count(row.name) ? 1 : 0);
        // Every command that sets the state to 1 is also in this set, but not the reverse:
        // XbeeComm clears the flag and leaves the state at 0.
        EXPECT_EQ(Access::accessoryValid(b.s), kInvalidates.count(row.name) == 0);
        EXPECT_EQ(Access::queuedRecords(b.s), kEmptiesRecordQueue.count(row.name) ? 0u : 1u);
    }
}

TEST(CommandRules, LockedCommandsWaitForTheCommandLock) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.answerFrames();
        // Declared outside the block so that get() runs after the lock is released; inside it, a
        // locked command would never finish. Being declared after the bench, it is also joined
        // before the session goes.
        std::future<int> result;
        {
            // Held by the test's thread while the command runs on another, so a locked command
            // really has to wait for it.
            qp::Guard held(Access::commandLock(b.s));
            result = std::async(std::launch::async, [&] { return row.call(b.s); });
            if (row.lock == Locking::Unlocked) {
                // Two seconds is longer than the longest command wait, so running out of time here
                // points to blocking on the lock, not to a missing answer.
                ASSERT_TRUE(readyWithin(result, 2000));
                EXPECT_EQ(b.comm.count(), 1u);
            } else {
                EXPECT_FALSE(readyWithin(result, kHeldBackMs));
                // No frame yet: the lock must be taken before anything is sent.
                EXPECT_EQ(b.comm.count(), 0u);
            }
        }
        // With the lock released, a held command must carry on to a normal, answered end and send
        // exactly one frame.
        EXPECT_EQ(result.get(), 1);
        EXPECT_EQ(b.comm.count(), 1u);
    }
}

// Every row at once, each on its own session: with an answer 300 ms late a
// 1000 ms wait succeeds and a 100 ms wait has given up; a command without a
// wait succeeds with no answer at all.
TEST(CommandRules, EachCommandWaitsAsLongAsItsTimeOut) {
    // Chosen to lie between the two waits: well past 100 ms and well short of 1000 ms, so the
    // result alone tells them apart.
    constexpr int kLateMs = 300;
    struct Outcome {
        int result;
        Clock::duration took;
    };
    std::vector<std::future<Outcome>> runs;
    for (const Row& row : kRows) {
        // Capturing the row by reference is sound because it refers to an element of the static
        // table, not to a loop copy.
        runs.push_back(std::async(std::launch::async, [&row] {
            Bench b;
            // Commands without a wait get no answer at all, so their success cannot be owed to
            // one.
            if (row.wait != Wait::NoWait) b.answerFrames(kLateMs);
            const auto t0 = Clock::now();
            const int r = row.call(b.s);
            // The time is taken before the bench is destroyed. Its destructor waits for the late
            // answer, which would otherwise add up to 300 ms to a command that gave up after 100.
            return Outcome{r, Clock::now() - t0};
        }));
    }
    // Runs were started in table order, so index i pairs each outcome with its row. All are
    // already under way, so collecting them one by one does not add up their waits.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Row& row = kRows[i];
        SCOPED_TRACE(row.name);
        const Outcome o = runs[i].get();
        switch (row.wait) {
            case Wait::NoWait:
                EXPECT_EQ(o.result, 1);
                break;
            case Wait::Short:
                EXPECT_EQ(o.result, 0);
                // Five milliseconds of slack below the nominal 100 allow for timer granularity.
                EXPECT_GE(o.took, std::chrono::milliseconds(95));
                // Returning before the answer was due shows that the command gave up by itself.
                EXPECT_LT(o.took, std::chrono::milliseconds(kLateMs));
                break;
            case Wait::Normal:
                EXPECT_EQ(o.result, 1);
                // A command returning 1 much sooner than the answer was sent would not have waited
                // for it; the limit is 295 ms, again with 5 ms of slack.
                EXPECT_GE(o.took, std::chrono::milliseconds(kLateMs - 5));
                break;
        }
    }
}

}  // namespace
