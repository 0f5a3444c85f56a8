// The far end goes away and comes back: the application sees it in the
// link's health (the age of the last byte grows; a UDP peer that stops
// answering is not a fault the socket can report), and a session closed and
// opened again talks to the controller that came back. Loopback 127.0.14.x.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "quorin/comm.h"
#include "sim/simulator.h"
#include "tests/support/sim_link.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using qtest::eventually;

std::unique_ptr<sim::Simulator> startSimulator(const char* ip) {
    sim::Options o;
    o.address = ip;
    auto s = std::make_unique<sim::Simulator>(o);
    EXPECT_TRUE(s->start()) << s->error();
    return s;
}

LINKHEALTH health(QUORIN::S_SIXDTRACKER& t) {
    LINKHEALTH h{};
    if (t.CommModule() != nullptr) t.CommModule()->GetLinkHealth(&h);
    return h;
}

TEST(SessionReopen, AfterTheSimulatorWasStoppedAndStartedAgain) {
    const char* ip = "127.0.14.1";
    qtest::AddressRecord record(ip);
    auto sim = startSimulator(ip);
    QUORIN::S_SIXDTRACKER t;
    ASSERT_EQ(t.Init(record.arg()), 1);
    ASSERT_EQ(t.Ping(), 1);
    const LINKHEALTH before = health(t);
    EXPECT_EQ(before.state, LINK_OPEN);
    ASSERT_GE(before.lastByteAgeMs, 0);

    // The controller goes away: commands end at their time-out, and the age
    // of the last byte shows how long the link has been quiet.
    sim->stop();
    sim.reset();
    EXPECT_EQ(t.Ping(), 0);
    EXPECT_TRUE(eventually([&] { return health(t).lastByteAgeMs >= 1000; }, 3000ms));

    // It comes back; the application closes and opens the session again.
    sim = startSimulator(ip);
    t.Quit();
    ASSERT_EQ(t.Init(record.arg()), 1);
    EXPECT_EQ(t.Ping(), 1);
    const LINKHEALTH after = health(t);
    EXPECT_EQ(after.state, LINK_OPEN);
    EXPECT_GE(after.lastByteAgeMs, 0);
    EXPECT_LT(after.lastByteAgeMs, 1000);
    t.Quit();
}

}  // namespace
