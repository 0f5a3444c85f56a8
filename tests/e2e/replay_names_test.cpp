// The names the replay gives messages: the message catalogue's for every
// message of the link, the replay's own where it always printed another, and
// a generic one for codes that are no message.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "apps/replay_messages.h"

namespace {

using qcap::Dir;

struct Case {
    Dir dir;
    std::uint8_t cls, sub;
    const char* name;
};

TEST(ReplayNames, MessagesAreNamedByTheCatalogue) {
    const Case cases[] = {
        // Rows of the replay's own table.
        {Dir::Sent, 0x9A, 0x0B, "Ping"},
        {Dir::Received, 0x9A, 0x30, "Acknowledge"},
        {Dir::Received, 0x9A, 0x33, "Acknowledge"},
        {Dir::Received, 0x9A, 0x36, "EssentialData"},
        // Messages the replay has no fields for.
        {Dir::Sent, 0x9A, 0x56, "SetTckSearchDistance"},
        {Dir::Sent, 0x9F, 0x0B, "StopScanOrDiagnosis"},
        {Dir::Sent, 0x93, 0x01, "TiltReadingQuery"},
        {Dir::Received, 0x95, 0x01, "EncoderReading"},
        {Dir::Received, 0x98, 0x13, "TaskStatus"},
        // The same codes the other way, and codes that are no message.
        {Dir::Received, 0x9A, 0x56, "tracker 0x9A/86"},
        {Dir::Sent, 0x95, 0x01, "encoder 0x95/1"},
        {Dir::Received, 0x9A, 0xFE, "tracker 0x9A/254"},
        {Dir::Received, 0xA1, 0x07, "unknown 0xA1/7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replay::messageName(c.dir, c.cls, c.sub), c.name)
            << std::hex << int(c.cls) << "/" << int(c.sub);
    }
}

}  // namespace
