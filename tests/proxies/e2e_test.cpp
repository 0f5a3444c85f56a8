// The proxies against the tracker controller simulator over UDP, one loopback
// address per test (127.0.4.2 and up): binding, the parameter block read back
// from what the simulator holds, readings and modes, a recording task whose
// retrieval loses a packet that is found and sent again.

#include <bit>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>

#include <gtest/gtest.h>

#include "quorin/transport.h"
#include "sim/simulator.h"
#include "tests/proxies/proxy_support.h"
#include "tests/support/sim_link.h"

namespace proxytest {
namespace {

using Access = QUORIN::TestAccess<ProxyTestSeam>;

// The link with the firmware objects' view of the simulator's state.
struct Link : qtest::SimLink {
    using SimLink::SimLink;
    // Runs fn on the firmware objects inside withState and hands back its result. The plain auto
    // return type makes that a value, so a lambda returning o.identity gives the test its own copy
    // to compare with later.
    template <class Fn>
    auto State(Fn fn) {
        return withState([&](sim::TrackerState& st) { return fn(st.objects); });
    }
};

// The reflector at rest on the beam, `mm` out: what the distance meter reads.
void PlaceOnBeam(Link& l, double mm) {
    l.withState([mm](sim::TrackerState& st) {
        st.model.placeOnBeam(mm, std::chrono::steady_clock::now());
        return 0;
    });
}

std::uint32_t Bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

TEST(EndToEnd, BindReadsTheIdentityAndOpensTheTrackerEvent) {
    Link l("127.0.4.2");
    ASSERT_TRUE(l.open);
    ASSERT_EQ(l.session.TckObjectBind(0), 1);
    const auto id = l.State([](sim::FirmwareObjects& o) { return o.identity; });
    unsigned long v = 0;
    ASSERT_EQ(l.session.TckGetManufacturersId(&v), 1);
    EXPECT_EQ(v, id.manufacturer);
    ASSERT_EQ(l.session.TckGetModelNumber(&v), 1);
    EXPECT_EQ(v, id.model);
    ASSERT_EQ(l.session.TckGetMajorRevision(&v), 1);
    EXPECT_EQ(v, id.majorRevision);
    ASSERT_EQ(l.session.TckGetMinorRevision(&v), 1);
    EXPECT_EQ(v, id.minorRevision);
    ASSERT_EQ(l.session.TckGetSerialNumber(&v), 1);
    EXPECT_EQ(v, 12345u);
    ASSERT_EQ(l.session.TckGetRemoteID(&v), 1);
    EXPECT_EQ(v, id.remote & 0xFFu);
    ASSERT_EQ(l.session.TckGetTgSN(&v), 1);
    EXPECT_EQ(v, id.targetSerial);
    EXPECT_STREQ(Access::TrackerEventName(l.session), "Event12345");
    qp::Handle other = qp::openEvent("Event12345");
    ASSERT_NE(other, nullptr);
    qp::closeHandle(other);
    // The identity can be changed on the tracker.
    ASSERT_EQ(l.session.SetTckRemoteID(0x77), 1);
    EXPECT_EQ(l.State([](sim::FirmwareObjects& o) { return o.identity.remote; }), 0x77u);
}

// Fills a block with entries that can be told apart, sends it with one TckParamSetup call, then
// looks at where the values ended up in the simulator. A swapped row or column changes the number
// found there.
TEST(EndToEnd, ParameterBlockArrivesWhereItBelongs) {
    Link l("127.0.4.3");
    ASSERT_TRUE(l.open);
    ASSERT_EQ(l.session.TckObjectBind(0), 1);
    QUORIN::TCKPARAMBLOCK b{};
    for (int i = 0; i < 8; ++i) {
        // pidA[5][3] becomes 503.5 and pidB[6][2] becomes 1602.25. Halves and quarters are exact
        // in a float at this size, so the comparison can be bit for bit.
        for (int w = 0; w < 6; ++w) b.pidA[i][w] = static_cast<float>(100 * i + w) + 0.5f;
        for (int w = 0; w < 4; ++w) b.pidB[i][w] = static_cast<float>(1000 + 100 * i + w) + 0.25f;
    }
    b.homePos = QUORIN::F_VECTOR4{10.0f, 20.0f, 30.0f, 40.0f};
    b.initTrackDistance = 1800.0f;
    b.photoThreshold = 0.375f;
    b.photoSetpt = QUORIN::F_VECTOR2{0.5f, -0.5f};
    b.admFactor = 0.001f;
    for (int i = 0; i < 4; ++i) {
        b.encoder[i][0] = 4000 + i;
        b.encoder[i][1] = 128 * (i + 1);
    }
    b.photoFactor = QUORIN::F_VECTOR4{1.25f, 1.5f, 1.75f, 2.0f};
    for (int i = 0; i < 4; ++i) {
        b.envCoeffs1[i] = 1.0f + i;
        b.envCoeffs0[i] = -1.0f - i;
    }
    b.rollFactors[0] = 0.5f;
    b.rollFactors[1] = 2.0f;
    ASSERT_EQ(l.session.TckParamSetup(&b), 1);

    l.State([&](sim::FirmwareObjects& o) {
        // Laws 0 to 7 use the pidA row of the same number. For 8 to 15 the last two pairs are
        // exchanged: law 12 takes pidB[6], so its first word is 1600.25, while law 14 takes
        // pidB[4], 1400.25.
        const int blockOf[8] = {0, 1, 2, 3, 6, 7, 4, 5};  // laws 8 to 15 -> record
        for (int law = 0; law < 16; ++law) {
            const float* want = law < 8 ? b.pidA[law] : b.pidB[blockOf[law - 8]];
            for (int w = 0; w < 4; ++w) {
                EXPECT_EQ(o.pid[law].params[w], Bits(want[w])) << law << "/" << w;
            }
        }
        EXPECT_EQ(o.adm.factor, 0.001f);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(o.encoder[i].lines, 4000 + i);
            EXPECT_EQ(o.encoder[i].subdivision, 128 * (i + 1));
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(o.environment[1].coeffs[i], 1.0f + i);
            EXPECT_EQ(o.environment[0].coeffs[i], -1.0f - i);
        }
        EXPECT_EQ(o.environment[1].fourth, 4.0f);
        EXPECT_EQ(o.environment[0].fourth, -4.0f);
        EXPECT_EQ(o.photo[0].factor[3], 2.0f);
        EXPECT_EQ(o.photo[0].setpoint[1], -0.5f);
        EXPECT_EQ(o.photo[0].threshold, 0.375f);
        EXPECT_EQ(o.photo[1].threshold, 0.0f);  // the target photo-sensor is not set up
        EXPECT_EQ(o.roll.factor1, 0.5f);
        EXPECT_EQ(o.roll.factor2, 2.0f);
        return 0;
    });

    // And read back through the proxies, from what the simulator holds.
    float th = 0;
    ASSERT_EQ(l.session.TckBaseLaserThreshold(&th), 1);
    EXPECT_EQ(th, 0.375f);
    QUORIN::F_VECTOR2 sp;
    ASSERT_EQ(l.session.TckBasePhotoSetpt(&sp), 1);
    EXPECT_EQ(sp.x, 0.5f);
    EXPECT_EQ(sp.y, -0.5f);
    QUORIN::PIDBLK law0;
    // The first argument is not the law number used above: 3 gives back law 0, whose param[1] is
    // 1.5, and 2 gives back law 5, whose param[3] is 503.5.
    ASSERT_TRUE(l.session.ReadbackPID(3, law0));
    EXPECT_EQ(law0.param[1], b.pidA[0][1]);
    QUORIN::PIDBLK law5;
    ASSERT_TRUE(l.session.ReadbackPID(2, law5));
    EXPECT_EQ(law5.param[3], b.pidA[5][3]);
}

TEST(EndToEnd, ReadingsAndModes) {
    Link l("127.0.4.4");
    ASSERT_TRUE(l.open);
    ASSERT_EQ(l.session.TckObjectBind(0), 1);
    l.withState([](sim::TrackerState& st) {
        // The axes at elevation 90, azimuth -45 degrees (encoders 0 and 1,
        // and 2 and 3 through their second heads), the reflector 2468 mm out
        // on the beam; the stand leans 5 microradians, 126.87 degrees (atan2
        // of 4 and -3) of azimuth beyond where the head points.
        const auto now = std::chrono::steady_clock::now();
        st.model.setAxes(90.0, -45.0, now);
        st.model.placeOnBeam(2468.0, now);
        st.model.options.standLean = 5.0;
        st.model.options.standLeanAzimuth =
            -45.0 + std::atan2(4.0, -3.0) * 180.0 / std::numbers::pi;
        return 0;
    });
    QUORIN::F_VECTOR4 pos;
    ASSERT_EQ(l.session.TckCurPosition(&pos), 1);
    EXPECT_FLOAT_EQ(pos.x, 90.0f);
    EXPECT_FLOAT_EQ(pos.y, -45.0f);
    EXPECT_FLOAT_EQ(pos.z, 90.0f);
    EXPECT_FLOAT_EQ(pos.w, -45.0f);
    float d = 0;
    ASSERT_EQ(l.session.TckAbsLaser(&d), 1);
    EXPECT_EQ(d, 2468.0f);
    QUORIN::F_VECTOR4 photo;
    ASSERT_EQ(l.session.TckTgCurPhoto(&photo), 1);
    EXPECT_EQ(photo.x, 900.0f) << "the beam on the reflector's centre";
    EXPECT_EQ(photo.y, 0.0f);
    QUORIN::F_VECTOR2 tilt;
    ASSERT_EQ(l.session.TckBaseCurTilt(&tilt), 1);
    EXPECT_EQ(tilt.x, -3.0f);
    EXPECT_EQ(tilt.y, 4.0f);
    long clock = -1;
    ASSERT_EQ(l.session.TckClock(&clock), 1);
    EXPECT_GE(clock, 0);

    ASSERT_EQ(l.session.TckTrack(), 1);
    EXPECT_EQ(l.withState([](sim::TrackerState& st) { return st.model.mode(); }), 2);
    QUORIN::TRACKEROPMODE mode = QUORIN::TRACKER_IDLE;
    ASSERT_EQ(l.session.TckOpmode(&mode), 1);
    EXPECT_EQ(mode, QUORIN::TRACKER_TRACK);
    ASSERT_EQ(l.session.TckResetLaser(), 1);
    EXPECT_EQ(l.State([](sim::FirmwareObjects& o) { return o.adm.resets; }), 1u);
}

// The calls build on each other: Init, create, choose channels and length, start, retrieve, find
// the gap, resend, end, delete.
TEST(EndToEnd, RecordingTaskWithALostPacketIsCompletedByResending) {
    Link l("127.0.4.5");
    ASSERT_TRUE(l.open);
    ASSERT_EQ(l.session.TckObjectBind(0), 1);
    S_SIMMGRLEVEL0* mgr = Access::SimMgr(l.session);
    ASSERT_NE(mgr, nullptr);

    ASSERT_EQ(mgr->Init(), 1);
    void* h = nullptr;
    ASSERT_EQ(mgr->CreateSimTask(&h), 1);
    // The handle is turned into a task number below 10. It indexes the simulator's task table at
    // the end and is part of the recorded values checked below.
    const std::uint32_t task = SIMMGRLEVEL0::HandleWord(h);
    ASSERT_LT(task, 10u);
    EXPECT_EQ(mgr->NumTasksCreated(), 1u);
    ASSERT_EQ(mgr->SelectStoreChannel(h, 0x00000007u), 1);  // three channels
    // Mask bits 0 to 2 pick the channels, so 33 records give 3 x 33 = 99 values. storedSize counts
    // values, while ReportStoredRecordSize gives records.
    ASSERT_EQ(mgr->SetNumDataRecordTobeLatched(h, 33), 1);
    ASSERT_EQ(mgr->StartSimTask(h), 1);

    SIMTASK status;
    ASSERT_EQ(mgr->GetSimTaskStatus(h, &status), 1);
    EXPECT_EQ(status.status1, 1u);  // running
    EXPECT_EQ(status.storedSize, 99u);
    EXPECT_EQ(status.channelCount, 3u);
    unsigned long records = 0;
    ASSERT_EQ(mgr->ReportStoredRecordSize(h, &records), 1);
    ASSERT_EQ(records, 33u);

    // 99 values travel as packets 0 (values 0-39), 1 (40-79) and 2 (80-98);
    // the simulator leaves out the last one.
    l.State([](sim::FirmwareObjects& o) {
        // Clearing the counter makes packetsSent cover this retrieval alone. The dropped packet is
        // not counted, which is why 2 is expected below, not 3.
        o.dropPackets = {2};
        o.packetsSent = 0;
        return 0;
    });
    // The retrieval does not wait for the data, and later packets, the resent one included, are
    // written into this same buffer. It has to stay alive and keep its size until the last of them
    // is in.
    std::vector<float> buf(99);
    ASSERT_EQ(mgr->RetrieveStoredRecord(h, buf.data(), 99), 1);
    // Packets 0 and 1 bring 80 values. Integer division makes that 26 complete records, with two
    // values of record 26 already in place.
    ASSERT_TRUE(eventually([&] { return mgr->NumOfDataRecordReceived(h) == 80u / 3u; }));
    EXPECT_EQ(l.State([](sim::FirmwareObjects& o) { return o.packetsSent; }), 2u);
    int missed = -1;
    // getMissedPacketIndex returns 0 while a packet is missing and stores its index; once the 99
    // values are complete it returns 1.
    ASSERT_EQ(mgr->getMissedPacketIndex(h, &missed, 99), 0);
    ASSERT_EQ(missed, 2);

    ASSERT_EQ(mgr->ResendFIFOPackage(h, static_cast<unsigned long>(missed)), 1);
    ASSERT_TRUE(eventually([&] { return mgr->NumOfDataRecordReceived(h) == 33u; }));
    EXPECT_EQ(mgr->getMissedPacketIndex(h, &missed, 99), 1);
    for (std::uint32_t k = 0; k < 33; ++k) {
        for (std::uint32_t c = 0; c < 3; ++c) {
            // The simulator encodes task, record and channel in each value. The resent packet
            // starts at value 80, record 26 channel 2, so for task 0 that entry must be 2602. The
            // largest possible value, 903202 for task 9, is still exact in a float.
            ASSERT_EQ(buf[3 * k + c], static_cast<float>(task * 100000u + k * 100u + c))
                << k << "/" << c;
        }
    }

    ASSERT_EQ(mgr->EndSimTask(h), 1);
    ASSERT_EQ(mgr->DeleteSimTask(h), 1);
    EXPECT_EQ(mgr->NumTasksCreated(), 0u);
    EXPECT_FALSE(l.State([task](sim::FirmwareObjects& o) { return o.tasks[task].exists; }));
}

TEST(EndToEnd, SilentObjectsTimeOutAndTheProxyRecovers) {
    Link l("127.0.4.6");
    ASSERT_TRUE(l.open);
    ASSERT_EQ(l.session.TckObjectBind(0), 1);
    l.State([](sim::FirmwareObjects& o) {
        o.answer = false;
        return 0;
    });
    float d = -1.0f;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(l.session.TckAbsLaser(&d), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 990ms);
    EXPECT_EQ(d, -1.0f);
    l.State([](sim::FirmwareObjects& o) {
        o.answer = true;
        return 0;
    });
    PlaceOnBeam(l, 12.0);
    ASSERT_EQ(l.session.TckAbsLaser(&d), 1);
    EXPECT_EQ(d, 12.0f);
}

// A session opened again after Close_ComPort works through the proxies of
// its earlier binding: they follow the session's new link. The new comm
// module is made while the old one still exists, so it cannot have its address.
TEST(EndToEnd, ProxiesFollowTheLinkOfASessionOpenedAgain) {
    Link l("127.0.4.7");
    ASSERT_TRUE(l.open);
    ASSERT_EQ(l.session.TckObjectBind(0), 1);
    PlaceOnBeam(l, 7.0);
    float d = -1.0f;
    ASSERT_EQ(l.session.TckAbsLaser(&d), 1);
    EXPECT_EQ(d, 7.0f);

    _CComModule* next = new CUdpdrv32Module();
    ASSERT_EQ(l.session.Close_ComPort(), 1);
    float closed = -1.0f;
    EXPECT_EQ(l.session.TckAbsLaser(&closed), 0) << "nothing to send through while closed";
    Access::Attach(l.session, next);  // Init uses it in place of a new one
    ASSERT_EQ(l.session.Init(l.record.arg()), 1);
    ASSERT_EQ(l.session.TckObjectBind(0), 1);
    PlaceOnBeam(l, 9.0);
    ASSERT_EQ(l.session.TckAbsLaser(&d), 1);
    EXPECT_EQ(d, 9.0f);
}

// Quit while another thread waits in a proxy request is the caller's error,
// but the request holds what it uses: it returns 0 without touching the
// deleted proxy (ASan reports the use after free this guards against).
TEST(EndToEnd, QuitWhileAProxyRequestWaitsTouchesNoFreedMemory) {
    Link l("127.0.4.8");
    ASSERT_TRUE(l.open);
    ASSERT_EQ(l.session.TckObjectBind(0), 1);
    l.State([](sim::FirmwareObjects& o) {
        o.answer = false;
        return 0;
    });
    // This pointer serves the busy check alone. Quit deletes the proxy, so it must not be used
    // after that call.
    S_ABSLASER* adm = Access::Adm(l.session);
    ASSERT_NE(adm, nullptr);
    std::atomic<int> result{-1};
    float d = -1.0f;
    std::thread caller([&] { result = l.session.TckAbsLaser(&d); });
    // Quit has to fall into the wait, which lasts about a second because the simulator is silent.
    // IsBusy shows that the request is under way.
    ASSERT_TRUE(eventually([&] { return adm->IsBusy(); }, 3000ms));
    EXPECT_EQ(l.session.Quit(), 1);
    caller.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(d, -1.0f);
}

}  // namespace
}  // namespace proxytest
