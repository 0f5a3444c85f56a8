// The request and delivery machinery that every proxy shares, exercised
// through the model kind (the distance laser) and checked for every kind where
// the behaviour is common: completion by value message or acknowledgement,
// one request at a time, the time-out, deliveries to an idle proxy, sending
// failures, copies, ObjectID. The concurrency cases run under TSan.
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "tests/proxies/proxy_support.h"

namespace proxytest {
namespace {

constexpr std::uint32_t kFloat0_5 = 0x3F000000u;  // 0.5f

// Answers each frame with `reply` (header first); empty: no answer.
FakeTracker::Answer Always(Words reply) {
    return [reply](const Bytes&) {
        return reply.empty() ? std::vector<Words>{} : std::vector<Words>{reply};
    };
}

TEST(ProxyRequest, QueryCompletesWithTheDeliveredValue) {
    FakeTracker t;
    S_ABSLASER adm(&t, 0);
    Wire(t, adm);
    // The factor 0.5 arrives first (value 0x05), then a raw reading of 1000.
    t.SetAnswer(Always({Hdr(0x94, 0, 0x05), kFloat0_5}));
    float f = 0.0f;
    ASSERT_EQ(adm.Factor(&f), 1);
    EXPECT_EQ(f, 0.5f);
    t.SetAnswer(Always({Hdr(0x94, 0, 0x02), 1000u}));
    float reading = 0.0f;
    ASSERT_EQ(adm.Reading(&reading), 1);
    EXPECT_EQ(reading, 500.0f);
    EXPECT_FALSE(adm.IsBusy());
    EXPECT_FALSE(adm.HoldsReplyEvent());
}

// Any acknowledgement of the kind completes whatever is outstanding: the query
// then reports what the proxy held before.
TEST(ProxyRequest, AcknowledgementCompletesAQueryWithTheValueHeldBefore) {
    FakeTracker t;
    S_ABSLASER adm(&t, 0);
    Wire(t, adm);
    t.SetAnswer(Always({Hdr(0x94, 0, 0x02), static_cast<std::uint32_t>(-40)}));
    float v = 0.0f;
    ASSERT_EQ(adm.Reading(&v), 1);
    ASSERT_EQ(v, -40.0f);
    t.SetAnswer(Always({Hdr(0x94, 0, 0x07)}));
    v = 123.0f;
    EXPECT_EQ(adm.Reading(&v), 1);
    EXPECT_EQ(v, -40.0f);
}

// Request role of a value operation: the value goes out, the stored one stays.
TEST(ProxyRequest, SetRequestLeavesTheStoredValueAlone) {
    FakeTracker t;
    t.AcknowledgeAll();
    S_ABSLASER adm(&t, 0);
    Wire(t, adm);
    ASSERT_EQ(adm.SetFactor(2.0f), 1);
    t.SetAnswer(Always({Hdr(0x94, 0, 0x07)}));
    float f = 0.0f;
    ASSERT_EQ(adm.Factor(&f), 1);
    EXPECT_EQ(f, 1.0f);  // the default, not 2.0
}

TEST(ProxyRequest, SecondRequestWhileTheFirstWaitsIsRefusedAndSendsNothing) {
    FakeTracker t;  // does not answer on its own
    S_ABSLASER adm(&t, 0);
    float first = 0.0f;
    auto pending = std::async(std::launch::async, [&] { return adm.Reading(&first); });
    ASSERT_TRUE(eventually([&] { return t.Count() == 1; }));
    EXPECT_TRUE(adm.IsBusy());
    float second = 7.0f;
    EXPECT_EQ(adm.Reading(&second), 0);
    EXPECT_EQ(adm.Reset(), 0);
    EXPECT_EQ(adm.SetFactor(3.0f), 0);  // request role refused: nothing stored either
    EXPECT_EQ(second, 7.0f);
    EXPECT_EQ(t.Count(), 1u);
    // Now the tracker answers the first request (this thread plays the
    // decoder thread).
    EXPECT_TRUE(DeliverTo(adm, {Hdr(0x94, 0, 0x02), 8u}));
    EXPECT_EQ(pending.get(), 1);
    EXPECT_EQ(first, 8.0f);
    // The refused SetFactor stored nothing: the factor is still 1.0.
    t.SetAnswer(Always({Hdr(0x94, 0, 0x07)}));
    Wire(t, adm);
    float f = 0.0f;
    ASSERT_EQ(adm.Factor(&f), 1);
    EXPECT_EQ(f, 1.0f);
}

// No answer within 1000 ms: 0, the output untouched, the proxy idle; a value
// that arrives afterwards is ignored.
TEST(ProxyRequest, TimeOutThenALateValueChangesNothing) {
    FakeTracker t;
    S_ABSLASER adm(&t, 0);
    float v = 42.0f;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(adm.Reading(&v), 0);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 990ms);
    EXPECT_LT(waited, 1500ms);
    EXPECT_EQ(v, 42.0f);
    EXPECT_FALSE(adm.IsBusy());
    EXPECT_FALSE(adm.HoldsReplyEvent());
    // The late value 0x94/0x02 (1200 ms after the request) is dropped.
    EXPECT_TRUE(DeliverTo(adm, {Hdr(0x94, 0, 0x02), 1000u}));
    long raw = -1;
    EXPECT_EQ(adm.ABSLASER::RawReading(&raw), 1);
    EXPECT_EQ(raw, 0);
    EXPECT_EQ(t.Count(), 1u);  // nothing sent by the delivery
}

TEST(ProxyRequest, DeliveryToAnIdleProxyStoresNothingAndReportsZero) {
    S_ABSLASER adm(nullptr, 0);
    EXPECT_EQ(adm.SetReading(5), 0);
    EXPECT_EQ(adm.SetError(5), 0);
    EXPECT_EQ(adm.ParamReceiptAckldg(), 0);
    long raw = -1;
    int error = -1;
    adm.ABSLASER::RawReading(&raw);
    adm.ABSLASER::GetError(&error);
    EXPECT_EQ(raw, 0);
    EXPECT_EQ(error, 0);
    S_TIMER timer;
    EXPECT_EQ(timer.SetTime(99), 0);
    long time = -1;
    timer.TIMER::GetTime(&time);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(timer.IncrementTime(), 0);
}

TEST(ProxyRequest, NothingQueuedOrNoCommModuleFailsAtOnceAndLeavesTheProxyIdle) {
    FakeTracker t;
    t.failSends = true;
    S_ABSLASER adm(&t, 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(adm.Reset(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_FALSE(adm.IsBusy());
    EXPECT_FALSE(adm.HoldsReplyEvent());

    S_ABSLASER unwired;  // default constructed: no comm module
    float v = 3.0f;
    EXPECT_EQ(unwired.Reading(&v), 0);
    EXPECT_EQ(unwired.Reset(), 0);
    EXPECT_EQ(v, 3.0f);
}

// Many threads race to start a request on one proxy: exactly one frame goes
// out and exactly one caller wins; the others are refused at once.
TEST(ProxyConcurrency, TwoCallersNeverBothStartARequest) {
    FakeTracker t;
    S_ENCODER enc(&t, 1, 5000L, 256L);
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        t.Clear();
        std::barrier start(kThreads);
        std::atomic<int> refused{0};
        std::vector<std::future<int>> calls;
        for (int i = 0; i < kThreads; ++i) {
            calls.push_back(std::async(std::launch::async, [&] {
                start.arrive_and_wait();
                float v;
                const int r = enc.Reading(&v);
                if (r == 0) refused.fetch_add(1);
                return r;
            }));
        }
        // All but the winner return at once. The losers may return before
        // the winner has handed its frame over, so wait for that frame (its
        // reply event exists by then), then answer the winner.
        ASSERT_TRUE(eventually([&] { return refused.load() == kThreads - 1; }));
        ASSERT_TRUE(eventually([&] { return t.Count() >= 1u; }));
        EXPECT_EQ(t.Count(), 1u);
        EXPECT_TRUE(DeliverTo(enc, {Hdr(0x95, 1, 0x01), 1280000u}));
        int won = 0;
        for (auto& c : calls) won += c.get();
        EXPECT_EQ(won, 1);
        EXPECT_EQ(t.Count(), 1u);
    }
}

// A thread delivers values and acknowledgements without pause while requests
// start and end: deliveries meet the creation, the wait and the closing of
// every reply event. Under TSan and ASan a signal to a closed event or a race
// on the members shows; the results must stay consistent (a completed
// reading is always one of the delivered raw values times the factor, or the
// initial 0 while an acknowledgement has completed every request so far).
TEST(ProxyConcurrency, DeliveriesRacingRequestsNeverTouchAClosedEvent) {
    FakeTracker t;  // answers nothing itself
    S_ABSLASER adm(&t, 0);
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> delivered{0};
    std::thread decoder([&] {
        std::uint32_t n = 0;
        while (!stop.load()) {
            DeliverTo(adm, {Hdr(0x94, 0, 0x02), 1000u + (n % 7)});
            if (n % 3 == 0) DeliverTo(adm, {Hdr(0x94, 0, 0x07)});
            ++n;
            delivered.store(n);
        }
    });
    int completed = 0;
    bool valueSeen = false;
    for (int i = 0; i < 2000; ++i) {
        float v = -1.0f;
        if (adm.Reading(&v) == 1) {
            ++completed;
            if (v == 0.0f && !valueSeen) continue;
            valueSeen = true;
            EXPECT_GE(v, 1000.0f);
            EXPECT_LE(v, 1006.0f);
        } else {
            EXPECT_EQ(v, -1.0f);
        }
    }
    stop.store(true);
    decoder.join();
    EXPECT_GT(completed, 1900);  // the stream of answers completes nearly all of them
    EXPECT_FALSE(adm.IsBusy());
    EXPECT_FALSE(adm.HoldsReplyEvent());
}

// The time-out races the answer: deliveries arrive around the end of the
// 1000 ms wait. Whatever wins, the result and the members agree and nothing
// is signalled after the event is closed.
TEST(ProxyConcurrency, DeliveryRacingTheTimeOut) {
    FakeTracker t;
    S_ABSLASER adm(&t, 0);
    std::atomic<bool> stop{false};
    std::thread decoder([&] {
        // Deliver continuously from the moment the wait times out, so that
        // the answers land before, during and after the clean-up.
        ASSERT_TRUE(eventually([&] { return t.Count() == 1; }));
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + 1000ms);
        std::uint32_t n = 0;
        while (!stop.load()) DeliverTo(adm, {Hdr(0x94, 0, 0x02), 5000u + (n++ % 2)});
    });
    float v = -1.0f;
    const int r = adm.Reading(&v);
    stop.store(true);
    decoder.join();
    if (r == 1) {
        EXPECT_TRUE(v == 5000.0f || v == 5001.0f) << v;
    } else {
        EXPECT_EQ(v, -1.0f);
    }
    EXPECT_FALSE(adm.IsBusy());
    EXPECT_FALSE(adm.HoldsReplyEvent());
}

// Proxies are independent: requests to different instances may be
// outstanding at once.
TEST(ProxyConcurrency, DifferentProxiesWaitIndependently) {
    FakeTracker t;
    S_ENCODER e0(&t, 0, 5000L, 256L), e1(&t, 1, 5000L, 256L);
    float v0 = 0, v1 = 0;
    auto a = std::async(std::launch::async, [&] { return e0.Reading(&v0); });
    auto b = std::async(std::launch::async, [&] { return e1.Reading(&v1); });
    ASSERT_TRUE(eventually([&] { return t.Count() == 2; }));
    EXPECT_TRUE(e0.IsBusy());
    EXPECT_TRUE(e1.IsBusy());
    DeliverTo(e1, {Hdr(0x95, 1, 0x01), 3200u});
    DeliverTo(e0, {Hdr(0x95, 0, 0x01), 6400u});
    EXPECT_EQ(a.get(), 1);
    EXPECT_EQ(b.get(), 1);
    EXPECT_FLOAT_EQ(v0, 1.8f);
    EXPECT_FLOAT_EQ(v1, 0.9f);
}

// A copy shares comm module and index, copies the members and starts idle,
// even when made while the source waits.
TEST(ProxyCopy, CopyOfABusyProxyStartsIdle) {
    FakeTracker t;
    S_ENCODER enc(&t, 2, 5000L, 256L);
    float v = 0;
    auto pending = std::async(std::launch::async, [&] { return enc.Reading(&v); });
    ASSERT_TRUE(eventually([&] { return t.Count() == 1; }));
    ASSERT_TRUE(enc.IsBusy());
    ASSERT_TRUE(enc.HoldsReplyEvent());

    S_ENCODER copy(enc);
    EXPECT_FALSE(copy.IsBusy());
    EXPECT_FALSE(copy.HoldsReplyEvent());
    EXPECT_EQ(copy.CommModule(), &t);
    EXPECT_EQ(copy.ObjectIndex(), 2);
    S_ENCODER assigned;
    assigned = enc;
    EXPECT_FALSE(assigned.IsBusy());
    EXPECT_FALSE(assigned.HoldsReplyEvent());
    EXPECT_EQ(assigned.ObjectIndex(), 2);

    // The copy has its own exchange: it can run a request while the source
    // still waits, and the source's answer does not complete it.
    Wire(t, copy);
    t.SetAnswer(Always({Hdr(0x95, 2, 0x0E)}));
    float scale = 0;
    EXPECT_EQ(copy.EngScale(&scale), 1);
    EXPECT_FLOAT_EQ(scale, 0.00028125f);
    EXPECT_TRUE(enc.IsBusy());
    DeliverTo(enc, {Hdr(0x95, 2, 0x01), 0u});
    EXPECT_EQ(pending.get(), 1);
}

// A proxy destroyed while another thread waits in one of its requests (which
// the contract does not allow, but which must not touch freed memory): the
// wait ends at once with 0, the caller's output untouched, and the request
// touches nothing of the proxy afterwards. ASan reports the use after free
// this guards against.
TEST(ProxyLifetime, DestroyedWhileARequestWaitsEndsItAtOnce) {
    FakeTracker t;  // does not answer on its own
    auto* adm = new S_ABSLASER(&t, 0);
    float v = 42.0f;
    auto pending = std::async(std::launch::async, [&] { return adm->Reading(&v); });
    ASSERT_TRUE(eventually([&] { return t.Count() == 1; }));
    ASSERT_TRUE(eventually([&] { return adm->HoldsReplyEvent(); }));
    const auto t0 = std::chrono::steady_clock::now();
    delete adm;
    EXPECT_EQ(pending.get(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0,
              std::chrono::milliseconds(OBJECT_PROXY::kRequestTimeoutMs / 2))
        << "woken by the destruction, not by its time-out";
    EXPECT_EQ(v, 42.0f);
}

// The members of every kind under their names, with their defaults; the
// proxy members follow the request: busy with a reply event while it waits,
// idle without one before and after.
TEST(ProxyMembers, DefaultsUnderTheirNames) {
    FakeTracker t;
    S_ABSLASER adm(&t, 5);
    EXPECT_EQ(adm.comm, &t);
    EXPECT_EQ(adm.objectIndex, 5);
    EXPECT_EQ(adm.replyEvent, nullptr);
    EXPECT_EQ(adm.busy.load(), 0);
    EXPECT_EQ(adm.rawReading, 0);
    EXPECT_EQ(adm.factor, 1.0f);
    EXPECT_EQ(adm.error, 0);
    S_ABSLASER unattached;
    EXPECT_EQ(unattached.comm, nullptr);
    EXPECT_EQ(unattached.objectIndex, 0);

    float v = 0.0f;
    auto pending = std::async(std::launch::async, [&] { return adm.Reading(&v); });
    ASSERT_TRUE(eventually([&] { return t.Count() == 1; }));
    EXPECT_EQ(adm.busy.load(), 1);
    EXPECT_TRUE(adm.HoldsReplyEvent());
    EXPECT_TRUE(DeliverTo(adm, {Hdr(0x94, 5, 0x02), 12u}));
    EXPECT_EQ(pending.get(), 1);
    EXPECT_EQ(adm.busy.load(), 0);
    EXPECT_EQ(adm.replyEvent, nullptr);
    EXPECT_EQ(adm.rawReading, 12);

    const PHOTOSENSOR* photo = new S_PHOTOSENSOR();
    EXPECT_EQ(photo->rawReading.x, 0);
    EXPECT_EQ(photo->rawReading.w, 0);
    EXPECT_EQ(photo->factor.x, 1.0f);
    EXPECT_EQ(photo->factor.y, 1.0f);
    EXPECT_EQ(photo->factor.z, 1.0f);
    EXPECT_EQ(photo->factor.w, 1.0f);
    EXPECT_EQ(photo->setpoint.x, 0.0f);
    EXPECT_EQ(photo->setpoint.y, 0.0f);
    EXPECT_EQ(photo->threshold, 0.0f);
    delete photo;

    TILTSENSOR tilt;
    EXPECT_EQ(tilt.rawReading.y, 0);
    EXPECT_EQ(tilt.factor.x, 1.0f);
    EXPECT_EQ(tilt.factor.y, 1.0f);
    ROLLDETECTOR roll;
    EXPECT_EQ(roll.rawAngle, 0);
    EXPECT_EQ(roll.intensity, 0);
    EXPECT_EQ(roll.factor1, 1.0f);
    EXPECT_EQ(roll.factor2, 1.0f);
    ENCODER enc;
    EXPECT_EQ(enc.rawReading, 0);
    EXPECT_EQ(enc.lines, 0);
    EXPECT_EQ(enc.subdivision, 0);
    EXPECT_EQ(enc.engScale, 1.0f);
    EXPECT_EQ(enc.error, 0);
    EXPECT_EQ(enc.index, 0);
    const ENCODER scaled(0.5f);
    EXPECT_EQ(scaled.engScale, 0.5f);
    EXPECT_EQ(scaled.lines, 0);
    S_ENCODER counted(&t, 3, 5000L, 256L);
    EXPECT_EQ(counted.lines, 5000);
    EXPECT_EQ(counted.subdivision, 256);
    EXPECT_EQ(counted.objectIndex, 3);
    S_ENVIRON_SENSOR env(&t, 1);
    EXPECT_EQ(env.coeffs[0], 0.0f);
    EXPECT_EQ(env.coeffs[2], 0.0f);
    EXPECT_EQ(env.fourth, 0.0f);
    EXPECT_EQ(env.objectIndex, 1);

    S_SENSORID id(&t, 0, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(id.manufacturersId, 1u);
    EXPECT_EQ(id.modelNumber, 2u);
    EXPECT_EQ(id.majorRevision, 3u);
    EXPECT_EQ(id.minorRevision, 4u);
    EXPECT_EQ(id.serialNumber, 6u);  // the fifth value is not used
    EXPECT_EQ(id.remoteId, 0u);
    EXPECT_EQ(id.tgSerialNumber, 0u);
    EXPECT_EQ(TCKMODE().mode, QUORIN::TRACKER_IDLE);
    EXPECT_EQ(TIMER().time, 0);
    EXPECT_EQ(S_LED_MANAGER().status, 2);

    S_PID pid(&t, 9);
    EXPECT_EQ(pid.setpoint, 0.0f);
    EXPECT_EQ(pid.output, 0.0f);
    for (float w : pid.controlParams) EXPECT_EQ(w, 0.0f);
    const float a = 1, b = 2, c = 3, d = 4, kp = 2.5f, unused = 9;
    S_LIMPID lim(&t, 4, a, b, c, d, kp, unused);
    EXPECT_EQ(lim.limitKp, 2.5f);
    EXPECT_EQ(lim.objectIndex, 4);

    S_SIMMGRLEVEL0 mgr(&t, 0);
    for (const SIMTASK* slot : mgr.tasks) EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(mgr.lastHandle, 0u);
    EXPECT_EQ(mgr.taskCount, 0u);
    const SIMTASK task;
    EXPECT_EQ(task.status1, 0u);
    EXPECT_EQ(task.storedSize, 0u);
    EXPECT_EQ(task.channelCount, 0u);
    EXPECT_EQ(task.channelMask, 0u);
    EXPECT_EQ(task.transmittedSize, 0u);
    EXPECT_EQ(task.receivedCount.load(), 0u);
    EXPECT_EQ(task.buffer, nullptr);

    // The proxies' value types under the library's namespace too.
    static_assert(std::is_same_v<QUORIN::LEDSTATUS, LEDSTATUS>);
    static_assert(std::is_same_v<QUORIN::DATAMASK, DATAMASK>);
    static_assert(std::is_same_v<QUORIN::SIMEVENT, SIMEVENT>);
    static_assert(std::is_same_v<QUORIN::SIMTASK, SIMTASK>);
}

TEST(ProxyObjectId, NamesOfEveryKind) {
    const struct {
        std::function<void(OBJECT_VERSIONINFO*)> id;
        const char* name;
    } rows[] = {
        {[](OBJECT_VERSIONINFO* i) { S_PHOTOSENSOR().ObjectID(i); }, "PHOTOSENSOR-PROX"},
        {[](OBJECT_VERSIONINFO* i) { S_PID().ObjectID(i); }, "PID-PROX"},
        {[](OBJECT_VERSIONINFO* i) { S_MODPID().ObjectID(i); }, "MODPID-PROX"},
        {[](OBJECT_VERSIONINFO* i) {
             float f = 0;
             S_LIMPID(nullptr, 0, f, f, f, f, f, f).ObjectID(i);
         },
         "LIMPID-PROX"},
        {[](OBJECT_VERSIONINFO* i) { S_TILTSENSOR().ObjectID(i); }, "TILTSENSOR-PROX"},
        {[](OBJECT_VERSIONINFO* i) { S_ABSLASER().ObjectID(i); }, "ABSLASER-PROX"},
        {[](OBJECT_VERSIONINFO* i) { S_ENCODER().ObjectID(i); }, "ENCODER-PROX"},
        {[](OBJECT_VERSIONINFO* i) { S_TCKMODE().ObjectID(i); }, "TCKMODE-PROX"},
        {[](OBJECT_VERSIONINFO* i) { S_TIMER().ObjectID(i); }, "TIMER-PROX"},
        {[](OBJECT_VERSIONINFO* i) { S_SIMMGRLEVEL0().ObjectID(i); }, "TRACKER-SIMMGR"},
        {[](OBJECT_VERSIONINFO* i) { S_SENSORID().ObjectID(i); }, "SENSORID-PROX"},
        {[](OBJECT_VERSIONINFO* i) { S_ROLLDETECTOR().ObjectID(i); }, "ROLLDETECTOR-PROX"},
    };
    for (const auto& row : rows) {
        OBJECT_VERSIONINFO info{nullptr, 0, 0};
        row.id(&info);
        ASSERT_NE(info.objectName, nullptr);
        EXPECT_STREQ(info.objectName, row.name);
        EXPECT_EQ(info.version, 1u);
        EXPECT_EQ(info.revision, 1u);
    }
    // An interface class leaves the record untouched.
    OBJECT_VERSIONINFO info{"untouched", 7, 8};
    ABSLASER plain;
    plain.ObjectID(&info);
    EXPECT_STREQ(info.objectName, "untouched");
    EXPECT_EQ(info.version, 7u);
    EXPECT_EQ(info.revision, 8u);
}

// The acknowledgement results: 1 when it signals (every proxy), 0 on an
// idle proxy; the interface classes' own results.
TEST(ProxyObjectId, AcknowledgementResults) {
    EXPECT_EQ(ABSLASER().ParamReceiptAckldg(), 1);
    EXPECT_EQ(ENCODER().ParamReceiptAckldg(), 1);
    EXPECT_EQ(ROLLDETECTOR().ParamReceiptAckldg(), 1);
    EXPECT_EQ(SENSORID().ParamReceiptAckldg(), 1);
    EXPECT_EQ(TCKMODE().ParamReceiptAckldg(), 1);
    EXPECT_EQ(TILTSENSOR().ParamReceiptAckldg(), 1);
    EXPECT_EQ(TIMER().ParamReceiptAckldg(), 1);
    EXPECT_EQ(BEEP_MANAGER().ParamReceiptAckldg(), 0);
    EXPECT_EQ(ENVIRON_SENSOR().ParamReceiptAckldg(), 0);

    FakeTracker t;
    S_LED_MANAGER led(&t, 0);
    EXPECT_EQ(led.ParamReceiptAckldg(), 0);
    auto pending = std::async(std::launch::async, [&] { return led.setStatus(1); });
    ASSERT_TRUE(eventually([&] { return t.Count() == 1; }));
    EXPECT_EQ(led.ParamReceiptAckldg(), 1);
    EXPECT_EQ(pending.get(), 1);
}

}  // namespace
}  // namespace proxytest
