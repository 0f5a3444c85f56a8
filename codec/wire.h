// Little-endian field access at arbitrary byte offsets.
//
// Every multi-byte value on the wire travels least significant byte first, and
// the data messages place their fields at unaligned offsets of a byte string.
// These helpers are the only way the library reads or writes such fields: they
// go through memcpy into fixed-width types, so unaligned offsets and strict
// aliasing stay correct, and they byte-swap on a big-endian host.
//
// No bounds checking: the caller checks that [off, off + size) lies inside its
// buffer (qwire::Frame does this for received payloads).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qwire {

namespace detail {
inline std::uint16_t toLE(std::uint16_t v) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap16(v);
    return v;
}
inline std::uint32_t toLE(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(v);
    return v;
}
}  // namespace detail

// ---- loads ------------------------------------------------------------------

inline std::uint8_t loadU8(const void* p, std::size_t off = 0) {
    return static_cast<const std::uint8_t*>(p)[off];
}
inline std::uint16_t loadU16(const void* p, std::size_t off = 0) {
    std::uint16_t v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(p) + off, sizeof v);
    return detail::toLE(v);
}
inline std::int16_t loadI16(const void* p, std::size_t off = 0) {
    return static_cast<std::int16_t>(loadU16(p, off));
}
inline std::uint32_t loadU32(const void* p, std::size_t off = 0) {
    std::uint32_t v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(p) + off, sizeof v);
    return detail::toLE(v);
}
inline std::int32_t loadI32(const void* p, std::size_t off = 0) {
    return static_cast<std::int32_t>(loadU32(p, off));
}
inline float loadF32(const void* p, std::size_t off = 0) {
    return std::bit_cast<float>(loadU32(p, off));
}

// ---- stores -----------------------------------------------------------------

inline void storeU8(void* p, std::size_t off, std::uint8_t v) {
    static_cast<std::uint8_t*>(p)[off] = v;
}
inline void storeU16(void* p, std::size_t off, std::uint16_t v) {
    v = detail::toLE(v);
    std::memcpy(static_cast<std::uint8_t*>(p) + off, &v, sizeof v);
}
inline void storeI16(void* p, std::size_t off, std::int16_t v) {
    storeU16(p, off, static_cast<std::uint16_t>(v));
}
inline void storeU32(void* p, std::size_t off, std::uint32_t v) {
    v = detail::toLE(v);
    std::memcpy(static_cast<std::uint8_t*>(p) + off, &v, sizeof v);
}
inline void storeI32(void* p, std::size_t off, std::int32_t v) {
    storeU32(p, off, static_cast<std::uint32_t>(v));
}
inline void storeF32(void* p, std::size_t off, float v) {
    storeU32(p, off, std::bit_cast<std::uint32_t>(v));
}

// ---- word <-> value -----------------------------------------------------------

// A received word is already assembled in wire order (byte 0 = least
// significant); these reinterpret it.
inline float wordToF32(std::uint32_t w) {
    return std::bit_cast<float>(w);
}
inline std::uint32_t f32ToWord(float v) {
    return std::bit_cast<std::uint32_t>(v);
}
inline std::int32_t wordToI32(std::uint32_t w) {
    return static_cast<std::int32_t>(w);
}

}  // namespace qwire
