// The simulator keeps its own codes (so that the tests do not check the
// library against itself); this checks them against the library's message
// catalogue: every message the simulator has a handler or a log name for is a
// message of the catalogue, in the same direction. The catalogue's requests
// that the simulator only acknowledges (class fallback) or ignores are listed
// in the test's output.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/codec/messages.h"
#include "sim/simulator.h"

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
        unhandled += " " + std::string(m.name) + "(" + code(m.cls, m.sub) + ")";
        ++n;
    }
    std::printf("catalogue requests without a handler of their own in the simulator (%zu):%s\n", n,
                unhandled.c_str());
}

}  // namespace
