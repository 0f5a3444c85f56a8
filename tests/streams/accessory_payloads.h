// Accessory payloads for the tests, written field by field at literal byte
// offsets with literal values, and sealed with a checksum computed by the
// tests' own bitwise CRC (payloads::referenceCrc), never by the library.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tests/streams/payloads.h"

namespace payloads {

class Payload {
  public:
    explicit Payload(std::size_t n, std::uint8_t fill = 0) : b_(n, fill) {}

    Payload& u8(std::size_t off, std::uint8_t v) {
        b_.at(off) = v;
        return *this;
    }
    Payload& u16(std::size_t off, std::uint16_t v) {
        u8(off, static_cast<std::uint8_t>(v));
        return u8(off + 1, static_cast<std::uint8_t>(v >> 8));
    }
    Payload& i16(std::size_t off, std::int16_t v) {
        return u16(off, static_cast<std::uint16_t>(v));
    }
    Payload& u32(std::size_t off, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(off + i, static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Payload& i32(std::size_t off, std::int32_t v) {
        return u32(off, static_cast<std::uint32_t>(v));
    }
    Payload& f32(std::size_t off, float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(off, bits);
    }
    Payload& fill(std::size_t from, std::size_t to, std::uint8_t v) {
        for (std::size_t i = from; i < to; ++i) u8(i, v);
        return *this;
    }
    // The CRC of the byte ranges [from, to) in order, stored at `at`.
    Payload& crcOver(std::initializer_list<std::pair<std::size_t, std::size_t>> ranges,
                     std::size_t at) {
        std::vector<std::uint8_t> in;
        for (const auto& [from, to] : ranges)
            in.insert(in.end(), b_.begin() + from, b_.begin() + to);
        return u16(at, referenceCrc(in.data(), in.size()));
    }
    // The CRC of bytes [0, at), stored at `at`.
    Payload& crc(std::size_t at) { return crcOver({{0, at}}, at); }

    const std::vector<std::uint8_t>& bytes() const { return b_; }
    std::size_t size() const { return b_.size(); }

  private:
    std::vector<std::uint8_t> b_;
};

// fLaser 0.5, BaseTilt (-7, 8) and the five 16-bit values 65535, 1000, 2000,
// 40000, 25 at bytes 21-38.
inline void laserTiltRun(Payload& p) {
    p.f32(21, 0.5f).i16(25, -7).i16(27, 8);
    p.u16(29, 65535).u16(31, 1000).u16(33, 2000).u16(35, 40000).u16(37, 25);
}

// Bytes 0-59: HeartBeat 0x01020304, OpMode 2, CurPos (1.5, -2.25),
// BasePhoto (-100, 200, -300, 400), the laser run, ADMDistance 1234.5, status
// byte 0x07, OpticTemp1 21.5, OpticTemp2 22.75, the switch word (0x100 when
// on), ADMFrequency -5.
inline void common60(Payload& p, bool switchOn) {
    p.u32(0, 0x01020304).u8(4, 2).f32(5, 1.5f).f32(9, -2.25f);
    p.i16(13, -100).i16(15, 200).i16(17, -300).i16(19, 400);
    laserTiltRun(p);
    p.f32(39, 1234.5f).u8(43, 0x07).f32(44, 21.5f).f32(48, 22.75f);
    p.u32(52, switchOn ? 0x100 : 0).i32(56, -5);
}

// Bytes 0-75: common60, then sProbeTimeStamp 0xBEEF, camFrameCounter 0x1234,
// the four status bytes 0x11, 0x22, 0x33, 0x44 and the centroid (3.25, -4.5).
inline void probeBlock(Payload& p, bool switchOn) {
    common60(p, switchOn);
    p.u16(60, 0xBEEF).u16(62, 0x1234).u8(64, 0x11).u8(65, 0x22).u8(66, 0x33).u8(67, 0x44);
    p.f32(68, 3.25f).f32(72, -4.5f);
}

// Four inertial blocks from `at`: block k has x = 131 (k + 1), y = -131,
// z = 131, accX = 16384, accY = 8192 k, accZ = -4096, temp = 20 + k.
inline void inertialBlocks(Payload& p, std::size_t at) {
    for (int k = 0; k < 4; ++k) {
        const std::size_t o = at + 14 * static_cast<std::size_t>(k);
        p.i16(o, static_cast<std::int16_t>(131 * (k + 1))).i16(o + 2, -131).i16(o + 4, 131);
        p.i16(o + 6, 16384).i16(o + 8, static_cast<std::int16_t>(8192 * k)).i16(o + 10, -4096);
        p.i16(o + 12, static_cast<std::int16_t>(20 + k));
    }
}

}  // namespace payloads
