// The checksum and the layouts of the tracker's real-time data messages,
// checked on literal payload bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "streams/crc.h"
#include "streams/reader.h"
#include "streams/realtime.h"
#include "tests/streams/payloads.h"

namespace {

using qstream::PayloadReader;
using QUORIN::TCKDIAGNOSISDATA;
using QUORIN::TCKESSENTIALDATA;

// Tests the payload layer in isolation: the CRC functions, the per-message coverage rules, the
// byte-to-record decoders, the bounds-checked reader and the text line written for a failed
// checksum. Inputs are the literal frames from payloads.h, and expected CRCs come from a separate
// bitwise routine, so the library is not compared with itself. Checksum testing and decoding are
// separate calls: the decoders are run directly on a frame, even an altered one, and the caller
// must check first. Shared helpers hold the expectations for the 60 bytes that layout A and the
// diagnosis message have in common.
bool check(const qstream::ChecksumCoverage& c, const std::vector<std::uint8_t>& b) {
    return qstream::checksumOk(c, b.data(), b.size());
}

// Entry 1 of the table is the polynomial itself: 0x0100 shifted left seven times gives 0x8000, and
// the eighth shift drops the top bit and XORs in 0x1021. A zero length must return the initial
// value 0.
TEST(Crc, CheckValueEmptyInputAndTable) {
    const char* digits = "123456789";
    const auto* p = reinterpret_cast<const std::uint8_t*>(digits);
    EXPECT_EQ(qstream::crc16(p, 9), 0x31C3);
    EXPECT_EQ(payloads::referenceCrc(p, 9), 0x31C3);
    EXPECT_EQ(qstream::crc16(p, 0), 0);
    EXPECT_EQ(qstream::crc16Sliced(p, 9), 0x31C3);
    EXPECT_EQ(qstream::crc16Sliced(p, 0), 0);
    EXPECT_EQ(qstream::kCrcTable[0], 0x0000);
    EXPECT_EQ(qstream::kCrcTable[1], 0x1021);
    EXPECT_EQ(qstream::kCrcTable[255], 0x1EF0);
}

TEST(Crc, TableDrivenEqualsBitwiseOnRandomInput) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 299, so empty input and lengths that are no multiple of a word or
        // block size both occur.
        std::vector<std::uint8_t> b(rng() % 300);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        const std::uint16_t want = payloads::referenceCrc(b.data(), b.size());
        // ASSERT ends the test at the first mismatch, and the printed length shows whether a
        // leftover tail was involved.
        ASSERT_EQ(qstream::crc16(b.data(), b.size()), want) << "length " << b.size();
        ASSERT_EQ(qstream::crc16Sliced(b.data(), b.size()), want) << "length " << b.size();
    }
}

TEST(Crc, LiteralPayloadsCarryTheirChecksums) {
    // The literals themselves: the stored values are what the bitwise CRC says.
    EXPECT_EQ(payloads::referenceCrc(payloads::kLayoutA, 60), 0x3620);
    EXPECT_EQ(payloads::referenceCrc(payloads::kLayoutADual, 68), 0x9AF3);
    // Layout B covers an odd number of bytes, so its stored value begins at the unaligned offset
    // 59.
    EXPECT_EQ(payloads::referenceCrc(payloads::kLayoutB, 59), 0x75F1);
    EXPECT_EQ(payloads::referenceCrc(payloads::kDiagnosis, 96), 0xD3ED);
}

// ---- the checksum rule of each message, good and bad --------------------------------

struct CheckCase {
    const char* name;
    // Points at the library's rule object and does not own it.
    const qstream::ChecksumCoverage* coverage;
    std::vector<std::uint8_t> payload;
    // Written as a number in each case rather than taken from the rule under test. The stored
    // value occupies the two bytes from this offset.
    std::size_t coveredBytes;
};

class ChecksumRule : public ::testing::TestWithParam<CheckCase> {};

// Works on a fresh copy of the payload for each change, so that changes never add up and a failure
// names one byte.
TEST_P(ChecksumRule, GoodPassesAnyCoveredByteChangedFailsShortFails) {
    const CheckCase& c = GetParam();
    EXPECT_TRUE(check(*c.coverage, c.payload));
    // Every covered byte takes part.
    for (std::size_t i = 0; i < c.coveredBytes; ++i) {
        auto b = c.payload;
        // A CRC detects every single-bit error, so one flipped bit is enough to prove that the
        // byte is covered.
        b[i] ^= 0x01;
        EXPECT_FALSE(check(*c.coverage, b)) << "byte " << i;
    }
    // So does each byte of the stored value.
    for (std::size_t i = c.coveredBytes; i < c.coveredBytes + 2; ++i) {
        auto b = c.payload;
        b[i] ^= 0x80;
        EXPECT_FALSE(check(*c.coverage, b)) << "stored byte " << i;
    }
    // The bytes after the stored 16 bits are padding.
    for (std::size_t i = c.coveredBytes + 2; i < c.payload.size(); ++i) {
        // For layout B this visits bytes 61 to 63, for layout A bytes 62 and 63.
        auto b = c.payload;
        b[i] = 0xFF;
        EXPECT_TRUE(check(*c.coverage, b)) << "padding byte " << i;
    }
    // A frame one word short of the message fails, whatever it holds.
    auto shortFrame = c.payload;
    // Dropping four bytes cuts into the stored value in all four cases. Layout B shrinks to 60
    // bytes and loses byte 60, the upper half of its checksum.
    shortFrame.resize(c.payload.size() - 4);
    EXPECT_FALSE(check(*c.coverage, shortFrame));
    // Longer frames are fine: the extra words belong to no field.
    auto longFrame = c.payload;
    longFrame.insert(longFrame.end(), {1, 2, 3, 4});
    EXPECT_TRUE(check(*c.coverage, longFrame));
}

// Each case pairs a rule with a matching frame and its covered length. A new message needs all
// three to agree, or the byte loops test the wrong ranges.
INSTANTIATE_TEST_SUITE_P(Messages, ChecksumRule,
                         ::testing::Values(CheckCase{"LayoutA", &qstream::kTrackerData,
                                                     payloads::bytes(payloads::kLayoutA), 60},
                                           CheckCase{"LayoutADual", &qstream::kTrackerDataDual,
                                                     payloads::bytes(payloads::kLayoutADual), 68},
                                           CheckCase{"LayoutB", &qstream::kTrackerDataKind2,
                                                     payloads::bytes(payloads::kLayoutB), 59},
                                           CheckCase{"Diagnosis", &qstream::kTrackerDiagnosis,
                                                     payloads::bytes(payloads::kDiagnosis), 96}),
                         [](const ::testing::TestParamInfo<CheckCase>& i) {
                             // The name becomes part of the test name, so it must be unique and
                             // made of letters, digits or underscores.
                             return std::string(i.param.name);
                         });

TEST(ChecksumRule, OneLayoutAFrameIsNotTheOther) {
    // With the dual-level flag set a 16-word frame is misread (too short); a
    // dual frame read as a single one finds the wrong bytes at 60-61.
    EXPECT_FALSE(check(qstream::kTrackerDataDual, payloads::bytes(payloads::kLayoutA)));
    // Bytes 60-61 of the dual frame belong to BaseTilt.x and read 0xEE90, while the CRC of the
    // first 60 bytes is 0x3620.
    EXPECT_FALSE(check(qstream::kTrackerData, payloads::bytes(payloads::kLayoutADual)));
}

// ---- the layouts ------------------------------------------------------------------------

void expectCommonBlock(const TCKESSENTIALDATA& r) {
    EXPECT_EQ(r.HeartBeat, 0x1234);
    EXPECT_EQ(r.OpMode, 2);
    // Exact comparison works here because the chosen values are exactly representable as floats.
    EXPECT_EQ(r.CurPos.x, 1.5f);
    EXPECT_EQ(r.CurPos.y, -2.25f);
    // The message carries x and y alone, so z and w must come out as zero.
    EXPECT_EQ(r.CurPos.z, 0.0f);
    EXPECT_EQ(r.CurPos.w, 0.0f);
    EXPECT_EQ(r.BasePhoto.x, -100.0f);
    EXPECT_EQ(r.BasePhoto.y, 200.0f);
    // The same two bytes 0xFF 0xFF give -1 here and 65535 in fLaserTubeIntensity: the BasePhoto
    // values are signed and the intensities are not.
    EXPECT_EQ(r.BasePhoto.z, -1.0f);
    EXPECT_EQ(r.BasePhoto.w, 300.0f);
    EXPECT_EQ(r.fLaser, 0.5f);
    EXPECT_EQ(r.fLaserTubeIntensity, 65535.0f);  // unsigned
    EXPECT_EQ(r.fADMTemp1, 1000.0f);
    EXPECT_EQ(r.fADMTemp2, 2000.0f);
    EXPECT_EQ(r.ADMLaserIntensity, 40000.0f);  // unsigned: above 32767
    EXPECT_EQ(r.fLaserTubeTemp, 25.0f);
    EXPECT_EQ(r.ADMDistance, 1234.5f);
    EXPECT_EQ(r.OpticTemp1, 21.5f);
    EXPECT_EQ(r.OpticTemp2, 22.75f);
    // The set bit lies in the second byte, so a test of the low byte alone would wrongly report
    // off.
    EXPECT_TRUE(r.bOpticalRefSwitchOn);  // word 0x00000100: not zero
    EXPECT_EQ(r.ADMFrequency, -5);
}

void expectUntouchedByTrackerData(const TCKESSENTIALDATA& r) {
    EXPECT_EQ(r.TgPhoto.y, 0.0f);  // zero-filled, not the F_VECTOR4 default
    EXPECT_EQ(r.HomePos.y, 0.0f);
    EXPECT_EQ(r.HeartBeatCopy, 0);
    EXPECT_EQ(r.Kind2Value, 0);
    EXPECT_EQ(r.sProbeTimeStamp, 0u);
    // These belong to the caller, and the decoder leaves zeros in them; restoring the caller's
    // values is left to the retrieval call.
    for (float f : r.callerFloats) EXPECT_EQ(f, 0.0f);
}

TEST(LayoutA, SingleLevelMembers) {
    const auto b = payloads::bytes(payloads::kLayoutA);
    TCKESSENTIALDATA r;
    // The flag states whether the frame has the second level; the decoder is told this and does
    // not work it out from the size.
    qstream::decodeLayoutA(PayloadReader(b.data(), b.size()), false, r);
    expectCommonBlock(r);
    EXPECT_EQ(r.extraWord, 0xBEEF);
    EXPECT_EQ(r.BaseTilt.x, 0.0f);  // no second level
    EXPECT_EQ(r.BaseTilt.y, -7.0f);
    EXPECT_EQ(r.sysStatus, 3);  // status byte 0x07, bit 0 dropped
    expectUntouchedByTrackerData(r);
}

TEST(LayoutA, DualLevelTiltFromThirtyTwoBitIntegers) {
    const auto b = payloads::bytes(payloads::kLayoutADual);
    TCKESSENTIALDATA r;
    qstream::decodeLayoutA(PayloadReader(b.data(), b.size()), true, r);
    expectCommonBlock(r);
    EXPECT_EQ(r.extraWord, 0xBEEF);
    // Bytes 90 EE FE FF form 0xFFFEEE90, which is -70000. Both tilt values lie outside the 16-bit
    // range, so a 16-bit read could not produce them.
    EXPECT_EQ(r.BaseTilt.x, -70000.0f);
    EXPECT_EQ(r.BaseTilt.y, 123456.0f);  // replaces bytes 27-28
    EXPECT_EQ(r.sysStatus, 3);
}

TEST(LayoutA, StatusByteKeepsBitsOneToSeven) {
    auto b = payloads::bytes(payloads::kLayoutA);
    // 0xFE giving 127 proves that the byte is shifted as unsigned; a signed shift would give -1.
    const std::pair<std::uint8_t, std::int32_t> cases[] = {
        {0x00, 0}, {0x01, 0}, {0x07, 3}, {0xFE, 127}, {0xFF, 127}};
    for (const auto& [byte, status] : cases) {
        // This leaves the stored checksum stale, which does not matter because the decoder does
        // not look at it.
        b[43] = byte;
        TCKESSENTIALDATA r;
        qstream::decodeLayoutA(PayloadReader(b.data(), b.size()), false, r);
        // The cast to int makes the byte print as a number instead of a character.
        EXPECT_EQ(r.sysStatus, status) << int{byte};
    }
}

TEST(LayoutA, SwitchWordZeroIsOff) {
    auto b = payloads::bytes(payloads::kLayoutA);
    // Byte 53 is the one non-zero byte of the word at 52-55, so clearing it makes the whole word
    // zero.
    b[53] = 0;  // switch word 0
    TCKESSENTIALDATA r;
    qstream::decodeLayoutA(PayloadReader(b.data(), b.size()), false, r);
    EXPECT_FALSE(r.bOpticalRefSwitchOn);
}

// Layout B has its own offsets: after the two unused bytes at 6-7, OpMode is at 8 and CurPos
// starts at 9. The common-block helper therefore cannot be used.
TEST(LayoutB, Members) {
    const auto b = payloads::bytes(payloads::kLayoutB);
    TCKESSENTIALDATA r;
    qstream::decodeLayoutB(PayloadReader(b.data(), b.size()), r);
    EXPECT_EQ(r.HeartBeat, 0x00010002);
    EXPECT_EQ(r.Kind2Value, -2);  // sign-extended
    EXPECT_EQ(r.OpMode, 7);
    EXPECT_EQ(r.CurPos.x, 1.0f);
    EXPECT_EQ(r.CurPos.y, 2.0f);
    EXPECT_EQ(r.BasePhoto.x, -3.0f);
    EXPECT_EQ(r.BasePhoto.y, 4.0f);
    EXPECT_EQ(r.BasePhoto.z, 5.0f);
    EXPECT_EQ(r.BasePhoto.w, -6.0f);
    EXPECT_EQ(r.fLaser, 0.25f);
    EXPECT_EQ(r.BaseTilt.x, -10.0f);
    EXPECT_EQ(r.BaseTilt.y, 11.0f);
    EXPECT_EQ(r.fLaserTubeIntensity, 100.0f);
    EXPECT_EQ(r.fADMTemp1, 200.0f);
    EXPECT_EQ(r.fADMTemp2, 300.0f);
    EXPECT_EQ(r.ADMLaserIntensity, 50000.0f);
    EXPECT_EQ(r.fLaserTubeTemp, 30.0f);
    EXPECT_EQ(r.ADMDistance, 3.5f);
    // The payload holds y and w alone, at bytes 47-50. The 0.5 in x and z is filled in by the
    // decoder.
    EXPECT_EQ(r.TgPhoto.x, 0.5f);
    // Unsigned: as a signed 16-bit value the same bytes would read -5536.
    EXPECT_EQ(r.TgPhoto.y, 60000.0f);
    EXPECT_EQ(r.TgPhoto.z, 0.5f);
    EXPECT_EQ(r.TgPhoto.w, 7.0f);
    EXPECT_EQ(r.sProbeTimeStamp, 0xABCDu);
    EXPECT_EQ(r.StatusWord2, 0x1357);
    EXPECT_EQ(r.Tilt2.x, -20.0f);
    // The message has no second component for this vector.
    EXPECT_EQ(r.Tilt2.y, 0.0f);
    EXPECT_EQ(r.sysStatus, 5);  // 0x0B >> 1
    EXPECT_EQ(r.StatusWord1, 0x42);
}

TEST(LayoutB, AppliesOnlyItsMembersToTheCurrentRecord) {
    const auto b = payloads::bytes(payloads::kLayoutB);
    TCKESSENTIALDATA decoded;
    qstream::decodeLayoutB(PayloadReader(b.data(), b.size()), decoded);
    // Starts from zeros and then marks members that layout B does not carry, so that an accidental
    // overwrite shows.
    TCKESSENTIALDATA current = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    current.HomePos = QUORIN::F_VECTOR4{9, 8, 7, 6};
    // CurPos and Tilt2 are carried in part, so the apply step must copy their components one by
    // one; assigning the whole vector would wipe z and y.
    current.CurPos.z = 42.0f;
    current.Tilt2.y = 43.0f;
    current.OpticTemp1 = 44.0f;
    current.bOpticalRefSwitchOn = true;
    current.MrvValue = 45.0f;
    qstream::applyLayoutB(decoded, current);
    EXPECT_EQ(current.HeartBeat, 0x00010002);
    EXPECT_EQ(current.Kind2Value, -2);
    EXPECT_EQ(current.CurPos.x, 1.0f);
    EXPECT_EQ(current.TgPhoto.y, 60000.0f);
    EXPECT_EQ(current.Tilt2.x, -20.0f);
    EXPECT_EQ(current.StatusWord1, 0x42);
    EXPECT_EQ(current.sProbeTimeStamp, 0xABCDu);
    // Kept.
    EXPECT_EQ(current.HomePos.x, 9.0f);
    EXPECT_EQ(current.HomePos.w, 6.0f);
    EXPECT_EQ(current.CurPos.z, 42.0f);
    EXPECT_EQ(current.Tilt2.y, 43.0f);
    EXPECT_EQ(current.OpticTemp1, 44.0f);
    EXPECT_TRUE(current.bOpticalRefSwitchOn);
    EXPECT_EQ(current.MrvValue, 45.0f);
}

TEST(Diagnosis, SnapshotMembers) {
    const auto b = payloads::bytes(payloads::kDiagnosis);
    TCKDIAGNOSISDATA d;
    qstream::decodeDiagnosis(PayloadReader(b.data(), b.size()), d);
    expectCommonBlock(d.essential);
    EXPECT_EQ(d.essential.BaseTilt.x, -16657.0f);  // bytes 25-26 0xBEEF as a signed value
    EXPECT_EQ(d.essential.BaseTilt.y, -7.0f);
    // Bytes 25-26 go to BaseTilt.x in this message, so the member that holds them in layout A
    // stays zero.
    EXPECT_EQ(d.essential.extraWord, 0);
    EXPECT_EQ(d.essential.sysStatus, 0);  // the status byte is not decoded
    EXPECT_EQ(d.diagRaw[0], 0x11223344u);
    EXPECT_EQ(d.diagRaw[1], 0xDEADBEEFu);
    // The floats at bytes 68-91 come in the order 4, 5, 3, 2, 7, 6, and each value equals its
    // member's number, so a swapped pair is noticed.
    EXPECT_EQ(d.diag4, 4.0f);
    EXPECT_EQ(d.diag5, 5.0f);
    EXPECT_EQ(d.diag3, 3.0f);
    EXPECT_EQ(d.diag2, 2.0f);
    EXPECT_EQ(d.diag7, 7.0f);
    EXPECT_EQ(d.diag6, 6.0f);
    // Bytes 92-95 hold the integer 8, which is converted to float; reading its bits as a float
    // would give a tiny number near zero.
    EXPECT_EQ(d.diag8, 8.0f);
    for (auto v : d.reserved1) EXPECT_EQ(v, 0u);
    for (auto v : d.reserved2) EXPECT_EQ(v, 0u);
}

TEST(Reader, ReadsBeyondTheFrameAreZeroAndStayInside) {
    const std::uint8_t b[6] = {1, 2, 3, 4, 5, 6};
    const PayloadReader p(b, sizeof b);
    EXPECT_EQ(p.u32(0), 0x04030201u);
    EXPECT_EQ(p.u16(4), 0x0605);
    EXPECT_EQ(p.u32(2), 0x06050403u);  // unaligned, up to the last byte
    // A read that does not fit gives zero as a whole, not the bytes that were still available.
    EXPECT_EQ(p.u32(3), 0u);           // one byte past the end
    EXPECT_EQ(p.u32(4), 0u);           // would cross the end
    EXPECT_EQ(p.u8(6), 0);
    EXPECT_EQ(p.i16(5), 0);
    // Adding the four-byte width to this offset wraps round to 2, so a plain end-of-read
    // comparison would accept it.
    EXPECT_EQ(p.f32(SIZE_MAX - 1), 0.0f);
    // With size 0 the null pointer must never be read.
    const PayloadReader empty(nullptr, 0);
    EXPECT_EQ(empty.u32(0), 0u);
    // A layout decoded from nothing is all zero.
    TCKESSENTIALDATA r;
    qstream::decodeLayoutA(empty, true, r);
    EXPECT_EQ(r.HeartBeat, 0);
    EXPECT_EQ(r.BaseTilt.y, 0.0f);
}

// ---- failure lines ---------------------------------------------------------------------

std::string expectedLine(std::int32_t hb, const std::vector<std::uint8_t>& listed) {
    // Each value is followed by a tab, the last one too, so the line ends in a tab and a newline.
    std::string s = "ChkSumFail_Idx_0\t" + std::to_string(hb) + "\t";
    for (auto v : listed) s += std::to_string(v) + "\t";
    return s + "\n";
}

TEST(FailureLine, ListsSixtyFourBytesOfTheTrackerMessage) {
    char line[qstream::kFailureLineMax];
    auto a = payloads::bytes(payloads::kLayoutA);
    // The line shows the bytes as received, including the altered one.
    a[10] = 0x99;
    std::size_t n =
        qstream::formatFailureLine(qstream::kTrackerData, 0x1234, a.data(), a.size(), line);
    // The heartbeat is printed in decimal: 0x1234 is 4660. The length comes from the return value,
    // so no terminator is needed.
    EXPECT_EQ(std::string(line, n), expectedLine(4660, a));

    // Dual level: 72 bytes received, 64 listed.
    const auto d = payloads::bytes(payloads::kLayoutADual);
    // The payload's own heartbeat is 0x1234, so the -3 in the line shows that the argument is
    // printed.
    n = qstream::formatFailureLine(qstream::kTrackerDataDual, -3, d.data(), d.size(), line);
    EXPECT_EQ(std::string(line, n),
              expectedLine(-3, std::vector<std::uint8_t>(d.begin(), d.begin() + 64)));

    // A frame of two words: the rest is listed as zeros.
    const std::vector<std::uint8_t> shortFrame = {0x34, 0x12, 0, 0, 0xFF, 1, 2, 3};
    n = qstream::formatFailureLine(qstream::kTrackerData, 0x1234, shortFrame.data(),
                                   shortFrame.size(), line);
    auto listed = shortFrame;
    listed.resize(64, 0);
    EXPECT_EQ(std::string(line, n), expectedLine(4660, listed));

    // A longer frame lists only the message's bytes... and no more than 64.
    auto longFrame = payloads::bytes(payloads::kLayoutA);
    longFrame.insert(longFrame.end(), 8, 0x77);
    n = qstream::formatFailureLine(qstream::kTrackerData, 1, longFrame.data(), longFrame.size(),
                                   line);
    EXPECT_EQ(std::string(line, n), expectedLine(1, payloads::bytes(payloads::kLayoutA)));

    // Silent kinds write nothing.
    EXPECT_EQ(qstream::formatFailureLine(qstream::kTrackerDataKind2, 1, a.data(), a.size(), line),
              0u);
    // The payload is one that would produce a line for layout A, so the empty result comes from
    // the message kind.
    EXPECT_EQ(qstream::formatFailureLine(qstream::kTrackerDiagnosis, 1, a.data(), a.size(), line),
              0u);
}

TEST(FailureLine, ExtremeHeartbeats) {
    char line[qstream::kFailureLineMax];
    const auto a = payloads::bytes(payloads::kLayoutA);
    // INT32_MIN takes eleven characters with its sign, the widest heartbeat the buffer must hold,
    // and its magnitude does not fit in an int32.
    std::size_t n =
        qstream::formatFailureLine(qstream::kTrackerData, INT32_MIN, a.data(), a.size(), line);
    EXPECT_EQ(std::string(line, n), expectedLine(INT32_MIN, a));
    n = qstream::formatFailureLine(qstream::kTrackerData, INT32_MAX, a.data(), a.size(), line);
    EXPECT_EQ(std::string(line, n), expectedLine(INT32_MAX, a));
}

}  // namespace
