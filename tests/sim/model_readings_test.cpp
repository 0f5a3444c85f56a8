// Every reading the simulated controller gives comes from the one physical
// state at that moment, seen through the library: the second encoder heads,
// the base and target tilt sensors, the target photo-sensor, the weather
// station, and the same values in the real-time records (tilt, laser power,
// temperatures, the old-type 6-DoF sensor's further axes and tilt pair, the
// target photo-sensor in the second essential-data layout).
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "quorin/tracker.h"
#include "sim/model.h"
#include "tests/support/sim_link.h"
#include "tests/support/wait.h"

namespace {

using QUORIN::F_VECTOR2;
using QUORIN::F_VECTOR4;
using QUORIN::TCKESSENTIALDATA;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using qtest::eventually;

// One encoder count at 5000 lines and subdivision 256, degrees.
constexpr double kCount = 0.00028125;

struct Tracker : qtest::TrackerLink {
    using TrackerLink::TrackerLink;
    template <class Fn>
    void model(Fn fn) {
        withState([&](sim::TrackerState& st) {
            fn(st.model, Clock::now());
            return 0;
        });
    }
    // The next records of the stream (started before), at least `n` of them.
    std::vector<TCKESSENTIALDATA> records(std::size_t n) {
        std::vector<TCKESSENTIALDATA> got;
        TCKESSENTIALDATA r;
        EXPECT_TRUE(eventually([&] {
            while (session.RetrieveRTData(&r) == 1) got.push_back(r);
            return got.size() >= n;
        }));
        return got;
    }
    void dropQueued() {
        TCKESSENTIALDATA r;
        while (session.RetrieveRTData(&r) == 1) {
        }
    }
};

// The second read heads (encoders 2 and 3) read the axes as 0 and 1 do,
// wherever the axes are.
TEST(ModelReadings, TheSecondEncoderHeadsReadTheSameAxes) {
    Tracker t("127.0.48.1");
    ASSERT_TRUE(t.open);
    const struct { double el, az; } kAxes[] = {{45.0, 90.0}, {10.5, -30.25}, {-5.0, 170.0}};
    for (const auto& a : kAxes) {
        t.model([&](sim::Model& m, Clock::time_point now) { m.setAxes(a.el, a.az, now); });
        F_VECTOR4 pos{};
        ASSERT_EQ(t.session.TckCurPosition(&pos), 1);
        EXPECT_NEAR(pos.x, a.el, kCount) << a.el;
        EXPECT_NEAR(pos.y, a.az, kCount) << a.az;
        EXPECT_NEAR(pos.z, a.el, kCount) << a.el;
        EXPECT_NEAR(pos.w, a.az, kCount) << a.az;
    }
}

// The base tilt sensor turns with the azimuth head: the stand's lean, read in
// the head's frame (along the beam, across it), in the object's reading and
// in the records. Rows: the head's azimuth; the lean's direction is 30
// degrees, its size 200 microradians.
TEST(ModelReadings, TheBaseTiltSensorReadsTheStandsLeanFromTheTurningHead) {
    Tracker t("127.0.48.2");
    ASSERT_TRUE(t.open);
    t.model([](sim::Model& m, Clock::time_point) {
        m.options.standLean = 200.0;
        m.options.standLeanAzimuth = 30.0;
    });
    ASSERT_EQ(t.session.StartRTDataTransmission(), 1);
    const struct {
        double az;
        float x, y;  // 200 cos(30 - az), 200 sin(30 - az), rounded
    } kRows[] = {{30.0, 200, 0}, {120.0, 0, -200}, {0.0, 173, 100}, {-60.0, 0, 200}};
    for (const auto& row : kRows) {
        t.model([&](sim::Model& m, Clock::time_point now) { m.setAxes(10.0, row.az, now); });
        F_VECTOR2 tilt{};
        ASSERT_EQ(t.session.TckBaseCurTilt(&tilt), 1);
        EXPECT_EQ(tilt.x, row.x) << row.az;
        EXPECT_EQ(tilt.y, row.y) << row.az;
        // The records carry BaseTilt.y (layout A without dual level).
        t.dropQueued();
        const std::vector<TCKESSENTIALDATA> got = t.records(5);
        EXPECT_EQ(got.back().BaseTilt.y, row.y) << row.az;
        EXPECT_NEAR(got.back().CurPos.y, row.az, 1e-4);
    }
    EXPECT_EQ(t.session.StopRTDataTransmission(), 1);
}

// The target photo-sensor sees the beam arriving at the reflector: full
// intensity on its centre, less and a spot offset off it, nothing behind a
// beam break; the base photo-sensor, the laser power in the records and the
// status word follow the same beam.
TEST(ModelReadings, TheTargetPhotoSensorAndTheLaserPowerFollowTheBeam) {
    Tracker t("127.0.48.3");
    ASSERT_TRUE(t.open);
    ASSERT_EQ(t.session.StartRTDataTransmission(), 1);
    // The reflector on the beam (elevation 45, azimuth 90 at rest), then 3 mm
    // to the side (towards larger azimuth: x = -3 mm at azimuth 90), then
    // behind something in the beam's way.
    const struct {
        const char* what;
        double side;  // mm off the beam, along -x
        bool broken;
        float intensity, spotX;  // target photo-sensor
        float laser;             // records' fLaser
        int status;
    } kRows[] = {
        {"on the centre", 0.0, false, 900.0f, 0.0f, 0.8f, 5},
        {"3 mm aside", 3.0, false, 675.0f, -3000.0f, 0.6f, 5},
        {"beam broken", 0.0, true, 0.0f, 0.0f, 0.0f, 4},
    };
    for (const auto& row : kRows) {
        t.model([&](sim::Model& m, Clock::time_point now) {
            const sim::Point p = sim::pointAt({45.0, 90.0, 2000.0});
            m.setAxes(45.0, 90.0, now);
            m.setPath(sim::staticPath({p.x - row.side, p.y, p.z}), now);
            m.breakBeam(row.broken, now);
        });
        F_VECTOR4 photo{};
        ASSERT_EQ(t.session.TckTgCurPhoto(&photo), 1);
        EXPECT_EQ(photo.x, row.intensity) << row.what;
        // The base photo-sensor sees the spot 3 mm towards larger azimuth;
        // the reflector's own sensor, facing the tracker, on its other side.
        EXPECT_NEAR(photo.y, row.spotX, 1.0) << row.what;
        t.dropQueued();
        const TCKESSENTIALDATA r = t.records(5).back();
        EXPECT_NEAR(r.fLaser, row.laser, 1e-6) << row.what;
        EXPECT_EQ(r.sysStatus, row.status) << row.what;
        EXPECT_EQ(r.BasePhoto.x > 0.0f, row.intensity > 0.0f) << row.what;
        EXPECT_NEAR(r.BasePhoto.y, -row.spotX, 1.0) << row.what;
    }
    EXPECT_EQ(t.session.StopRTDataTransmission(), 1);
}

// The target's tilt (TckTgCurTilt: the roll detector, radians) is the
// reflector holder's lean about the beam: none at rest; carried round a
// circle, its level leans by the centripetal acceleration across the beam;
// off the beam the detector has no light and no reading.
TEST(ModelReadings, TheTargetTiltIsTheHoldersLeanAboutTheBeam) {
    Tracker t("127.0.48.4");
    ASSERT_TRUE(t.open);
    F_VECTOR2 tilt{1, 1};
    ASSERT_EQ(t.session.TckTgCurTilt(&tilt), 1);
    EXPECT_EQ(tilt.x, 0.0f);
    // The beam along +y (azimuth 90, elevation 0) on the reflector, which
    // goes round a circle about (-50, 2000, 0) at 100 mm/s from (0, 2000, 0),
    // tracked: 200 mm/s^2 towards the centre, at the start across the beam
    // towards larger azimuth, turning away from across as it goes round.
    const double lean = std::atan(100.0 * 100.0 / 50.0 / 9806.65);
    t.model([](sim::Model& m, Clock::time_point now) {
        m.setAxes(0.0, 90.0, now);
        m.setPath(sim::circlePath({-50, 2000, 0}, 50.0, 100.0), now);
        m.setMode(static_cast<std::int32_t>(sim::Mode::Track), now);
    });
    ASSERT_EQ(t.session.TckTgCurTilt(&tilt), 1);
    const double turned = t.withState([](sim::TrackerState& st) {
        const sim::Point p = st.model.target();
        return std::atan2(p.y - 2000.0, p.x + 50.0);  // radians round the circle
    });
    EXPECT_NEAR(tilt.x, lean * std::cos(turned), lean * 0.03) << turned;
    // At rest again: no lean; the beam elsewhere: no reading.
    t.model(
        [](sim::Model& m, Clock::time_point now) { m.setPath(sim::staticPath(m.target()), now); });
    ASSERT_EQ(t.session.TckTgCurTilt(&tilt), 1);
    EXPECT_EQ(tilt.x, 0.0f);
    t.model([](sim::Model& m, Clock::time_point now) {
        m.setMode(static_cast<std::int32_t>(sim::Mode::Servo), now);
        m.setAxes(30.0, 0.0, now);
    });
    EXPECT_EQ(t.session.TckTgCurTilt(&tilt), 0);
}

// The weather station reports the model's weather at the moment it is asked:
// a step sets it, a drift carries it on; the records' temperatures run
// above the air's.
TEST(ModelReadings, TheWeatherReportAndTheRecordsTemperaturesFollowTheWeather) {
    Tracker t("127.0.48.5");
    ASSERT_TRUE(t.open);
    // The station's own values (no manual ones).
    ASSERT_EQ(t.session.SetEnvironmentVariables(0.0f, 0.0f, 0.0f, nullptr), 1);
    t.model([](sim::Model& m, Clock::time_point now) {
        // 6 degrees a minute: 0.1 degrees a second.
        m.setWeather({755.0, 21.0, 40.0}, {std::nullopt, 6.0, std::nullopt}, now);
    });
    const auto t0 = Clock::now();
    F_VECTOR4 env{};
    ASSERT_EQ(t.session.GetEnvironmentVariables(&env, nullptr), 1);
    EXPECT_EQ(env.y, 755.0f);
    EXPECT_EQ(env.z, 40.0f);
    EXPECT_GE(env.x, 21.0f);
    // The temperature rises as the drift says: past 21.05 within a few
    // seconds, and never beyond 21 + 0.1 per second since the step.
    ASSERT_TRUE(eventually(
        [&] {
            EXPECT_EQ(t.session.GetEnvironmentVariables(&env, nullptr), 1);
            const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
            EXPECT_LE(env.x, 21.0 + 0.1 * elapsed + 1e-4);
            return env.x > 21.05f;
        },
        5s));
    EXPECT_EQ(env.y, 755.0f) << "the pressure does not drift";

    ASSERT_EQ(t.session.StartRTDataTransmission(), 1);
    const TCKESSENTIALDATA r = t.records(3).back();
    const float air = t.withState([](sim::TrackerState& st) {
        st.model.advance(Clock::now());
        return st.model.report().environment[1];
    });
    EXPECT_NEAR(r.OpticTemp1, air + 1.5f, 0.05f);
    EXPECT_NEAR(r.OpticTemp2, air + 2.0f, 0.05f);
    EXPECT_EQ(t.session.StopRTDataTransmission(), 1);
}

// The old-type 6-DoF sensor's messages carry the second encoder heads' axes
// (CurPos.z, w) and the target tilt sensor's pair (Tilt2): here a reflector
// carried round a circle, its holder's level reading the centripetal
// acceleration.
TEST(ModelReadings, OldTypeSixDofRecordsCarryTheSecondHeadsAndTheTargetTilt) {
    Tracker t("127.0.48.6");
    ASSERT_TRUE(t.open);
    t.model([](sim::Model& m, Clock::time_point now) {
        m.setAxes(20.0, 75.0, now);
        m.setPath(sim::circlePath({0, 2000, 0}, 50.0, 100.0), now);
    });
    // Old-type 6-DoF: identification code 340; its flags come with the model
    // number.
    t.withState([](sim::TrackerState& st) { return st.commands.accessoryCode = 340; });
    ASSERT_EQ(t.session.TckSetModelNumber(340), 1);
    ASSERT_TRUE(t.session.isMRVPresent());
    ASSERT_FALSE(t.session.isMRVNew());
    t.dropQueued();
    ASSERT_EQ(t.session.StartRTDataTransmission(), 1);
    // The records handed out carry the current record's further values.
    const std::vector<TCKESSENTIALDATA> got = t.records(20);
    ASSERT_EQ(t.session.StopRTDataTransmission(), 1);
    const double expected = 100.0 * 100.0 / 50.0 / 9806.65 * 1e6;
    for (std::size_t k = 10; k < got.size(); ++k) {
        EXPECT_NEAR(got[k].CurPos.z, 20.0f, 1e-4) << k;
        EXPECT_NEAR(got[k].CurPos.w, 75.0f, 1e-4) << k;
        EXPECT_NEAR(std::hypot(got[k].Tilt2.x, got[k].Tilt2.y), expected, expected * 0.01) << k;
    }
}

}  // namespace
