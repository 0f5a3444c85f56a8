// The message catalogue: lookups by (class, sub-code, direction) against
// codes written out here, and the entries the consumers build frames from.
#include "codec/messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using qmsg::In;
using qmsg::Out;
using qmsg::Way;

struct Case {
    std::uint8_t cls, sub;
    Way way;
    const char* name;  // null: no such message
    std::uint8_t words;
    bool instance;
};

constexpr Way kTo = Way::ToTracker;
constexpr Way kFrom = Way::FromTracker;

// The first and last row of each table, rows whose sub-code the other
// direction also uses, and codes that are no message.
const Case kCases[] = {
    {0x91, 0x01, kTo, "PhotoReadingQuery", 0, true},
    {0x91, 0x02, kFrom, "PhotoReading", 4, true},
    {0x91, 0x02, kTo, nullptr, 0, false},
    {0x91, 0x0B, kTo, "GetGainParams", 0, false},
    {0x91, 0x0B, kFrom, "GainParameters", 3, false},
    {0x94, 0x05, kTo, "AdmFactorSet", 1, false},
    {0x94, 0x05, kFrom, "AdmFactor", 1, false},
    {0x98, 0x13, kFrom, "TaskStatus", 7, false},
    {0x9A, 0x0B, kTo, "Ping", 0, false},
    {0x9A, 0x16, kTo, "TckGoHome", 0, false},
    {0x9A, 0x16, kFrom, nullptr, 0, false},
    {0x9A, 0x2D, kTo, "SetTckHomePos", 4, false},
    {0x9A, 0x2D, kFrom, "HomePosition", 4, false},
    {0x9A, 0x30, kTo, "TckEnable", 0, false},
    {0x9A, 0x30, kFrom, "Acknowledge", 0, false},
    {0x9A, 0x36, kFrom, "EssentialData", 16, false},
    {0x9A, 0x39, kFrom, "AccessoryData", 24, false},
    {0x9A, 0x96, kTo, "CheckDualLevelStatus", 0, false},
    {0x9A, 0x96, kFrom, "DualLevelStatus", 1, false},
    {0x9A, 0xB3, kFrom, "DiagnosisData", 25, false},
    {0x9A, 0xFE, kFrom, nullptr, 0, false},
    {0x9D, 0x01, kFrom, "EnvironCoeffs", 4, true},
    {0x9F, 0x03, kFrom, "PassThroughAck", 0, false},
    {0x9F, 0x0B, kTo, "StopScanOrDiagnosis", 0, false},
    {0xA1, 0x01, kTo, "StartReferenceMap1", 0, false},
    {0xA1, 0x02, kFrom, "RefMapRecord", 6, false},
    {0xA1, 0x03, kFrom, nullptr, 0, false},
    {0x00, 0x00, kTo, nullptr, 0, false},
    {0xFF, 0xFF, kFrom, nullptr, 0, false},
};

TEST(MessageCatalogue, FindsEachMessageByClassSubCodeAndDirection) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << int(c.cls) << "/0x" << int(c.sub)
                                        << (c.way == kTo ? " to" : " from") << " the tracker");
        const qmsg::Message* m = qmsg::find(c.cls, c.sub, c.way);
        if (c.name == nullptr) {
            EXPECT_EQ(m, nullptr);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(std::string(m->name), c.name);
        EXPECT_EQ(m->cls, c.cls);
        EXPECT_EQ(m->sub, c.sub);
        EXPECT_EQ(m->way, c.way);
        EXPECT_EQ(m->words, c.words);
        EXPECT_EQ(m->instance, c.instance);
    }
}

// The search finds every row by its own codes (the tables are sorted, which
// the compile-time check makes sure of), and the enumerators name their rows.
TEST(MessageCatalogue, EveryRowIsFoundByItsCodesAndNamedByItsEnumerator) {
    for (Way way : {kTo, kFrom}) {
        for (const qmsg::Message& m : qmsg::messages(way)) {
            EXPECT_EQ(qmsg::find(m.cls, m.sub, way), &m) << m.name;
        }
    }
    EXPECT_EQ(&qmsg::message(Out::XbeeComm), qmsg::find(0x9A, 0xA7, kTo));
    EXPECT_EQ(&qmsg::message(In::RadioPacket), qmsg::find(0x9A, 0xA8, kFrom));
    EXPECT_EQ(&qmsg::message(In::TtlMode), qmsg::find(0x9A, 0x8D, kFrom));
    EXPECT_EQ(&qmsg::message(Out::IsTTLMode), qmsg::find(0x9A, 0x8D, kTo));
}

}  // namespace
