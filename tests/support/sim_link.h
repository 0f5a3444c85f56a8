// A session linked over UDP to the simulated controller: the fixture of the
// end-to-end tests. Each test passes its own loopback address.
#pragma once

#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "quorin/tracker.h"
#include "sim/simulator.h"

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
// stopped when the link ends.
struct SimLink {
    std::unique_ptr<sim::Simulator> sim;
    QUORIN::S_SIXDTRACKER session;
    AddressRecord record;
    bool open = false;

    explicit SimLink(const char* ip) : record(ip) {
        sim::Options o;
        o.address = ip;
        sim = std::make_unique<sim::Simulator>(o);
        if (!sim->start()) {
            ADD_FAILURE() << sim->error();
            return;
        }
        open = session.Init(record.arg()) == 1;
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

}  // namespace qtest
