// The MQTT record batch against literal bytes: the layout is what other
// programs decode, so it is checked byte by byte, not through a decoder of
// ours.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "apps/server/mqtt_records.h"

namespace {

using server::StreamItem;
using server::StreamItemPtr;

// Builds one stream item from plain field values. The braces below fill the record by position, so
// the parameter order has to match the record's field order. The text line is derived from that
// same record, so the two agree.
StreamItemPtr item(long long wall, long long mono, std::int32_t hb, std::int32_t mode, double el,
                   double az, double dist, std::int32_t status) {
    auto it = std::make_shared<StreamItem>();
    it->record = {wall, mono, hb, mode, el, az, dist, status};
    it->line = server::recordLine(it->record);
    return it;
}

TEST(MqttRecordBatch, HeaderAndRecordsAtTheirOffsetsLittleEndian) {
    server::mqtt::BatchHeader h;
    // Every byte differs, so a swapped byte order or a shifted field shows up: 0x01020304 must
    // come out as 04 03 02 01.
    h.sequence = 0x01020304u;
    h.dropped = 7;
    h.firstRecord = 0x1122334455667788ull;
    h.serial = 12345;
    // The second record takes the lowest 32-bit value as its heartbeat, written as a subtraction
    // because 2147483648 does not fit an int literal.
    const std::vector<StreamItemPtr> recs = {
        item(0x0102030405060708LL, -2, 0x7FFFFFFF, 3, 1.5, -2.0, 2500.0, -1),
        item(1, 2, -2147483647 - 1, 0, 0.0, 0.0, 0.0, 0x00ABCDEF),
    };
    const std::vector<std::uint8_t> b = server::mqtt::encodeBatch(h, recs);
    // 32 + 2 * 56 = 144 bytes. This has to be an ASSERT, because the slices below would run past
    // the end of a shorter batch.
    ASSERT_EQ(b.size(), 32u + 2u * 56u);
    const std::vector<std::uint8_t> header = {
        'Q',  'R',  1,    32,   56,   0,    2,    0,     // magic, version, sizes, count
        0x04, 0x03, 0x02, 0x01, 7,    0,    0,    0,     // sequence, dropped
        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // first record
        0x39, 0x30, 0,    0,    0,    0,    0,    0,     // serial 12345
    };
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 32), header);
    // The fields take 52 bytes and four zero bytes pad the record to 56. Doubles are IEEE 754 with
    // the low byte first, so 1.5, which is 0x3FF8000000000000, ends in F8 3F.
    const std::vector<std::uint8_t> first = {
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // wall
        0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // mono -2
        0xFF, 0xFF, 0xFF, 0x7F, 3,    0,    0,    0,     // heartbeat, mode
        0,    0,    0,    0,    0,    0,    0xF8, 0x3F,  // 1.5
        0,    0,    0,    0,    0,    0,    0x00, 0xC0,  // -2.0
        0,    0,    0,    0,    0,    0x88, 0xA3, 0x40,  // 2500.0
        0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,     // status -1, reserved
    };
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 32, b.begin() + 88), first);
    // The heartbeat's 0x80 falls at offset 19 and the status starts at offset 48.
    const std::vector<std::uint8_t> second = {
        1,    0, 0, 0, 0, 0, 0, 0, 2, 0, 0,    0,    0,    0, 0, 0, 0, 0, 0,
        0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0, 0, 0, 0, 0, 0,
        0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEF, 0xCD, 0xAB, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 88, b.end()), second);
}

TEST(MqttRecordBatch, EmptyBatchIsTheHeaderAloneAndTheJsonFormHoldsTheSameRecords) {
    server::mqtt::BatchHeader h;
    h.sequence = 9;
    h.firstRecord = 40;
    h.serial = 77;
    EXPECT_EQ(server::mqtt::encodeBatch(h, {}).size(), 32u);

    const std::vector<StreamItemPtr> recs = {item(10, 20, 5, 1, 0.25, 0.5, 100.0, 0),
                                             item(11, 21, 6, 1, 0.25, 0.5, 100.0, 0)};
    const auto j = nlohmann::json::parse(server::mqtt::batchJson(h, recs));
    EXPECT_EQ(j["version"], 1);
    EXPECT_EQ(j["sequence"], 9);
    EXPECT_EQ(j["first_record"], 40);
    EXPECT_EQ(j["serial_number"], 77);
    // Stops here on a wrong count, since indexing a const JSON array out of range is undefined.
    ASSERT_EQ(j["records"].size(), 2u);
    // Heartbeat 6 and mono 21 belong only to the second item, so these two checks also prove the
    // order.
    EXPECT_EQ(j["records"][1]["heartbeat"], 6);
    EXPECT_EQ(j["records"][1]["mono_ns"], 21);
    EXPECT_EQ(j["records"][0]["distance"], 100.0);
}

}  // namespace
