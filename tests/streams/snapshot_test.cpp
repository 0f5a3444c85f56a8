// The before-compensation snapshot: set replaces it whole, get delivers it and
// still answers 0.
#include <gtest/gtest.h>

#include "quorin/tracker.h"

namespace {

TEST(BeforeCompSnapshot, ZeroAfterConstructionThenReplacedWhole) {
    QUORIN::S_SIXDTRACKER session;
    QUORIN::TCKESSENTIALDATA out;
    out.HeartBeat = 99;
    EXPECT_EQ(session.getZSCAN5BeforeCompData(out), 0);
    EXPECT_EQ(out.HeartBeat, 0);
    EXPECT_EQ(out.CurPos.y, 0.0f);  // cleared, not the vector default

    QUORIN::TCKESSENTIALDATA rec;
    QUORIN::ClearRecord(rec);
    rec.HeartBeat = 1234;
    rec.fYaw = 1.5f;
    rec.Gyro[3].temp = -7;
    EXPECT_TRUE(session.setZSCAN5BeforeCompData(rec));
    EXPECT_EQ(session.getZSCAN5BeforeCompData(out), 0);
    EXPECT_EQ(out.HeartBeat, 1234);
    EXPECT_EQ(out.fYaw, 1.5f);
    EXPECT_EQ(out.Gyro[3].temp, -7);
}

}  // namespace
