// The byte reader of the data messages.
//
// The tracker's real-time data and the accessory data messages treat their
// payload words as one byte string (byte 0 = the least significant byte of the
// first payload word) with little-endian fields at arbitrary, unaligned byte
// offsets. PayloadReader is a view of that byte string - over a received
// frame's payload in place, or over literal bytes in a test - with typed reads
// at byte offsets going through the wire helpers. Every decoder of a data
// message reads its fields through this one class; the layouts are short lists
// of its calls.
//
// A read beyond the bytes the frame carried returns 0, as from the zero-filled
// buffer the design decodes into, and never touches memory outside the view.
// Whether the frame was long enough for its message is the checksum check's
// business (a short frame fails it, see checksumOk).
#pragma once

#include <cstddef>
#include <cstdint>

#include "session/codec/wire.h"

namespace qstream {

class PayloadReader {
  public:
    PayloadReader(const std::uint8_t* bytes, std::size_t size) : p_(bytes), n_(size) {}

    const std::uint8_t* data() const { return p_; }
    std::size_t size() const { return n_; }

    std::uint8_t u8(std::size_t off) const { return fits(off, 1) ? qwire::loadU8(p_, off) : 0; }
    std::uint16_t u16(std::size_t off) const { return fits(off, 2) ? qwire::loadU16(p_, off) : 0; }
    std::int16_t i16(std::size_t off) const { return fits(off, 2) ? qwire::loadI16(p_, off) : 0; }
    std::uint32_t u32(std::size_t off) const { return fits(off, 4) ? qwire::loadU32(p_, off) : 0; }
    std::int32_t i32(std::size_t off) const { return fits(off, 4) ? qwire::loadI32(p_, off) : 0; }
    float f32(std::size_t off) const { return fits(off, 4) ? qwire::loadF32(p_, off) : 0.0f; }

    // The conversions the layouts name: a signed or unsigned 16-bit field, or
    // a signed or unsigned 32-bit one, as a float value.
    float i16f(std::size_t off) const { return static_cast<float>(i16(off)); }
    float u16f(std::size_t off) const { return static_cast<float>(u16(off)); }
    float i32f(std::size_t off) const { return static_cast<float>(i32(off)); }
    float u32f(std::size_t off) const { return static_cast<float>(u32(off)); }

  private:
    bool fits(std::size_t off, std::size_t n) const { return off <= n_ && n <= n_ - off; }

    const std::uint8_t* p_;
    std::size_t n_;
};

}  // namespace qstream
