// Literal byte strings for the codec tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace codec_test {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

inline const Bytes kStart = {0x80, 0x80, 0x80, 0x80};
inline const Bytes kEnd = {0x81, 0x81, 0x81, 0x81};

// A word as it travels: least significant byte first.
inline Bytes le(std::uint32_t w) {
    return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
            static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)};
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes repeat(const Bytes& b, std::size_t n) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace codec_test
