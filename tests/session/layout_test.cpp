// The session class's layout is its interface's: the state of every part
// lives behind its one pointer, so no internal member changes the size an
// application compiles against.
#include <gtest/gtest.h>

#include <cstddef>

#include "quorin/tracker.h"
#include "tests/support/session_harness.h"

namespace {

constexpr std::size_t roundUp(std::size_t n, std::size_t a) {
    return (n + a - 1) / a * a;
}

// The interface: its virtual table and the two values of its five-float
// constructor.
static_assert(sizeof(QUORIN::SIXDTRACKER) ==
              roundUp(sizeof(void*) + sizeof(QUORIN::F_VECTOR4) + sizeof(float), alignof(void*)));
// The session: the interface and one pointer, whatever its parts hold.
static_assert(sizeof(QUORIN::S_SIXDTRACKER) == sizeof(QUORIN::SIXDTRACKER) + sizeof(void*));
static_assert(alignof(QUORIN::S_SIXDTRACKER) == alignof(void*));

TEST(SessionLayout, EachSessionOwnsItsStateAndItPointsBack) {
    QUORIN::S_SIXDTRACKER udp;
    QUORIN::S_SIXDTRACKER serial(0);
    QUORIN::Core& a = qtest::Harness::core(udp);
    QUORIN::Core& b = qtest::Harness::core(serial);
    EXPECT_NE(&a, &b);
    EXPECT_EQ(&a.self, &udp);
    EXPECT_EQ(&b.self, &serial);
    EXPECT_EQ(udp.TransportKind(), 1);
    EXPECT_EQ(serial.TransportKind(), 0);
    // The parts are made with the session.
    EXPECT_NE(a.commands, nullptr);
    EXPECT_NE(a.proxies, nullptr);
    EXPECT_NE(a.streams, nullptr);
    EXPECT_NE(a.radio, nullptr);
    EXPECT_NE(a.diag, nullptr);
}

}  // namespace
