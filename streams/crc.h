// The 16-bit checksum carried inside the tracker's real-time data messages and
// the accessory data messages: CRC-16/XMODEM (polynomial 0x1021, initial value
// 0, no reflection, no final XOR), table driven, most significant bit first.
// Check value: the nine ASCII digits "123456789" give 0x31C3.
//
// Which bytes of a payload a message covers, where its stored value sits and
// what is written when a check fails is data (ChecksumCoverage), one row per
// message kind; the check and the failure line are written once, here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qstream {

using CrcTable = std::array<std::uint16_t, 256>;

// Entry i: the register after feeding the byte i into a zero register, i.e.
// i << 8 stepped eight times (shift left; XOR 0x1021 when a 1 left bit 15).
constexpr CrcTable makeCrcTable() {
    CrcTable t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint32_t r = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 0x8000u) ? ((r << 1) ^ 0x1021u) : (r << 1);
            r &= 0xFFFFu;
        }
        t[i] = static_cast<std::uint16_t>(r);
    }
    return t;
}

inline constexpr CrcTable kCrcTable = makeCrcTable();
static_assert(kCrcTable[1] == 0x1021 && kCrcTable[255] == 0x1EF0);

// CRC of `n` bytes with the given table (the session keeps its own copy).
inline std::uint16_t crc16(const std::uint16_t* table, const std::uint8_t* data, std::size_t n) {
    std::uint16_t r = 0;
    for (std::size_t i = 0; i < n; ++i) {
        r = static_cast<std::uint16_t>((r << 8) ^ table[((r >> 8) ^ data[i]) & 0xFFu]);
    }
    return r;
}
inline std::uint16_t crc16(const std::uint8_t* data, std::size_t n) {
    return crc16(kCrcTable.data(), data, n);
}

// The same checksum eight bytes at a time ("slicing"): table k holds the
// effect of a byte followed by k zero bytes, so the eight lookups of a step
// are independent of each other. Used by the message checks, where the byte
// loop's chain of dependent lookups would dominate the cost of a record.
using CrcSlices = std::array<CrcTable, 8>;
constexpr CrcSlices makeCrcSlices() {
    CrcSlices t{};
    t[0] = kCrcTable;
    for (int k = 1; k < 8; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const std::uint16_t prev = t[k - 1][i];
            t[k][i] = static_cast<std::uint16_t>(((prev << 8) & 0xFFFFu) ^ kCrcTable[prev >> 8]);
        }
    }
    return t;
}
inline constexpr CrcSlices kCrcSlices = makeCrcSlices();

inline std::uint16_t crc16Sliced(const std::uint8_t* p, std::size_t n) {
    const CrcSlices& t = kCrcSlices;
    std::uint16_t r = 0;
    for (; n >= 8; n -= 8, p += 8) {
        r = static_cast<std::uint16_t>(t[7][(r >> 8) ^ p[0]] ^ t[6][(r & 0xFFu) ^ p[1]] ^
                                       t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
                                       t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; n > 0; --n, ++p) {
        r = static_cast<std::uint16_t>((r << 8) ^ t[0][((r >> 8) ^ *p) & 0xFFu]);
    }
    return r;
}

// One message kind's checksum rule. Offsets are payload byte offsets.
struct ChecksumCoverage {
    std::uint16_t payloadBytes;  // bytes the message's frame carries (whole words)
    std::uint16_t coveredBytes;  // bytes 0 .. coveredBytes-1 go into the CRC ...
    std::uint16_t secondFrom;    // ... then secondLen bytes from secondFrom (0, 0: none)
    std::uint16_t secondLen;
    std::uint16_t storedAt;     // the stored checksum, unsigned 16-bit LE
    const char* failureLabel;   // prefix of the failure line; null: failures are silent
    std::uint16_t listedBytes;  // payload bytes listed on a failure line
};

// The tracker's own messages.
inline constexpr ChecksumCoverage kTrackerData{64, 60, 0, 0, 60, "ChkSumFail_Idx_0", 64};
inline constexpr ChecksumCoverage kTrackerDataDual{72, 68, 0, 0, 68, "ChkSumFail_Idx_0", 64};
inline constexpr ChecksumCoverage kTrackerDataKind2{64, 59, 0, 0, 59, nullptr, 0};
inline constexpr ChecksumCoverage kTrackerDiagnosis{100, 96, 0, 0, 96, nullptr, 0};

// The accessory messages. The Idx_2 failure lines list 120 bytes, or 128
// when the message's argument is 1, whatever the payload's size (listing()).
inline constexpr ChecksumCoverage kProbeData{96, 92, 0, 0, 92, "ChkSumFail_Idx_1", 96};
// The diagnosis leaves bytes 72-75 out of its checksum.
inline constexpr ChecksumCoverage kProbeDiagnosis{84, 72, 76, 6, 82, nullptr, 0};
inline constexpr ChecksumCoverage kProbeSync{120, 118, 0, 0, 118, "ChkSumFail_Idx_2", 120};
inline constexpr ChecksumCoverage kProbeSyncArg1{128, 126, 0, 0, 126, "ChkSumFail_Idx_2", 128};
inline constexpr ChecksumCoverage kHandProbeData{112, 110, 0, 0, 110, "ChkSumFail_Idx_2", 120};
inline constexpr ChecksumCoverage kHandProbeDataDual{120, 118, 0, 0, 118, "ChkSumFail_Idx_2", 120};
inline constexpr ChecksumCoverage kHandProbeSync{140, 136, 0, 0, 136, "ChkSumFail_Idx_2", 120};
inline constexpr ChecksumCoverage kHandProbeSyncDual{148, 144, 0, 0, 144, "ChkSumFail_Idx_2", 120};
inline constexpr ChecksumCoverage kScannerData{160, 156, 0, 0, 156, "ChkSumFail_Idx_2", 120};
inline constexpr ChecksumCoverage kScannerSync{184, 182, 0, 0, 182, "ChkSumFail_Idx_2", 120};
inline constexpr ChecksumCoverage kMrvData{100, 95, 0, 0, 95, "ChkSumFail_Idx_2", 120};
inline constexpr ChecksumCoverage kMrvSync{124, 121, 0, 0, 121, "ChkSumFail_Idx_2", 120};
inline constexpr ChecksumCoverage kMrvOld{20, 18, 0, 0, 18, nullptr, 0};
inline constexpr ChecksumCoverage kExternalSync{88, 86, 0, 0, 86, "ChkSumFail_Idx_1", 86};
inline constexpr ChecksumCoverage kExternalSyncArg1{96, 94, 0, 0, 94, "ChkSumFail_Idx_1", 94};

// The row with another number of bytes listed on its failure line.
constexpr ChecksumCoverage listing(ChecksumCoverage c, std::uint16_t listedBytes) {
    c.listedBytes = listedBytes;
    return c;
}
// The Idx_2 listing for a message argument.
constexpr std::uint16_t idx2Listing(int argument) {
    return argument == 1 ? 128 : 120;
}

// True when `received` bytes at `payload` hold the whole message and the CRC
// of the covered bytes equals the stored value. A frame shorter than the
// message fails the check (it is treated like a corrupted message: counted and
// logged where that message's failures are).
bool checksumOk(const ChecksumCoverage& c, const std::uint8_t* payload, std::size_t received);

// Longest failure line: label, heartbeat, up to 255 listed bytes, newline.
constexpr std::size_t kFailureLineMax = 32 + 12 + 255 * 4 + 2;

// Formats the failure line "<label>\t<heartbeat>\t" followed by one "<byte>\t"
// per listed byte (0-255; listed bytes beyond `bufBytes` or beyond the
// message's payload print as 0, as from a zero-filled buffer of the message's
// size) and "\n". Returns its length (0 for a silent kind).
// `out` holds at least kFailureLineMax bytes.
std::size_t formatFailureLine(const ChecksumCoverage& c, std::int32_t heartBeat,
                              const std::uint8_t* buf, std::size_t bufBytes, char* out);

}  // namespace qstream
