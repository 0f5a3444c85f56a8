// The tracker's answers reaching the commands and the session state: value
// replies, held values, the environment exchange, the accessory
// identification, the reference map, the latched record, the wireless status,
// the radio packets and the scanner outputs. Received messages go through the
// session's own dispatcher.
#include <gtest/gtest.h>
#include <poll.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "tests/commands/fake_comm.h"
#include "tests/commands/session_access.h"

namespace {

using cmdtest::Access;
using cmdtest::Bytes;
using cmdtest::eventually;
using cmdtest::header;
using QUORIN::F_VECTOR4;
using QUORIN::S_SIXDTRACKER;

// Reply payloads are lists of 32-bit words, so a float travels as its raw bit pattern and not as a
// converted integer; f2w(1.0f) is 0x3F800000.
std::uint32_t f2w(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// The session is declared before the transport, so the transport is destroyed first and the
// destructor has to detach it beforehand. The answer runs inside WriterSend, which means a
// scripted reply is dispatched before the command's own send has returned. A test that needs a
// command to stay outstanding leaves the answer empty and calls receive() later.
struct Replies : ::testing::Test {
    S_SIXDTRACKER s;
    cmdtest::RecordingComm comm;
    // What the fake tracker answers to each frame (on the sending thread);
    // empty: no answer.
    std::function<void(const Bytes&)> answer;

    // The hook looks up `answer` at each frame, so a test can assign a new answer without
    // installing the hook again. `answer` itself has no lock: change it only while no command is
    // sending on another thread.
    Replies() {
        Access::attach(s, &comm);
        comm.setOnSend([this](const Bytes& f) {
            if (answer) answer(f);
        });
    }
    // The hook captures this fixture, so it is removed first; after the detach the session no
    // longer refers to the transport that is about to be destroyed.
    ~Replies() override {
        comm.setOnSend(nullptr);
        Access::detach(s);
    }
    // The first word is the header made from message type and subtype, the rest is payload.
    // Dispatching happens on the calling thread, so the effects are in place when this returns.
    void receive(std::vector<std::uint32_t> words) { Access::receive(s, words); }
    void ackEverything() {
        // A bare acknowledgement carries no value. It ends an ordinary wait but leaves the held
        // values as they were, which several tests use to read back what the session holds.
        answer = [this](const Bytes&) { receive({header(0x9A, 0x30)}); };
    }
    // Byte 6 follows four lead bytes, the message type and one more byte; in the radio frame
    // checked near the end of the tests it is 0xA7. at() throws on a frame too short to have it.
    static std::uint8_t sub(const Bytes& f) { return f.at(6); }
};

// ---- value queries and value operations

TEST_F(Replies, ValueQueryReturnsTheReplyValue) {
    // The reply is in before the command can start waiting, so this also checks that an answer
    // faster than the send is not lost.
    answer = [this](const Bytes&) { receive({header(0x9A, 0x52), f2w(3.5f)}); };
    float out = 0.0f;
    EXPECT_EQ(s.TckSearchFrequency(&out), 1);
    EXPECT_EQ(out, 3.5f);
    answer = [this](const Bytes&) { receive({header(0x9A, 0x54), f2w(1.25f)}); };
    EXPECT_EQ(s.TckSearchMultiplier(&out), 1);
    EXPECT_EQ(out, 1.25f);
    answer = [this](const Bytes&) { receive({header(0x9A, 47), f2w(-2.0f)}); };
    EXPECT_EQ(s.TckInitTrackDistance(&out), 1);
    EXPECT_EQ(out, -2.0f);
    answer = [this](const Bytes&) {
        receive({header(0x9A, 45), f2w(1.f), f2w(2.f), f2w(3.f), f2w(4.f)});
    };
    F_VECTOR4 home{};
    EXPECT_EQ(s.TckHomePos(&home), 1);
    EXPECT_EQ(home.x, 1.0f);
    EXPECT_EQ(home.w, 4.0f);
    // The reply is kept in the session as well as copied to the caller.
    EXPECT_EQ(Access::currentHomePos(s).z, 3.0f);
}

TEST_F(Replies, ValueQueryWithoutReplyWritesNothing) {
    float out = -7.0f;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.TckSearchFrequency(&out), 0);
    // Only a lower bound is checked, so a slow machine cannot fail the test; the query has to wait
    // about a second before giving up.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(990));
    EXPECT_EQ(out, -7.0f);
    // A timed-out query must release the busy state, or the commands after it would be refused.
    EXPECT_FALSE(Access::busy(s));
}

TEST_F(Replies, ReplyWithNothingOutstandingChangesNothing) {
    // With no query outstanding the value 9.0 must neither be stored nor signal the
    // acknowledgement event. A signal left behind here would end the next command's wait too
    // early.
    receive({header(0x9A, 0x52), f2w(9.0f)});
    EXPECT_EQ(comm.count(), 0u);
    EXPECT_EQ(qp::waitOne(Access::ackEvent(s), 0), qp::kWaitTimeout);
    // The held value is still the old one: a query answered by a bare
    // acknowledgement returns it.
    ackEverything();
    // The start value -1 differs from the held 0.0, so the check below proves that the query
    // really wrote its result.
    float out = -1.0f;
    EXPECT_EQ(s.TckSearchFrequency(&out), 1);
    EXPECT_EQ(out, 0.0f);
}

// With no query waiting, the setter acts as a request: 2.0 goes out in a frame but is not stored.
// The query that follows gets a bare acknowledgement and so still returns the held 0.0.
TEST_F(Replies, SetterInRequestRoleSendsAndKeepsTheHeldValue) {
    ackEverything();
    EXPECT_EQ(s.SetTckSearchFrequency(2.0f), 1);
    ASSERT_EQ(comm.count(), 1u);
    float out = -1.0f;
    EXPECT_EQ(s.TckSearchFrequency(&out), 1);
    EXPECT_EQ(out, 0.0f);
}

// The same kind of setter plays the other role here: while a query is outstanding, its argument
// becomes the answer. The query returns 6.5 and the frame count stays at 1.
TEST_F(Replies, SetterWhileAQueryWaitsDeliversItsValueWithoutSending) {
    auto query = std::async(std::launch::async, [this] {
        float out = 0.0f;
        const int r = s.TckSearchMultiplier(&out);
        return std::make_pair(r, out);
    });
    // The recorded frame shows that the query has been sent. Without this wait the setter could
    // run first, take the request role and send a frame of its own.
    ASSERT_TRUE(eventually([&] { return comm.count() == 1; }));
    EXPECT_NE(s.SetTckSearchMultiplier(6.5f), 0);
    const auto [r, out] = query.get();
    EXPECT_EQ(r, 1);
    EXPECT_EQ(out, 6.5f);
    EXPECT_EQ(comm.count(), 1u);
}

TEST_F(Replies, PreemptingCommandCompletesTheWaitingMove) {
    auto move = std::async(std::launch::async, [this] {
        return s.TckServoMoveTo({1.0f, 0.0f, 0.0f, 0.0f});
    });
    ASSERT_TRUE(eventually([&] { return comm.count() == 1; }));
    // The new command ends the outstanding move in place of a tracker reply. The move reports
    // success, and the count below shows that the preempting call sent nothing itself.
    EXPECT_NE(s.TgIdxSearch(), 0);
    // The 500 ms limit separates being completed by the other command from waiting for a reply
    // that is not coming.
    EXPECT_EQ(move.wait_for(std::chrono::milliseconds(500)), std::future_status::ready);
    EXPECT_EQ(move.get(), 1);
    EXPECT_EQ(comm.count(), 1u);
}

TEST_F(Replies, TwoThreadsOnAnUnlockedRefusingCommandSendOneFrame) {
    auto first = std::async(std::launch::async, [this] { return s.TckRemoteTriggerReturn(true); });
    ASSERT_TRUE(eventually([&] { return comm.count() == 1; }));
    // The first call is still waiting for its reply, so the second is refused at once with 0 and
    // sends no frame; the first is not disturbed and ends on the reply below.
    EXPECT_EQ(s.TckRemoteTriggerReturn(true), 0);
    EXPECT_EQ(comm.count(), 1u);
    receive({header(0x9A, 0x31)});
    EXPECT_EQ(first.get(), 1);
}

TEST_F(Replies, ProbeTriggerTimesOutAfterAShortWait) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.ProbeTrigger(), 0);
    const auto took = std::chrono::steady_clock::now() - t0;
    // The lower bound shows that it does wait, the upper bound that it gives up well before the
    // roughly one second of an ordinary value query.
    EXPECT_GE(took, std::chrono::milliseconds(95));
    EXPECT_LT(took, std::chrono::milliseconds(900));
}

// ---- held values of the queries without wait

TEST_F(Replies, QueriesWithoutWaitReturnTheValueOfTheLastReply) {
    // No answer is scripted, yet these queries return 1: they hand out the held value at once, 0
    // before the first reply. A caller therefore sees a new value only after its reply has been
    // dispatched.
    int id = -1;
    EXPECT_EQ(s.GetGimbalID(id), 1);
    EXPECT_EQ(id, 0);
    receive({header(0x9A, 117), 7});
    EXPECT_EQ(s.GetGimbalID(id), 1);
    EXPECT_EQ(id, 7);

    // The word is read as a signed number in two's complement, so 0xFFFFFFFE becomes -2.
    receive({header(0x9A, 121), 0xFFFFFFFEu});
    int code = 0;
    EXPECT_EQ(s.GetLastErrorCode(code), 1);
    EXPECT_EQ(code, -2);

    // Only the low 16 bits of the target serial number are kept.
    receive({header(0x9A, 107), 0xABCD1234u});
    unsigned long sn = 0;
    EXPECT_EQ(s.GetTgSerialNum(&sn), 1);
    EXPECT_EQ(sn, 0x1234u);
    // Each of the four calls above sent its request even though none of them waited for the
    // answer.
    EXPECT_EQ(comm.count(), 4u);
}

// The flag is true only for a reply above zero: 1 and 5 set it, while 0 and 0xFFFFFFFF, which is
// -1 as a signed word, clear it.
TEST_F(Replies, DualLevelFlagFollowsTheSignOfTheReply) {
    receive({header(0x9A, 150), 1});
    EXPECT_TRUE(s.IsDualLevel());
    receive({header(0x9A, 150), 0xFFFFFFFFu});
    EXPECT_FALSE(s.IsDualLevel());
    receive({header(0x9A, 150), 5});
    EXPECT_TRUE(s.IsDualLevel());
    receive({header(0x9A, 150), 0});
    EXPECT_FALSE(s.IsDualLevel());
}

TEST_F(Replies, TtlQueryReturnsTheReportedMode) {
    answer = [this](const Bytes&) { receive({header(0x9A, 141), 3}); };
    // The return value is the mode itself and not a success flag, so the 0 further down is a
    // reported mode.
    EXPECT_EQ(s.IsTTLMode(), 3);
    answer = [this](const Bytes&) { receive({header(0x9A, 141), 0}); };
    EXPECT_EQ(s.IsTTLMode(), 0);
}

TEST_F(Replies, GainParametersArriveOnTheGainEvent) {
    // The gains come under message type 0x91, not the 0x9A of the other value replies, and have an
    // event of their own.
    answer = [this](const Bytes&) { receive({header(0x91, 11), f2w(0.5f), f2w(1.5f), f2w(2.5f)}); };
    QUORIN::F_VECTOR3 g{};
    EXPECT_TRUE(s.GetGainParams(g));
    EXPECT_EQ(g.x, 0.5f);
    EXPECT_EQ(g.z, 2.5f);
    // A plain acknowledgement does not end a wait on the gain event.
    answer = [this](const Bytes&) { receive({header(0x9A, 0x30)}); };
    EXPECT_FALSE(s.SetGainParams({1.0f, 1.0f, 1.0f}));
}

// ---- environment

TEST_F(Replies, EnvironmentAllManualIsAnsweredLocally) {
    // Mask 3 marks both temperature and pressure as manual, so nothing is left to ask the tracker
    // for and no frame is sent.
    Access::setManualEnvironment(s, 3, 20.0f, 760.0f);
    F_VECTOR4 first{9, 9, 9, 9};
    F_VECTOR4 second{9, 9, 9, 9};
    EXPECT_EQ(s.GetEnvironmentVariables(&first, &second), 1);
    EXPECT_EQ(comm.count(), 0u);
    EXPECT_EQ(first.x, 20.0f);
    EXPECT_EQ(first.y, 760.0f);
    // The third value has no manual source here; 50 is what the session holds before any report
    // has arrived.
    EXPECT_EQ(first.z, 50.0f);
    EXPECT_EQ(first.w, 0.0f);
    EXPECT_EQ(second.x, 9.0f);  // not written
}

TEST_F(Replies, ManualTemperatureWithReportedPressure) {
    ackEverything();
    float unused = 0.0f;
    // The zero first argument leaves the pressure bit clear, so only bit 0x02 for the temperature
    // is set. The 45 is not marked manual either: the query below returns the reported 40 in its
    // place.
    EXPECT_EQ(s.SetEnvironmentVariables(0.0f, 22.5f, 45.0f, &unused), 1);
    EXPECT_EQ(Access::manualMask(s), 0x02);
    EXPECT_EQ(Access::manualTemperature(s), 22.5f);
    // Only the environment request, 0x41, is answered. The report puts pressure before temperature
    // while the result has temperature first, so 755 ends up in y. The reported 18 gives way to
    // the manual 22.5, and words five to seven fill the second vector.
    answer = [this](const Bytes& f) {
        if (sub(f) == 0x41) {
            receive({header(0x9A, 64), f2w(755.f), f2w(18.f), f2w(40.f), f2w(1.f), f2w(5.f),
                     f2w(6.f), f2w(7.f)});
        }
    };
    F_VECTOR4 first{}, second{};
    EXPECT_EQ(s.GetEnvironmentVariables(&first, &second), 1);
    EXPECT_EQ(first.x, 22.5f);   // manual temperature
    EXPECT_EQ(first.y, 755.0f);  // reported pressure
    EXPECT_EQ(first.z, 40.0f);
    EXPECT_EQ(first.w, 1.0f);
    EXPECT_EQ(second.x, 5.0f);
    EXPECT_EQ(second.z, 7.0f);
    EXPECT_EQ(second.w, 0.0f);
}

TEST_F(Replies, EnvironmentQueryEndsOnlyWithAReportOfThisSession) {
    Access::setManualEnvironment(s, 0, 0.0f, 0.0f);
    // A report with no query outstanding: stored, but it cannot complete the
    // next query, which waits for its own.
    receive({header(0x9A, 64), f2w(700.f), f2w(10.f), f2w(30.f), 0, 0, 0, 0});
    ackEverything();
    F_VECTOR4 first{};
    // The acknowledgement does not end this wait, and neither does the earlier report, although
    // its values are stored. The query returns 0 after its wait.
    EXPECT_EQ(s.GetEnvironmentVariables(&first, nullptr), 0);
    // On a low-speed link nothing is sent; the last report is used.
    comm.clear();
    Access::setLowSpeedLink(s, true);
    EXPECT_EQ(s.GetEnvironmentVariables(&first, nullptr), 1);
    EXPECT_EQ(comm.count(), 0u);
    EXPECT_EQ(first.x, 10.0f);
    EXPECT_EQ(first.y, 700.0f);
}

TEST_F(Replies, EnvironmentReportSetsTheNamedEventAndShortReportsAreDropped) {
    qp::Handle named = qp::openEvent("Weather station data updated");
    ASSERT_NE(named, nullptr);
    // The event is found by name and may still be set from an earlier report, so it is reset to
    // make the later check depend on this test's report alone.
    qp::resetEvent(named);
    Access::setLowSpeedLink(s, true);
    Access::setManualEnvironment(s, 0, 0.0f, 0.0f);
    receive({header(0x9A, 64), f2w(1.f), f2w(2.f), f2w(3.f), 0, 0, 0});  // six words
    F_VECTOR4 first{};
    EXPECT_EQ(s.GetEnvironmentVariables(&first, nullptr), 1);
    // Six words are one short of a full report, so nothing from it is stored and the start values
    // 20, 760 and 50 come back.
    EXPECT_EQ(first.x, 20.0f);
    EXPECT_EQ(first.y, 760.0f);
    EXPECT_EQ(first.z, 50.0f);
    receive({header(0x9A, 64), f2w(1.f), f2w(2.f), f2w(3.f), 0, 0, 0, 0});
    EXPECT_EQ(qp::waitOne(named, 0), qp::kWaitObject0);
    EXPECT_EQ(s.GetEnvironmentVariables(&first, nullptr), 1);
    EXPECT_EQ(first.x, 2.0f);
    qp::closeHandle(named);
}

// ---- accessory identification

TEST_F(Replies, AccessoryStateIsValidOnlyAfterTheIdentification) {
    ackEverything();
    int state = -1;
    // Starting the detection already sets the internal state to 1, but GetAccessoryState refuses
    // with 0 and leaves the caller's variable alone until the identification message arrives.
    EXPECT_EQ(s.DetectAccessory(), 1);
    EXPECT_EQ(Access::accessoryState(s), 1);
    EXPECT_EQ(s.GetAccessoryState(&state), 0);
    EXPECT_EQ(state, -1);
    receive({header(0x9A, 115), 380});
    EXPECT_EQ(s.GetAccessoryState(&state), 1);
    EXPECT_EQ(state, 7);
    EXPECT_TRUE(Access::sixDof(s));
    EXPECT_TRUE(s.IsMrvDynamic());
    // A later identification replaces the earlier one completely: code 310 gives state 0 and also
    // clears the six-degree flags that 380 had set.
    receive({header(0x9A, 115), 310});
    EXPECT_EQ(s.GetAccessoryState(&state), 1);
    EXPECT_EQ(state, 0);
    EXPECT_FALSE(Access::anySixDof(s));
}

TEST_F(Replies, AccessoryCodeTable) {
    const struct {
        std::uint32_t code;
        int state;
        bool scanner, handProbe;
    } rows[] = {{310, 0, false, false}, {320, 1, false, false}, {330, 2, false, false},
                {331, 3, false, false}, {340, 4, false, false}, {360, 5, false, false},
                {390, 8, true, false},  {400, 9, false, true},  {123, 1, false, false}};
    // All rows go through one session, so each code must also clear the flags of the one before:
    // 390 sets the scanner flag and 400 has to drop it while setting the hand probe flag. The
    // unlisted code 123 falls back to state 1.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        receive({header(0x9A, 115), r.code});
        int state = -1;
        EXPECT_EQ(s.GetAccessoryState(&state), 1);
        EXPECT_EQ(state, r.state);
        EXPECT_EQ(Access::scanner(s), r.scanner);
        EXPECT_EQ(Access::handProbe(s), r.handProbe);
        EXPECT_FALSE(Access::anySixDof(s));
    }
}

// ---- reference map, latched record, wireless status

TEST_F(Replies, ReferenceMapCompletesAfterItsAnnouncedRecords) {
    // The second word announces how many records follow. Zero means that the map is complete at
    // once; the next announcement, of two records, makes it incomplete again.
    receive({header(0xA1, 1), 4, 0});
    EXPECT_TRUE(s.getORQueryStatus());
    receive({header(0xA1, 1), 9, 2});
    EXPECT_FALSE(s.getORQueryStatus());
    QUORIN::I_VECTOR2 q{};
    EXPECT_EQ(s.RetrieveOpticalRefMapQuery(q), 1);
    EXPECT_EQ(q.x, 9);
    EXPECT_EQ(q.y, 2);
    // The voltage is the low 16 bits of the third word, scaled by 2.5 / 32768: 0x12348000 gives
    // 0x8000 = 32768 and so 2.5, the upper half being ignored. The last word is signed, 0xFFFFFFFB
    // being -5.
    receive({header(0xA1, 2), 0, f2w(1.f), 0x12348000u, f2w(3.f), f2w(4.f), 0xFFFFFFFBu});
    EXPECT_FALSE(s.getORQueryStatus());
    receive({header(0xA1, 2), 1, 0, 0xFFFF, 0, 0, 5});
    EXPECT_TRUE(s.getORQueryStatus());
    QUORIN::ADM_RAWINFO r{};
    ASSERT_EQ(s.RetrieveOpticalRefMapData(r), 1);
    EXPECT_EQ(r.mapIndex, 0);
    EXPECT_EQ(r.sample1, 1.0f);
    EXPECT_EQ(r.voltage, 2.5f);
    EXPECT_EQ(r.sample3, 3.0f);
    EXPECT_EQ(r.sample4, 4.0f);
    EXPECT_EQ(r.sample5, -5);
    ASSERT_EQ(s.RetrieveOpticalRefMapData(r), 1);
    EXPECT_EQ(r.mapIndex, 1);
    // The 16 bits are taken as unsigned, so 0xFFFF gives just under 5.0 and not a small negative
    // voltage.
    EXPECT_EQ(r.voltage, static_cast<float>(65535.0 * 2.5 / 32768.0));
    // Records come out in the order they arrived, each one once; an empty queue returns 0.
    EXPECT_EQ(s.RetrieveOpticalRefMapData(r), 0);
    // A short record is dropped and does not count.
    receive({header(0xA1, 1), 1, 1});
    receive({header(0xA1, 2), 1, 0, 0xFFFF, 0, 0});
    EXPECT_FALSE(s.getORQueryStatus());
    EXPECT_EQ(Access::refMapQueued(s), 0u);
}

TEST_F(Replies, StartReferenceMapClearsTheCompleteFlagForMapsOneAndTwo) {
    ackEverything();
    // The flag is set before each start, so a cleared flag can only come from the command. Map 3
    // leaves it set.
    for (unsigned char n : {1, 2, 3}) {
        SCOPED_TRACE(int{n});
        Access::setRefMapComplete(s, true);
        EXPECT_EQ(s.StartReferenceMap(n), 1);
        EXPECT_EQ(Access::refMapComplete(s), n == 3);
    }
}

// A map that arrives at once (before the request's send has even returned)
// is complete: the flag is cleared before the request goes out, not after.
TEST_F(Replies, StartReferenceMapAnsweredAtOnceIsComplete) {
    answer = [this](const Bytes&) {
        // One record is announced and one delivered, so the map is complete before the
        // acknowledgement ends the command.
        receive({header(0xA1, 1), 1, 1});
        receive({header(0xA1, 2), 0, f2w(1.f), 0x4000u, f2w(3.f), f2w(4.f), 5});
        receive({header(0x9A, 0x30)});
    };
    Access::setRefMapComplete(s, false);
    EXPECT_EQ(s.StartReferenceMap(1), 1);
    EXPECT_TRUE(s.getORQueryStatus());
    EXPECT_EQ(Access::refMapQueued(s), 1u);
}

TEST_F(Replies, LatchedRecordIsDeliveredOnce) {
    receive({header(0x9A, 96), 0xDEADBEEFu, f2w(1.f), f2w(2.f), f2w(3.f), f2w(4.f), f2w(5.f),
             f2w(6.f), f2w(7.f), 0x3FEu});
    QUORIN::LATCHEDDATA d{};
    d.callerField = 42;
    ASSERT_EQ(s.getLatchedData(&d), 1);
    // The record is filled in field by field: the caller's own field keeps its 42.
    EXPECT_EQ(d.callerField, 42);
    EXPECT_EQ(d.value, 0xDEADBEEFu);
    EXPECT_EQ(d.values[0], 1.0f);
    EXPECT_EQ(d.values[6], 7.0f);
    EXPECT_EQ(d.status, 0xFF);  // bits 1 to 8 of 0x3FE
    EXPECT_EQ(s.getLatchedData(&d), 0);
    receive({header(0x9A, 96), 1, 2, 3, 4, 5, 6, 7, 8});  // eight words: dropped
    EXPECT_EQ(s.getLatchedData(&d), 0);
}

TEST_F(Replies, WirelessStatusIsStoredEvenWithNothingWaiting) {
    // One word carries both values: the low half 0x63 is the battery, the high half 0x50 the
    // signal.
    receive({header(0x9A, 194), 0x00500063u});
    EXPECT_EQ(qp::waitOne(Access::ackEvent(s), 0), qp::kWaitTimeout);
    unsigned short battery = 0, signal = 0;
    EXPECT_EQ(s.RetriveHVIIBatteryStatus(battery), 1);
    EXPECT_EQ(s.RetriveHVIISignalStrength(signal), 1);
    EXPECT_EQ(battery, 0x63);
    EXPECT_EQ(signal, 0x50);
    // The bytes of each word are taken lowest first, so 0x34333231 reads as "1234". The text fills
    // all 12 bytes with no terminating zero, which is why the strings below are built with an
    // explicit length.
    receive({header(0x9A, 196), 0x34333231u, 0x38373635u, 0x43424139u});
    unsigned char v[12] = {};
    EXPECT_EQ(s.RetriveHVIILogicVersionNumber(v), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v), 12), "123456789ABC");
    char plain[12] = {};
    EXPECT_EQ(s.RetriveHVIILogicVersionNumber(plain), 1);
    EXPECT_EQ(std::string(plain, 12), "123456789ABC");
    // The status query ends on the status report; the version reply ends no wait.
    answer = [this](const Bytes& f) {
        if (sub(f) == 0xC1) receive({header(0x9A, 194), 0x00010002u});
        if (sub(f) == 0xC3) receive({header(0x9A, 196), 1, 2, 3});
    };
    EXPECT_EQ(s.SetGetHalvern_II_Status(), 1);
    // The version reply does arrive, but it ends no wait, so the command returns 0. The version
    // has to be fetched with the getter afterwards.
    EXPECT_EQ(s.SetGetHalvern_II_LogicVersionNumber(), 0);
}

TEST_F(Replies, GettersReturnOneAndLeaveTheValueWhenTheSessionLockIsBusy) {
    receive({header(0x9A, 194), 0x00500063u});
    unsigned short battery = 7;
    unsigned char version[12] = {9};
    {
        // The lock is held here while the getters run on another thread. They must not block on
        // it: other.get() is called with the lock still held, so a blocking getter would hang the
        // test.
        qp::Guard g(Access::sessionLock(s));
        auto other = std::async(std::launch::async, [this, &battery, &version] {
            return s.RetriveHVIIBatteryStatus(battery) + s.RetriveHVIILogicVersionNumber(version);
        });
        // Each getter returned 1 without writing anything, so a return of 1 does not prove that
        // the value is fresh.
        EXPECT_EQ(other.get(), 2);
    }
    EXPECT_EQ(battery, 7);
    EXPECT_EQ(version[0], 9);
    EXPECT_EQ(s.RetriveHVIIBatteryStatus(battery), 1);
    EXPECT_EQ(battery, 0x63);
}

TEST_F(Replies, RadioCollectionReturnsZeroWhileTheWirelessLockIsBusy) {
    // Lowest byte first, this word is length 1 followed by a carriage return, which makes a
    // complete one-character text.
    receive({header(0x9A, 168), 0x00000D01u});
    char text[8];
    int stamp = 0;
    {
        qp::Guard g(Access::wirelessLock(s));
        auto other = std::async(std::launch::async,
                                [this, &text, &stamp] { return s.RetriveXbeeBuffer(text, stamp); });
        EXPECT_EQ(other.get(), 0);
    }
    // The refused collection left the packet queued, so it can still be fetched once the lock is
    // free.
    EXPECT_EQ(s.RetriveXbeeBuffer(text, stamp), 1);
}

// ---- radio packets

// A 0x9A/168 frame carrying `packet` (length byte first, padded to words).
std::vector<std::uint32_t> radioFrame(const std::string& packet) {
    // The length byte limits a packet to 255 characters. "AB" becomes 02 41 42 EE; the padding is
    // not zero, so a padding byte taken for text would show up in the result.
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(packet.size())};
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    while (bytes.size() % 4 != 0) bytes.push_back(0xEE);
    std::vector<std::uint32_t> words{header(0x9A, 168)};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t w;
        std::memcpy(&w, &bytes[i], 4);
        words.push_back(w);
    }
    return words;
}

TEST_F(Replies, RadioPacketsAreCollectedOnceTheNewestEndsWithACarriageReturn) {
    Access::setHeartBeat(s, 77);
    receive(radioFrame("AB"));
    char text[64];
    int stamp = -1;
    EXPECT_EQ(s.RetriveXbeeBuffer(text, stamp), 0);
    EXPECT_EQ(Access::radioPackets(s), 1u);
    receive(radioFrame("C\r"));
    // Collection joins the queued packets in order, "AB" and "C\r" giving four characters, and
    // empties the queue. The stamp is the heartbeat value set above.
    EXPECT_EQ(s.RetriveXbeeBuffer(text, stamp), 4);
    EXPECT_STREQ(text, "ABC\r");
    EXPECT_EQ(stamp, 77);
    EXPECT_EQ(Access::radioPackets(s), 0u);
    EXPECT_EQ(s.RetriveXbeeBuffer(text, stamp), 0);
}

TEST_F(Replies, RadioPacketLengths) {
    // 3 bytes in one word, 4 in two, 7 in two; the spare bytes are dropped.
    for (const std::string p : {"abc", "abcd", "abcdefg"}) {
        SCOPED_TRACE(p);
        // With the carriage return the packets are 4, 5 and 8 bytes long. Adding the length byte
        // and the padding gives two, two and three words.
        const auto frame = radioFrame(p + "\r");
        receive(frame);
        char text[64];
        int stamp = 0;
        EXPECT_EQ(s.RetriveXbeeBuffer(text, stamp), static_cast<int>(p.size() + 1));
        EXPECT_EQ(std::string(text), p + "\r");
    }
    // Length 0 queues nothing; a length longer than the frame is dropped.
    receive({header(0x9A, 168), 0x0D0D0D00u});
    // The length byte says 9, but only three bytes follow it in the frame.
    receive({header(0x9A, 168), 0x0D414109u});
    EXPECT_EQ(Access::radioPackets(s), 0u);
}

// The receive buffer is bounded in bytes: at most 4095 are queued (the oldest
// packets give way, each drop counted), so the two-argument collection never
// writes more than 4096 bytes, text and terminating zero.
TEST_F(Replies, RadioBufferIsBoundedInBytesAndDropsAreCounted) {
    const std::string chunk(199, 'x');
    // Each packet is 199 characters and one more, 200 bytes. Thirty make 6000, of which twenty,
    // 4000 bytes, fit the bound, so ten are dropped. Only the last ends with a carriage return and
    // makes the text collectable.
    for (int i = 0; i < 30; ++i) receive(radioFrame(chunk + (i == 29 ? "\r" : "y")));
    EXPECT_EQ(s.GetWirelessDropCount(), 10u) << "20 packets of 200 bytes fit in 4095";
    EXPECT_EQ(Access::radioPackets(s), 20u);
    // The buffer is twice the promised maximum and filled with a marker, so any write past the
    // first 4096 bytes is caught.
    std::vector<char> text(2 * S_SIXDTRACKER::kWirelessTextBytes, '#');
    int stamp = 0;
    EXPECT_EQ(s.RetriveXbeeBuffer(text.data(), stamp), 4000);
    EXPECT_EQ(text[4000], '\0');
    for (std::size_t i = S_SIXDTRACKER::kWirelessTextBytes; i < text.size(); ++i) {
        ASSERT_EQ(text[i], '#') << "written at " << i;
    }
    EXPECT_EQ(S_SIXDTRACKER::kWirelessTextBytes, 4096u);
    // Emptied: the bound counts from zero again.
    receive(radioFrame("ok\r"));
    EXPECT_EQ(s.RetriveXbeeBuffer(text.data(), stamp), 3);
    // The drop count covers the whole session; collecting the text does not reset it.
    EXPECT_EQ(s.GetWirelessDropCount(), 10u);
}

// The radio descriptor is readable exactly while there is text to collect:
// the newest queued packet ends with a carriage return.
TEST_F(Replies, RadioDescriptorIsReadableExactlyWhileTextWaits) {
    const auto readable = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        // A zero timeout only samples the present state, so the check never waits for the
        // descriptor to change.
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
    };
    // Made while text waits: readable from the start.
    receive(radioFrame("Q\r"));
    const int fd = s.RadioDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(s.RadioDescriptor(), fd) << "one descriptor for the session's life";
    struct Step {
        const char* what;
        const char* packet;  // received (null: none)
        bool collect;        // RetriveXbeeBuffer called
        bool readable;
    };
    // Only the newest packet counts. "D" makes the descriptor unreadable although "ABC\r" is
    // already a complete line behind it, and the next carriage return releases both lines
    // together.
    const Step steps[] = {
        {"text waits", nullptr, false, true},
        {"collected", nullptr, true, false},
        {"a packet without the end", "AB", false, false},
        {"collecting then finds nothing", nullptr, true, false},
        {"the end comes", "C\r", false, true},
        {"a newer packet without the end", "D", false, false},
        {"the end again", "\r", false, true},
        {"collected", nullptr, true, false},
        {"a new line at once", "E\r", false, true},
    };
    char text[64];
    int stamp = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        if (st.packet != nullptr) receive(radioFrame(st.packet));
        if (st.collect) s.RetriveXbeeBuffer(text, stamp);
        EXPECT_EQ(readable(fd), st.readable);
    }
    EXPECT_STREQ(text, "ABC\rD\r") << "the last collection";
}

// The radio decoder reads the frame being dispatched, which only the decoder
// thread may touch: called from any other thread it does nothing.
TEST_F(Replies, RadioDecoderActsOnlyOnTheDecoderThread) {
    const auto frame = radioFrame("hi\r");
    // The payload, as it is left in the queue while the frame is dispatched.
    Access::loadWordQueue(s, std::vector<std::uint32_t>(frame.begin() + 1, frame.end()));
    // The queue holds a well-formed packet with a carriage return, so only the calling thread
    // keeps it from being stored.
    s.RetrieveXBee();
    EXPECT_EQ(Access::radioPackets(s), 0u);
}

TEST_F(Replies, ZeroBytesStayInThePacketButEndItsText) {
    // The explicit length of 4 is needed, or the string would stop at its embedded zero.
    receive(radioFrame(std::string("A\0B\r", 4)));
    char text[16];
    int stamp = 0;
    // The returned count includes the zero byte, so a caller who may receive such data must go by
    // the count and not by the string length.
    EXPECT_EQ(s.RetriveXbeeBuffer(text, stamp), 4);
    EXPECT_STREQ(text, "A");
}

TEST_F(Replies, SizedCollectionNeverWritesPastTheBuffer) {
    receive(radioFrame("hello"));
    receive(radioFrame(" world\r"));
    char text[16];
    std::memset(text, 'x', sizeof text);
    int stamp = -5;
    // 12 characters and the terminating zero need 13 bytes.
    EXPECT_EQ(s.RetriveXbeeBuffer(text, stamp, 12), 0);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(stamp, -5);
    // A buffer that is too small costs nothing: text, stamp and both packets stay as they were,
    // and the caller can try again with more room.
    EXPECT_EQ(Access::radioPackets(s), 2u);
    EXPECT_EQ(s.RetriveXbeeBuffer(text, stamp, 13), 12);
    EXPECT_STREQ(text, "hello world\r");
    EXPECT_EQ(text[13], 'x');
}

TEST_F(Replies, RadioBufferKeepsTheNewestPackets) {
    for (int i = 0; i < 1030; ++i) receive(radioFrame(std::to_string(i % 10)));
    EXPECT_EQ(Access::radioPackets(s), S_SIXDTRACKER::kMaxRadioPackets);
    receive(radioFrame("\r"));
    std::string text(4096, '\0');
    int stamp = 0;
    // The queue is also limited by the number of packets. What remains is 1023 digits and the
    // carriage return, one byte each.
    EXPECT_EQ(s.RetriveXbeeBuffer(text.data(), stamp, text.size()), 1024);
    // The six oldest (0..5) and a seventh for the carriage return were dropped.
    EXPECT_EQ(text.substr(0, 4), "7890");
}

TEST_F(Replies, CommandModeEscapeEmptiesTheRadioBufferBeforeSending) {
    ackEverything();
    receive(radioFrame("stale"));
    char notEscape[] = {'+', '+', '+'};
    // The length argument decides, not the buffer: three plus signs are there, but only two are
    // sent, so this is not the escape.
    EXPECT_EQ(s.XbeeComm(notEscape, 2), 1);  // "++" only: nothing emptied
    EXPECT_EQ(Access::radioPackets(s), 1u);
    char escape[] = "+++";
    // Length 4 includes the terminating zero, which goes out as data: the frame below has 0x04 at
    // index 8, then three plus signs and 0x00.
    EXPECT_EQ(s.XbeeComm(escape, 4), 1);
    EXPECT_EQ(Access::radioPackets(s), 0u);
    ASSERT_EQ(comm.count(), 2u);
    EXPECT_EQ(comm.frames()[1], (Bytes{0x80, 0x80, 0x80, 0x80, 0x9A, 0x00, 0xA7, 0xFF, 0x04, '+',
                                       '+', '+', 0x00, 0x81, 0x81, 0x81, 0x81}));
}

// ---- scanner outputs

TEST_F(Replies, ScannerOutputRemembersItsState) {
    const auto t0 = std::chrono::steady_clock::now();
    // No reply is scripted. The output command waits briefly and still returns 1, so success here
    // does not mean that the tracker acknowledged it.
    EXPECT_EQ(s.setZS5Laser(static_cast<QUORIN::ZS5_LASER>(3)), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(95));
    // The value equals the remembered one, so the call succeeds without sending and the frame
    // count stays at 1.
    EXPECT_EQ(s.setZS5Laser(static_cast<QUORIN::ZS5_LASER>(3)), 1);
    EXPECT_EQ(comm.count(), 1u);
    // Refused while an unlocked command is outstanding: state unchanged, so
    // the same value is sent later.
    auto waiting =
        std::async(std::launch::async, [this] { return s.TckRemoteTriggerReturn(true); });
    ASSERT_TRUE(eventually([&] { return comm.count() == 2; }));
    // The refusal must not record the new value; otherwise the later call with the same value
    // would be taken for a repeat and never be sent.
    EXPECT_EQ(s.setZS5RGBLed(static_cast<QUORIN::RGBLEDSTATUS>(2)), 0);
    receive({header(0x9A, 0x30)});
    EXPECT_EQ(waiting.get(), 1);
    EXPECT_EQ(s.setZS5RGBLed(static_cast<QUORIN::RGBLEDSTATUS>(2)), 1);
    ASSERT_EQ(comm.count(), 3u);
    EXPECT_EQ(comm.frames()[2].at(8), 0x08);
    // Failing to queue leaves the state: the next call sends again.
    comm.failSends = true;
    // The transport returns 0 before it records anything, so no frame is kept and the remembered
    // state must not change.
    EXPECT_EQ(s.setZS5HeadLED(static_cast<QUORIN::PROBEHEADLED>(4)), 0);
    comm.failSends = false;
    EXPECT_EQ(s.setZS5HeadLED(static_cast<QUORIN::PROBEHEADLED>(4)), 1);
    EXPECT_EQ(comm.frames().back().at(8), 0x2F);
    // The output commands must leave neither the busy state nor a signalled acknowledgement
    // behind, since either would upset the next command.
    EXPECT_FALSE(Access::busy(s));
    EXPECT_EQ(qp::waitOne(Access::ackEvent(s), 0), qp::kWaitTimeout);
}

TEST_F(Replies, LowSpeedLinkStillAllowsOtherCommands) {
    Access::setLowSpeedLink(s, true);
    ackEverything();
    // The low-speed setting makes the environment query use its held report, but this command
    // still completes as usual.
    EXPECT_EQ(s.TckGoHome(), 1);
    EXPECT_EQ(s.SetFTPSvrIP(nullptr), 0);
}

TEST_F(Replies, NetworkSettingsNeedAUdpTransport) {
    unsigned char ip[4] = {127, 0, 6, 9};
    EXPECT_EQ(s.SetFTPSvrIP(ip), 0);  // the recording transport is no UDP driver
    EXPECT_EQ(s.SetUdpSelfPortToZero(), 0);
    // A session without any attached transport has to refuse in the same way, by returning 0.
    S_SIXDTRACKER serial(0);
    EXPECT_EQ(serial.SetFTPSvrIP(ip), 0);
}

}  // namespace
