// Helpers shared by the kinds' definitions: payload words from argument values
// and guarded output stores. The request and delivery algorithms themselves are
// OBJECT_PROXY (include/quorin/proxies.h, proxies/machinery.cpp).
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/messages.h"
#include "codec/wire.h"
#include "quorin/proxies.h"

namespace qproxy {

// Reached only when a request's class is not the proxy's: not constexpr, so
// the constant it initialises does not compile.
inline void RequestOfAnotherClass() {}

// The sub-code of request `m` of the catalogue, sent by proxy kind `P`.
template <class P>
constexpr std::uint8_t RequestSub(qmsg::Out m) {
    if (qmsg::message(m).cls != P::kClassCode) RequestOfAnotherClass();
    return qmsg::message(m).sub;
}

// A float travels as its IEEE-754 single-precision bit pattern.
inline std::uint32_t FloatWord(float v) {
    return qwire::f32ToWord(v);
}
// An integer travels as its low 32 bits (a 64-bit long is truncated).
inline std::uint32_t IntWord(long v) {
    return static_cast<std::uint32_t>(v);
}
inline std::uint32_t UIntWord(unsigned long v) {
    return static_cast<std::uint32_t>(v);
}

// Writes an output argument; a null output is skipped rather than written.
template <class T, class V>
inline void Put(T* out, const V& v) {
    if (out != nullptr) *out = static_cast<T>(v);
}

// Reads four consecutive 32-bit words at an untyped address (the
// control-parameter block), byte for byte.
inline void LoadWords(const void* p, std::uint32_t (&w)[4]) {
    std::memcpy(w, p, sizeof w);
}

}  // namespace qproxy
