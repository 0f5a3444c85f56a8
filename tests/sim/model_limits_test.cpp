// The tracker model's limits on its own clock (no link, no waiting): a move
// takes the time its rate gives, tracking holds just under its speed limit
// and loses just over it, a search finds just inside its reach and fails just
// outside.
#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include "sim/model.h"

namespace {

using Clock = sim::Model::Clock;
using std::chrono::milliseconds;

const Clock::time_point kT0 = Clock::time_point{} + std::chrono::hours(1);

TEST(TrackerModelLimits, AMoveTurnsEachAxisAtTheSlewRateAndEndsWhereAsked) {
    sim::Model m(kT0);
    m.options.slewRate = 100.0;
    m.moveTo(15.0, 120.0, kT0);  // -30 and +30 degrees: 0.3 s each
    const struct {
        int ms;
        double el, az;
        bool moving;
    } rows[] = {{0, 45.0, 90.0, true},
                {100, 35.0, 100.0, true},
                {250, 20.0, 115.0, true},
                {300, 15.0, 120.0, false},
                {900, 15.0, 120.0, false}};
    for (const auto& r : rows) {
        m.advance(kT0 + milliseconds(r.ms));
        EXPECT_NEAR(m.elevation(), r.el, 1e-9) << r.ms;
        EXPECT_NEAR(m.azimuth(), r.az, 1e-9) << r.ms;
        EXPECT_EQ(m.report().elevation, static_cast<float>(m.elevation())) << r.ms;
        EXPECT_EQ(m.moving(), r.moving) << r.ms;
        EXPECT_EQ(m.mode(), static_cast<std::int32_t>(sim::Mode::Servo));
    }
}

TEST(TrackerModelLimits, TrackingHoldsJustUnderItsSpeedLimitAndLosesJustOver) {
    // A circle around the tracker at 2 m: a constant azimuth rate of
    // speed / radius, no angular acceleration.
    constexpr double kLimit = 30.0, kRadius = 2000.0;
    const double kAtLimit = kLimit * 3.14159265358979323846 / 180.0 * kRadius;  // mm/s
    const struct {
        double share;
        bool kept;
    } rows[] = {{0.9, true}, {1.1, false}};
    for (const auto& r : rows) {
        sim::Model m(kT0);
        m.options.trackRate = kLimit;
        m.setAxes(0.0, 0.0, kT0);
        m.setPath(sim::circlePath({0, 0, 0}, kRadius, r.share * kAtLimit), kT0);
        m.setMode(static_cast<std::int32_t>(sim::Mode::Track), kT0);
        ASSERT_TRUE(m.locked());
        m.advance(kT0 + milliseconds(1000));
        EXPECT_EQ(m.locked(), r.kept) << r.share;
        EXPECT_EQ(m.report().onTarget, r.kept) << r.share;
        EXPECT_EQ(m.mode(),
                  static_cast<std::int32_t>(r.kept ? sim::Mode::Track : sim::Mode::Servo));
        if (r.kept) {
            EXPECT_NEAR(m.azimuth(), 0.9 * kLimit, 1e-6);  // a second at 27 deg/s
        } else {
            EXPECT_LT(m.azimuth(), 0.1) << "lost within the first ticks";
        }
    }
}

TEST(TrackerModelLimits, ASearchFindsJustInsideItsReachAndFailsJustOutside) {
    const struct {
        double offset;  // degrees of azimuth off the beam
        bool found;
    } rows[] = {{1.9, true}, {2.1, false}};
    for (const auto& r : rows) {
        sim::Model m(kT0);
        m.options.searchReach = 2.0;
        m.options.searchSeconds = 0.5;
        m.setAxes(0.0, 0.0, kT0);
        m.setPath(sim::staticPath(sim::pointAt({0.0, r.offset, 4000.0})), kT0);
        m.setMode(static_cast<std::int32_t>(sim::Mode::TargetSearch), kT0);
        // The sweep has reached 1.6 degrees: neither is decided yet.
        m.advance(kT0 + milliseconds(400));
        EXPECT_EQ(m.mode(), static_cast<std::int32_t>(sim::Mode::TargetSearch)) << r.offset;
        m.advance(kT0 + milliseconds(501));
        EXPECT_EQ(m.mode(),
                  static_cast<std::int32_t>(r.found ? sim::Mode::Track : sim::Mode::Servo))
            << r.offset;
        EXPECT_EQ(m.searchesFound, r.found ? 1u : 0u);
        EXPECT_EQ(m.searchesFailed, r.found ? 0u : 1u);
        EXPECT_NEAR(m.azimuth(), r.found ? r.offset : 0.0, 1e-9);
        EXPECT_EQ(m.report().distance, r.found ? 4000.0f : 2500.0f) << "measured once found";
    }
}

}  // namespace
