// The dual-level flag against stray frames, with literal frames through the
// session's own routes: the flag changes only on a dual-level reply of
// exactly one word (0x9A/150), and the messages with a single-level and a
// dual-level length (layout A of the essential data, 16 or 18 words; the
// hand probe's data, 28 or 30, and its sync, 35 or 37) are read by their own
// length when it is exactly one of the two, by the flag otherwise. Every frame
// whose length says otherwise than the flag is counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "tests/streams/accessory_payloads.h"
#include "tests/streams/payloads.h"
#include "tests/streams/streams_access.h"

namespace {

using payloads::Payload;
using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKESSENTIALDATA;
using Access = QUORIN::TestAccess<QUORIN::StreamsTestSeam>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kEssential = 54;
constexpr std::uint8_t kDualLevel = 150;
constexpr std::uint8_t kHandData = 57, kHandSync = 59, kHand = 2;

Bytes words(std::initializer_list<std::uint32_t> ws) {
    Bytes b;
    for (std::uint32_t w : ws) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    return b;
}

Bytes padded(Bytes b, std::size_t extraWords) {
    b.resize(b.size() + 4 * extraWords, 0);
    return b;
}

Bytes cut(Bytes b, std::size_t lessWords) {
    b.resize(b.size() - 4 * lessWords);
    return b;
}

Bytes broken(Bytes b, std::size_t at) {
    b.at(at) ^= 0x10;
    return b;
}

const Bytes kA16 = payloads::bytes(payloads::kLayoutA);
const Bytes kA18 = payloads::bytes(payloads::kLayoutADual);

// ---- 0x9A/150: exactly one word -----------------------------------------------------------

struct ReplyCase {
    const char* name;
    bool before;
    Bytes payload;
    bool after;
};

const ReplyCase kReplyCases[] = {
    {"OneWordOneSets", false, words({1}), true},
    {"OneWordFiveSets", false, words({5}), true},
    {"OneWordMinusOneClears", true, words({0xFFFFFFFFu}), false},
    {"OneWordZeroClears", true, words({0}), false},
    {"NoWordLeavesItClear", false, {}, false},
    {"NoWordLeavesItSet", true, {}, true},
    {"TwoWordsLeaveItClear", false, words({1, 1}), false},
    {"TwoWordsLeaveItSet", true, words({0, 0}), true},
    // Essential data whose sub-code 54 was struck to 150 (54 ^ 0xA0). Its
    // first word, the heartbeat, would set the flag (0x1234) or clear it (-1).
    {"StruckLayoutA16LeavesItClear", false, kA16, false},
    {"StruckLayoutA18LeavesItClear", false, kA18, false},
    {"StruckLayoutA16LeavesItSet", true, padded(words({0xFFFFFFFFu}), 15), true},
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class DualLevelReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(DualLevelReply, OnlyAFrameOfExactlyOneWordChangesTheFlag) {
    const ReplyCase& c = GetParam();
    S_SIXDTRACKER s;
    Access::setDualLevel(s, c.before);
    ASSERT_TRUE(Access::deliver(s, kDualLevel, c.payload));
    EXPECT_EQ(s.IsDualLevel(), c.after);
    EXPECT_EQ(Access::queued(s), 0u);
    EXPECT_EQ(Access::crcErrors(s), 0);
}

INSTANTIATE_TEST_SUITE_P(Frames, DualLevelReply, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& i) {
                             return std::string(i.param.name);
                         });

// ---- the two lengths of a message ----------------------------------------------------------

// What a frame gives: no record, a single-level record or a dual-level one.
enum class Read { Dropped, Single, Dual };

struct LengthCase {
    const char* name;
    std::uint8_t sub;
    std::uint8_t ext;
    bool flag;
    Bytes payload;
    Read read;
    long crcErrors;  // layout A's failures only (the others are silent)
    unsigned long long disagreements;
};

// Hand-probe data (28 words; 30 with dual level: BaseTilt from bytes 110-117).
Bytes handData(bool dual) {
    Payload p(dual ? 120 : 112);
    payloads::probeBlock(p, false);
    if (dual) p.i32(110, -70000).i32(114, 123456);
    return p.crc(dual ? 118 : 110).bytes();
}

// Hand-probe sync (35 words; 37 with dual level: BaseTilt from bytes 136-143).
// The intensity (bytes 86-87) is 0: the tail's tracker values are not taken.
Bytes handSync(bool dual) {
    Payload p(dual ? 148 : 140);
    payloads::probeBlock(p, false);
    if (dual) p.i32(136, -70000).i32(140, 123456);
    return p.crc(dual ? 144 : 136).bytes();
}

constexpr std::uint8_t kNoExt = 0xFF;
constexpr auto S = Read::Single;
constexpr auto D = Read::Dual;
constexpr auto X = Read::Dropped;

const LengthCase kLengthCases[] = {
    // Layout A: the exact lengths are read by their length, whatever the flag.
    {"A16FlagClear", kEssential, kNoExt, false, kA16, S, 0, 0},
    {"A16FlagSet", kEssential, kNoExt, true, kA16, S, 0, 1},
    {"A18FlagSet", kEssential, kNoExt, true, kA18, D, 0, 0},
    {"A18FlagClear", kEssential, kNoExt, false, kA18, D, 0, 1},
    // A disagreeing frame is counted whether or not its checksum holds.
    {"A16BrokenFlagSet", kEssential, kNoExt, true, broken(kA16, 20), X, 1, 1},
    {"A18BrokenFlagClear", kEssential, kNoExt, false, broken(kA18, 65), X, 1, 1},
    // Any other length: the flag decides, nothing is counted as a disagreement.
    {"A17FlagClear", kEssential, kNoExt, false, padded(kA16, 1), S, 0, 0},
    {"A17FlagSet", kEssential, kNoExt, true, padded(kA16, 1), X, 1, 0},
    {"A19FlagSet", kEssential, kNoExt, true, padded(kA18, 1), D, 0, 0},
    {"A19FlagClear", kEssential, kNoExt, false, padded(kA18, 1), X, 1, 0},
    {"A15FlagClear", kEssential, kNoExt, false, cut(kA16, 1), X, 1, 0},
    {"A15FlagSet", kEssential, kNoExt, true, cut(kA16, 1), X, 1, 0},
    {"A0FlagClear", kEssential, kNoExt, false, {}, X, 1, 0},
    // The hand probe's data.
    {"HandData28FlagClear", kHandData, kHand, false, handData(false), S, 0, 0},
    {"HandData28FlagSet", kHandData, kHand, true, handData(false), S, 0, 1},
    {"HandData30FlagSet", kHandData, kHand, true, handData(true), D, 0, 0},
    {"HandData30FlagClear", kHandData, kHand, false, handData(true), D, 0, 1},
    {"HandData29FlagClear", kHandData, kHand, false, padded(handData(false), 1), S, 0, 0},
    {"HandData29FlagSet", kHandData, kHand, true, padded(handData(false), 1), X, 0, 0},
    {"HandData31FlagSet", kHandData, kHand, true, padded(handData(true), 1), D, 0, 0},
    {"HandData27FlagClear", kHandData, kHand, false, cut(handData(false), 1), X, 0, 0},
    // The hand probe's sync.
    {"HandSync35FlagClear", kHandSync, kHand, false, handSync(false), S, 0, 0},
    {"HandSync35FlagSet", kHandSync, kHand, true, handSync(false), S, 0, 1},
    {"HandSync37FlagSet", kHandSync, kHand, true, handSync(true), D, 0, 0},
    {"HandSync37FlagClear", kHandSync, kHand, false, handSync(true), D, 0, 1},
    {"HandSync36FlagClear", kHandSync, kHand, false, padded(handSync(false), 1), S, 0, 0},
    {"HandSync36FlagSet", kHandSync, kHand, true, padded(handSync(false), 1), X, 0, 0},
    {"HandSync38FlagSet", kHandSync, kHand, true, padded(handSync(true), 1), D, 0, 0},
    {"HandSync34FlagSet", kHandSync, kHand, true, cut(handSync(false), 1), X, 0, 0},
};

void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.name;
}

class LengthOrFlag : public ::testing::TestWithParam<LengthCase> {};

TEST_P(LengthOrFlag, ExactLengthDecidesTheFlagOnlyOtherwise) {
    const LengthCase& c = GetParam();
    S_SIXDTRACKER s;
    Access::setAccessoryState(s, 1);  // layout A; the hand probe's routes do not ask
    Access::setDualLevel(s, c.flag);
    ASSERT_TRUE(Access::deliver(s, c.sub, c.payload, 0, c.ext));
    EXPECT_EQ(s.IsDualLevel(), c.flag) << "a data frame never changes the flag";
    EXPECT_EQ(s.GetLayoutDisagreementCount(), c.disagreements);
    EXPECT_EQ(s.GetCrcErrNum(), c.crcErrors);
    TCKESSENTIALDATA r = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    if (c.read == Read::Dropped) {
        EXPECT_EQ(Access::queued(s), 0u);
        return;
    }
    ASSERT_EQ(Access::queued(s), 1u);
    ASSERT_EQ(s.RetrieveRTData(&r), 1);
    const bool layoutA = c.sub == kEssential;
    EXPECT_EQ(r.HeartBeat, layoutA ? 0x1234 : 0x01020304);
    EXPECT_EQ(r.ADMDistance, 1234.5f);
    if (c.read == Read::Dual) {
        EXPECT_EQ(r.BaseTilt.x, -70000.0f);
        EXPECT_EQ(r.BaseTilt.y, 123456.0f);
    } else {
        EXPECT_EQ(r.BaseTilt.x, layoutA ? 0.0f : -7.0f);
        EXPECT_EQ(r.BaseTilt.y, layoutA ? -7.0f : 8.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, LengthOrFlag, ::testing::ValuesIn(kLengthCases),
                         [](const ::testing::TestParamInfo<LengthCase>& i) {
                             return std::string(i.param.name);
                         });

// ---- the attack, frame by frame ----------------------------------------------------------

// A stream of single-level essential data with stray dual-level frames in
// it: one struck from sub-code 54 to 150, a two-word one, and an unasked
// one-word reply that does set the flag. Every essential-data frame becomes
// a record; those after the flag was set are counted as disagreements.
TEST(StrayDualLevelFrames, EssentialDataKeepsFlowing) {
    S_SIXDTRACKER s;
    Access::setAccessoryState(s, 1);
    unsigned long records = 0;
    auto essential = [&] {
        ASSERT_TRUE(Access::deliver(s, kEssential, kA16));
        TCKESSENTIALDATA r;
        ASSERT_EQ(s.RetrieveRTData(&r), 1);
        EXPECT_EQ(r.HeartBeat, 0x1234);
        ++records;
    };
    for (int i = 0; i < 3; ++i) essential();
    Access::deliver(s, kDualLevel, kA16);  // line noise: 54 ^ 0xA0
    Access::deliver(s, kDualLevel, words({1, 0}));
    EXPECT_FALSE(s.IsDualLevel());
    for (int i = 0; i < 3; ++i) essential();
    EXPECT_EQ(s.GetLayoutDisagreementCount(), 0u);
    Access::deliver(s, kDualLevel, words({1}));  // unasked, well formed
    EXPECT_TRUE(s.IsDualLevel());
    for (int i = 0; i < 3; ++i) essential();
    EXPECT_EQ(records, 9u);
    EXPECT_EQ(s.GetCrcErrNum(), 0);
    EXPECT_EQ(s.GetLayoutDisagreementCount(), 3u);
    // The tracker's own answer puts the flag right; the count stops growing.
    Access::deliver(s, kDualLevel, words({0}));
    essential();
    EXPECT_EQ(s.GetLayoutDisagreementCount(), 3u);
}

}  // namespace
