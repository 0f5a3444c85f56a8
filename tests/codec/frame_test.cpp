/*
 * Builds frames with qwire::FrameBuilder and checks them byte for byte against literals, then
 * checks which frames the builder refuses. A builder takes three header bytes, collects payload
 * through its append calls, and finish() adds the end marker and reports whether the frame may be
 * sent; data() and size() are read after that. Refusals come from a run of four equal marker bytes
 * in the payload, or from exceeding the size limit. One exhaustive test compares the builder's
 * verdict with what ByteDecoder delivers, and the later ones cover send() and the marker scan.
 */
#include "codec/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "tests/codec/codec_bytes.h"

namespace {

using namespace codec_test;

// Copies the frame out as unsigned bytes, so 0x80 and above compare equal to the literals whatever
// the signedness of char.
Bytes bytesOf(const qwire::FrameBuilder& f) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(f.data());
    return Bytes(p, p + f.size());
}

TEST(FrameBuilder, HeaderOnlyFrame) {
    qwire::FrameBuilder f(0x94, 0, 8);  // reset request of the ADM
    ASSERT_TRUE(f.finish());
    // Four 0x80 open the frame, the constructor arguments follow in order with 0xFF after them,
    // and four 0x81 close it: 4 + 4 + 4 = 12 bytes.
    EXPECT_EQ(bytesOf(f),
              (Bytes{0x80, 0x80, 0x80, 0x80, 0x94, 0x00, 0x08, 0xFF, 0x81, 0x81, 0x81, 0x81}));
}

TEST(FrameBuilder, FourFloatMove) {
    qwire::FrameBuilder f(0x9A, 0, 0x18);
    f.f32(1.0f).f32(-2.5f).f32(0.25f).f32(100.0f);
    ASSERT_TRUE(f.finish());
    // Floats go out as their IEEE 754 bits, low byte first: -2.5f is 0xC0200000 and appears as 00
    // 00 20 C0.
    EXPECT_EQ(bytesOf(f), (Bytes{0x80, 0x80, 0x80, 0x80, 0x9A, 0x00, 0x18, 0xFF, 0x00, 0x00,
                                 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0, 0x00, 0x00, 0x80, 0x3E,
                                 0x00, 0x00, 0xC8, 0x42, 0x81, 0x81, 0x81, 0x81}));
    EXPECT_EQ(f.size(), 28u);
}

TEST(FrameBuilder, SetPointOfLoopThree) {
    qwire::FrameBuilder f(0x92, 3, 3);
    f.f32(12.5f);
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(bytesOf(f), (Bytes{0x80, 0x80, 0x80, 0x80, 0x92, 0x03, 0x03, 0xFF, 0x00, 0x00, 0x48,
                                 0x41, 0x81, 0x81, 0x81, 0x81}));
}

TEST(FrameBuilder, PayloadEncodings) {
    qwire::FrameBuilder f(0x9A, 7, 0x40);
    // The first value of u16pair takes the lower half of the word, giving 34 12 CD AB, and words()
    // adds its values with no count in front.
    f.u32(0x01020304).i32(-2).u16pair(0x1234, 0xABCD).words({5, 6});
    const char text[] = "abcde";
    // Five bytes are filled up with three zeros to eight, so the end marker starts on a word
    // boundary.
    f.bytes(text, 5);
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(bytesOf(f), (Bytes{0x80, 0x80, 0x80, 0x80, 0x9A, 0x07, 0x40, 0xFF, 0x04, 0x03,
                                 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0xCD, 0xAB,
                                 0x05, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x61, 0x62,
                                 0x63, 0x64, 0x65, 0x00, 0x00, 0x00, 0x81, 0x81, 0x81, 0x81}));
}

TEST(FrameBuilder, FinishIsIdempotent) {
    qwire::FrameBuilder f(0x94, 0, 8);
    ASSERT_TRUE(f.finish());
    // A second finish() must succeed without adding another end marker, otherwise the size would
    // be 16.
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f.size(), 12u);
    f.u32(1);  // appending after the end marker spoils the frame
    EXPECT_FALSE(f.ok());
}

// Four bytes 0x80 or 0x81 in a row anywhere between the markers would end or
// restart the frame at the peer: the builder refuses, at every alignment and
// across word boundaries.
TEST(FrameBuilder, RefusesMarkerRunAtEveryAlignment) {
    for (std::uint8_t m : {std::uint8_t{0x80}, std::uint8_t{0x81}}) {
        // Offsets 0 to 8 are tried, so the run lies within one word at 0, 4 and 8 and straddles
        // two words elsewhere. At 8 it touches the end marker.
        for (std::size_t off = 0; off + 4 <= 12; ++off) {
            SCOPED_TRACE("byte " + std::to_string(m) + " at payload offset " + std::to_string(off));
            // The filler is no marker byte and twelve bytes need no padding, so the planted run is
            // the sole reason for a refusal.
            Bytes payload(12, 0x11);
            for (std::size_t i = 0; i < 4; ++i) payload[off + i] = m;
            qwire::FrameBuilder f(0x9F, 0, 1);
            f.bytes(payload.data(), payload.size());
            EXPECT_FALSE(f.finish());
            EXPECT_FALSE(f.ok());
        }
    }
}

TEST(FrameBuilder, RefusesMarkerWordValues) {
    for (std::uint32_t w : {0x80808080u, 0x81818181u}) {
        qwire::FrameBuilder f(0x9A, 0, 0x18);
        // 1.0f ends in the byte 3F, so the run comes from the second word alone.
        f.f32(1.0f).u32(w);
        EXPECT_FALSE(f.finish());
    }
    // Bit pattern of a float that happens to be a marker.
    qwire::FrameBuilder f(0x9A, 0, 0x18);
    // The pattern is an ordinary tiny negative number, not a NaN, so passing it as a float keeps
    // its bits.
    f.f32(std::bit_cast<float>(0x81818181u));
    EXPECT_FALSE(f.finish());
}

// Runs of three, mixed runs, and header bytes that the 0xFF extension byte
// separates from the payload are all legitimate.
TEST(FrameBuilder, AcceptsShortAndMixedRuns) {
    // The last row puts seven 0x81 in a row on the wire together with the end marker, and must
    // still be accepted.
    const std::vector<Bytes> payloads = {
        {0x80, 0x80, 0x80, 0x11},
        {0x81, 0x81, 0x81, 0x00, 0x81, 0x81, 0x81, 0x00},
        {0x80, 0x80, 0x81, 0x81, 0x80, 0x80, 0x81, 0x81},
        {0x11, 0x81, 0x81, 0x81},  // run of three against the end marker
    };
    for (const auto& p : payloads) {
        qwire::FrameBuilder f(0x9F, 0, 1);
        f.bytes(p.data(), p.size());
        EXPECT_TRUE(f.finish());
    }
    qwire::FrameBuilder h(0x80, 0x80, 0x80);  // header 80 80 80 FF, payload 80 80 80 ..
    // Sent low byte first, this word is 80 80 80 11, so only the 0xFF keeps the header's three
    // 0x80 from joining the payload's.
    h.u32(0x11808080);
    EXPECT_TRUE(h.finish());
}

TEST(FrameBuilder, RefusesOverflow) {
    qwire::FrameBuilder f(0x9F, 0, 2);
    for (int i = 0; i < 253; ++i) f.u32(0x01010101);
    ASSERT_TRUE(f.ok());  // 8 + 253 * 4 + 4 = 1024 bytes exactly
    qwire::FrameBuilder g(0x9F, 0, 2);
    // One word more needs 8 + 254 * 4 + 4 = 1028 bytes, which is over the limit.
    for (int i = 0; i < 254; ++i) g.u32(0x01010101);
    EXPECT_FALSE(g.finish());
    qwire::FrameBuilder b(0x9F, 0, 2);
    std::vector<std::uint8_t> big(1013, 0x22);
    b.bytes(big.data(), big.size());
    EXPECT_FALSE(b.finish());
    // Finishing the full frame shows that the space for the end marker was already counted while
    // appending.
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f.size(), qwire::kMaxFrameBytes);
}

// The radio pass-through carries a byte string: a length byte and the data,
// not padded, so the frame is count + 13 bytes.
TEST(FrameBuilder, ByteStringPayloadIsNotPadded) {
    qwire::FrameBuilder f(0x9A, 0, 0xA7);
    const std::uint8_t payload[] = {0x02, 0x41, 0x42};
    // The leading 0x02 is the length byte, supplied by the caller; byteString() adds none of its
    // own.
    f.byteString(payload, sizeof payload);
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(bytesOf(f), (Bytes{0x80, 0x80, 0x80, 0x80, 0x9A, 0x00, 0xA7, 0xFF, 0x02, 0x41, 0x42,
                                 0x81, 0x81, 0x81, 0x81}));

    qwire::FrameBuilder empty(0x9A, 0, 0xA7);
    // A null pointer is accepted with a count of zero and leaves a frame without payload.
    empty.byteString(nullptr, 0);
    ASSERT_TRUE(empty.finish());
    EXPECT_EQ(empty.size(), 12u);

    qwire::FrameBuilder tooLong(0x9A, 0, 0xA7);
    std::vector<std::uint8_t> big(1013, 0x22);  // 8 + 1013 + 4 = 1025
    tooLong.byteString(big.data(), big.size());
    EXPECT_FALSE(tooLong.finish());
    qwire::FrameBuilder fits(0x9A, 0, 0xA7);
    // 8 + 1012 + 4 = 1024, so the limit itself is still allowed.
    fits.byteString(big.data(), 1012);
    ASSERT_TRUE(fits.finish());
    EXPECT_EQ(fits.size(), qwire::kMaxFrameBytes);
}

// What the builder accepts is exactly what reaches the peer intact: every
// payload of up to seven bytes drawn from 00, 80 and 81, padded or not, is
// run through the receiving decoder; the builder must refuse precisely those
// whose header or payload bytes the decoder would not deliver as sent.
TEST(FrameBuilder, AcceptsExactlyTheFramesThatArriveIntact) {
    // Receives the decoder's end-of-frame call and copies the words then waiting in the queue. An
    // end with no words queued records nothing, so a recorded frame has at least its first word.
    // The queue is held by reference and must outlive the sink.
    struct Sink {
        QUORIN::SQUEUE<std::uint32_t>& q;
        std::vector<Words> frames;
        void onFrameEnd() {
            if (q.Remaining() > 0) frames.emplace_back(q.Front(), q.Front() + q.Remaining());
        }
    };
    const std::uint8_t alphabet[] = {0x00, 0x80, 0x81};
    int refused = 0;
    for (std::size_t len = 0; len <= 7; ++len) {
        std::size_t combos = 1;
        // There are 3^len payloads of each length, 3280 over all lengths, and each is tried in
        // both forms.
        for (std::size_t i = 0; i < len; ++i) combos *= 3;
        for (std::size_t code = 0; code < combos; ++code) {
            Bytes payload(len);
            // Reads code as a base-3 number, lowest digit first: with len 2, code 5 gives digits 2
            // and 1, so the payload is 81 80.
            for (std::size_t i = 0, c = code; i < len; ++i, c /= 3) payload[i] = alphabet[c % 3];
            for (bool padded : {false, true}) {
                qwire::FrameBuilder f(0x9A, 0, 0xA7);
                if (padded) {
                    f.bytes(payload.data(), payload.size());
                } else {
                    f.byteString(payload.data(), payload.size());
                }
                const bool accepted = f.finish();
                refused += accepted ? 0 : 1;

                // The frame as it would go out without any check.
                Bytes wire = cat({kStart, {0x9A, 0x00, 0xA7, 0xFF}, payload});
                // Rounds the payload up to whole words before the end marker goes on: five bytes
                // become eight, so wire grows to 16.
                if (padded) wire.resize(8 + ((len + 3) & ~std::size_t{3}), 0x00);
                wire.insert(wire.end(), kEnd.begin(), kEnd.end());
                if (accepted) {
                    // Ties the hand-built bytes to the builder's own output, so the decoder's
                    // result below holds for the accepted frame too.
                    EXPECT_EQ(bytesOf(f), wire);
                }

                // A new queue and decoder for each case keep a broken frame from affecting the
                // next one.
                QUORIN::SQUEUE<std::uint32_t> q;
                ASSERT_TRUE(q.InitQueue(qwire::kWordQueueCapacity));
                Sink sink{q, {}};
                qwire::ByteDecoder dec;
                dec.feed(wire.data(), wire.size(), q, sink);
                // The header 9A 00 A7 FF read as a little-endian word is 0xFFA7009A. Checking for
                // exactly one frame first makes the indexing valid.
                bool intact = sink.frames.size() == 1 && sink.frames[0][0] == 0xFFA7009Au;
                if (intact) {
                    Bytes got;
                    for (std::size_t i = 1; i < sink.frames[0].size(); ++i) {
                        const Bytes w = le(sink.frames[0][i]);
                        got.insert(got.end(), w.begin(), w.end());
                    }
                    // Padding may make the delivered bytes longer than the payload, so only the
                    // first len are compared; the size check keeps std::equal within got.
                    intact = got.size() >= len &&
                             std::equal(payload.begin(), payload.end(), got.begin());
                }
                ASSERT_EQ(accepted, intact) << (padded ? "padded" : "byte string") << " payload of "
                                            << len << " bytes, code " << code;
            }
        }
    }
    // Shows that the loop really met refusals.
    EXPECT_GT(refused, 0);
}

// Takes the place of the transport in send(): counts the calls, keeps a copy of the last frame,
// and returns whatever accept says.
struct RecordingComm {
    int calls = 0;
    Bytes sent;
    bool accept = true;
    bool WriterSend(const char* p, unsigned long n) {
        ++calls;
        sent.assign(reinterpret_cast<const std::uint8_t*>(p),
                    reinterpret_cast<const std::uint8_t*>(p) + n);
        return accept;
    }
};

TEST(FrameBuilder, SendUsesOneWriterSendCall) {
    RecordingComm comm;
    qwire::FrameBuilder f(0x9A, 0, 0x16);
    // No finish() call comes first: send() completes the frame itself, as the end marker in the
    // recorded bytes shows.
    EXPECT_EQ(f.send(&comm), 1);
    EXPECT_EQ(comm.calls, 1);
    EXPECT_EQ(comm.sent,
              (Bytes{0x80, 0x80, 0x80, 0x80, 0x9A, 0x00, 0x16, 0xFF, 0x81, 0x81, 0x81, 0x81}));

    RecordingComm refusing;
    refusing.accept = false;
    qwire::FrameBuilder g(0x9A, 0, 0x16);
    // A transport that declines yields 0 after a single attempt, with no retry.
    EXPECT_EQ(g.send(&refusing), 0);
    EXPECT_EQ(refusing.calls, 1);

    RecordingComm untouched;
    qwire::FrameBuilder bad(0x9A, 0, 0x18);
    bad.u32(0x80808080);
    EXPECT_EQ(bad.send(&untouched), 0);
    // A refused frame must not reach the transport at all.
    EXPECT_EQ(untouched.calls, 0);
    // nullptr carries no type to deduce from, so the template argument is spelled out.
    EXPECT_EQ(qwire::FrameBuilder(0x9A, 0, 0x16).send<RecordingComm>(nullptr), 0);
}

TEST(MarkerRun, ScansAcrossTheWholeBuffer) {
    // Seven marker bytes, but no four equal ones in a row.
    const Bytes none = {0x80, 0x80, 0x80, 0x81, 0x81, 0x81, 0x80};
    EXPECT_FALSE(qwire::containsMarkerRun(none.data(), none.size()));
    const Bytes tail = {0x00, 0x81, 0x81, 0x81, 0x81};
    EXPECT_TRUE(qwire::containsMarkerRun(tail.data(), tail.size()));
    // The first four bytes hold just three 0x81, so the scan must not look past the given length.
    EXPECT_FALSE(qwire::containsMarkerRun(tail.data(), 4));
    EXPECT_FALSE(qwire::containsMarkerRun(nullptr, 0));
}

}  // namespace
