// Start, stop and restart, the extension services (schedule, addThread,
// waitUntil) and the class-wide fallback of the handler registry.
// Loopback addresses 127.0.3.20 to 127.0.3.29.
#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "codec/frame.h"
#include "sim/core.h"
#include "sim/simulator.h"
#include "tests/sim/peer.h"

namespace {

using namespace simtest;
using Clock = std::chrono::steady_clock;

TEST(SimLifecycle, StopIsPromptJoinsEveryThreadAndAllowsARestart) {
    const char* ip = "127.0.3.20";
    CoreSimulator s(udpAt(ip));
    std::atomic<int> bodiesRunning{0};
    std::atomic<int> bodiesStopped{0};
    auto body = [&](const sim::StopSignal& stop) {
        ++bodiesRunning;
        // Far longer than any test: only the stop ends this wait.
        while (!stop.waitFor(std::chrono::hours(1))) {
        }
        ++bodiesStopped;
    };
    s.addThread(body);
    std::atomic<bool> lateTaskRan{false};
    ASSERT_TRUE(s.start()) << s.error();
    EXPECT_TRUE(s.running());
    EXPECT_FALSE(s.start());  // already running
    s.addThread(body);        // started at once while running
    s.schedule(std::chrono::hours(1), [&] { lateTaskRan = true; });
    ASSERT_TRUE(eventually([&] { return bodiesRunning == 2; }));

    const auto t0 = Clock::now();
    s.stop();
    EXPECT_LT(Clock::now() - t0, 500ms);
    EXPECT_EQ(bodiesStopped, 2);
    EXPECT_FALSE(s.running());
    EXPECT_FALSE(lateTaskRan);
    qwire::FrameBuilder fb(0x9A, 0, 48);
    EXPECT_FALSE(s.send(fb));  // not running
    s.stop();                  // idempotent

    // The address is free again and the controller answers as before.
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);
    lib.sendTo(kPing, ip);
    auto d = lib.receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(toHex(d->bytes), toHex(kAck));
    s.stop();
    EXPECT_EQ(bodiesStopped, 4);
}

TEST(SimLifecycle, ScheduledWorkRunsOnTheTimerThread) {
    const char* ip = "127.0.3.21";
    CoreSimulator s(udpAt(ip));
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);
    s.setPeer({ipOf(ip), lib.port()});

    const auto t0 = Clock::now();
    s.schedule(std::chrono::milliseconds(100), [&s] {
        qwire::FrameBuilder fb(0x9A, 0, 117);
        s.send(fb.u32(7));
    });
    auto d = lib.receive(3000ms);
    ASSERT_TRUE(d.has_value());
    EXPECT_GE(Clock::now() - t0, 100ms);
    EXPECT_EQ(toHex(d->bytes), "80 80 80 80 9A 00 75 FF 07 00 00 00 81 81 81 81");
}

TEST(SimLifecycle, WaitUntilReportsTheDeadline) {
    CoreSimulator s(udpAt("127.0.3.22"));
    ASSERT_TRUE(s.start()) << s.error();
    const auto t0 = Clock::now();
    EXPECT_FALSE(s.waitReceived(0x9A, 0x0B, 1, 50ms));
    EXPECT_GE(Clock::now() - t0, 50ms);
}

TEST(SimLifecycle, SpecificHandlersWinOverTheClassFallbackAndCanBeRemoved) {
    const char* ip = "127.0.3.23";
    CoreSimulator s(udpAt(ip));
    // A specific answer for one query, the default acknowledgement for the
    // rest of the class.
    s.on(0x9A, 0x75, [](const qwire::Frame&, sim::Reply& r) {
        qwire::FrameBuilder fb(0x9A, 0, 117);
        r.reply(fb.u32(0x2A));
        sim::acknowledge(r);
    });
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);

    lib.sendTo(hex("80 80 80 80 9A 00 75 FF 81 81 81 81"), ip);
    Bytes expected = hex("80 80 80 80 9A 00 75 FF 2A 00 00 00 81 81 81 81");
    expected.insert(expected.end(), kAck.begin(), kAck.end());
    EXPECT_EQ(toHex(lib.receiveBytes(expected.size())), toHex(expected));

    s.off(0x9A, 0x75);
    lib.sendTo(hex("80 80 80 80 9A 00 75 FF 81 81 81 81"), ip);
    EXPECT_EQ(toHex(lib.receiveBytes(kAck.size())), toHex(kAck));

    // A class nobody registers (0xA0 is unused): decoded and counted, not
    // answered.
    lib.sendTo(hex("80 80 80 80 A0 00 08 FF 81 81 81 81"), ip);
    ASSERT_TRUE(s.waitReceived(0xA0, 0x08, 1, 2000ms));
    EXPECT_EQ(s.stats().sentTotal(), 3u);

    sim::Options bare = udpAt("127.0.3.24");
    bare.standardHandlers = false;
    sim::Simulator empty(bare);
    ASSERT_TRUE(empty.start()) << empty.error();
    TestSocket lib2("127.0.3.24");
    lib2.sendTo(kPing, "127.0.3.24");
    ASSERT_TRUE(empty.waitReceived(0x9A, 0x0B, 1, 2000ms));
    EXPECT_EQ(empty.stats().sentTotal(), 0u);
}

}  // namespace
