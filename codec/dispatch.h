// The dispatcher's view of one received frame, and the route table that
// selects a handler by class code and sub-code.
//
// At every end marker the dispatcher pops the header word from the word queue
// and hands the route a Frame over the remaining words of that frame, in place
// (no copy). A route reads what it needs through the accessors below and must
// first check that the frame is long enough (has(n) / hasBytes(off, n)): a
// frame shorter than its message is dropped by the route - nothing stored,
// nothing signalled. The accessors never read outside the frame; out of range
// they return 0, so a missing check cannot read foreign memory, but the route
// would act on zeros, which is why the check is the route's first line.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/messages.h"
#include "codec/reader.h"
#include "codec/wire.h"
#include "quorin/squeue.h"

namespace qwire {

// Received words are stored as host integers assembled in wire order; the
// payload byte string is read in place through them, which needs a
// little-endian host.
static_assert(std::endian::native == std::endian::little, "payload bytes are read in place");

struct Frame {
    std::uint32_t header = 0;
    const std::uint32_t* words = nullptr;  // payload words (header excluded)
    std::uint32_t count = 0;               // number of payload words

    // Header fields.
    std::uint8_t cls() const { return static_cast<std::uint8_t>(header); }
    std::uint8_t index() const { return static_cast<std::uint8_t>(header >> 8); }
    std::uint8_t sub() const { return static_cast<std::uint8_t>(header >> 16); }
    std::uint8_t ext() const { return static_cast<std::uint8_t>(header >> 24); }

    // Payload words; 0 beyond the end.
    bool has(std::uint32_t n) const { return count >= n; }
    // At least the least payload of message `m` of the catalogue.
    bool hasWordsOf(qmsg::In m) const { return has(qmsg::message(m).words); }
    std::uint32_t word(std::uint32_t i) const { return i < count ? words[i] : 0u; }
    std::int32_t i32(std::uint32_t i) const { return wordToI32(word(i)); }
    float f32(std::uint32_t i) const { return wordToF32(word(i)); }

    // The payload as one byte string: byte k is byte k % 4 of word k / 4,
    // read through the codec's one byte reader.
    std::size_t byteSize() const { return std::size_t{count} * 4; }
    const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(words); }
    ByteReader payload() const { return ByteReader(bytes(), byteSize()); }
    bool hasBytes(std::size_t off, std::size_t n) const { return payload().has(off, n); }
    // Little-endian fields at byte offsets of the payload; 0 beyond the end.
    std::uint8_t u8At(std::size_t off) const { return payload().u8(off); }
    std::uint16_t u16At(std::size_t off) const { return payload().u16(off); }
    std::int16_t i16At(std::size_t off) const { return payload().i16(off); }
    std::uint32_t u32At(std::size_t off) const { return payload().u32(off); }
    std::int32_t i32At(std::size_t off) const { return payload().i32(off); }
    float f32At(std::size_t off) const { return payload().f32(off); }
    // Copies `n` payload bytes from `off`; false (nothing copied) when the
    // frame is shorter.
    bool copyBytes(std::size_t off, void* dst, std::size_t n) const {
        if (!hasBytes(off, n)) return false;
        if (n != 0) std::memcpy(dst, bytes() + off, n);
        return true;
    }
};

// Routes are functions of the context (the session's state) and the frame:
// `void (*)(Ctx&, const Frame&)`; each part registers its own. A route registered
// for (class, sub-code) wins over a class-wide route; a frame whose class and
// sub-code have neither is ignored. The table is filled before the decoder
// runs and only read afterwards.
template <class Ctx>
class RouteTable {
  public:
    using Route = void (*)(Ctx&, const Frame&);

    void add(std::uint8_t cls, std::uint8_t sub, Route r) { routesOf(cls).bySub[sub] = r; }
    // The route of one message of the catalogue.
    void add(qmsg::In m, Route r) { add(qmsg::message(m).cls, qmsg::message(m).sub, r); }
    // Fallback for every sub-code of `cls` that has no route of its own.
    void addClass(std::uint8_t cls, Route r) { routesOf(cls).any = r; }

    Route find(std::uint8_t cls, std::uint8_t sub) const {
        const ClassRoutes* c = classes_[cls].get();
        if (c == nullptr) return nullptr;
        return c->bySub[sub] != nullptr ? c->bySub[sub] : c->any;
    }

    // Calls the route of `f`; false when there is none.
    bool dispatch(Ctx& ctx, const Frame& f) const {
        const Route r = find(f.cls(), f.sub());
        if (r == nullptr) return false;
        r(ctx, f);
        return true;
    }

    // Pops the header word (an empty queue dispatches nothing), calls the
    // route over the rest of the frame in place and then drops the frame's
    // remaining words. For the owner thread of `q` only; a route must not
    // touch `q`. True when a route was called.
    bool dispatch(Ctx& ctx, QUORIN::SQUEUE<std::uint32_t>& q) const {
        std::uint32_t header = 0;
        if (!q.PopQueue(header)) return false;
        const Frame f{header, q.Front(), q.Remaining()};
        const bool routed = dispatch(ctx, f);
        q.Drop();
        return routed;
    }

  private:
    struct ClassRoutes {
        std::array<Route, 256> bySub{};
        Route any = nullptr;
    };
    ClassRoutes& routesOf(std::uint8_t cls) {
        if (!classes_[cls]) classes_[cls] = std::make_unique<ClassRoutes>();
        return *classes_[cls];
    }
    std::array<std::unique_ptr<ClassRoutes>, 256> classes_{};
};

// Adapts a route table to ByteDecoder's sink: one dispatch per end marker.
template <class Ctx>
struct DispatchSink {
    Ctx& ctx;
    const RouteTable<Ctx>& table;
    QUORIN::SQUEUE<std::uint32_t>& words;
    void onFrameEnd() { table.dispatch(ctx, words); }
};

}  // namespace qwire
