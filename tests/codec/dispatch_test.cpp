/*
 * Checks how qwire::RouteTable picks a handler from a frame's header and how qwire::Frame reads
 * the payload. The tests push a header and payload words into a word queue, and dispatch takes
 * them out and calls a route with the context and a Frame. Ctx stands for a part of the session:
 * its routes note what they were given in calls, which the tests then compare. The last test puts
 * the byte decoder in front, so that bytes go in and route calls come out.
 */
#include "codec/dispatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "tests/codec/codec_bytes.h"

namespace {

using namespace codec_test;
using WordQueue = QUORIN::SQUEUE<std::uint32_t>;

// A context with private routes, as the session's parts have them.
class Ctx {
  public:
    struct Call {
        std::string route;
        std::uint8_t cls, index, sub, ext;
        Words payload;
    };
    std::vector<Call> calls;

    // The lambdas are written inside a member function and so may call the private routes; the
    // table needs no public access to them.
    static qwire::RouteTable<Ctx> table() {
        qwire::RouteTable<Ctx> t;
        t.add(0x9A, 0x16, [](Ctx& c, const qwire::Frame& f) { c.goHomeAck(f); });
        t.add(0x91, 10, [](Ctx& c, const qwire::Frame& f) { c.gain(f); });
        // This class-wide route shares class 0x91 with the exact route for sub-code 10. The pair
        // shows which one wins.
        t.addClass(0x91, [](Ctx& c, const qwire::Frame& f) { c.photoAny(f); });
        t.add(0xA1, 2, [](Ctx& c, const qwire::Frame& f) { c.needsSix(f); });
        return t;
    }

  private:
    void record(const char* r, const qwire::Frame& f) {
        // The payload is copied because a Frame holds just a pointer and a count, while the
        // recorded call is inspected after the queue has been emptied.
        calls.push_back(
            {r, f.cls(), f.index(), f.sub(), f.ext(), Words(f.words, f.words + f.count)});
    }
    void goHomeAck(const qwire::Frame& f) { record("goHomeAck", f); }
    void gain(const qwire::Frame& f) { record("gain", f); }
    void photoAny(const qwire::Frame& f) { record("photoAny", f); }
    void needsSix(const qwire::Frame& f) {
        if (!f.has(6)) return;  // short frame: the message is dropped
        record("needsSix", f);
    }
};

struct RouteCase {
    std::uint32_t header;
    const char* route;  // nullptr: ignored
};

TEST(RouteTable, SelectsByClassAndSubCode) {
    const auto table = Ctx::table();
    // In 0xFF0A0191 the class is 0x91, the index 0x01 and the sub-code 0x0A, which is 10 and so
    // has an exact route. Sub-code 0x17 of class 0x9A finds nothing, as that class has no
    // class-wide route.
    const RouteCase cases[] = {
        {0xFF16009A, "goHomeAck"},                         // exact (class, sub-code)
        {0xFF0A0191, "gain"},                              // exact beats the class-wide route
        {0xFF030091, "photoAny"},                          // class-wide fallback
        {0x00FF0191, "photoAny"},  {0xFF17009A, nullptr},  // known class, unknown sub-code
        {0xFF160093, nullptr},                             // class without routes
        {0xFF1600A0, nullptr},     {0xFF160000, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.header));
        WordQueue q;
        ASSERT_TRUE(q.InitQueue(16));
        q.PushQueue(c.header);
        q.PushQueue(0x11);
        q.PushQueue(0x22);
        Ctx ctx;
        // The result says whether a route was found.
        EXPECT_EQ(table.dispatch(ctx, q), c.route != nullptr);
        EXPECT_TRUE(q.Empty());  // the frame is consumed whether routed or not
        if (c.route == nullptr) {
            EXPECT_TRUE(ctx.calls.empty());
            continue;
        }
        ASSERT_EQ(ctx.calls.size(), 1u);
        const auto& call = ctx.calls[0];
        EXPECT_EQ(call.route, c.route);
        EXPECT_EQ(call.cls, c.header & 0xFF);
        EXPECT_EQ(call.index, (c.header >> 8) & 0xFF);
        EXPECT_EQ(call.sub, (c.header >> 16) & 0xFF);
        EXPECT_EQ(call.ext, c.header >> 24);
        // The header is not part of the payload: three words were pushed and two are delivered.
        EXPECT_EQ(call.payload, (Words{0x11, 0x22}));
    }
}

TEST(RouteTable, EmptyQueueDispatchesNothing) {
    const auto table = Ctx::table();
    WordQueue q;
    ASSERT_TRUE(q.InitQueue(16));
    Ctx ctx;
    EXPECT_FALSE(table.dispatch(ctx, q));
    EXPECT_TRUE(ctx.calls.empty());
}

TEST(RouteTable, ShortFrameDroppedByRoute) {
    const auto table = Ctx::table();
    // The lengths lie on both sides of the six words the route asks for, with the empty payload as
    // the extreme.
    for (std::uint32_t n : {0u, 5u, 6u, 7u}) {
        WordQueue q;
        ASSERT_TRUE(q.InitQueue(16));
        q.PushQueue(0xFF0200A1);
        for (std::uint32_t i = 0; i < n; ++i) q.PushQueue(i);
        Ctx ctx;
        // True even for 0 and 5 words: the table found a route, and it was the route that dropped
        // the frame. The result does not say that the message was used.
        EXPECT_TRUE(table.dispatch(ctx, q));
        EXPECT_EQ(ctx.calls.size(), n >= 6 ? 1u : 0u) << n << " payload words";
    }
}

TEST(Frame, WordAndByteAccess) {
    // As payload bytes, low byte first, these words read 11 22 33 44 55 66 77 88 00 00 80 3F. The
    // offsets below count along this row.
    const std::uint32_t w[] = {0x44332211, 0x88776655, 0x3F800000};
    const qwire::Frame f{0xFF070391, w, 3};
    EXPECT_EQ(f.cls(), 0x91);
    EXPECT_EQ(f.index(), 0x03);
    EXPECT_EQ(f.sub(), 0x07);
    EXPECT_EQ(f.ext(), 0xFF);
    EXPECT_TRUE(f.has(3));
    EXPECT_FALSE(f.has(4));
    EXPECT_EQ(f.word(1), 0x88776655u);
    EXPECT_EQ(f.i32(1), static_cast<std::int32_t>(0x88776655u));
    EXPECT_EQ(f.f32(2), 1.0f);
    EXPECT_EQ(f.word(3), 0u);  // beyond the frame
    EXPECT_EQ(f.f32(7), 0.0f);

    // Payload byte k = byte k % 4 of word k / 4.
    EXPECT_EQ(f.byteSize(), 12u);
    EXPECT_EQ(f.u8At(0), 0x11);
    EXPECT_EQ(f.u8At(7), 0x88);
    EXPECT_EQ(f.u16At(1), 0x3322);
    EXPECT_EQ(f.u16At(3), 0x5544);  // across the word boundary
    EXPECT_EQ(f.i16At(6), static_cast<std::int16_t>(0x8877));
    // Bytes 3 to 6 are 44 55 66 77, so an unaligned read is put together across two words.
    EXPECT_EQ(f.u32At(3), 0x77665544u);
    EXPECT_EQ(f.f32At(8), 1.0f);
    // Bytes 9 to 12 are wanted and the last is byte 11. The read gives 0 as a whole, not the three
    // bytes that exist.
    EXPECT_EQ(f.u32At(9), 0u);  // would run past the end
    EXPECT_EQ(f.u16At(11), 0u);
    EXPECT_EQ(f.u8At(12), 0u);
    EXPECT_TRUE(f.hasBytes(10, 2));
    EXPECT_FALSE(f.hasBytes(11, 2));
    // Even an empty range must start within the 12 bytes or at their end; 13 is past it.
    EXPECT_FALSE(f.hasBytes(13, 0));
    std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Bytes 10 to 13 do not all exist, so the copy is refused and the output keeps its 0xEE.
    EXPECT_FALSE(f.copyBytes(10, out, 4));
    EXPECT_EQ(out[0], 0xEE);
    // Bytes 5 to 8 are 66 77 88 00, the last one from the third word.
    ASSERT_TRUE(f.copyBytes(5, out, 4));
    EXPECT_EQ(out[0], 0x66);
    EXPECT_EQ(out[3], 0x00);

    // A frame without payload may carry a null pointer. The count of 0 must stop the reads before
    // they follow it, and copying no bytes still succeeds.
    const qwire::Frame empty{0xFF080094, nullptr, 0};
    EXPECT_FALSE(empty.has(1));
    EXPECT_EQ(empty.word(0), 0u);
    EXPECT_EQ(empty.u8At(0), 0u);
    EXPECT_TRUE(empty.copyBytes(0, out, 0));
}

// Bytes in, route called: the decoder and the dispatcher together.
TEST(RouteTable, DecoderDrivesDispatch) {
    const auto table = Ctx::table();
    WordQueue q;
    ASSERT_TRUE(q.InitQueue(qwire::kWordQueueCapacity));
    Ctx ctx;
    // The sink joins the two halves: at an end marker it hands the queued frame to the table with
    // this context.
    qwire::DispatchSink<Ctx> sink{ctx, table, q};
    qwire::ByteDecoder dec;
    // The middle frame, class 0x9A with sub-code 0x17, has no route. It must vanish without
    // disturbing the frames on either side, which leaves two calls.
    const Bytes in = cat({{0x80, 0x80, 0x80, 0x80, 0x9A, 0x00, 0x16, 0xFF, 0x81, 0x81, 0x81, 0x81},
                          {0x80, 0x80, 0x80, 0x80, 0x9A, 0x00, 0x17, 0xFF, 0x81, 0x81, 0x81, 0x81},
                          {0x80, 0x80, 0x80, 0x80, 0x91, 0x01, 0x0A, 0xFF, 0x00, 0x00,
                           0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0, 0x81, 0x81, 0x81, 0x81}});
    dec.feed(in.data(), in.size(), q, sink);
    ASSERT_EQ(ctx.calls.size(), 2u);
    EXPECT_EQ(ctx.calls[0].route, "goHomeAck");
    EXPECT_TRUE(ctx.calls[0].payload.empty());
    EXPECT_EQ(ctx.calls[1].route, "gain");
    EXPECT_EQ(ctx.calls[1].index, 1);
    EXPECT_EQ(ctx.calls[1].payload, (Words{0x3F800000, 0xC0200000}));
    EXPECT_TRUE(q.Empty());
}

}  // namespace
