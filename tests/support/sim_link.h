// A session linked over UDP to the simulated controller: the fixture of the
// end-to-end tests. Each test passes its own loopback address.
#pragma once

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "quorin/tracker.h"
#include "sim/simulator.h"
#include "tests/support/wait.h"

namespace qtest {

// The UDP driver's address record for `ip` (dotted quad): four address bytes
// in network order, then "local port chosen by the system".
struct AddressRecord {
    unsigned char bytes[5] = {};
    explicit AddressRecord(const char* ip) {
        in_addr a{};
        EXPECT_EQ(inet_pton(AF_INET, ip, &a), 1);
        std::memcpy(bytes, &a.s_addr, 4);
        bytes[4] = 1;
    }
    void* arg() { return bytes; }
};

// A simulator with the standard handlers on `ip` and a session opened on it;
// `open` tells whether both came up. The session is closed and the simulator
// stopped when the link ends. Over a pseudo-terminal (`transport` Pty) the
// session opens the simulator's slave as its serial port, unpaced, and `ip`
// is unused.
struct SimLink {
    using Transport = sim::Options::Transport;
    std::unique_ptr<sim::Simulator> sim;
    QUORIN::S_SIXDTRACKER session;
    AddressRecord record;
    std::string slave;
    QUORIN::S_SIXDTRACKER::SerialPortRecord serial{};
    bool open = false;

    explicit SimLink(const char* ip, Transport transport = Transport::Udp)
        : session(transport == Transport::Pty ? 0 : 1), record(ip) {
        sim::Options o;
        o.address = ip;
        o.transport = transport;
        // The streams these tests run carry more than a 115200-baud line does.
        o.paced = false;
        sim = std::make_unique<sim::Simulator>(o);
        if (!sim->start()) {
            ADD_FAILURE() << sim->error();
            return;
        }
        if (transport == Transport::Pty) {
            slave = sim->slavePath();
            serial = {slave.c_str(), 115200, 8, 0, 0};
            open = session.Init(&serial) == 1;
        } else {
            open = session.Init(record.arg()) == 1;
        }
        EXPECT_TRUE(open);
    }
    ~SimLink() {
        session.Quit();
        sim->stop();
    }
    SimLink(const SimLink&) = delete;
    SimLink& operator=(const SimLink&) = delete;

    // Runs `fn` on the simulator's state under its lock; returns what it returns.
    template <class Fn>
    auto withState(Fn fn) {
        return sim->withState([&](sim::TrackerState& st) { return fn(st); });
    }
};

// A link bound to its objects with the tracker alone identified, so that the
// session queues the essential data the simulator streams.
struct TrackerLink : SimLink {
    explicit TrackerLink(const char* ip) : SimLink(ip) {
        if (!open) return;
        EXPECT_EQ(session.TckObjectBind(0), 1);
        withState([](sim::TrackerState& st) { return st.commands.accessoryCode = 320; });
        EXPECT_EQ(session.DetectAccessory(), 1);
        EXPECT_TRUE(eventually([&] {
            int s = -1;
            return session.GetAccessoryState(&s) == 1 && s == 1;
        }));
    }
};

}  // namespace qtest
