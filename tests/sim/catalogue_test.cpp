// The simulator keeps its own codes (so that the tests do not check the
// library against itself); this checks them against the library's message
// catalogue: every message the simulator has a handler or a log name for is a
// message of the catalogue, in the same direction. The catalogue's requests
// that the simulator only acknowledges (class fallback) or ignores are listed
// in the test's output. A second test sends the simulator every request of the
// catalogue and checks each message it sends back. Loopback address
// 127.0.3.60.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/messages.h"
#include "sim/simulator.h"
#include "tests/sim/peer.h"

namespace {

std::string code(std::uint8_t cls, std::uint8_t sub) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%02X/0x%02X", cls, sub);
    return b;
}

struct Known {
    std::uint8_t cls, sub;
    qmsg::Way way;
    std::string what;  // "handler" or the log name
};

// Every (class, sub-code, direction) the simulator knows: its handlers (what
// it receives) and the names its log gives each direction.
std::vector<Known> simulatorCodes(const sim::Simulator& s) {
    std::vector<Known> out;
    for (unsigned c = 0; c < 256; ++c) {
        for (unsigned u = 0; u < 256; ++u) {
            const auto cls = static_cast<std::uint8_t>(c), sub = static_cast<std::uint8_t>(u);
            if (s.handles(cls, sub)) out.push_back({cls, sub, qmsg::Way::ToTracker, "handler"});
            const std::string rx = s.nameOf(sim::Direction::Received, cls, sub);
            if (!rx.empty()) out.push_back({cls, sub, qmsg::Way::ToTracker, rx});
            const std::string tx = s.nameOf(sim::Direction::Sent, cls, sub);
            if (!tx.empty()) out.push_back({cls, sub, qmsg::Way::FromTracker, tx});
        }
    }
    return out;
}

TEST(SimCatalogue, EveryCodeTheSimulatorKnowsIsACatalogueMessageOfItsDirection) {
    const sim::Simulator s{sim::Options{}};
    const std::vector<Known> known = simulatorCodes(s);
    // The simulator's own tables are far from empty; a registry that lost
    // them would pass the loop below vacuously.
    ASSERT_GT(known.size(), 150u);
    for (const Known& k : known) {
        const char* way = k.way == qmsg::Way::ToTracker ? "received" : "sent";
        EXPECT_NE(qmsg::find(k.cls, k.sub, k.way), nullptr)
            << "the simulator's " << way << " " << code(k.cls, k.sub) << " (" << k.what
            << ") is no message of the catalogue";
    }

    std::string unhandled;
    std::size_t n = 0;
    for (const qmsg::Message& m : qmsg::kOutbound) {
        if (s.handles(m.cls, m.sub)) continue;
        unhandled.append(" ").append(m.name).append("(").append(code(m.cls, m.sub)).append(")");
        ++n;
    }
    std::printf("catalogue requests without a handler of their own in the simulator (%zu):%s\n", n,
                unhandled.c_str());
}

// What the simulator sends is counted per (class, sub-code) in its stats, so
// its replies, value messages and streams are checked without decoding the
// link. Each request goes with the catalogue's least payload words (zeros)
// and object index 0; the simulator has handled it when it counts it as
// received.
TEST(SimCatalogue, EveryMessageTheSimulatorSendsBackIsACatalogueMessageFromTheTracker) {
    using namespace simtest;
    const char* ip = "127.0.3.60";
    sim::Simulator s(udpAt(ip));
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);
    for (const qmsg::Message& m : qmsg::kOutbound) {
        Bytes frame = {0x80, 0x80, 0x80, 0x80, m.cls, 0x00, m.sub, 0xFF};
        frame.insert(frame.end(), std::size_t{m.words} * 4, 0x00);
        frame.insert(frame.end(), {0x81, 0x81, 0x81, 0x81});
        lib.sendTo(frame, ip);
        ASSERT_TRUE(s.waitReceived(m.cls, m.sub, 1, 2000ms)) << m.name;
    }
    s.stop();

    std::size_t kinds = 0;
    for (unsigned c = 0; c < 256; ++c) {
        for (unsigned u = 0; u < 256; ++u) {
            const auto cls = static_cast<std::uint8_t>(c), sub = static_cast<std::uint8_t>(u);
            if (s.stats().sent(cls, sub) == 0) continue;
            ++kinds;
            EXPECT_NE(qmsg::find(cls, sub, qmsg::Way::FromTracker), nullptr)
                << "the simulator sent " << code(cls, sub) << ", no message of the catalogue";
        }
    }
    // Acknowledgements, replies and value messages of most kinds.
    EXPECT_GT(kinds, 30u);
}

}  // namespace
