#include "quorin/types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace QUORIN;

TEST(SharedTypes, VectorDefaults) {
    const F_VECTOR4 v;
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 3.0f);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_EQ(v.w, 0.0f);
    const F_VECTOR4 a{1.0f, 2.0f, 3.5f, 4.0f};  // still an aggregate
    EXPECT_EQ(a.z, 3.5f);
    const F_VECTOR2 t;
    EXPECT_EQ(t.x, 0.0f);
    EXPECT_EQ(t.y, 0.0f);
}

template <class T>
bool allBytesZero(const T& r) {
    std::vector<unsigned char> zero(sizeof r, 0);
    return std::memcmp(&r, zero.data(), sizeof r) == 0;
}

// Value-initialisation keeps the F_VECTOR4 default; ClearRecord is the zero
// fill that records built from messages start from.
TEST(SharedTypes, ClearRecordZeroFillsEveryByte) {
    TCKESSENTIALDATA d{};
    EXPECT_EQ(d.CurPos.y, 3.0f);
    EXPECT_EQ(d.HomePos.y, 3.0f);
    std::memset(static_cast<void*>(&d), 0xA5, sizeof d);
    ClearRecord(d);
    EXPECT_TRUE(allBytesZero(d));
    EXPECT_EQ(d.CurPos.y, 0.0f);
    // The plain memset an application writes (through an untyped pointer,
    // which is how it tells the compiler the zero bytes are meant) gives the
    // same record.
    TCKESSENTIALDATA m{};
    std::memset(static_cast<void*>(&m), 0, sizeof m);
    EXPECT_EQ(std::memcmp(&m, &d, sizeof d), 0);

    TCKDIAGNOSISDATA g;
    std::memset(static_cast<void*>(&g), 0xA5, sizeof g);
    ClearRecord(g);
    EXPECT_TRUE(allBytesZero(g));
    EXPECT_EQ(ZeroRecord<ADM_RAWINFO>().reserved3, 0u);
}

TEST(SharedTypes, OperatingModeValues) {
    const std::pair<TRACKEROPMODE, int> modes[] = {
        {TRACKER_IDLE, 0},      {TRACKER_SERVO, 1},     {TRACKER_TRACK, 2},
        {TRACKER_TRACKTUNE, 4}, {TRACKER_IDXSEARCH, 5}, {TRACKER_TGTSEARCH, 7},
        {TRACKER_ADMSEARCH, 8}, {TRACKER_PRELOAD, 10},
    };
    for (const auto& [m, v] : modes) EXPECT_EQ(static_cast<int>(m), v);
}

}  // namespace
