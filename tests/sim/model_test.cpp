// The simulated tracker as one physical system, seen through the library: the
// encoders, the distance meter, the mode and the real-time records report the
// same axes at the same moment; a move turns them at the slew rate; tracking
// holds a target within its limits and loses one beyond them; a search finds
// a target within its reach and fails otherwise.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "quorin/tracker.h"
#include "sim/model.h"
#include "tests/support/sim_link.h"
#include "tests/support/wait.h"

namespace {

using QUORIN::F_VECTOR4;
using QUORIN::TCKESSENTIALDATA;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using qtest::eventually;

// One encoder count at 5000 lines and subdivision 256, degrees.
constexpr double kCount = 0.00028125;

// The tracker alone, bound and identified (qtest::TrackerLink), streaming.
struct Tracker : qtest::TrackerLink {
    using TrackerLink::TrackerLink;
    template <class Fn>
    void model(Fn fn) {
        withState([&](sim::TrackerState& st) {
            fn(st.model);
            return 0;
        });
    }
    std::int32_t nextHeartBeat() {
        return withState([](sim::TrackerState& st) { return st.stream.nextHeartBeat; });
    }
    // Takes the queued records into `got`; true when one has heartbeat `hb`
    // or later.
    bool drainUntil(std::vector<TCKESSENTIALDATA>& got, std::int32_t hb) {
        TCKESSENTIALDATA r;
        while (session.RetrieveRTData(&r) == 1) got.push_back(r);
        return !got.empty() && got.back().HeartBeat >= hb;
    }
    QUORIN::TRACKEROPMODE mode() {
        QUORIN::TRACKEROPMODE m = QUORIN::TRACKER_IDLE;
        EXPECT_EQ(session.TckOpmode(&m), 1);
        return m;
    }
};

// ---- encoders, distance meter and records agree, and a move takes its time ------------

TEST(TrackerModel, EncodersAndRecordsReportTheSameAxesAtRestAndWhileAMoveTurnsThem) {
    Tracker t("127.0.47.1");
    ASSERT_TRUE(t.open);
    constexpr double kRate = 20.0;  // degrees per second
    t.model([&](sim::Model& m) { m.options.slewRate = kRate; });
    ASSERT_EQ(t.session.StartRTDataTransmission(), 1);

    // At rest: the encoders, the distance meter and the records say the same.
    std::vector<TCKESSENTIALDATA> got;
    ASSERT_TRUE(eventually([&] { return t.drainUntil(got, 20); }));
    F_VECTOR4 pos{};
    ASSERT_EQ(t.session.TckCurPosition(&pos), 1);
    float mm = 0;
    ASSERT_EQ(t.session.TckAbsLaser(&mm), 1);
    for (const TCKESSENTIALDATA& r : got) {
        ASSERT_NEAR(r.CurPos.x, pos.x, kCount) << r.HeartBeat;
        ASSERT_NEAR(r.CurPos.y, pos.y, kCount) << r.HeartBeat;
        ASSERT_EQ(r.ADMDistance, mm) << r.HeartBeat;
    }
    const float el0 = got.back().CurPos.x, az0 = got.back().CurPos.y;

    // A move of +10, -10 degrees at 20 degrees per second: half a second.
    got.clear();
    const F_VECTOR4 goal{el0 + 10.0f, az0 - 10.0f, 0.0f, 0.0f};
    ASSERT_EQ(t.session.TckServoMoveTo(goal), 1);
    const std::int32_t moving = t.nextHeartBeat();
    // Mid-move, the encoders read between the record sent before the query
    // and the first one sent after its answer.
    ASSERT_TRUE(eventually([&] {
        t.drainUntil(got, 0);
        return !got.empty() && got.back().CurPos.x > el0 + 2.0f;
    }));
    const std::int32_t before = t.nextHeartBeat();
    ASSERT_EQ(t.session.TckCurPosition(&pos), 1);
    const std::int32_t after = t.nextHeartBeat();
    ASSERT_TRUE(eventually([&] { return t.drainUntil(got, after); }));
    const TCKESSENTIALDATA* lo = nullptr;
    const TCKESSENTIALDATA* hi = nullptr;
    for (const TCKESSENTIALDATA& r : got) {
        if (r.HeartBeat < before) lo = &r;
        if (r.HeartBeat >= after && hi == nullptr) hi = &r;
    }
    ASSERT_NE(lo, nullptr);
    ASSERT_NE(hi, nullptr);
    EXPECT_LT(pos.x, goal.x - 0.5f) << "the encoders were read mid-move";
    EXPECT_GE(pos.x, lo->CurPos.x - kCount);
    EXPECT_LE(pos.x, hi->CurPos.x + kCount);
    EXPECT_LE(pos.y, lo->CurPos.y + kCount);
    EXPECT_GE(pos.y, hi->CurPos.y - kCount);

    // The move ends where asked, and the records show every step of it, 500
    // records from start to goal. Each record holds the axes when it was due,
    // or a little later when a query had the model evaluated past that: a
    // step is at most one record's motion more than its share.
    ASSERT_TRUE(eventually([&] {
        t.drainUntil(got, 0);
        return !got.empty() && got.back().CurPos.x == goal.x && got.back().CurPos.y == goal.y;
    }));
    std::vector<TCKESSENTIALDATA> all;
    for (const TCKESSENTIALDATA& r : got) all.push_back(r);
    const double step = 2.0 * kRate / 1000.0;
    std::int32_t left = 0, arrived = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const TCKESSENTIALDATA& r = all[i];
        if (i > 0) {
            ASSERT_EQ(r.HeartBeat, all[i - 1].HeartBeat + 1);
            ASSERT_LE(std::abs(r.CurPos.x - all[i - 1].CurPos.x), step) << r.HeartBeat;
            ASSERT_LE(std::abs(r.CurPos.y - all[i - 1].CurPos.y), step) << r.HeartBeat;
        }
        if (r.HeartBeat >= moving) {
            ASSERT_EQ(r.OpMode, 1) << "servo while moving";
        }
        if (r.CurPos.x == el0) left = r.HeartBeat;
        if (arrived == 0 && r.CurPos.x == goal.x) arrived = r.HeartBeat;
    }
    ASSERT_NE(arrived, 0);
    if (left != 0) {
        EXPECT_GE(arrived - left, 498);
        EXPECT_LE(arrived - left, 502);
    } else {
        // The first record already moved: it left at most one record earlier.
        EXPECT_GE(arrived - all.front().HeartBeat, 497);
        EXPECT_LE(arrived - all.front().HeartBeat, 501);
    }
    ASSERT_EQ(t.session.TckCurPosition(&pos), 1);
    EXPECT_NEAR(pos.x, goal.x, kCount);
    EXPECT_NEAR(pos.y, goal.y, kCount);
    EXPECT_EQ(t.mode(), QUORIN::TRACKER_SERVO);
    ASSERT_EQ(t.session.StopRTDataTransmission(), 1);
}

// ---- tracking within and beyond its limits --------------------------------------------

TEST(TrackerModel, TrackingFollowsATargetWithinItsLimitsAndLosesOneBeyond) {
    Tracker t("127.0.47.2");
    ASSERT_TRUE(t.open);
    // The reflector circles the tracker 2 m out at 500 mm/s (14.3 degrees per
    // second of azimuth), below a limit of 30 degrees per second.
    t.model([](sim::Model& m) {
        m.options.trackRate = 30.0;
        const auto now = Clock::now();
        m.setAxes(0.0, 0.0, now);
        m.setPath(sim::circlePath({0, 0, 0}, 2000.0, 500.0), now);
    });
    ASSERT_EQ(t.session.TckTrack(), 1);
    EXPECT_EQ(t.mode(), QUORIN::TRACKER_TRACK);
    ASSERT_EQ(t.session.StartRTDataTransmission(), 1);
    std::vector<TCKESSENTIALDATA> got;
    const std::int32_t from = t.nextHeartBeat();
    ASSERT_TRUE(eventually([&] { return t.drainUntil(got, from + 300); }));
    F_VECTOR4 pos{};
    ASSERT_EQ(t.session.TckCurPosition(&pos), 1);
    EXPECT_GT(pos.y, 4.0f) << "the azimuth followed the target for 0.3 s";
    EXPECT_EQ(t.mode(), QUORIN::TRACKER_TRACK);
    for (const TCKESSENTIALDATA& r : got) {
        ASSERT_EQ(r.OpMode, 2) << r.HeartBeat;
        ASSERT_EQ(r.sysStatus, 5) << "on target";
        ASSERT_GT(r.BasePhoto.x, 1000.0f) << "the beam comes back";
    }

    // Off along a tangent at 2000 mm/s: 57 degrees per second, beyond it.
    t.model([](sim::Model& m) {
        const sim::Point p = m.target();
        const double n = std::hypot(p.x, p.y);
        const sim::Point to{p.x - 3000.0 * p.y / n, p.y + 3000.0 * p.x / n, p.z};
        m.setPath(sim::linePath(p, to, 2000.0), Clock::now());
    });
    ASSERT_TRUE(eventually([&] { return t.mode() == QUORIN::TRACKER_SERVO; }, 2000ms));
    // From the moment the mode says so, the records are in servo; 10 ms
    // later the target is 20 mm off the beam, which no longer comes back.
    got.clear();
    const std::int32_t lost = t.nextHeartBeat();
    ASSERT_TRUE(eventually([&] { return t.drainUntil(got, lost + 30); }));
    for (const TCKESSENTIALDATA& r : got) {
        if (r.HeartBeat < lost) continue;
        ASSERT_EQ(r.OpMode, 1) << r.HeartBeat;
        if (r.HeartBeat < lost + 10) continue;
        ASSERT_EQ(r.sysStatus, 4) << "off target";
        ASSERT_EQ(r.BasePhoto.x, 0.0f) << "no beam back";
    }
    F_VECTOR4 photo{};
    ASSERT_EQ(t.session.TckBaseCurPhoto(&photo), 1);
    EXPECT_EQ(photo.x, 0.0f);
    // The axes stay where the beam left the target (servo holds them).
    F_VECTOR4 held{};
    ASSERT_EQ(t.session.TckCurPosition(&held), 1);
    ASSERT_EQ(t.session.TckCurPosition(&pos), 1);
    EXPECT_EQ(held.y, pos.y);
    EXPECT_EQ(t.withState([](sim::TrackerState& st) { return st.model.losses; }), 1u);
    ASSERT_EQ(t.session.StopRTDataTransmission(), 1);
}

// ---- target search ----------------------------------------------------------------------

TEST(TrackerModel, ASearchFindsATargetWithinItsReachAndFailsAfterItsTimeOtherwise) {
    constexpr double kSeconds = 0.4, kReach = 2.0;
    const struct {
        const char* ip;
        double offset;  // degrees of elevation between the beam and the target
        bool found;
    } cases[] = {{"127.0.47.3", 1.0, true}, {"127.0.47.4", 5.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        Tracker t(c.ip);
        ASSERT_TRUE(t.open);
        t.model([&](sim::Model& m) {
            m.options.searchSeconds = kSeconds;
            m.options.searchReach = kReach;
            const auto now = Clock::now();
            m.setAxes(10.0, 20.0, now);
            m.setPath(sim::staticPath(sim::pointAt({10.0 + c.offset, 20.0, 3000.0})), now);
        });
        F_VECTOR4 photo{};
        ASSERT_EQ(t.session.TckBaseCurPhoto(&photo), 1);
        EXPECT_EQ(photo.x, 0.0f) << "the beam misses the target before the search";

        const auto start = Clock::now();
        ASSERT_EQ(t.session.TckTgtSearch(), 1);
        ASSERT_TRUE(eventually([&] { return t.mode() != QUORIN::TRACKER_TGTSEARCH; }, 3000ms));
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        F_VECTOR4 pos{};
        ASSERT_EQ(t.session.TckCurPosition(&pos), 1);
        ASSERT_EQ(t.session.TckBaseCurPhoto(&photo), 1);
        if (c.found) {
            EXPECT_EQ(t.mode(), QUORIN::TRACKER_TRACK);
            EXPECT_NEAR(pos.x, 10.0 + c.offset, kCount);
            EXPECT_NEAR(pos.y, 20.0, kCount);
            EXPECT_GT(photo.x, 1000.0f);
            float mm = 0;
            ASSERT_EQ(t.session.TckAbsLaser(&mm), 1);
            EXPECT_EQ(mm, 3000.0f);
        } else {
            EXPECT_EQ(t.mode(), QUORIN::TRACKER_SERVO);
            EXPECT_GE(took, kSeconds) << "gave up before its time";
            EXPECT_NEAR(pos.x, 10.0, kCount) << "back where it started";
            EXPECT_NEAR(pos.y, 20.0, kCount);
            EXPECT_EQ(photo.x, 0.0f);
        }
    }
}

}  // namespace
