// The accessory messages the simulator builds, against literal bytes: header
// (sub-code, object index, extension byte), word count, the key fields at
// their payload offsets and the stored checksum, whose expected values were
// computed outside this code base (CRC-16/XMODEM over the covered bytes).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codec/frame.h"
#include "sim/accessory.h"
#include "sim/stream.h"
#include "tests/sim/accessory_literal.h"
#include "tests/sim/peer.h"

namespace {

using simtest::Bytes;
using simtest::hex;
using simtest::literalSample;
using simtest::toHex;
using M = sim::AccessoryMessage;

// A run of bytes a frame must hold. `offset` counts from the start of the payload, so offset 0 is
// frame byte 8, and `bytes` is spaced hex text that hex() turns into bytes before the comparison.
struct Field {
    std::size_t offset;
    const char* bytes;
};

// One message variant and what its frame must look like. `message`, `argument` and `dual` are the
// input to the encoder and the rest is expected output. A new row needs its bytes and checksum
// worked out for literalSample(), since the test encodes that sample for every row.
struct FrameRow {
    const char* name;
    M message;
    std::uint8_t argument;
    bool dual;
    // Class, object index, sub-code and extension, in that order. The index repeats `argument`:
    // the rows with argument 1 have 01 as their second byte.
    const char* header;  // frame bytes 4-7
    // Payload length in units of four bytes, with the checksum and any padding included. Markers
    // and header are not counted: 16 words make a frame of 12 + 64 = 76 bytes.
    std::size_t words;
    // Payload offset of the two checksum bytes. It is signed so that -1 can stand for a layout
    // without one, in which case `crc` is not looked at.
    int crcAt;  // -1: no checksum
    std::uint16_t crc;
    std::vector<Field> fields;
};

// The table is built on the first call and handed out by reference afterwards. A row lists only
// selected runs, and the bytes between them are not compared one by one. Rows for argument 1 or
// dual level mostly pin the part that moves: in the external sync, argument 1 puts eight more
// bytes in, so 40 42 0F 00 goes from offset 56 to 64.
const std::vector<FrameRow>& rows() {
    static const std::vector<FrameRow> r = {
        {"essential data, layout A",
         M::Essential,
         0,
         false,
         "9A 00 36 FF",
         16,
         60,
         0xF3D9,
         {{0, "44 33 22 11 02 00 00 80 3F 00 00 80 BF B0 04 FD FF 04 00 05 00 00 00 00 3F"},
          {25, "23 01 07 00 1C 0C CA 08 E3 08 28 A0 60 09 00 40 1C 45 0B"},
          {56, "40 42 0F 00"},
          {62, "00 00"}}},
        {"essential data, layout A, dual level",
         M::Essential,
         0,
         true,
         "9A 00 36 FF",
         18,
         68,
         0x2087,
         {{56, "40 42 0F 00 50 FB FF FF 20 03 00 00"}}},
        {"essential data, layout B",
         M::EssentialLayoutB,
         0,
         false,
         "9A 00 36 FF",
         16,
         59,
         0x492F,
         {{0, "44 33 22 11 0C FE 00 00 02 00 00 80 3F 00 00 80 BF"},
          {25, "00 00 00 3F F1 FF 07 00"},
          {43, "00 40 1C 45 30 75 F4 01 57 13 01 00 EC FF 0B 42"},
          {61, "00 00 00"}}},
        {"tracker diagnosis",
         M::TrackerDiagnosis,
         0,
         false,
         "9A 00 B3 FF",
         25,
         96,
         0x6799,
         {{25, "23 01"},
          {60, "EE FF C0 00 07 00 00 00 00 00 80 3F 00 00 00 40"},
          {88, "00 00 C0 40 00 10 00 00"}}},
        {"probe data",
         M::ProbeData,
         0,
         false,
         "9A 00 39 01",
         24,
         92,
         0x388B,
         {{0, "44 33 22 11 02 00 00 80 3F 00 00 80 BF B0 04 FD FF"},
          {21, "00 00 00 3F"},
          {39, "00 40 1C 45 0B"},
          {60, "57 13 10 40 31 02 40 0F"},
          {76, "00 00 00 01 00 00 00 FE 0B 0A D4 FE 02 03 91 01"},
          {94, "00 00"}}},
        {"probe diagnosis",
         M::ProbeDiagnosis,
         0,
         false,
         "9A 00 3A FF",
         21,
         82,
         0x78B6,
         {{0, "44 33 22 11 00 00 80 3F 00 00 80 BF 00 00 00 3F F1 FF 07 00 B0 04 04 00 05 00"},
          {32, "28 A0"},
          {36, "00 40 1C 45 03 02 01 00 0F 40 02 31"},
          {56, "00 00 00 01 10 20 30 40 34 12 D4 FE 03 50 00 00 EF BE 07 00 22 22 33 33 02 0B"}}},
        {"probe sync",
         M::ProbeSync,
         0,
         false,
         "9A 00 3B 01",
         30,
         118,
         0x28A4,
         {{0, "44 33 22 11"},
          {84, "0B 0A D4 FE 02 03 91 01"},
          {92, "88 77 66 55 0F 0E 0D 0C 0B 00 FF FF DC 05"},
          {106, "00 00 00 40 00 00 00 C0 00 00 7A 44"}}},
        {"probe sync, argument 1",
         M::ProbeSync,
         1,
         false,
         "9A 01 3B 01",
         32,
         126,
         0x28AB,
         {{92, "88 77 66 55"}, {114, "00 00 7A 44 01 00 00 00 21 00 40 9C"}}},
        {"hand probe data",
         M::HandProbeData,
         0,
         false,
         "9A 00 39 02",
         28,
         110,
         0xE199,
         {{0, "44 33 22 11"},
          {76, "0B 0A 64 00 38 FF 80 3E 02 03 91 01"},
          {88, "83 00 FA FE 83 00 19 00 06 01 FA FE 83 00 1A 00 00 40 00 E0 2C 01"}}},
        {"hand probe data, dual level",
         M::HandProbeData,
         0,
         true,
         "9A 00 39 02",
         30,
         118,
         0x4F79,
         {{104, "00 40 00 E0 2C 01 50 FB FF FF 20 03 00 00"}}},
        {"hand probe sync",
         M::HandProbeSync,
         0,
         false,
         "9A 00 3B 02",
         35,
         136,
         0xC764,
         {{0, "44 33 22 11"},
          {110, "88 77 66 55 0F 0E 0D 0C 0B 00 FF FF DC 05"},
          {124, "00 00 00 40 00 00 00 C0 00 00 7A 44"},
          {138, "00 00"}}},
        {"hand probe sync, dual level",
         M::HandProbeSync,
         0,
         true,
         "9A 00 3B 02",
         37,
         144,
         0x7148,
         {{110, "88 77 66 55"}, {136, "50 FB FF FF 20 03 00 00"}, {146, "00 00"}}},
        {"scanner data",
         M::ScannerData,
         0,
         false,
         "9A 00 39 04",
         40,
         156,
         0xF137,
         {{0, "44 33 22 11"},
          {76, "0B 0A 00 00 00 FE 00 00 00 01 00 00 00 00 64 00 38 FF 80 3E 02 03 91 01"},
          {100, "83 00 FA FE 83 00 00 40 00 E0 2C 01 19 00 06 01"},
          {126, "1A 00"},
          {142, "0C 02"},
          {154, "1C 00"},
          {158, "00 00"}}},
        {"scanner sync",
         M::ScannerSync,
         0,
         false,
         "9A 00 3B 04",
         46,
         182,
         0xEE99,
         {{156, "88 77 66 55 0F 0E 0D 0C FF FF 0B 00 DC 05"},
          {170, "00 00 00 40 00 00 00 C0 00 00 7A 44"}}},
        {"packed scanner sync",
         M::ScannerPackedSync,
         0,
         false,
         "9A 00 42 FF",
         39,
         -1,
         0,
         {{16, "B0 04 FD FF 05 00"},
          {32, "00 00 7A 44 57 13 10 40 31 02 40 0F"},
          {52, "00 00 00 FE 00 00 00 01 0B 0A D4 FE 02 03 02 0B 91 01 83 00"},
          {126, "64 00 38 FF 80 3E 88 77 66 55 0F 0E 0D 0C"},
          {140, "00 00 00 3F 00 00 00 40 00 00 00 C0 F1 FF 07 00"}}},
        {"packed scanner sync, argument 1",
         M::ScannerPackedSync,
         1,
         false,
         "9A 01 42 FF",
         41,
         -1,
         0,
         {{152, "F1 FF 07 00 00 00 80 3E 00 00 00 00"}}},
        {"6-DoF data",
         M::SixDofData,
         0,
         false,
         "9A 00 39 03",
         25,
         95,
         0xF1F4,
         {{0, "44 33 22 11"},
          {56, "40 42 0F 00 00 00 00 02 00 00 00 01 02 01 5A 5A 0D 0C 0B 0A"},
          {84, "00 01 E8 03 D0 07 B8 0B 07 00 00"},
          {97, "00 00 00"}}},
        {"6-DoF sync",
         M::SixDofSync,
         0,
         false,
         "9A 00 3B 03",
         31,
         121,
         0x55A1,
         {{0, "44 33 22 11"},
          {39, "00 40 1C 45"},
          {90, "B8 0B 07 00 00"},
          {95, "88 77 66 55 07 CD AB 00 FF FF 0B 00 DC 05"},
          {109, "00 00 00 40 00 00 00 C0 00 00 7A 44"},
          {123, "00"}}},
        {"6-DoF old type",
         M::SixDofOld,
         0,
         false,
         "9A 00 67 FF",
         5,
         18,
         0xBE3A,
         {{0, "00 00 00 3F 00 00 80 BE EC FF 05 00 00 00 C0 3F 42 00"}}},
        {"external sync",
         M::ExternalSync,
         0,
         false,
         "9A 00 6F FF",
         22,
         86,
         0xEE60,
         {{17, "04 00"},
          {43, "0B"},
          {56, "40 42 0F 00 88 77 66 55 0F 0E 0D 0C FF FF 0B 00 DC 05"},
          {74, "00 00 00 40 00 00 00 C0 00 00 7A 44"}}},
        {"external sync, argument 1",
         M::ExternalSync,
         1,
         false,
         "9A 01 6F FF",
         24,
         94,
         0x896D,
         {{43, "0E 00 00 21 00 40 9C 00 0B 00 00 AC 41"},
          {64, "40 42 0F 00 88 77 66 55 0F 0E 0D 0C"},
          {90, "00 00 7A 44"}}},
    };
    return r;
}

// Copies the frame out of the builder as unsigned bytes, so the result stays valid whatever is
// done with the builder later.
Bytes frameBytes(const qwire::FrameBuilder& fb) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(fb.data());
    return Bytes(p, p + fb.size());
}

// A range that runs past the end gives an empty result instead of reading outside the payload.
// With 64 bytes, (62, 2) is the last pair and (62, 3) is empty, which then differs from the bytes
// wanted and fails the comparison with its offset in the message.
Bytes slice(const Bytes& payload, std::size_t at, std::size_t n) {
    if (at + n > payload.size()) return {};
    return Bytes(payload.begin() + static_cast<std::ptrdiff_t>(at),
                 payload.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Encodes the same sample for every row and checks the frame from the outside in: size, markers,
// header, fields, checksum, and last the separately reported shape. Encoding and size are asserted
// because the later steps index into the frame; the rest only expects, so one run shows every
// wrong field of a row.
TEST(AccessoryFrames, EveryLayoutPutsItsFieldsAndChecksumWhereTheMessageHasThem) {
    for (const FrameRow& r : rows()) {
        SCOPED_TRACE(r.name);
        qwire::FrameBuilder fb(0, 0, 0);
        ASSERT_TRUE(sim::encodeAccessory(r.message, literalSample(), r.argument, r.dual, fb));
        const Bytes f = frameBytes(fb);
        // The 12 bytes are the start marker, the header and the end marker, four each.
        ASSERT_EQ(f.size(), 12 + 4 * r.words);
        EXPECT_EQ(toHex(slice(f, 0, 4)), "80 80 80 80");
        EXPECT_EQ(toHex(slice(f, 4, 4)), r.header);
        EXPECT_EQ(toHex(slice(f, f.size() - 4, 4)), "81 81 81 81");
        // Cut out after marker and header, so that the table's offsets apply directly: field
        // offset 56 is frame byte 64.
        const Bytes payload = slice(f, 8, 4 * r.words);
        for (const Field& field : r.fields) {
            const Bytes want = hex(field.bytes);
            EXPECT_EQ(toHex(slice(payload, field.offset, want.size())), toHex(want))
                << "at payload byte " << field.offset;
        }
        if (r.crcAt >= 0) {
            const auto at = static_cast<std::size_t>(r.crcAt);
            // The checksum is stored low byte first: 0xF3D9 at offset 60 is D9 at 60 and F3 at 61.
            EXPECT_EQ(payload[at] | (payload[at + 1] << 8), r.crc);
        }
        // The shape the stream reports matches the frame.
        const sim::MessageShape shape = sim::messageShape(r.message, r.argument, r.dual);
        EXPECT_EQ(shape.words, r.words);
        EXPECT_EQ(shape.sub, f[6]);
        EXPECT_EQ(shape.index, f[5]);
        EXPECT_EQ(shape.extension, f[7]);
        // Only the two packed scanner sync rows have crcAt -1, so the shape must report a checksum
        // for every other row and none for these.
        EXPECT_EQ(shape.checksum, r.crcAt >= 0);
    }
}

// Checks the checksum function by itself first, then which payload bytes go into it, by changing
// one field at a time and watching the stored value.
TEST(AccessoryFrames, ChecksumCoversExactlyTheListedBytes) {
    const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0x31C3 is the published check value of CRC-16/XMODEM for the digits 1 to 9. The zero for an
    // empty range on the next line shows that the calculation starts from 0.
    EXPECT_EQ(sim::streamCrc(digits, 9), 0x31C3);
    EXPECT_EQ(sim::streamCrc(digits, 0), 0);
    // The third argument continues an earlier result: the checksum of the first four digits
    // carried into the last five must equal the one over all nine.
    EXPECT_EQ(sim::streamCrc(digits + 4, 5, sim::streamCrc(digits, 4)), 0x31C3);

    // Reads the checksum back out of a freshly built frame. `at` is a payload offset, hence the 8
    // added: 82 reads frame bytes 90 and 91. The lambda uses EXPECT_TRUE because ASSERT_TRUE
    // returns without a value, which a function with a result cannot do.
    auto stored = [](M m, const sim::AccessorySample& v, std::size_t at) {
        qwire::FrameBuilder fb(0, 0, 0);
        EXPECT_TRUE(sim::encodeAccessory(m, v, 0, false, fb));
        const Bytes f = frameBytes(fb);
        return static_cast<std::uint16_t>(f[8 + at] | (f[9 + at] << 8));
    };
    const sim::AccessorySample base = literalSample();
    // The probe diagnosis leaves bytes 72-75 out and covers 76-81.
    sim::AccessorySample v = base;
    // These two words travel at payload bytes 72-73 and 74-75, so the checksum must stay that of
    // the unchanged sample.
    v.diagWord[2] = 0x1111;
    v.diagWord[3] = 0x2222;
    EXPECT_EQ(stored(M::ProbeDiagnosis, v, 82), 0x78B6);
    v = base;
    // Word 4 starts at byte 76, the first one covered after the gap. 0x2222 to 0x2223 flips a
    // single bit, which a CRC always shows.
    v.diagWord[4] = 0x2223;
    EXPECT_NE(stored(M::ProbeDiagnosis, v, 82), 0x78B6);
    v = base;
    v.diagStatus = 0x0A;  // byte 81, the last covered one
    EXPECT_NE(stored(M::ProbeDiagnosis, v, 82), 0x78B6);
    // A corrupted message carries a checksum that differs in many bits.
    v = base;
    v.corrupted = true;
    // 0x5AA5 has eight of its sixteen bits set, so half of the checksum is inverted: 0xEE99
    // becomes 0xB43C.
    EXPECT_EQ(stored(M::ScannerSync, v, 182), 0xEE99 ^ 0x5AA5);
    EXPECT_EQ(stored(M::SixDofData, v, 95), 0xF1F4 ^ 0x5AA5);
    // The packed sync has no checksum: corruption changes nothing.
    qwire::FrameBuilder a(0, 0, 0), b(0, 0, 0);
    ASSERT_TRUE(sim::encodeAccessory(M::ScannerPackedSync, base, 0, false, a));
    // `v` still has `corrupted` set from above while `base` does not, so the two frames differ in
    // nothing but that flag.
    ASSERT_TRUE(sim::encodeAccessory(M::ScannerPackedSync, v, 0, false, b));
    EXPECT_EQ(frameBytes(a), frameBytes(b));
}

TEST(AccessoryFrames, AValueFormingAMarkerRunIsNudgedByOneUlp) {
    sim::AccessorySample v = literalSample();
    v.laser = std::bit_cast<float>(0x80808080u);  // bytes 21-24: 80 80 80 80
    qwire::FrameBuilder fb(0, 0, 0);
    EXPECT_FALSE(sim::encodeAccessory(M::ProbeData, v, 0, false, fb));
    // Kept before the call, because encodeSendable writes the changed value back into the sample.
    const float before = v.laser;
    ASSERT_TRUE(sim::encodeSendable(M::ProbeData, v, 0, false, fb));
    // The value is negative, so one step towards 2 makes it smaller in magnitude and lowers its
    // bit pattern by one, from 0x80808080 to 0x8080807F. Stored low byte first, that is the 7F 80
    // 80 80 expected below.
    EXPECT_EQ(v.laser, std::nextafter(before, 2.0f));
    const Bytes f = frameBytes(fb);
    // Leaves out the first and last four bytes, which are the frame's own markers and would be
    // found as runs.
    EXPECT_FALSE(qwire::containsMarkerRun(f.data() + 4, f.size() - 8));
    EXPECT_EQ(toHex(slice(f, 8 + 21, 4)), "7F 80 80 80");

    // The old-type layout has no laser value: its MrvValue is nudged.
    v = literalSample();
    // Here the run is made of end marker bytes, at payload bytes 12-15. The test asks only that
    // the bits change, not in which direction.
    v.mrvValue = std::bit_cast<float>(0x81818181u);
    EXPECT_FALSE(sim::encodeAccessory(M::SixDofOld, v, 0, false, fb));
    ASSERT_TRUE(sim::encodeSendable(M::SixDofOld, v, 0, false, fb));
    EXPECT_NE(std::bit_cast<std::uint32_t>(v.mrvValue), 0x81818181u);
}

}  // namespace
