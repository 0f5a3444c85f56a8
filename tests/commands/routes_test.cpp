// Which event each tracker-service, pass-through and reference-map message
// signals: the acknowledgement event (ending the outstanding command), the
// gain event, this session's environment-report event, or none. One table of
// every route, plus the sub-codes that have none.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "tests/commands/fake_comm.h"
#include "tests/commands/session_access.h"

namespace {

using cmdtest::Access;
using cmdtest::eventually;
using cmdtest::header;
using QUORIN::S_SIXDTRACKER;

// The event a message is expected to raise, which also fixes what happens to the command in
// flight: Ack ends its wait, while Gain, Environment and Nothing leave it waiting.
enum class Signals { Ack, Gain, Environment, Nothing };

// One received message and its expected effect. The name serves only as the trace printed when a
// check on that row fails.
struct RouteCase {
    const char* name;
    std::vector<std::uint32_t> words;  // header, then the payload
    Signals signals;
};

// Builds a message of a header and payloadWords distinct words. The words count up from the bit
// pattern of 1.0f, so msg(0x91, 11, 3) carries 0x3F800000, 0x3F800001 and 0x3F800002; read as
// floats, the later ones lie just above 1.0.
std::vector<std::uint32_t> msg(std::uint8_t cls, std::uint8_t sub, std::size_t payloadWords) {
    std::vector<std::uint32_t> w{header(cls, sub)};
    for (std::size_t i = 0; i < payloadWords; ++i) w.push_back(0x3F800000u + i);  // 1.0f, ...
    return w;
}

// The payload length is part of a route: 0x91/11 signals with three words but not with two, and
// 0x9A/45 with four but not with three. Rows are independent, since each gets its own session, so
// their order is free.
const RouteCase kRoutes[] = {
    {"0x91/10 gain acknowledgement", msg(0x91, 10, 0), Signals::Gain},
    {"0x91/11 gain parameters", msg(0x91, 11, 3), Signals::Gain},
    {"0x9A/45 home position", msg(0x9A, 45, 4), Signals::Ack},
    {"0x9A/47 initial tracking distance", msg(0x9A, 47, 1), Signals::Ack},
    {"0x9A/48", msg(0x9A, 48, 0), Signals::Ack},
    {"0x9A/49", msg(0x9A, 49, 0), Signals::Ack},
    {"0x9A/50", msg(0x9A, 50, 0), Signals::Ack},
    {"0x9A/51", msg(0x9A, 51, 0), Signals::Ack},
    {"0x9A/64 environment report", msg(0x9A, 64, 7), Signals::Environment},
    {"0x9A/82 search frequency", msg(0x9A, 82, 1), Signals::Ack},
    {"0x9A/84 search multiplier", msg(0x9A, 84, 1), Signals::Ack},
    {"0x9A/96 latched record", msg(0x9A, 96, 9), Signals::Nothing},
    {"0x9A/107 target serial number", msg(0x9A, 107, 1), Signals::Ack},
    {"0x9A/115 accessory identification", msg(0x9A, 115, 1), Signals::Nothing},
    {"0x9A/117 gimbal id", msg(0x9A, 117, 1), Signals::Ack},
    {"0x9A/121 last error code", msg(0x9A, 121, 1), Signals::Ack},
    {"0x9A/141 TTL report", msg(0x9A, 141, 1), Signals::Ack},
    {"0x9A/150 dual level", msg(0x9A, 150, 1), Signals::Nothing},
    {"0x9A/168 radio packet", {header(0x9A, 168), 0x00000D01u}, Signals::Nothing},
    {"0x9A/194 wireless status", msg(0x9A, 194, 1), Signals::Ack},
    {"0x9A/196 logic version", msg(0x9A, 196, 3), Signals::Nothing},
    {"0x9F/3 pass-through acknowledgement", msg(0x9F, 3, 0), Signals::Ack},
    {"0xA1/1 reference-map query reply", msg(0xA1, 1, 2), Signals::Nothing},
    {"0xA1/2 reference-map record", msg(0xA1, 2, 6), Signals::Nothing},
    // No route: ignored.
    {"0x9A/52", msg(0x9A, 52, 0), Signals::Nothing},
    {"0x9A/200", msg(0x9A, 200, 1), Signals::Nothing},
    {"0x9F/4", msg(0x9F, 4, 0), Signals::Nothing},
    {"0xA1/3", msg(0xA1, 3, 2), Signals::Nothing},
    // Short frames are dropped whole: nothing stored, nothing signalled.
    {"0x91/11 with two words", msg(0x91, 11, 2), Signals::Nothing},
    {"0x9A/45 with three words", msg(0x9A, 45, 3), Signals::Nothing},
    {"0x9A/64 with six words", msg(0x9A, 64, 6), Signals::Nothing},
    {"0x9A/107 without its word", msg(0x9A, 107, 0), Signals::Nothing},
    {"0x9A/194 without its word", msg(0x9A, 194, 0), Signals::Nothing},
};

// A timeout of 0 polls the event, so an event that is not set yields false without blocking.
bool signalled(qp::Handle h) {
    return qp::waitOne(h, 0) == qp::kWaitObject0;
}

TEST(TrackerRoutes, EachMessageSignalsItsEventOnly) {
    for (const RouteCase& c : kRoutes) {
        SCOPED_TRACE(c.name);
        // A new session per row keeps an event raised by one message from being seen by the next.
        // The session and transport are declared before the future below, so an early exit from
        // the test still joins the command before they are destroyed.
        S_SIXDTRACKER s;
        cmdtest::RecordingComm comm;
        Access::attach(s, &comm);
        std::mutex decoder;  // one message at a time, as on the decoder thread
        auto receive = [&](const std::vector<std::uint32_t>& w) {
            std::lock_guard<std::mutex> g(decoder);
            Access::receive(s, w);
        };
        // The command blocks until it is answered, so it needs its own thread. Without the
        // explicit async policy it could be deferred and would never send its frame.
        auto outstanding =
            std::async(std::launch::async, [&s] { return s.TckRemoteTriggerReturn(true); });
        // The recorded frame shows that the command is under way; a message delivered sooner might
        // find nothing to end.
        ASSERT_TRUE(eventually([&] { return comm.count() == 1; }));

        receive(c.words);
        if (c.signals == Signals::Ack) {
            // Half a second is shorter than this command's 1000 ms wait, so running into the
            // time-out cannot pass for an acknowledgement.
            ASSERT_EQ(outstanding.wait_for(std::chrono::milliseconds(500)),
                      std::future_status::ready);
        } else {
            // Nothing else ends the command's wait; a plain acknowledgement
            // does.
            EXPECT_NE(outstanding.wait_for(std::chrono::milliseconds(30)),
                      std::future_status::ready);
            receive({header(0x9A, 0x30)});
        }
        // Both branches end here with an answered command; a result of 0 would mean it gave up.
        EXPECT_EQ(outstanding.get(), 1);
        // Comparing for equality checks both directions: a Gain row must raise this event, and the
        // others must leave it down.
        EXPECT_EQ(signalled(Access::gainEvent(s)), c.signals == Signals::Gain);
        EXPECT_EQ(signalled(Access::environmentReportEvent(s)), c.signals == Signals::Environment);
        // The acknowledgement must have been used up by the command, with no signal left over that
        // could end a later one early.
        EXPECT_FALSE(signalled(Access::ackEvent(s)));
        EXPECT_EQ(comm.count(), 1u);  // no route sends
        Access::detach(s);
    }
}

}  // namespace
