/*
 * Checks the little-endian load and store helpers of qwire, and the conversions between words and
 * typed values, against literal bytes and bit patterns. Loads read from fixed buffers at aligned
 * and unaligned offsets. Stores run from a table into a pre-filled buffer, which also exposes
 * stray writes.
 */
#include "codec/wire.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Loads at every byte offset of a literal buffer, so unaligned reads are
// exercised and the byte order is fixed by the literal, not by the helpers.
TEST(WireLoad, LittleEndianAtUnalignedOffsets) {
    // The bytes all differ, so a wrong offset or byte order changes the result.
    const std::array<std::uint8_t, 9> b = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    EXPECT_EQ(qwire::loadU8(b.data(), 8), 0x99);
    EXPECT_EQ(qwire::loadU16(b.data(), 0), 0x2211);
    EXPECT_EQ(qwire::loadU16(b.data(), 1), 0x3322);
    EXPECT_EQ(qwire::loadU16(b.data(), 7), 0x9988);
    EXPECT_EQ(qwire::loadU32(b.data(), 0), 0x44332211u);
    EXPECT_EQ(qwire::loadU32(b.data(), 1), 0x55443322u);
    EXPECT_EQ(qwire::loadU32(b.data(), 3), 0x77665544u);
    // Offset 5 is the last one where four bytes fit in nine, so this load ends on the final byte.
    EXPECT_EQ(qwire::loadU32(b.data(), 5), 0x99887766u);
}

TEST(WireLoad, SignedAndFloatFields) {
    // One filler byte pushes the fields to odd offsets: FE FF at 1, the float at 3, and four FF at
    // 7.
    const std::array<std::uint8_t, 11> b = {0xAA, 0xFE, 0xFF, 0x00, 0x00, 0x80,
                                            0x3F, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(qwire::loadI16(b.data(), 1), -2);
    // The same two bytes as above, now without sign extension: 65534 instead of -2.
    EXPECT_EQ(qwire::loadU16(b.data(), 1), 0xFFFE);
    EXPECT_EQ(qwire::loadI32(b.data(), 7), -1);
    EXPECT_EQ(qwire::loadF32(b.data(), 3), 1.0f);  // 00 00 80 3F at an odd offset
    const std::array<std::uint8_t, 4> m = {0x00, 0x00, 0x20, 0xC0};
    // Without an offset argument the load starts at the first byte.
    EXPECT_EQ(qwire::loadF32(m.data()), -2.5f);
}

// One row of the store table. Lambdas without captures convert to the plain function pointer, so
// stores of different value types share one signature.
struct StoreCase {
    const char* what;
    void (*store)(std::uint8_t* buf, std::size_t off);
    Bytes expected;  // the bytes written
};

TEST(WireStore, WritesExactBytesAndNothingElse) {
    // Negative values are stored in two's complement: -300 is 65536 - 300 = 0xFED4, written as D4
    // FE.
    const StoreCase cases[] = {
        {"u8", [](std::uint8_t* p, std::size_t o) { qwire::storeU8(p, o, 0xA5); }, {0xA5}},
        {"u16",
         [](std::uint8_t* p, std::size_t o) { qwire::storeU16(p, o, 0x1234); },
         {0x34, 0x12}},
        {"i16", [](std::uint8_t* p, std::size_t o) { qwire::storeI16(p, o, -300); }, {0xD4, 0xFE}},
        {"u32",
         [](std::uint8_t* p, std::size_t o) { qwire::storeU32(p, o, 0xDEADBEEF); },
         {0xEF, 0xBE, 0xAD, 0xDE}},
        {"i32",
         [](std::uint8_t* p, std::size_t o) { qwire::storeI32(p, o, -2); },
         {0xFE, 0xFF, 0xFF, 0xFF}},
        {"f32",
         [](std::uint8_t* p, std::size_t o) { qwire::storeF32(p, o, 12.5f); },
         {0x00, 0x00, 0x48, 0x41}},
    };
    for (const auto& c : cases) {
        for (std::size_t off = 0; off < 4; ++off) {
            SCOPED_TRACE(std::string(c.what) + " at offset " + std::to_string(off));
            Bytes buf(12, 0x5A);
            c.store(buf.data(), off);
            // Both buffers start with the same filler, so a write outside the expected bytes shows
            // up. The widest store ends at 3 + 4 = 7, leaving five bytes behind it to watch.
            Bytes want(12, 0x5A);
            std::copy(c.expected.begin(), c.expected.end(), want.begin() + off);
            EXPECT_EQ(buf, want);
        }
    }
}

TEST(WireWord, FloatBitPatterns) {
    EXPECT_EQ(qwire::f32ToWord(1.0f), 0x3F800000u);
    EXPECT_EQ(qwire::f32ToWord(-2.5f), 0xC0200000u);
    // 12.5 is 1.5625 * 2^3: the exponent field 130 gives 0x41000000 and the fraction 0.5625 adds
    // 0x480000.
    EXPECT_EQ(qwire::wordToF32(0x41480000u), 12.5f);
    EXPECT_EQ(qwire::wordToI32(0xFFFFFFFEu), -2);
}

}  // namespace
