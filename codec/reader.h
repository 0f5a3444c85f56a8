// The byte reader of received payloads.
//
// Every message's payload words form one byte string (byte 0 = the least
// significant byte of the first payload word); the data and accessory messages
// place little-endian fields at arbitrary, unaligned byte offsets of it.
// ByteReader is a view of that byte string - over a received frame's payload
// in place (qwire::Frame::payload), or over literal bytes in a test - with
// typed reads at byte offsets going through the wire helpers. The dispatcher's
// frame and every stream decoder read bytes through this one class.
//
// A read beyond the bytes the view holds returns 0, as from the zero-filled
// buffer the design decodes into, and never touches memory outside the view.
// Whether the frame was long enough for its message is the route's business
// (for the data messages, the checksum check's: a short frame fails it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/wire.h"

namespace qwire {

class ByteReader {
  public:
    ByteReader(const std::uint8_t* bytes, std::size_t size) : p_(bytes), n_(size) {}

    const std::uint8_t* data() const { return p_; }
    std::size_t size() const { return n_; }
    // True when bytes [off, off + n) lie inside the view.
    bool has(std::size_t off, std::size_t n) const { return off <= n_ && n <= n_ - off; }

    std::uint8_t u8(std::size_t off) const { return has(off, 1) ? qwire::loadU8(p_, off) : 0; }
    std::uint16_t u16(std::size_t off) const { return has(off, 2) ? qwire::loadU16(p_, off) : 0; }
    std::int16_t i16(std::size_t off) const { return has(off, 2) ? qwire::loadI16(p_, off) : 0; }
    std::uint32_t u32(std::size_t off) const { return has(off, 4) ? qwire::loadU32(p_, off) : 0; }
    std::int32_t i32(std::size_t off) const { return has(off, 4) ? qwire::loadI32(p_, off) : 0; }
    float f32(std::size_t off) const { return has(off, 4) ? qwire::loadF32(p_, off) : 0.0f; }

    // The conversions the layouts name: a signed or unsigned 16-bit field, or
    // a signed or unsigned 32-bit one, as a float value.
    float i16f(std::size_t off) const { return static_cast<float>(i16(off)); }
    float u16f(std::size_t off) const { return static_cast<float>(u16(off)); }
    float i32f(std::size_t off) const { return static_cast<float>(i32(off)); }
    float u32f(std::size_t off) const { return static_cast<float>(u32(off)); }

  private:
    const std::uint8_t* p_;
    std::size_t n_;
};

}  // namespace qwire
