// Command rows: a session command is a Row (its exchange rule and its frame
// header) plus its payload values, sent through the one exchange.
//
// Payload encoding: each value becomes words in argument order. float is its
// IEEE-754 pattern, int32 its two's complement, bool a word 1 or 0, vectors
// their members in order; Word carries an already-encoded word (the forms that
// differ from a plain value: repeated low byte, packed 16-bit pair, inverted
// bool, code tables).
#pragma once

#include <cstdint>

#include "codec/frame.h"
#include "codec/messages.h"
#include "quorin/types.h"
#include "session/exchange.h"

namespace qcmd {

// The rows speak the request engine's terms (rules, steps, the exchange).
using namespace qreq;

// The messages the rows send (their class and sub-code come from the
// catalogue).
using qmsg::Out;

struct Head {
    std::uint8_t cls;
    std::uint8_t index;
    std::uint8_t sub;
};

struct Row {
    Rule rule;
    Head head;
};

constexpr Head head(Out m, std::uint8_t index = 0) {
    return Head{qmsg::message(m).cls, index, qmsg::message(m).sub};
}
constexpr Row row(Rule r, Out m, std::uint8_t index = 0) {
    return Row{r, head(m, index)};
}

// One payload word, already encoded.
struct Word {
    std::uint32_t value;
};

// 32-bit words from the wider host integers: truncated (the wire is 32 bits).
constexpr Word word(unsigned long v) {
    return Word{static_cast<std::uint32_t>(v)};
}
// The low byte repeated in all four bytes (value 1 travels as 01 01 01 01).
constexpr Word repeatedLowByte(std::int32_t v) {
    return Word{(static_cast<std::uint32_t>(v) & 0xFFu) * 0x01010101u};
}
// Low 16 bits of `first` in bytes 0-1, low 16 bits of `second` in bytes 2-3.
constexpr Word packedPair(std::int32_t first, std::int32_t second) {
    return Word{(static_cast<std::uint32_t>(first) & 0xFFFFu) |
                ((static_cast<std::uint32_t>(second) & 0xFFFFu) << 16)};
}

inline void put(qwire::FrameBuilder& f, Word w) {
    f.u32(w.value);
}
inline void put(qwire::FrameBuilder& f, float v) {
    f.f32(v);
}
inline void put(qwire::FrameBuilder& f, std::int32_t v) {
    f.i32(v);
}
inline void put(qwire::FrameBuilder& f, bool v) {
    f.u32(v ? 1u : 0u);
}
inline void put(qwire::FrameBuilder& f, const QUORIN::F_VECTOR2& v) {
    f.f32(v.x).f32(v.y);
}
inline void put(qwire::FrameBuilder& f, const QUORIN::F_VECTOR3& v) {
    f.f32(v.x).f32(v.y).f32(v.z);
}
inline void put(qwire::FrameBuilder& f, const QUORIN::F_VECTOR4& v) {
    f.f32(v.x).f32(v.y).f32(v.z).f32(v.w);
}
inline void put(qwire::FrameBuilder& f, const QUORIN::HDPARAMS& v) {
    for (float x : v.value) f.f32(x);
}

template <class... P>
qwire::FrameBuilder build(const Head& h, const P&... payload) {
    qwire::FrameBuilder f(h.cls, h.index, h.sub);
    (put(f, payload), ...);
    return f;
}

// The exchange of `r` with its payload.
template <class... P>
int send(const Exchange& ex, const Row& r, const P&... payload) {
    qwire::FrameBuilder f = build(r.head, payload...);
    return ex.run(r.rule, f);
}

// The same with the command's own steps.
template <class... P>
int sendWith(const Exchange& ex, const Row& r, const Steps& steps, const P&... payload) {
    qwire::FrameBuilder f = build(r.head, payload...);
    return ex.run(r.rule, f, steps);
}

}  // namespace qcmd
