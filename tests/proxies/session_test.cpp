// The proxies as the session uses them: binding, the dispatch of every
// firmware-object class through the session's route table, parameter setup
// with its order and retry rules, and the forwarding operations. The tracker
// is a FakeTracker whose answers go through the session's own dispatcher on
// the fake's thread (playing the decoder thread).
#include <atomic>
#include <bit>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "tests/proxies/proxy_support.h"

namespace proxytest {
namespace {

using Access = QUORIN::TestAccess<ProxyTestSeam>;
std::uint32_t Bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// Acknowledges every request; the serial number query is answered with
// `serial`.
FakeTracker::Answer Firmware(std::uint32_t serial) {
    return [serial](const Bytes& f) {
        const SentHeader h = HeaderOf(f);
        if (h.cls == 0x99 && h.sub == 0x05) return std::vector<Words>{{Hdr(0x99, 0, 0x0A), serial}};
        return std::vector<Words>{AckFor(f)};
    };
}

struct Session {
    FakeTracker* t = new FakeTracker;
    QUORIN::S_SIXDTRACKER s{1};
    explicit Session(bool bind = true, std::uint32_t serial = 12345) {
        Access::Attach(s, t);
        t->SetDeliver([this](const Words& w) { Access::Receive(s, w); });
        t->SetAnswer(Firmware(serial));
        if (bind) {
            EXPECT_EQ(s.TckObjectBind(0), 1);
        }
    }
    ~Session() {
        EXPECT_TRUE(eventually([&] { return t->Idle(); }));
        Access::Detach(s);
        delete t;
    }
    // The frames sent, as (class, index, sub-code).
    std::vector<SentHeader> Sent() const {
        std::vector<SentHeader> out;
        for (const Bytes& f : t->Frames()) out.push_back(HeaderOf(f));
        return out;
    }
    // Makes this thread the decoder thread: the tracker answers nothing more
    // and has finished delivering what it answered before (an acknowledgement
    // ends the command waiting for it while the tracker thread is still in the
    // dispatcher). There is one decoder thread, never two at once.
    void BecomeDecoder() {
        t->SetAnswer(nullptr);
        EXPECT_TRUE(eventually([&] { return t->Idle(); }));
    }
    // Runs `op` on a thread of its own while this thread delivers `frames`
    // (after op's request is on the wire).
    template <class Op>
    int WhileWaiting(Op op, const std::vector<Words>& frames) {
        BecomeDecoder();
        const std::size_t before = t->Count();
        auto pending = std::async(std::launch::async, op);
        EXPECT_TRUE(eventually([&] { return t->Count() > before; }));
        for (const Words& w : frames) Access::Receive(s, w);
        const int r = pending.get();
        t->SetAnswer(Firmware(12345));
        return r;
    }
};

// ---- binding -------------------------------------------------------------------------

TEST(Binding, CreatesSeventeenControlLawsAndFillsTheTables) {
    Session x;
    std::vector<S_PID*> laws;
    for (int i = 0; i < 16; ++i) {
        S_PID* p = Access::Pid(x.s, i);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(p->ObjectIndex(), i);
        EXPECT_EQ(p->CommModule(), x.t);
        EXPECT_EQ(Access::DispatchPid(x.s, i), p);
        for (S_PID* q : laws) EXPECT_NE(q, p);
        laws.push_back(p);
    }
    S_PID* spare = Access::SparePid(x.s);
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->ObjectIndex(), 0);
    EXPECT_NE(spare, laws[0]);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(Access::Encoder(x.s, i), nullptr);
        float scale = 0;
        Access::Encoder(x.s, i)->ENCODER::EngScale(&scale);
        EXPECT_EQ(Bits(scale), Bits(0.000281249988f));
    }
    EXPECT_EQ(Access::Photo(x.s, 1)->ObjectIndex(), 1);
    // The binding's one request: the serial number.
    const auto sent = x.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cls, 0x99);
    EXPECT_EQ(sent[0].sub, 0x05);
}

// The binding's table of proxies: each kind at each of its instances carries
// that instance's object index (the header byte 1 of its frames) and the
// session's comm module; no instance beyond the last exists.
template <class P>
void ExpectInstances(const QUORIN::S_SIXDTRACKER& s, int count, _CComModule* comm) {
    for (int i = 0; i < count; ++i) {
        const P* p = s.BoundProxy<P>(i);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(p->ObjectIndex(), i);
        EXPECT_EQ(p->CommModule(), comm);
    }
    EXPECT_EQ(s.BoundProxy<P>(count), nullptr);
}

TEST(Binding, EveryKindHasItsInstancesWithTheirObjectIndexes) {
    Session x;
    ExpectInstances<S_SENSORID>(x.s, 1, x.t);
    ExpectInstances<S_TCKMODE>(x.s, 1, x.t);
    ExpectInstances<S_TIMER>(x.s, 1, x.t);
    ExpectInstances<S_PID>(x.s, 16, x.t);
    ExpectInstances<S_BEEP_MANAGER>(x.s, 1, x.t);
    ExpectInstances<S_PHOTOSENSOR>(x.s, 2, x.t);
    ExpectInstances<S_ROLLDETECTOR>(x.s, 1, x.t);
    ExpectInstances<S_TILTSENSOR>(x.s, 2, x.t);
    ExpectInstances<S_ENVIRON_SENSOR>(x.s, 2, x.t);
    ExpectInstances<S_ENCODER>(x.s, 4, x.t);
    ExpectInstances<S_ABSLASER>(x.s, 1, x.t);
    ExpectInstances<S_SIMMGRLEVEL0>(x.s, 1, x.t);
    ExpectInstances<S_LED_MANAGER>(x.s, 1, x.t);
}

TEST(Binding, BoundProxiesAreTheBindingsOwnAndNullOutOfRange) {
    Session unbound(false);
    EXPECT_EQ(unbound.s.BoundProxy<S_ENCODER>(0), nullptr);
    EXPECT_EQ(unbound.s.BoundProxy<S_SIMMGRLEVEL0>(), nullptr);

    Session x;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(x.s.BoundProxy<S_PID>(i), Access::Pid(x.s, i)) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(x.s.BoundProxy<S_ENCODER>(i), Access::Encoder(x.s, i));
    EXPECT_EQ(x.s.BoundProxy<S_PHOTOSENSOR>(1), Access::Photo(x.s, 1));
    EXPECT_EQ(x.s.BoundProxy<S_ABSLASER>(), Access::Adm(x.s));
    EXPECT_EQ(x.s.BoundProxy<S_SIMMGRLEVEL0>(), Access::SimMgr(x.s));
    EXPECT_EQ(x.s.BoundProxy<S_SIMMGRLEVEL0>(), x.s.RecordingTaskManager());
    EXPECT_EQ(x.s.BoundProxy<S_TCKMODE>(), Access::TckMode(x.s));
    // An index beyond a kind's objects, or any index but 0 of a single one.
    EXPECT_EQ(x.s.BoundProxy<S_ENCODER>(4), nullptr);
    EXPECT_EQ(x.s.BoundProxy<S_ENCODER>(-1), nullptr);
    EXPECT_EQ(x.s.BoundProxy<S_PID>(16), nullptr);
    EXPECT_EQ(x.s.BoundProxy<S_ABSLASER>(1), nullptr);
}

TEST(Binding, SecondBindCreatesNothing) {
    Session x;
    S_PID* pid0 = Access::Pid(x.s, 0);
    S_ABSLASER* adm = Access::Adm(x.s);
    const std::size_t sent = x.t->Count();
    EXPECT_EQ(x.s.TckObjectBind(0), 1);
    EXPECT_EQ(Access::Pid(x.s, 0), pid0);
    EXPECT_EQ(Access::Adm(x.s), adm);
    EXPECT_EQ(x.t->Count(), sent);
}

TEST(Binding, TrackerEventIsNamedAfterTheSerialNumber) {
    {
        Session x(true, 12345);
        ASSERT_NE(Access::TrackerEvent(x.s), nullptr);
        EXPECT_STREQ(Access::TrackerEventName(x.s), "Event12345");
        // Another process (here: another handle) opens it by that name.
        qp::Handle other = qp::openEvent("Event12345");
        ASSERT_NE(other, nullptr);
        EXPECT_TRUE(qp::setEvent(other));
        EXPECT_EQ(qp::waitOne(Access::TrackerEvent(x.s), 0), qp::kWaitObject0);
        qp::closeHandle(other);
    }
    {
        // A serial number of 2^31 or more is written as a signed number.
        Session x(true, 0xFFFFFFFFu);
        EXPECT_STREQ(Access::TrackerEventName(x.s), "Event-1");
        qp::Handle other = qp::openEvent("Event-1");
        EXPECT_NE(other, nullptr);
        if (other != nullptr) qp::closeHandle(other);
    }
}

TEST(Binding, NothingWorksBeforeBinding) {
    Session x(false);
    QUORIN::TCKPARAMBLOCK block{};
    EXPECT_EQ(x.s.TckParamSetup(&block), 0);
    QUORIN::TRACKEROPMODE mode;
    EXPECT_EQ(x.s.TckOpmode(&mode), 0);
    float f;
    EXPECT_EQ(x.s.TckAbsLaser(&f), 0);
    EXPECT_EQ(x.s.TckIdle(), 0);
    unsigned long v;
    EXPECT_EQ(x.s.TckGetSerialNumber(&v), 0);
    QUORIN::F_VECTOR4 pos;
    EXPECT_EQ(x.s.TckCurPosition(&pos), 0);
    // Messages for objects that do not exist yet are ignored.
    Access::Receive(x.s, {Hdr(0x9B, 0, 0x02), 1, 2});
    Access::Receive(x.s, {Hdr(0x92, 3, 0x03), Bits(1.0f)});
    Access::Receive(x.s, {Hdr(0x98, 0, 0x0A), 3, 1, 2, 3});
    EXPECT_EQ(x.t->Count(), 0u);
    EXPECT_EQ(Access::ParamsSetUp(x.s), 0);
}

// After the comm module the proxies were given is gone, they send nothing.
TEST(Binding, ProxiesOfAClosedLinkSendNothing) {
    Session x;
    const std::size_t sent = x.t->Count();
    FakeTracker other;
    Access::Attach(x.s, &other);  // as after closing and opening again
    float f;
    EXPECT_EQ(x.s.TckAbsLaser(&f), 0);
    EXPECT_EQ(x.s.TckServo(), 0);
    Access::Attach(x.s, x.t);
    EXPECT_EQ(x.t->Count(), sent);
    EXPECT_EQ(other.Count(), 0u);
}

// ---- dispatch through the session ---------------------------------------------------

TEST(SessionDispatch, TableEntriesAndSingleProxies) {
    Session x;
    // PID law 15 is the last table entry; 16 is beyond it.
    S_PID* law15 = Access::Pid(x.s, 15);
    float sp = 0;
    EXPECT_EQ(
        x.WhileWaiting([&] { return law15->Setpt(&sp); },
                       {{Hdr(0x92, 16, 0x03), Bits(9.0f)}, {Hdr(0x92, 15, 0x03), Bits(2.5f)}}),
        1);
    EXPECT_EQ(sp, 2.5f);
    // The ADM is reached whatever the index.
    float reading = 0;
    EXPECT_EQ(
        x.WhileWaiting([&] { return x.s.TckAbsLaser(&reading); }, {{Hdr(0x94, 7, 0x02), 1000u}}),
        1);
    EXPECT_EQ(reading, 1000.0f);
}

TEST(SessionDispatch, IndexBeyondTheTableAndUnroutedSubCodesAreIgnored) {
    Session x;
    S_PHOTOSENSOR* base = Access::Photo(x.s, 0);
    float th = 0;
    x.BecomeDecoder();
    auto pending = std::async(std::launch::async, [&] { return base->PhotoThreshold(&th); });
    ASSERT_TRUE(eventually([&] { return base->IsBusy(); }));
    Access::Receive(x.s, {Hdr(0x91, 0, 0x03)});              // not a photo-sensor message
    Access::Receive(x.s, {Hdr(0x91, 2, 0x08), Bits(1.0f)});  // no photo-sensor 2
    Access::Receive(x.s, {Hdr(0x91, 0, 0x02), 1u, 2u, 3u});  // one word short
    Access::Receive(x.s, {Hdr(0x9F, 0, 0x08), Bits(1.0f)});  // not an object class
    EXPECT_TRUE(base->IsBusy());
    Access::Receive(x.s, {Hdr(0x91, 0, 0x08), Bits(0.75f)});
    EXPECT_EQ(pending.get(), 1);
    EXPECT_EQ(th, 0.75f);
}

TEST(SessionDispatch, MessagesForIndexZeroNeverReachTheSparePid) {
    Session x;
    S_PID* spare = Access::SparePid(x.s);
    float sp = -1.0f;
    // The spare's own request is on the wire with index 0; the answer goes
    // to PID law 0, so the spare times out.
    EXPECT_EQ(x.WhileWaiting([&] { return spare->Setpt(&sp); }, {{Hdr(0x92, 0, 0x03), Bits(4.0f)}}),
              0);
    EXPECT_EQ(sp, -1.0f);
}

TEST(SessionDispatch, ParameterBlockAndTaskStatusGoThroughTheSessionBuffers) {
    Session x;
    S_PID* law4 = Access::Pid(x.s, 4);
    QUORIN::PIDBLK block;
    EXPECT_EQ(
        x.WhileWaiting([&] { return x.s.ReadbackPID(1, block) ? 1 : 0; },
                       {{Hdr(0x92, 4, 0x06), Bits(1.0f), Bits(2.0f), Bits(3.0f), 0x7FC00001u}}),
        1);
    EXPECT_EQ(block.param[0], 1.0f);
    EXPECT_EQ(block.param[2], 3.0f);
    EXPECT_EQ(Bits(block.param[3]), 0x7FC00001u);
    (void)law4;

    S_SIMMGRLEVEL0* mgr = Access::SimMgr(x.s);
    x.t->SetAnswer([](const Bytes& f) {
        if (HeaderOf(f).sub == 0x02) return std::vector<Words>{{Hdr(0x98, 0, 0x12), 2u}};
        return std::vector<Words>{AckFor(f)};
    });
    void* h = nullptr;
    ASSERT_EQ(mgr->CreateSimTask(&h), 1);
    SIMTASK status;
    EXPECT_EQ(x.WhileWaiting([&] { return mgr->GetSimTaskStatus(h, &status); },
                             {{Hdr(0x98, 0, 0x13), 2u, 1u, 2u, 3u, 4u, 5u, 6u}}),
              1);
    EXPECT_EQ(status.status1, 1u);
    EXPECT_EQ(status.storedSize, 3u);
    EXPECT_EQ(status.channelMask, 6u);
    // Status for a short frame (five words) is dropped: the query times out.
    EXPECT_EQ(x.WhileWaiting([&] { return mgr->GetSimTaskStatus(h, &status); },
                             {{Hdr(0x98, 0, 0x13), 2u, 9u, 9u, 9u, 9u}}),
              0);
    EXPECT_EQ(status.status1, 1u);
}

TEST(SessionDispatch, RetrievalMessageConsumesTheWholeFrame) {
    Session x;
    S_SIMMGRLEVEL0* mgr = Access::SimMgr(x.s);
    x.t->SetAnswer([](const Bytes& f) {
        if (HeaderOf(f).sub == 0x02) return std::vector<Words>{{Hdr(0x98, 0, 0x12), 1u}};
        return std::vector<Words>{AckFor(f)};
    });
    void* h = nullptr;
    ASSERT_EQ(mgr->CreateSimTask(&h), 1);
    ASSERT_EQ(mgr->SelectStoreChannel(h, 0x1u), 1);
    std::vector<float> buf(500);
    ASSERT_EQ(mgr->RetrieveStoredRecord(h, buf.data(), 500), 1);
    ASSERT_TRUE(eventually([&] { return x.t->Idle(); }));
    Words frame{Hdr(0x98, 0, 0x0A), 1u};
    for (int i = 0; i < 500; ++i) frame.push_back(Bits(static_cast<float>(i)));
    Access::Receive(x.s, frame);
    EXPECT_EQ(mgr->NumOfDataRecordReceived(h), 500u);
    EXPECT_EQ(buf[499], 499.0f);
}

// Every value message of the firmware objects, as literal words, through the
// session's route table to the proxy its class and index name: the waiting
// query returns exactly the payload, read as the message's type (float bits,
// signed or unsigned word).
struct ValueRoute {
    const char* what;
    Words frame;  // header, then the payload as received
    // Runs the proxy's query, its outputs widened into `out`.
    std::function<int(QUORIN::S_SIXDTRACKER&, std::vector<double>& out)> query;
    std::vector<double> want;
};

template <class P, class Op>
std::function<int(QUORIN::S_SIXDTRACKER&, std::vector<double>&)> Query(int index, Op op) {
    return [index, op](QUORIN::S_SIXDTRACKER& s, std::vector<double>& out) {
        P* p = s.BoundProxy<P>(index);
        return p != nullptr ? op(*p, out) : -1;
    };
}

template <class P, class T, class R = int (P::*)(T*)>
std::function<int(QUORIN::S_SIXDTRACKER&, std::vector<double>&)> Scalar(int index, R get) {
    return Query<P>(index, [get](P& p, std::vector<double>& out) {
        T v{};
        const int r = (p.*get)(&v);
        out = {static_cast<double>(v)};
        return r;
    });
}

const ValueRoute kValueRoutes[] = {
    {"0x91/4 photo-sensor 1 factor",
     {Hdr(0x91, 1, 0x04), 0x3F800000u, 0x40000000u, 0x3F000000u, 0xC0400000u},
     Query<S_PHOTOSENSOR>(1,
                          [](S_PHOTOSENSOR& p, std::vector<double>& out) {
                              QUORIN::F_VECTOR4 v{};
                              const int r = p.PhotoFactor(&v);
                              out = {v.x, v.y, v.z, v.w};
                              return r;
                          }),
     {1.0, 2.0, 0.5, -3.0}},
    {"0x91/6 photo-sensor 0 set point",
     {Hdr(0x91, 0, 0x06), 0x3E800000u, 0x40A00000u},
     Query<S_PHOTOSENSOR>(0,
                          [](S_PHOTOSENSOR& p, std::vector<double>& out) {
                              QUORIN::F_VECTOR2 v{};
                              const int r = p.PhotoSetpt(&v);
                              out = {v.x, v.y};
                              return r;
                          }),
     {0.25, 5.0}},
    {"0x91/8 photo-sensor 1 threshold",
     {Hdr(0x91, 1, 0x08), 0x3FC00000u},
     Scalar<S_PHOTOSENSOR, float>(1, &S_PHOTOSENSOR::PhotoThreshold),
     {1.5}},
    {"0x92/3 PID law 9 set point",
     {Hdr(0x92, 9, 0x03), 0x41200000u},
     Scalar<S_PID, float>(9, &S_PID::Setpt),
     {10.0}},
    {"0x93/3 tilt sensor 1 factor",
     {Hdr(0x93, 1, 0x03), 0x3F000000u, 0x40800000u},
     Query<S_TILTSENSOR>(1,
                         [](S_TILTSENSOR& p, std::vector<double>& out) {
                             QUORIN::F_VECTOR2 v{};
                             const int r = p.Factor(&v);
                             out = {v.x, v.y};
                             return r;
                         }),
     {0.5, 4.0}},
    {"0x94/4 ADM error",
     {Hdr(0x94, 0, 0x04), 0xFFFFFFFDu},
     Scalar<S_ABSLASER, int>(0, &S_ABSLASER::GetError),
     {-3.0}},
    {"0x94/5 ADM factor",
     {Hdr(0x94, 0, 0x05), 0x40000000u},
     Scalar<S_ABSLASER, float>(0, &S_ABSLASER::Factor),
     {2.0}},
    {"0x95/5 encoder 2 scale",
     {Hdr(0x95, 2, 0x05), 0x3F400000u},
     Scalar<S_ENCODER, float>(2, &S_ENCODER::EngScale),
     {0.75}},
    {"0x95/7 encoder 3 lines",
     {Hdr(0x95, 3, 0x07), 0x00001000u},
     Scalar<S_ENCODER, long>(3, &S_ENCODER::EncoderLines),
     {4096.0}},
    {"0x95/9 encoder 1 subdivision",
     {Hdr(0x95, 1, 0x09), 0x00000200u},
     Scalar<S_ENCODER, long>(1, &S_ENCODER::EncoderSubdivision),
     {512.0}},
    {"0x95/11 encoder 0 error",
     {Hdr(0x95, 0, 0x0B), 0xFFFFFFFFu},
     Scalar<S_ENCODER, int>(0, &S_ENCODER::GetError),
     {-1.0}},
    {"0x95/13 encoder 2 index",
     {Hdr(0x95, 2, 0x0D), 7u},
     Scalar<S_ENCODER, int>(2, &S_ENCODER::GetIndex),
     {7.0}},
    {"0x96/2 tracker mode",
     {Hdr(0x96, 0, 0x02), 7u},
     Scalar<S_TCKMODE, QUORIN::TRACKEROPMODE>(0, &S_TCKMODE::GetMode),
     {7.0}},
    {"0x97/2 timer",
     {Hdr(0x97, 0, 0x02), 0xFFFFFFF6u},
     Scalar<S_TIMER, long>(0, &S_TIMER::GetTime),
     {-10.0}},
    {"0x99/6 manufacturer",
     {Hdr(0x99, 0, 0x06), 0x51u},
     Scalar<S_SENSORID, unsigned long>(0, &S_SENSORID::GetManufacturersId),
     {81.0}},
    {"0x99/7 model number",
     {Hdr(0x99, 0, 0x07), 0x154u},
     Scalar<S_SENSORID, unsigned long>(0, &S_SENSORID::GetModelNumber),
     {340.0}},
    {"0x99/8 major revision",
     {Hdr(0x99, 0, 0x08), 3u},
     Scalar<S_SENSORID, unsigned long>(0, &S_SENSORID::GetMajorRevision),
     {3.0}},
    {"0x99/9 minor revision",
     {Hdr(0x99, 0, 0x09), 14u},
     Scalar<S_SENSORID, unsigned long>(0, &S_SENSORID::GetMinorRevision),
     {14.0}},
    {"0x99/10 serial number",
     {Hdr(0x99, 0, 0x0A), 0x80000001u},
     Scalar<S_SENSORID, unsigned long>(0, &S_SENSORID::GetSerialNumber),
     {2147483649.0}},
    {"0x99/16 target serial number",
     {Hdr(0x99, 0, 0x10), 0xABCDu},
     Scalar<S_SENSORID, unsigned long>(0, &S_SENSORID::GetTgSerialNumber),
     {43981.0}},
    {"0x9B/5 roll detector factors",
     {Hdr(0x9B, 0, 0x05), 0x40000000u, 0x3E800000u},
     Query<S_ROLLDETECTOR>(0,
                           [](S_ROLLDETECTOR& p, std::vector<double>& out) {
                               float f1 = 0, f2 = 0;
                               const int r = p.Factor(&f1, &f2);
                               out = {f1, f2};
                               return r;
                           }),
     {2.0, 0.25}},
    {"0x9D/1 environment sensor 1 coefficients",
     {Hdr(0x9D, 1, 0x01), 0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u},
     Query<S_ENVIRON_SENSOR>(1,
                             [](S_ENVIRON_SENSOR& p, std::vector<double>& out) {
                                 float c[3] = {0, 0, 0}, f = 0;
                                 const int r = p.Get_Coeffs(c, &f);
                                 out = {c[0], c[1], c[2], f};
                                 return r;
                             }),
     {1.0, 2.0, 3.0, 4.0}},
};

TEST(SessionDispatch, EveryValueMessageReachesItsProxysQuery) {
    Session x;
    for (const ValueRoute& row : kValueRoutes) {
        SCOPED_TRACE(row.what);
        std::vector<double> got;
        EXPECT_EQ(x.WhileWaiting([&] { return row.query(x.s, got); }, {row.frame}), 1);
        EXPECT_EQ(got, row.want);
    }
}

// ---- parameter setup ---------------------------------------------------------------------

QUORIN::TCKPARAMBLOCK FullBlock() {
    QUORIN::TCKPARAMBLOCK b{};
    for (int i = 0; i < 8; ++i) {
        for (int w = 0; w < 6; ++w) b.pidA[i][w] = static_cast<float>(100 * i + w);
        for (int w = 0; w < 4; ++w) b.pidB[i][w] = static_cast<float>(1000 + 100 * i + w);
    }
    b.homePos = QUORIN::F_VECTOR4{1.0f, 2.0f, 3.0f, 4.0f};
    b.initTrackDistance = 1500.0f;
    b.photoThreshold = 0.125f;
    b.photoSetpt = QUORIN::F_VECTOR2{0.25f, -0.25f};
    b.admFactor = 0.5f;
    for (int i = 0; i < 4; ++i) {
        b.encoder[i][0] = 1000 + i;
        b.encoder[i][1] = 64 + i;
    }
    b.photoFactor = QUORIN::F_VECTOR4{1.5f, 2.5f, 3.5f, 4.5f};
    for (int i = 0; i < 4; ++i) {
        b.envCoeffs1[i] = 10.0f + i;
        b.envCoeffs0[i] = 20.0f + i;
    }
    b.rollFactors[0] = 0.75f;
    b.rollFactors[1] = 1.25f;
    return b;
}

// The parameter block as the application lays it out: 141 little-endian words
// at fixed offsets (reserved words hold a marker that must never be sent). The
// settings go out in their order, each with the words of its field.
TEST(ParamSetup, SettingsGoOutInTheirOrderWithTheirValues) {
    static_assert(sizeof(QUORIN::TCKPARAMBLOCK) == 141 * 4);
    std::uint32_t words[141];
    for (std::uint32_t i = 0; i < 141; ++i) words[i] = 0xEEEE0000u | i;  // reserved
    for (std::uint32_t r = 0; r < 8; ++r) {
        for (std::uint32_t w = 0; w < 6; ++w) words[6 * r + w] = Bits(100.0f * r + w);
        for (std::uint32_t w = 0; w < 4; ++w) words[56 + 4 * r + w] = Bits(1000.0f + 100 * r + w);
    }
    for (std::uint32_t i = 0; i < 4; ++i) words[94 + i] = Bits(1.0f + i);  // home position
    words[102] = Bits(1500.0f);                                            // initial distance
    words[103] = Bits(0.125f);                                             // photo threshold
    words[105] = Bits(0.25f);                                              // photo set point
    words[106] = Bits(-0.25f);
    words[114] = Bits(0.5f);  // ADM factor
    for (std::uint32_t i = 0; i < 4; ++i) {
        words[115 + 2 * i] = 1000u + i;  // lines
        words[116 + 2 * i] = 64u + i;    // subdivision
    }
    for (std::uint32_t i = 0; i < 4; ++i) words[123 + i] = Bits(1.5f + i);   // photo factor
    for (std::uint32_t i = 0; i < 4; ++i) words[131 + i] = Bits(10.0f + i);  // environment 1
    for (std::uint32_t i = 0; i < 4; ++i) words[135 + i] = Bits(20.0f + i);  // environment 0
    words[139] = Bits(0.75f);                                                // roll factors
    words[140] = Bits(1.25f);

    Session x;
    x.t->Clear();
    ASSERT_EQ(x.s.TckParamSetup(words), 1);
    EXPECT_EQ(Access::ParamsSetUp(x.s), 1);

    struct Expect {
        std::uint8_t cls, index, sub;
        std::vector<std::uint32_t> payload;
    };
    std::vector<Expect> want;
    const auto at = [&](std::uint32_t first, std::uint32_t n) {
        return std::vector<std::uint32_t>(words + first, words + first + n);
    };
    for (std::uint8_t law = 0; law < 8; ++law) want.push_back({0x92, law, 0x06, at(6 * law, 4)});
    // Laws 8, 9, 10, 11, 15, 14, 13, 12; the block holds 8, 9, 10, 11, 14, 15, 12, 13.
    const std::uint8_t later[8][2] = {{8, 0},  {9, 1},  {10, 2}, {11, 3},
                                      {15, 5}, {14, 4}, {13, 7}, {12, 6}};
    for (const auto& l : later) want.push_back({0x92, l[0], 0x06, at(56 + 4 * l[1], 4)});
    want.push_back({0x94, 0, 0x05, at(114, 1)});
    for (std::uint8_t i = 0; i < 4; ++i) {
        want.push_back({0x95, i, 0x07, at(115 + 2 * i, 1)});
        want.push_back({0x95, i, 0x09, at(116 + 2 * i, 1)});
    }
    want.push_back({0x9D, 1, 0x01, at(131, 4)});
    want.push_back({0x9D, 0, 0x01, at(135, 4)});
    want.push_back({0x91, 0, 0x04, at(123, 4)});
    want.push_back({0x91, 0, 0x06, at(105, 2)});
    want.push_back({0x91, 0, 0x08, at(103, 1)});
    want.push_back({0x9A, 0, 0x2D, at(94, 4)});   // SetTckHomePos
    want.push_back({0x9A, 0, 0x2F, at(102, 1)});  // SetTckInitTrackDistance
    want.push_back({0x9B, 0, 0x05, at(139, 2)});

    const auto frames = x.t->Frames();
    ASSERT_EQ(frames.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const SentHeader h = HeaderOf(frames[i]);
        EXPECT_EQ(h.cls, want[i].cls) << i;
        EXPECT_EQ(h.index, want[i].index) << i;
        EXPECT_EQ(h.sub, want[i].sub) << i;
        ASSERT_EQ(frames[i].size(), 12 + 4 * want[i].payload.size()) << i;
        for (std::size_t w = 0; w < want[i].payload.size(); ++w) {
            EXPECT_EQ(PayloadWord(frames[i], w), want[i].payload[w]) << i << "/" << w;
            EXPECT_NE(PayloadWord(frames[i], w) & 0xFFFF0000u, 0xEEEE0000u) << "reserved word";
        }
    }
}

// Every setting that keeps failing is tried four times in all (the first
// attempt and three more, 100 ms apart), then the setup goes on.
TEST(ParamSetup, ASettingThatKeepsFailingIsTriedFourTimes) {
    Session x;
    x.t->Clear();
    x.t->SetRefuse([](const Bytes& f) {
        const SentHeader h = HeaderOf(f);
        return (h.cls == 0x94 && h.sub == 0x05) || (h.cls == 0x9D && h.index == 1) ||
               (h.cls == 0x95 && h.index == 3 && h.sub == 0x09);
    });
    QUORIN::TCKPARAMBLOCK b = FullBlock();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(x.s.TckParamSetup(&b), 1);
    const auto took = std::chrono::steady_clock::now() - t0;
    int adm = 0, env1 = 0, enc3sub = 0;
    for (const Bytes& f : x.t->Refused()) {
        const SentHeader h = HeaderOf(f);
        adm += h.cls == 0x94;
        env1 += h.cls == 0x9D;
        enc3sub += h.cls == 0x95;
    }
    EXPECT_EQ(adm, 4);
    EXPECT_EQ(env1, 4);
    EXPECT_EQ(enc3sub, 4);
    EXPECT_GE(took, 900ms);  // three settings x three pauses of 100 ms
    // Everything after a failing setting was still sent.
    bool roll = false, env0 = false;
    for (const SentHeader& h : x.Sent()) {
        roll = roll || h.cls == 0x9B;
        env0 = env0 || (h.cls == 0x9D && h.index == 0);
    }
    EXPECT_TRUE(roll);
    EXPECT_TRUE(env0);
}

TEST(ParamSetup, ASettingThatSucceedsOnItsThirdAttemptIsNotSentAgain) {
    Session x;
    x.t->Clear();
    auto refusals = std::make_shared<std::atomic<int>>(2);
    x.t->SetRefuse([refusals](const Bytes& f) {
        const SentHeader h = HeaderOf(f);
        return h.cls == 0x92 && h.index == 12 && refusals->fetch_sub(1) > 0;
    });
    QUORIN::TCKPARAMBLOCK b = FullBlock();
    ASSERT_EQ(x.s.TckParamSetup(&b), 1);
    int sent12 = 0;
    for (const SentHeader& h : x.Sent()) sent12 += h.cls == 0x92 && h.index == 12;
    EXPECT_EQ(sent12, 1);
    EXPECT_EQ(x.t->Refused().size(), 2u);
}

// ---- forwarders ----------------------------------------------------------------------------

TEST(Forwarders, ModeCommandsSendTheirModes) {
    Session x;
    x.t->Clear();
    EXPECT_EQ(x.s.TckIdle(), 1);
    EXPECT_EQ(x.s.TckServo(), 1);
    EXPECT_EQ(x.s.TckTrack(), 1);
    EXPECT_EQ(x.s.TckTrackTune(), 1);
    EXPECT_EQ(x.s.TckIdxSearch(), 1);
    EXPECT_EQ(x.s.TckPreload(), 1);
    EXPECT_EQ(x.s.TckTgtSearch(), 1);
    EXPECT_EQ(x.s.TckADMSearch(), 1);
    const std::uint32_t modes[] = {0, 1, 2, 4, 5, 10, 7, 8};
    const auto frames = x.t->Frames();
    ASSERT_EQ(frames.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(HeaderOf(frames[i]).cls, 0x96);
        EXPECT_EQ(HeaderOf(frames[i]).sub, 0x02);
        EXPECT_EQ(PayloadWord(frames[i], 0), modes[i]);
    }
    EXPECT_EQ(x.s.TckResetLaser(), 1);
    EXPECT_EQ(HeaderOf(x.t->Frames().back()).cls, 0x94);
    EXPECT_EQ(HeaderOf(x.t->Frames().back()).sub, 0x08);

    Access::SetLowSpeedLink(x.s, true);
    const std::size_t before = x.t->Count();
    EXPECT_EQ(x.s.TckTgtSearch(), 0);
    EXPECT_EQ(x.s.TckADMSearch(), 0);
    EXPECT_EQ(x.s.TckTgtSearch(1.0f, 2.0f), 0);
    unsigned long id;
    EXPECT_EQ(x.s.TckGetRemoteID(&id), 0);
    EXPECT_EQ(x.s.SetTckRemoteID(5), 0);
    EXPECT_EQ(x.t->Count(), before);
}

// The search with parameters sets frequency and multiplier first, then selects
// the mode; a parameter that is refused is sent again 50 ms later, and one that
// goes through on a later attempt lets the search go on.
TEST(Forwarders, SearchWithParametersSetsBothParametersThenTheMode) {
    Session x;
    x.t->Clear();
    ASSERT_EQ(x.s.TckTgtSearch(2.0f, 3.0f), 1);
    auto frames = x.t->Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(HeaderOf(frames[0]).cls, 0x9A);
    EXPECT_EQ(HeaderOf(frames[0]).sub, 0x52);
    EXPECT_EQ(PayloadWord(frames[0], 0), Bits(2.0f));
    EXPECT_EQ(HeaderOf(frames[1]).sub, 0x54);
    EXPECT_EQ(PayloadWord(frames[1], 0), Bits(3.0f));
    EXPECT_EQ(HeaderOf(frames[2]).cls, 0x96);
    EXPECT_EQ(PayloadWord(frames[2], 0), 7u);

    // The frequency is refused four times and queued on its fifth attempt.
    x.t->Clear();
    std::atomic<int> frequencyAttempts{0};
    x.t->SetRefuse([&](const Bytes& f) {
        return HeaderOf(f).cls == 0x9A && HeaderOf(f).sub == 0x52 && ++frequencyAttempts <= 4;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(x.s.TckTgtSearch(2.0f, 3.0f), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 4 * 50ms);
    EXPECT_EQ(frequencyAttempts.load(), 5);
    frames = x.t->Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(HeaderOf(frames[0]).sub, 0x52);
    EXPECT_EQ(HeaderOf(frames[1]).sub, 0x54);
    EXPECT_EQ(HeaderOf(frames[2]).cls, 0x96);
}

// While another command is outstanding the settings are not sent (a
// pre-empting setter would report 1 without sending anything): they wait
// until the session is free, and the search reports success only once both
// were sent and acknowledged.
TEST(Forwarders, SearchWithParametersSendsBothEvenWhileACommandIsOutstanding) {
    Session x;
    x.t->Clear();
    x.t->SetAnswer([](const Bytes& f) {
        if (HeaderOf(f).cls == 0x9A && HeaderOf(f).sub == 0x0B) return std::vector<Words>{};
        return std::vector<Words>{AckFor(f)};
    });
    auto ping = std::async(std::launch::async, [&] { return x.s.Ping(); });  // never answered
    ASSERT_TRUE(eventually([&] { return x.t->Count() == 1; }));
    EXPECT_EQ(x.s.TckTgtSearch(2.0f, 3.0f), 1);
    EXPECT_EQ(ping.get(), 0);
    const auto frames = x.t->Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(HeaderOf(frames[1]).sub, 0x52);
    EXPECT_EQ(PayloadWord(frames[1], 0), Bits(2.0f));
    EXPECT_EQ(HeaderOf(frames[2]).sub, 0x54);
    EXPECT_EQ(PayloadWord(frames[2], 0), Bits(3.0f));
    EXPECT_EQ(HeaderOf(frames[3]).cls, 0x96);
}

// A parameter that is never accepted is tried again until 3 s have passed
// since its first attempt (not a fixed number of times, and never more often
// than every 50 ms); then the call returns 0 and selects no mode.
TEST(Forwarders, SearchWithParametersGivesUpThreeSecondsAfterTheFirstAttempt) {
    Session x;
    x.t->Clear();
    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> attempts;
    x.t->SetRefuse([&](const Bytes& f) {
        if (HeaderOf(f).cls != 0x9A || HeaderOf(f).sub != 0x54) return false;
        std::lock_guard<std::mutex> g(m);
        attempts.push_back(std::chrono::steady_clock::now());
        return true;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(x.s.TckTgtSearch(2.0f, 3.0f), 0);
    const auto took = std::chrono::steady_clock::now() - started;

    std::vector<std::chrono::steady_clock::time_point> tried;
    {
        std::lock_guard<std::mutex> g(m);
        tried = attempts;
    }
    ASSERT_FALSE(tried.empty());
    const auto sinceFirst = std::chrono::steady_clock::now() - tried.front();
    // The limit is kept on the millisecond tick counter: allow for its
    // granularity.
    EXPECT_GE(sinceFirst, 2990ms);
    EXPECT_LT(took, 4000ms);
    // Every attempt starts within the 3 s; more than the old four, at most one
    // per 50 ms.
    EXPECT_LT(tried.back() - tried.front(), 3020ms);
    EXPECT_GT(tried.size(), 4u);
    EXPECT_LE(tried.size(), 61u);
    for (std::size_t i = 1; i < tried.size(); ++i) {
        EXPECT_GE(tried[i] - tried[i - 1], 49ms) << "attempt " << i;
    }
    const auto sent = x.Sent();
    ASSERT_EQ(sent.size(), 1u);  // the frequency; no mode frame
    EXPECT_EQ(sent[0].sub, 0x52);
}

TEST(Forwarders, ReadingsComputedFromTheProxies) {
    Session x;
    // Base photo-sensor factors 0.1, then the reading (8, 1, 4, 2).
    QUORIN::F_VECTOR4 f;
    EXPECT_EQ(
        x.WhileWaiting([&] { return Access::Photo(x.s, 0)->PhotoFactor(&f); },
                       {{Hdr(0x91, 0, 0x04), Bits(0.1f), Bits(0.1f), Bits(0.1f), Bits(0.1f)}}),
        1);
    float intensity = 0;
    EXPECT_EQ(x.WhileWaiting([&] { return x.s.TckAbsLaserIntensity(&intensity); },
                             {{Hdr(0x91, 0, 0x02), 8u, 1u, 4u, 2u}}),
              1);
    EXPECT_FLOAT_EQ(intensity, 0.6f);

    // Roll: asin(1) x factor1 = 1.5.
    float f1, f2;
    EXPECT_EQ(x.WhileWaiting([&] { return Access::Roll(x.s)->Factor(&f1, &f2); },
                             {{Hdr(0x9B, 0, 0x05), Bits(0.95492965f), Bits(1.0f)}}),
              1);
    QUORIN::F_VECTOR2 tilt{9.0f, 9.0f};
    EXPECT_EQ(
        x.WhileWaiting([&] { return x.s.TckTgCurTilt(&tilt); }, {{Hdr(0x9B, 0, 0x02), 1u, 1u}}), 1);
    EXPECT_NEAR(tilt.x, 1.5f, 1e-6);
    EXPECT_EQ(tilt.y, 0.0f);
}

TEST(Forwarders, PositionStopsAtTheFirstEncoderThatFails) {
    Session x;
    x.t->SetAnswer([](const Bytes& f) {
        const SentHeader h = HeaderOf(f);
        if (h.cls == 0x95 && h.sub == 0x02) {
            return std::vector<Words>{{Hdr(0x95, h.index, 0x01), 160000u * (h.index + 1u)}};
        }
        return std::vector<Words>{AckFor(f)};
    });
    QUORIN::F_VECTOR4 pos{0.0f, 0.0f, 0.0f, 0.0f};
    ASSERT_EQ(x.s.TckCurPosition(&pos), 1);
    EXPECT_FLOAT_EQ(pos.x, 45.0f);
    EXPECT_FLOAT_EQ(pos.w, 180.0f);

    x.t->SetRefuse(
        [](const Bytes& f) { return HeaderOf(f).cls == 0x95 && HeaderOf(f).index == 2; });
    pos = QUORIN::F_VECTOR4{-1.0f, -1.0f, -1.0f, -1.0f};
    EXPECT_EQ(x.s.TckCurPosition(&pos), 0);
    EXPECT_FLOAT_EQ(pos.x, 45.0f);
    EXPECT_FLOAT_EQ(pos.y, 90.0f);
    EXPECT_EQ(pos.z, -1.0f);
    EXPECT_EQ(pos.w, -1.0f);
}

TEST(Forwarders, PhotoSetPointsNeedBothProxiesAndStopAtAFailure) {
    Session x;
    x.t->SetAnswer([](const Bytes& f) {
        const SentHeader h = HeaderOf(f);
        if (h.cls == 0x91 && h.sub == 0x05) {
            const float v = h.index == 0 ? 1.0f : 3.0f;
            return std::vector<Words>{{Hdr(0x91, h.index, 0x06), Bits(v), Bits(v + 1.0f)}};
        }
        return std::vector<Words>{AckFor(f)};
    });
    QUORIN::F_VECTOR4 sp{0.0f, 0.0f, 0.0f, 0.0f};
    ASSERT_EQ(x.s.TckPhotoSetPt(&sp), 1);
    EXPECT_EQ(sp.x, 1.0f);
    EXPECT_EQ(sp.y, 2.0f);
    EXPECT_EQ(sp.z, 3.0f);
    EXPECT_EQ(sp.w, 4.0f);

    x.t->SetRefuse(
        [](const Bytes& f) { return HeaderOf(f).cls == 0x91 && HeaderOf(f).index == 1; });
    QUORIN::F_VECTOR4 untouched{7.0f, 7.0f, 7.0f, 7.0f};
    EXPECT_EQ(x.s.TckPhotoSetPt(&untouched), 0);
    EXPECT_EQ(untouched.x, 7.0f);
    EXPECT_EQ(untouched.w, 7.0f);

    // Setting both: the base first; after a failure of the base the target is
    // not tried.
    x.t->Clear();
    QUORIN::F_VECTOR4 both{0.5f, 0.5f, 0.25f, 0.25f};
    EXPECT_EQ(x.s.SetTckPhotoSetPt(&both), 0);  // the target is refused
    ASSERT_EQ(x.Sent().size(), 1u);
    EXPECT_EQ(x.Sent()[0].index, 0);
    const std::size_t refusedBefore = x.t->Refused().size();
    x.t->SetRefuse(
        [](const Bytes& f) { return HeaderOf(f).cls == 0x91 && HeaderOf(f).index == 0; });
    x.t->Clear();
    EXPECT_EQ(x.s.SetTckPhotoSetPt(&both), 0);
    const auto refused = x.t->Refused();
    ASSERT_EQ(refused.size(), refusedBefore + 1);  // the base only; nothing to the target
    EXPECT_EQ(HeaderOf(refused.back()).index, 0);
    EXPECT_EQ(x.t->Count(), 0u);
}

TEST(Forwarders, ModelNumberSelectsTheAccessory) {
    Session x;
    x.t->SetAnswer([](const Bytes& f) {
        if (HeaderOf(f).cls == 0x99 && HeaderOf(f).sub == 0x02) {
            return std::vector<Words>{{Hdr(0x99, 0, 0x07), 390u}};
        }
        return std::vector<Words>{AckFor(f)};
    });
    unsigned long model = 0;
    ASSERT_EQ(x.s.TckGetModelNumber(&model), 1);
    EXPECT_EQ(model, 390u);
    EXPECT_EQ(Access::AccessoryState(x.s), 8);
    EXPECT_TRUE(Access::ScannerAttached(x.s));

    const std::size_t before = x.t->Count();
    EXPECT_EQ(x.s.TckSetModelNumber(310), 1);
    EXPECT_EQ(Access::AccessoryState(x.s), 0);
    EXPECT_EQ(x.t->Count(), before);  // nothing sent for 310

    EXPECT_EQ(x.s.TckSetModelNumber(380), 1);
    EXPECT_EQ(Access::AccessoryState(x.s), 7);
    EXPECT_TRUE(Access::SixDofPresent(x.s));
    EXPECT_TRUE(Access::SixDofNewType(x.s));
    EXPECT_EQ(x.t->Count(), before + 1);
}

// The model-number table: each model selects its accessory state, and reading
// and setting it raise the flags of their own columns (only raise: a fresh
// session has them all clear). An unknown model changes nothing.
TEST(Forwarders, EveryModelNumberSelectsItsAccessoryStateAndFlags) {
    enum : unsigned { P6 = 1, N6 = 2, SC = 4, HP = 8, S5 = 16 };
    const struct {
        unsigned long model;
        std::int32_t state;
        unsigned onGet;
        unsigned onSet;
    } rows[] = {
        {310, 0, 0, 0},
        {320, 1, 0, 0},
        {330, 2, 0, 0},
        {331, 3, 0, 0},
        {340, 4, 0, P6},
        {360, 5, S5, S5},
        {380, 7, P6 | N6, P6 | N6},
        {390, 8, SC, SC},
        {400, 9, HP, HP},
        {350, 6, 0, 0},  // not in the table: the state stays as it was
    };
    const auto flags = [](QUORIN::S_SIXDTRACKER& s) {
        return (Access::SixDofPresent(s) ? P6 : 0u) | (Access::SixDofNewType(s) ? N6 : 0u) |
               (Access::ScannerAttached(s) ? SC : 0u) | (Access::HandProbeAttached(s) ? HP : 0u) |
               (Access::State5Accessory(s) ? S5 : 0u);
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.model);
        {
            Session x;
            const std::uint32_t reply = static_cast<std::uint32_t>(r.model);
            x.t->SetAnswer([reply](const Bytes& f) {
                if (HeaderOf(f).cls == 0x99 && HeaderOf(f).sub == 0x02) {
                    return std::vector<Words>{{Hdr(0x99, 0, 0x07), reply}};
                }
                return std::vector<Words>{AckFor(f)};
            });
            Access::SetAccessoryState(x.s, 6);
            unsigned long model = 0;
            ASSERT_EQ(x.s.TckGetModelNumber(&model), 1);
            EXPECT_EQ(model, r.model);
            EXPECT_EQ(Access::AccessoryState(x.s), r.state);
            EXPECT_EQ(flags(x.s), r.onGet);
        }
        {
            Session x;
            Access::SetAccessoryState(x.s, 6);
            const std::size_t before = x.t->Count();
            ASSERT_EQ(x.s.TckSetModelNumber(r.model), 1);
            EXPECT_EQ(Access::AccessoryState(x.s), r.state);
            EXPECT_EQ(flags(x.s), r.onSet);
            // 310 is set locally; every other model goes to the tracker.
            EXPECT_EQ(x.t->Count(), before + (r.model == 310 ? 0u : 1u));
        }
    }
}

TEST(Forwarders, ReadbackSelectsTheControlLawByType) {
    Session x;
    const struct {
        int type;
        int law;
    } rows[] = {{1, 4}, {2, 5}, {3, 0}, {4, 1}};
    for (const auto& r : rows) {
        x.t->Clear();
        QUORIN::PIDBLK b;
        EXPECT_TRUE(x.s.ReadbackPID(r.type, b)) << r.type;
        ASSERT_EQ(x.Sent().size(), 1u);
        EXPECT_EQ(x.Sent()[0].cls, 0x92);
        EXPECT_EQ(x.Sent()[0].index, r.law);
        EXPECT_EQ(x.Sent()[0].sub, 0x07);
    }
    x.t->Clear();
    QUORIN::PIDBLK b;
    EXPECT_FALSE(x.s.ReadbackPID(0, b));
    EXPECT_FALSE(x.s.ReadbackPID(5, b));
    EXPECT_EQ(x.t->Count(), 0u);
}

}  // namespace
}  // namespace proxytest
