// The commands end to end: a session on UDP against the simulated controller,
// each test on its own loopback address (127.0.6.x).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "sim/commands.h"
#include "sim/simulator.h"
#include "tests/commands/fake_comm.h"
#include "tests/commands/session_access.h"
#include "tests/support/sim_link.h"

namespace {

using cmdtest::Access;
using cmdtest::eventually;
using QUORIN::F_VECTOR4;
using QUORIN::S_SIXDTRACKER;

// The link with the commands' view of the simulator's state.
struct Linked : qtest::SimLink {
    using SimLink::SimLink;
    // The callable sees only the commands part of the state, and it runs inside withState, so
    // reads and writes made in it share one withState call. The wrapper returns 0 because the
    // callables given to withState here return a value.
    template <class Fn>
    void state(Fn fn) {
        withState([&](sim::TrackerState& st) {
            fn(st.commands);
            return 0;
        });
    }
    // Count of messages the simulator has received under one class and sub-class pair. A test
    // expects 0 to prove that nothing was asked, or polls for 1 when the command was sent without
    // waiting.
    std::uint64_t received(std::uint8_t cls, std::uint8_t sub) {
        return sim->stats().received(cls, sub);
    }
};

// Each set is followed by its own query, so a value has to travel to the controller and back to
// pass. The 1.0 read before the first set is what the simulator starts with.
TEST(CommandsEndToEnd, ValueQueriesReturnTheControllersValues) {
    Linked l("127.0.6.2");
    ASSERT_TRUE(l.open);
    S_SIXDTRACKER& s = l.session;
    EXPECT_EQ(s.Ping(), 1);

    float v = 0.0f;
    EXPECT_EQ(s.TckSearchFrequency(&v), 1);
    EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(s.SetTckSearchFrequency(2.5f), 1);
    EXPECT_EQ(s.TckSearchFrequency(&v), 1);
    EXPECT_EQ(v, 2.5f);
    EXPECT_EQ(s.SetTckSearchMultiplier(4.0f), 1);
    EXPECT_EQ(s.TckSearchMultiplier(&v), 1);
    EXPECT_EQ(v, 4.0f);
    // No set precedes this query, so 1500 is the simulator's own starting value.
    EXPECT_EQ(s.TckInitTrackDistance(&v), 1);
    EXPECT_EQ(v, 1500.0f);

    // The four components differ, so a swapped or shifted one shows in x or w. Exact comparison is
    // fine because the same floats come back without arithmetic.
    F_VECTOR4 home{0.1f, 0.2f, 0.3f, 0.4f};
    EXPECT_EQ(s.SetTckHomePos(&home), 1);
    F_VECTOR4 back{};
    EXPECT_EQ(s.TckHomePos(&back), 1);
    EXPECT_EQ(back.x, 0.1f);
    EXPECT_EQ(back.w, 0.4f);

    EXPECT_TRUE(s.SetGainParams({0.5f, 0.25f, 2.0f}));
    QUORIN::F_VECTOR3 g{};
    EXPECT_TRUE(s.GetGainParams(g));
    EXPECT_EQ(g.y, 0.25f);

    // Queries without wait: the reply updates the value for the next call.
    l.state([](auto& c) {
        c.gimbalId = 11;
        c.lastErrorCode = -4;
        // Only the low 16 bits are expected back: 0x0001F00D is stored and 0xF00D is read. The set
        // bit above them would show if the full word came through.
        c.targetSerialNumber = 0x0001F00Du;
        c.dualLevel = true;
    });
    int id = -1;
    // The first call is checked only for its return value, since id need not hold the controller's
    // 11 yet. The polling below repeats the call until both the result and the value are right.
    EXPECT_EQ(s.GetGimbalID(id), 1);
    EXPECT_TRUE(eventually([&] { return s.GetGimbalID(id) == 1 && id == 11; }));
    int code = 0;
    EXPECT_TRUE(eventually([&] { return s.GetLastErrorCode(code) == 1 && code == -4; }));
    unsigned long sn = 0;
    EXPECT_TRUE(eventually([&] { return s.GetTgSerialNum(&sn) == 1 && sn == 0xF00Du; }));
    // Asking and reading are separate calls here: this one sends the question, and IsDualLevel is
    // polled until the answer has changed what it returns.
    EXPECT_TRUE(s.CheckDualLevelStatus());
    EXPECT_TRUE(eventually([&] { return s.IsDualLevel(); }));

    EXPECT_EQ(s.StartTTLTrigger(1), 1);
    // Read straight after the start call, without polling, so the mode must already be updated
    // when StartTTLTrigger returns. The same holds for switching it off.
    EXPECT_EQ(s.IsTTLMode(), 1);
    EXPECT_EQ(s.StartTTLTrigger(0), 1);
    EXPECT_EQ(s.IsTTLMode(), 0);
}

TEST(CommandsEndToEnd, ManualEnvironmentIsAnsweredWithoutAQuery) {
    Linked l("127.0.6.3");
    ASSERT_TRUE(l.open);
    // The second vector is filled with 9 so that a write to it would be seen. With manual values
    // only the first vector is filled.
    F_VECTOR4 first{}, second{9, 9, 9, 9};
    EXPECT_EQ(l.session.GetEnvironmentVariables(&first, &second), 1);
    // No environment was set in this session, so these are the values it begins with, answered as
    // temperature, pressure, humidity.
    EXPECT_EQ(first.x, 20.0f);
    EXPECT_EQ(first.y, 760.0f);
    EXPECT_EQ(first.z, 50.0f);
    EXPECT_EQ(second.x, 9.0f);
    // Anything sent before the link check was handled before its answer.
    EXPECT_EQ(l.session.Ping(), 1);
    EXPECT_EQ(l.received(0x9A, 0x41), 0u);
}

// All manual: the answer is what the application set, humidity included
// (it is stored and sent with the other two).
TEST(CommandsEndToEnd, AllManualEnvironmentAnswersTheHumiditySet) {
    Linked l("127.0.6.62");
    ASSERT_TRUE(l.open);
    // The arguments are pressure, temperature, humidity, but the answer puts temperature in x and
    // pressure in y. Three different numbers make a mix-up of the two orders visible.
    ASSERT_EQ(l.session.SetEnvironmentVariables(755.0f, 21.5f, 40.0f, nullptr), 1);
    F_VECTOR4 first{};
    EXPECT_EQ(l.session.GetEnvironmentVariables(&first, nullptr), 1);
    EXPECT_EQ(first.x, 21.5f);
    EXPECT_EQ(first.y, 755.0f);
    EXPECT_EQ(first.z, 40.0f);
    EXPECT_EQ(l.received(0x9A, 0x41), 0u) << "nothing asked";
}

TEST(CommandsEndToEnd, ReportedEnvironment) {
    Linked l("127.0.6.4");
    ASSERT_TRUE(l.open);
    S_SIXDTRACKER& s = l.session;
    // The weather station's values are the model's weather; four more
    // values follow as held.
    l.withState([](sim::TrackerState& st) {
        // The weather is given as pressure, temperature, humidity, so 750.0 must come back in y
        // and 19.5 in x.
        st.model.setWeather({750.0, 19.5, 45.0}, {}, std::chrono::steady_clock::now());
        const float more[4] = {1.0f, 2.0f, 3.0f, 4.0f};
        // The copy starts at index 3, behind the three weather values. The seven floats then fill
        // first.x to first.w and second.x to second.z, so the 1.0 at index 3 lands in first.w and
        // the 4.0 at index 6 in second.z.
        std::memcpy(st.commands.environment + 3, more, sizeof more);
        return 0;
    });
    // Zero pressure and temperature select the tracker's own readings.
    EXPECT_EQ(s.SetEnvironmentVariables(0.0f, 0.0f, 55.0f, nullptr), 1);
    // The mask is 0 although a humidity of 55 was given: humidity alone does not make a reading
    // manual. The query below therefore answers the station's 45, not 55.
    EXPECT_EQ(Access::manualMask(s), 0);
    F_VECTOR4 first{}, second{};
    EXPECT_EQ(s.GetEnvironmentVariables(&first, &second), 1);
    EXPECT_EQ(first.x, 19.5f);
    EXPECT_EQ(first.y, 750.0f);
    EXPECT_EQ(first.z, 45.0f);
    EXPECT_EQ(first.w, 1.0f);
    EXPECT_EQ(second.x, 2.0f);
    EXPECT_EQ(second.y, 3.0f);
    EXPECT_EQ(second.z, 4.0f);
    EXPECT_TRUE(l.sim->waitReceived(0x9A, 0x41, 1, std::chrono::milliseconds(1000)));
    // A manual temperature with the reported pressure.
    EXPECT_EQ(s.SetEnvironmentVariables(0.0f, 22.5f, 55.0f, nullptr), 1);
    l.state([](auto& c) {
        // The controller holds the values as temperature, pressure, humidity, again not the order
        // of the arguments. The zero pressure is sent as it is.
        EXPECT_EQ(c.manualEnvironment[0], 22.5f);
        EXPECT_EQ(c.manualEnvironment[1], 0.0f);
        EXPECT_EQ(c.manualEnvironment[2], 55.0f);
    });
    // Each reading is chosen on its own: temperature comes from the manual 22.5, pressure still
    // from the station's 750.
    EXPECT_EQ(s.GetEnvironmentVariables(&first, nullptr), 1);
    EXPECT_EQ(first.x, 22.5f);
    EXPECT_EQ(first.y, 750.0f);
}

TEST(CommandsEndToEnd, AccessoryIdentification) {
    Linked l("127.0.6.5");
    ASSERT_TRUE(l.open);
    S_SIXDTRACKER& s = l.session;
    // Each row maps an accessory code to the state and the two flags the session should derive
    // from it. 390 gives state 8 and the scanner, 380 gives state 7 and the 6-DoF probe, and 555
    // gives state 1 with neither.
    const struct {
        int code, state;
        bool sixDof, scanner;
    } rows[] = {{390, 8, false, true}, {380, 7, true, false}, {555, 1, false, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        l.state([code = r.code](auto& c) { c.accessoryCode = code; });
        EXPECT_EQ(s.DetectAccessory(), 1);
        int got = -1;
        // The state is compared once, right after the first successful read. In the second and
        // third rows this also needs DetectAccessory to make the previous row's state unreadable
        // until the new reply is in.
        EXPECT_TRUE(eventually([&] { return s.GetAccessoryState(&got) == 1; }));
        EXPECT_EQ(got, r.state);
        EXPECT_EQ(s.isMRVPresent(), r.sixDof);
        EXPECT_EQ(Access::scanner(s), r.scanner);
    }
}

TEST(CommandsEndToEnd, LatchedRecordIsDeliveredOnce) {
    Linked l("127.0.6.6");
    ASSERT_TRUE(l.open);
    S_SIXDTRACKER& s = l.session;
    l.state([](auto& c) {
        c.latchedValue = 0xC0FFEEu;
        // The status expected below is 0xFF, which is 0x1FE shifted right by one. The low byte
        // alone would be 0xFE, so the two readings of the word can be told apart.
        c.latchedStatusWord = 0x1FE;
    });
    EXPECT_EQ(s.ProbeTrigger(), 1);
    QUORIN::LATCHEDDATA d{};
    // A value the controller never sends: it must survive the fetch, which fills in the other
    // members of the caller's record.
    d.callerField = -3;
    EXPECT_TRUE(eventually([&] { return s.getLatchedData(&d) == 1; }));
    EXPECT_EQ(d.callerField, -3);
    EXPECT_EQ(d.value, 0xC0FFEEu);
    EXPECT_EQ(d.values[0], 0.5f);
    EXPECT_EQ(d.values[6], 6.5f);
    EXPECT_EQ(d.status, 0xFF);
    // The successful fetch used the record up, so a second one finds nothing and returns 0.
    EXPECT_EQ(s.getLatchedData(&d), 0);
    // Another record, sent on the controller's own account.
    ASSERT_TRUE(sim::sendLatchedRecord(*l.sim));
    EXPECT_TRUE(eventually([&] { return s.getLatchedData(&d) == 1; }));
    EXPECT_EQ(s.getLatchedData(&d), 0);
}

TEST(CommandsEndToEnd, ReferenceMapIsCompleteAfterItsAnnouncedRecords) {
    Linked l("127.0.6.7");
    ASSERT_TRUE(l.open);
    S_SIXDTRACKER& s = l.session;
    l.state([](auto& c) { c.referenceMapRecords = 40; });
    EXPECT_EQ(s.StartReferenceMap(1), 1);
    // The status turns true once the announced 40 records are in, so the loop below can read them
    // without polling.
    EXPECT_TRUE(eventually([&] { return s.getORQueryStatus(); }));
    QUORIN::I_VECTOR2 q{};
    EXPECT_EQ(s.RetrieveOpticalRefMapQuery(q), 1);
    // x is the number given to StartReferenceMap and y the count of records announced.
    EXPECT_EQ(q.x, 1);
    EXPECT_EQ(q.y, 40);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        QUORIN::ADM_RAWINFO r{};
        ASSERT_EQ(s.RetrieveOpticalRefMapData(r), 1);
        EXPECT_EQ(r.mapIndex, i);
        // Raw values start at 0x4000 and grow by 0x100 per record, with 32768 scaled to 2.5.
        // Record 0 gives 16384 * 2.5 / 32768 = 1.25 and record 39 gives 26368 * 2.5 / 32768 =
        // 2.01171875. Dividing by a power of two keeps these exact, so plain equality works.
        EXPECT_EQ(r.voltage, static_cast<float>((0x4000 + 0x100 * i) * 2.5 / 32768.0));
        EXPECT_EQ(r.sample5, 1000 + i);
    }
    QUORIN::ADM_RAWINFO r{};
    // The 41st read finds the map used up and returns 0.
    EXPECT_EQ(s.RetrieveOpticalRefMapData(r), 0);
    // An empty map is complete at once.
    l.state([](auto& c) { c.referenceMapRecords = 0; });
    EXPECT_EQ(s.StartReferenceMap(2), 1);
    EXPECT_TRUE(eventually([&] {
        QUORIN::I_VECTOR2 q2{};
        s.RetrieveOpticalRefMapQuery(q2);
        // The status may still be true from the first map, so the map number has to be 2 as well
        // before this counts as the answer.
        return q2.x == 2 && s.getORQueryStatus();
    }));
}

TEST(CommandsEndToEnd, RadioPacketsAreCollectedOnceTheNewestEndsWithACarriageReturn) {
    Linked l("127.0.6.8");
    ASSERT_TRUE(l.open);
    S_SIXDTRACKER& s = l.session;
    char text[256];
    int stamp = 0;
    // The radio echoes what was sent, with a carriage return, in 2-byte packets.
    l.state([](auto& c) { c.radioPacketBytes = 2; });
    char data[] = "ATVR";
    // Four characters go out and five come back with the carriage return. In 2-byte packets that
    // is "AT", "VR" and "\r", and until the last one arrives the fetch returns 0.
    EXPECT_EQ(s.XbeeComm(data, 4), 1);
    int n = 0;
    EXPECT_TRUE(
        eventually([&] { return (n = s.RetriveXbeeBuffer(text, stamp, sizeof text)) > 0; }));
    EXPECT_EQ(n, 5);
    EXPECT_STREQ(text, "ATVR\r");
    // Packets without a final carriage return wait for the rest.
    ASSERT_TRUE(sim::forwardRadio(*l.sim, "HEL", 1));
    // Sent in packets of one byte, "HEL" arrives as three. Waiting for all three makes the 0 below
    // mean "incomplete" rather than "not arrived yet".
    EXPECT_TRUE(eventually([&] { return Access::radioPackets(s) == 3; }));
    EXPECT_EQ(s.RetriveXbeeBuffer(text, stamp, sizeof text), 0);
    ASSERT_TRUE(sim::forwardRadio(*l.sim, "LO\r", 8));
    // The refused fetch must have left the three packets in place: 6 characters are "HEL" and
    // "LO\r" joined in order of arrival.
    EXPECT_TRUE(eventually([&] { return s.RetriveXbeeBuffer(text, stamp, sizeof text) == 6; }));
    EXPECT_STREQ(text, "HELLO\r");
    EXPECT_EQ(Access::radioPackets(s), 0u);
}

TEST(CommandsEndToEnd, WirelessStatusAndVersion) {
    Linked l("127.0.6.9");
    ASSERT_TRUE(l.open);
    S_SIXDTRACKER& s = l.session;
    l.state([](auto& c) {
        c.battery = 42;
        c.signal = 0xBEEF;
    });
    EXPECT_EQ(s.SetGetHalvern_II_Status(), 1);
    unsigned short battery = 0, signal = 0;
    // Read without polling, so the status call must return only after the reply has been stored.
    EXPECT_EQ(s.RetriveHVIIBatteryStatus(battery), 1);
    EXPECT_EQ(s.RetriveHVIISignalStrength(signal), 1);
    EXPECT_EQ(battery, 42);
    EXPECT_EQ(signal, 0xBEEF);
    EXPECT_EQ(s.SetGetHalvern_II_LogicVersionNumber(), 1);
    // The expected text has 10 characters, so the 12 zeroed bytes leave room for the terminator
    // the string constructor relies on.
    unsigned char v[12] = {};
    EXPECT_EQ(s.RetriveHVIILogicVersionNumber(v), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v)), "HV2-L01.04");
}

TEST(CommandsEndToEnd, MotionAndConfigurationCommandsAreAcknowledged) {
    Linked l("127.0.6.10");
    ASSERT_TRUE(l.open);
    S_SIXDTRACKER& s = l.session;
    EXPECT_EQ(s.TckEnable(), 1);
    EXPECT_EQ(s.TckGoHome(), 1);
    EXPECT_EQ(s.TckServoMoveTo({1.0f, 0.5f, 0.0f, 0.0f}), 1);
    EXPECT_EQ(s.TckServoMoveBy({0.1f, 0.0f, 0.0f, 0.0f}), 1);
    EXPECT_EQ(s.SwitchOnOff(true), 1);
    EXPECT_EQ(s.SetTckSearchDistance(3000.0f), 1);
    EXPECT_EQ(s.SetPreload({300, -1}), 1);
    EXPECT_EQ(s.OpticalSwitchMode(static_cast<QUORIN::OPTICAL_SWITCH_MODE>(1), 2), 1);
    EXPECT_EQ(s.StartScan(), 1);
    EXPECT_EQ(s.StopScan(), 1);
    EXPECT_EQ(s.ProbeLedCmd(5), 1);
    l.state([](auto& c) { EXPECT_EQ(c.probeLed, 5u); });
    // Sent without waiting, and left unanswered by the controller: the
    // commands that follow still wait for their own acknowledgement.
    EXPECT_EQ(s.UseADM(), 1);
    EXPECT_EQ(s.setZS5Laser(static_cast<QUORIN::ZS5_LASER>(1)), 1);
    EXPECT_EQ(s.TckDisable(), 1);
    // Polled, because the laser command does not wait and nothing in the session says when the
    // controller has handled it.
    EXPECT_TRUE(eventually([&] { return l.received(0x9F, 0x0F) == 1; }));
    l.state([](auto& c) { EXPECT_EQ(c.scannerLaserOrSound, 1); });
}

TEST(CommandsEndToEnd, SilentControllerTimesOutAndTheNextCommandIsAccepted) {
    Linked l("127.0.6.11");
    ASSERT_TRUE(l.open);
    S_SIXDTRACKER& s = l.session;
    // The acknowledge switch lies outside the commands part, so the full state is needed here
    // instead of state().
    l.sim->withState([](sim::TrackerState& st) {
        st.acknowledgeCommands = false;
        return 0;
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.TckEnable(), 0);
    // Only a lower bound is checked: the call must really have waited about a second, while a slow
    // machine may take longer without failing.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(990));
    l.sim->withState([](sim::TrackerState& st) {
        st.acknowledgeCommands = true;
        return 0;
    });
    EXPECT_EQ(s.TckEnable(), 1);
}

TEST(CommandsEndToEnd, NetworkSettingsOnAUdpSession) {
    Linked l("127.0.6.12");
    ASSERT_TRUE(l.open);
    S_SIXDTRACKER& s = l.session;
    // The address is the one this link already uses, so the call has to succeed and leave the
    // session able to ping afterwards.
    unsigned char same[4] = {127, 0, 6, 12};
    EXPECT_EQ(s.SetFTPSvrIP(same), 1);
    EXPECT_EQ(s.SetUdpSelfPortToZero(), 1);
    EXPECT_EQ(s.Ping(), 1);
}

}  // namespace
