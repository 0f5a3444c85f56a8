// Literal payloads of the tracker's real-time data messages, written out byte
// by byte, with the checksums computed independently (a bitwise CRC-16/XMODEM
// checked against the check value 0x31C3 of "123456789") and written in as
// literal bytes too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace payloads {

// Bytes 0-59, shared by layout A (with and without dual level) and the
// diagnosis data.
//   HeartBeat 0x1234, OpMode 2, CurPos (1.5, -2.25), BasePhoto (-100, 200, -1, 300),
//   fLaser 0.5, bytes 25-26 0xBEEF, BaseTilt.y -7, the five 16-bit values
//   (65535, 1000, 2000, 40000, 25), ADMDistance 1234.5, status byte 0x07,
//   OpticTemp1 21.5, OpticTemp2 22.75, switch word 0x00000100, ADMFrequency -5.
#define QT_COMMON_60                                                                              \
    0x34, 0x12, 0x00, 0x00, 0x02, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x10, 0xC0, 0x9C, 0xFF,     \
        0xC8, 0x00, 0xFF, 0xFF, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x3F, 0xEF, 0xBE, 0xF9, 0xFF, 0xFF, \
        0xFF, 0xE8, 0x03, 0xD0, 0x07, 0x40, 0x9C, 0x19, 0x00, 0x00, 0x50, 0x9A, 0x44, 0x07, 0x00, \
        0x00, 0xAC, 0x41, 0x00, 0x00, 0xB6, 0x41, 0x00, 0x01, 0x00, 0x00, 0xFB, 0xFF, 0xFF, 0xFF

// Layout A, 16 words: the common bytes, checksum 0x3620, two padding bytes.
inline constexpr std::uint8_t kLayoutA[64] = {QT_COMMON_60, 0x20, 0x36, 0x00, 0x00};

// Layout A with dual level, 18 words: BaseTilt.x -70000 and BaseTilt.y 123456
// as 32-bit integers in bytes 60-67, checksum 0x9AF3 of bytes 0-67.
inline constexpr std::uint8_t kLayoutADual[72] = {QT_COMMON_60, 0x90, 0xEE, 0xFE, 0xFF, 0x40, 0xE2,
                                                  0x01,         0x00, 0xF3, 0x9A, 0x00, 0x00};

// Layout B, 16 words:
//   HeartBeat 0x00010002, Kind2Value -2, two unused bytes 0xAA, OpMode 7,
//   CurPos (1.0, 2.0), BasePhoto (-3, 4, 5, -6), fLaser 0.25, BaseTilt (-10, 11),
//   the five 16-bit values (100, 200, 300, 50000, 30), ADMDistance 3.5,
//   TgPhoto.y 60000, TgPhoto.w 7, sProbeTimeStamp 0xABCD, StatusWord2 0x1357,
//   Tilt2.x -20, status byte 0x0B, StatusWord1 0x42, checksum 0x75F1 of bytes
//   0-58 at bytes 59-60, three padding bytes.
inline constexpr std::uint8_t kLayoutB[64] = {
    0x02, 0x00, 0x01, 0x00, 0xFE, 0xFF, 0xAA, 0xAA, 0x07, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00,
    0x40, 0xFD, 0xFF, 0x04, 0x00, 0x05, 0x00, 0xFA, 0xFF, 0x00, 0x00, 0x80, 0x3E, 0xF6, 0xFF, 0x0B,
    0x00, 0x64, 0x00, 0xC8, 0x00, 0x2C, 0x01, 0x50, 0xC3, 0x1E, 0x00, 0x00, 0x00, 0x60, 0x40, 0x60,
    0xEA, 0x07, 0x00, 0xCD, 0xAB, 0x57, 0x13, 0xEC, 0xFF, 0x0B, 0x42, 0xF1, 0x75, 0x00, 0x00, 0x00};

// Diagnosis data, 25 words: the common bytes, then diagRaw 0x11223344 and
// 0xDEADBEEF, the floats 4, 5, 3, 2, 7, 6 (bytes 68-91), the integer 8,
// checksum 0xD3ED of bytes 0-95, two padding bytes.
inline constexpr std::uint8_t kDiagnosis[100] = {
    QT_COMMON_60, 0x44, 0x33, 0x22, 0x11, 0xEF, 0xBE, 0xAD, 0xDE, 0x00, 0x00, 0x80, 0x40, 0x00,
    0x00,         0xA0, 0x40, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0xE0,
    0x40,         0x00, 0x00, 0xC0, 0x40, 0x08, 0x00, 0x00, 0x00, 0xED, 0xD3, 0x00, 0x00};

#undef QT_COMMON_60

// A bitwise CRC-16/XMODEM, independent of the library's table.
inline std::uint16_t referenceCrc(const std::uint8_t* p, std::size_t n) {
    std::uint32_t r = 0;
    for (std::size_t i = 0; i < n; ++i) {
        r ^= static_cast<std::uint32_t>(p[i]) << 8;
        for (int b = 0; b < 8; ++b) r = ((r & 0x8000u) ? (r << 1) ^ 0x1021u : (r << 1)) & 0xFFFFu;
    }
    return static_cast<std::uint16_t>(r);
}

template <std::size_t N>
std::vector<std::uint8_t> bytes(const std::uint8_t (&a)[N]) {
    return std::vector<std::uint8_t>(a, a + N);
}

// The payload bytes as the words a frame carries (byte 0 = least significant
// byte of word 0); a trailing partial word is padded with zeros.
inline std::vector<std::uint32_t> toWords(const std::vector<std::uint8_t>& b) {
    std::vector<std::uint32_t> w((b.size() + 3) / 4, 0);
    for (std::size_t i = 0; i < b.size(); ++i) w[i / 4] |= std::uint32_t{b[i]} << (8 * (i % 4));
    return w;
}

}  // namespace payloads
