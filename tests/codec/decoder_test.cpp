/*
 * Feeds literal byte strings to qwire::ByteDecoder and compares the words found in the queue at
 * end markers with the expected frames. cases() supplies the inputs and splits() the ways to cut
 * an input into feeds; the parameterized test runs every pairing, since the result must not depend
 * on where a read stopped. The word queue is the shared state: the decoder pushes words into it
 * and calls the sink's onFrameEnd, which must read them before the decoder clears the queue. The
 * separate tests below cover that clearing, a reset in mid-frame and the overflow of a small
 * queue.
 */
#include "codec/decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/codec/codec_bytes.h"

namespace {

using namespace codec_test;
using WordQueue = QUORIN::SQUEUE<std::uint32_t>;

// Records what the dispatcher would see at every end marker.
struct Recorder {
    WordQueue& q;
    // Counts end markers, not frames: a marker that closes nothing, or closes a dropped frame,
    // adds one here and nothing to frames.
    int ends = 0;
    std::vector<Words> frames;  // non-empty queues only, header first
    void onFrameEnd() {
        ++ends;
        // The words are copied out because the queue is cleared once this call returns. Front() is
        // used as the start of one contiguous run of Remaining() words.
        if (q.Remaining() > 0) frames.emplace_back(q.Front(), q.Front() + q.Remaining());
    }
};

struct Case {
    std::string name;
    Bytes input;
    std::vector<Words> frames;
    int ends;
};

// googletest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The header's low byte is the class (0x94), followed by the index (0x00), the sub-code (0x08) and
// the extension byte (0xFF).
const std::uint32_t kAdmReset = 0xFF080094;  // 94 00 08 FF
const Bytes kAdmResetFrame = {0x80, 0x80, 0x80, 0x80, 0x94, 0x00,
                              0x08, 0xFF, 0x81, 0x81, 0x81, 0x81};
// 9A/0x18 with the floats 1.0, -2.5, 0.25, 100.0.
const Bytes kMoveFrame = {0x80, 0x80, 0x80, 0x80, 0x9A, 0x00, 0x18, 0xFF, 0x00, 0x00,
                          0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0, 0x00, 0x00, 0x80, 0x3E,
                          0x00, 0x00, 0xC8, 0x42, 0x81, 0x81, 0x81, 0x81};
const Words kMoveWords = {0xFF18009A, 0x3F800000, 0xC0200000, 0x3E800000, 0x42C80000};

// The values are chosen so that they cannot form a marker. For the counts used here, up to 2048,
// the upper bytes are 01 00 and the second byte is at most 07, so a word holds at most one byte
// 0x80 or 0x81.
Words countingWords(std::uint32_t n) {
    Words w;
    for (std::uint32_t i = 0; i < n; ++i) w.push_back(0x01000000u + i);
    return w;
}
Bytes bytesOf(const Words& ws) {
    Bytes b;
    for (auto w : ws) {
        auto e = le(w);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}
// The payload is taken by value, so putting the header in front leaves the caller's words
// unchanged.
Words withHeader(std::uint32_t h, Words payload) {
    payload.insert(payload.begin(), h);
    return payload;
}

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"header_only", kAdmResetFrame, {{kAdmReset}}, 1});
    c.push_back({"four_floats", kMoveFrame, {kMoveWords}, 1});
    c.push_back(
        {"two_frames_in_order", cat({kMoveFrame, kAdmResetFrame}), {kMoveWords, {kAdmReset}}, 2});
    // The noise holds runs of three 0x81 and three 0x80, each broken by another byte, so neither
    // is a marker. The bytes 94 00 08 FF look like a header but belong to no open frame and are
    // dropped.
    c.push_back(
        {"noise_before_first_marker",
         cat({{0x00, 0x81, 0x81, 0x81, 0x12, 0x80, 0x80, 0x80, 0x55, 0x94, 0x00, 0x08, 0xFF, 0x01},
              kMoveFrame}),
         {kMoveWords},
         1});
    // The first end marker closes no frame. It is still reported, which makes two ends for one
    // frame.
    c.push_back({"truncated_frame_before_first_marker",
                 cat({{0x00, 0x00, 0x9A, 0x00, 0x01, 0xFF}, kEnd, kAdmResetFrame}),
                 {{kAdmReset}},
                 2});
    c.push_back({"markers_only", cat({kStart, kEnd}), {}, 1});
    c.push_back({"end_marker_alone", kEnd, {}, 1});
    {
        // One word more than the queue takes. The whole frame is lost rather than cut short, yet
        // its end marker still counts, hence two ends.
        const Words big = countingWords(2048);  // header + 2048 = 2049 words
        c.push_back({"overflow_dropped_next_decoded",
                     cat({kStart, le(0xFF01009F), bytesOf(big), kEnd, kAdmResetFrame}),
                     {{kAdmReset}},
                     2});
        // Here the overflowed frame has no end marker of its own. The next start marker alone must
        // bring the decoder back, so one end is seen.
        c.push_back({"overflow_then_start_without_end",
                     cat({kStart, le(0xFF01009F), bytesOf(big), kAdmResetFrame}),
                     {{kAdmReset}},
                     1});
        // The largest frame that fits. The end marker's own four bytes must not need a place in
        // the queue, or this frame would overflow too.
        const Words fits = countingWords(2047);  // header + 2047 = 2048 words
        c.push_back({"capacity_exactly",
                     cat({kStart, le(0xFF01009F), bytesOf(fits), kEnd}),
                     {withHeader(0xFF01009F, fits)},
                     1});
    }
    // Payload is not escaped, so a word 0x80808080 reads as a start marker. The header before it
    // is thrown away and the word 1 takes the header's place.
    c.push_back({"payload_word_80808080_restarts",
                 cat({kStart, le(0xFF01009A), le(0x80808080), le(1), le(2), kEnd}),
                 {{1, 2}},
                 1});
    // The word 0x81818181 closes the frame after 7. The 8 then lies outside a frame and is
    // dropped, and the real end marker is reported with an empty queue.
    c.push_back({"payload_word_81818181_ends",
                 cat({kStart, le(0xFF01009A), le(7), le(0x81818181), le(8), kEnd}),
                 {{0xFF01009A, 7}},
                 2});
    // The top header byte takes marker values among others. With 0x80 the bytes are 9A 05 21 80 44
    // and so on: a single 0x80 is plain data.
    for (std::uint8_t ext : {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF}) {
        const std::uint32_t h = 0x0021059Au | (std::uint32_t{ext} << 24);
        c.push_back({"header_byte3_" + std::to_string(ext),
                     cat({kStart, le(h), le(0x11223344), kEnd}),
                     {{h, 0x11223344}},
                     1});
    }
    c.push_back({"start_inside_open_frame_discards",
                 cat({kStart, le(0xFF01009A), le(1), kStart, le(0xFF02009B), le(2), kEnd}),
                 {{0xFF02009B, 2}},
                 1});
    // The bytes 01 02 leave a word half filled when the second start marker arrives. That half
    // must go with the old header, or the new header would be read out of step and not come out as
    // 0xFF02009B.
    c.push_back({"start_inside_open_frame_partial_word",
                 cat({kStart, le(0xFF01009A), {0x01, 0x02}, kStart, le(0xFF02009B), kEnd}),
                 {{0xFF02009B}},
                 1});
    // Five 0x80 in a row: the first four are the marker and the fifth is the header's low byte, so
    // 80 01 02 FF gives 0xFF020180.
    c.push_back({"class_byte_0x80_after_start",
                 cat({kStart, {0x80, 0x01, 0x02, 0xFF}, kEnd}),
                 {{0xFF020180}},
                 1});
    c.push_back({"eight_0x80_are_two_starts",
                 cat({kStart, kStart, le(0xFF080094), kEnd}),
                 {{kAdmReset}},
                 1});
    // Bytes of the start marker do not count towards the next: 80 x7 is one
    // start marker followed by three payload bytes 0x80.
    c.push_back({"seven_0x80_one_start",
                 cat({kStart, {0x80, 0x80, 0x80}, {0x9A, 0x00, 0x01, 0xFF}, kEnd}),
                 {{0x9A808080, 0x81FF0100}},
                 1});
    c.push_back(
        {"eight_0x81_are_two_ends", cat({kStart, le(kAdmReset), kEnd, kEnd}), {{kAdmReset}}, 2});
    // The three trailing 0x81 fall short of a second end marker. They come after the frame is
    // closed, so they must not reach the queue.
    c.push_back({"seven_0x81_one_end",
                 cat({kStart, le(kAdmReset), kEnd, {0x81, 0x81, 0x81}}),
                 {{kAdmReset}},
                 1});
    // Marker bytes split by a word free of them are no marker.
    c.push_back({"runs_of_three_split_by_a_word",
                 cat({kStart, le(kAdmReset), le(0x81818100), le(0x11223344), le(0x80808081),
                      le(0x55667788), le(0x00000080), kEnd}),
                 {{kAdmReset, 0x81818100, 0x11223344, 0x80808081, 0x55667788, 0x00000080}},
                 1});
    // A frame whose length is not whole words: the first bytes of the end
    // marker complete the last word.
    c.push_back({"unaligned_end",
                 cat({kStart, le(kAdmReset), {0xAA, 0xBB}, kEnd}),
                 {{kAdmReset, 0x8181BBAA}},
                 1});
    // Markers whose four bytes straddle the point where a 1024-byte history of
    // bytes since the last marker would wrap (bytes 1023 to 1026).
    for (std::size_t noise : {1021u, 1022u, 1023u, 1024u, 1025u, 3000u}) {
        // The leading end marker starts the count of bytes since a marker and accounts for the
        // first of the two ends. With 1021 noise bytes the start marker takes bytes 1022 to 1025;
        // 3000 lies far beyond the wrap.
        c.push_back({"start_after_" + std::to_string(noise) + "_noise_bytes",
                     cat({kEnd, Bytes(noise, 0x11), kAdmResetFrame}),
                     {{kAdmReset}},
                     2});
    }
    {
        // With AA BB the frame has 1022 bytes before the end marker, which therefore takes bytes
        // 1023 to 1026. Its first two bytes also complete the last word, 0x8181BBAA.
        const Words body = countingWords(254);  // 4 + 1016 bytes since the start
        Words expected = withHeader(0xFF01009F, body);
        expected.push_back(0x8181BBAA);
        c.push_back({"end_straddles_history_wrap",
                     cat({kStart, le(0xFF01009F), bytesOf(body), {0xAA, 0xBB}, kEnd}),
                     {expected},
                     1});
    }
    return c;
}

using Splitter = std::function<std::vector<std::size_t>(std::size_t total)>;

struct Split {
    std::string name;
    Splitter chunks;
};

std::vector<Split> splits() {
    std::vector<Split> s;
    s.push_back({"whole", [](std::size_t n) { return std::vector<std::size_t>{n}; }});
    for (std::size_t k : {1u, 2u, 3u, 4u, 5u, 7u, 13u}) {
        s.push_back({"chunks_of_" + std::to_string(k), [k](std::size_t n) {
                         std::vector<std::size_t> v;
                         // The last chunk is cut to what is left: 12 bytes in chunks of 5 give 5,
                         // 5 and 2.
                         for (std::size_t done = 0; done < n; done += k)
                             v.push_back(std::min(k, n - done));
                         return v;
                     }});
    }
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        s.push_back({"random_" + std::to_string(seed), [seed](std::size_t n) {
                         // The generator is seeded anew on each call, so a failing split comes
                         // back the same when the test is run again.
                         std::mt19937 rng(seed);
                         std::uniform_int_distribution<std::size_t> d(0, 40);
                         std::vector<std::size_t> v;
                         // A size of 0 leaves done where it is and the loop draws again, so it
                         // ends only when the sizes add up to n.
                         for (std::size_t done = 0; done < n;) {
                             std::size_t k = std::min(d(rng), n - done);  // empty feeds too
                             v.push_back(k);
                             done += k;
                         }
                         return v;
                     }});
    }
    return s;
}

class DecoderCases : public ::testing::TestWithParam<Case> {};

TEST_P(DecoderCases, SameFramesForEverySplit) {
    const Case& c = GetParam();
    for (const auto& split : splits()) {
        SCOPED_TRACE(split.name);
        // Queue, recorder and decoder are new for each split, so nothing carries over from the one
        // before.
        WordQueue q;
        ASSERT_TRUE(q.InitQueue(qwire::kWordQueueCapacity));
        Recorder rec{q, 0, {}};
        qwire::ByteDecoder dec;
        std::size_t off = 0;
        for (std::size_t k : split.chunks(c.input.size())) {
            dec.feed(c.input.data() + off, k, q, rec);
            off += k;
        }
        // Checks the splitter itself: chunks that missed bytes at the end would make the
        // comparisons below meaningless.
        ASSERT_EQ(off, c.input.size());
        EXPECT_EQ(rec.ends, c.ends);
        EXPECT_EQ(rec.frames, c.frames);
        // Every case ends with an end marker (or markers' trailing bytes):
        // nothing may be left in the word queue.
        EXPECT_TRUE(q.Empty());
        EXPECT_FALSE(dec.inFrame());
    }
}

// googletest accepts only letters, digits and underscores in these names and needs them to be
// unique, which limits what a case may be called.
INSTANTIATE_TEST_SUITE_P(EdgeCases, DecoderCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(ByteDecoder, QueueClearedAfterEachDispatch) {
    WordQueue q;
    ASSERT_TRUE(q.InitQueue(qwire::kWordQueueCapacity));
    // This sink takes only the header and leaves the payload in the queue, as a handler that
    // ignores its data would. The four floats of the first frame are thus still there when it
    // returns.
    struct PopOne {
        WordQueue& q;
        std::vector<std::uint32_t> headers;
        std::vector<std::uint32_t> leftAtEnd;
        void onFrameEnd() {
            std::uint32_t h = 0;
            if (q.PopQueue(h)) headers.push_back(h);
            leftAtEnd.push_back(q.Remaining());
        }
    } sink{q, {}, {}};
    qwire::ByteDecoder dec;
    const Bytes in = cat({kMoveFrame, kAdmResetFrame});
    dec.feed(in.data(), in.size(), q, sink);
    EXPECT_EQ(sink.headers, (Words{0xFF18009A, kAdmReset}));
    // The second frame saw only its own header, not the first frame's leftovers.
    EXPECT_EQ(sink.leftAtEnd, (Words{4, 0}));
    EXPECT_TRUE(q.Empty());
}

TEST(ByteDecoder, ReaderFaultAbandonsFrame) {
    WordQueue q;
    ASSERT_TRUE(q.InitQueue(qwire::kWordQueueCapacity));
    Recorder rec{q, 0, {}};
    qwire::ByteDecoder dec;
    // The header is one whole queued word. The bytes 07 00 are half of the next and are held by
    // the decoder, outside the queue, so reset has both to drop.
    const Bytes first = cat({kStart, le(0xFF01009A), {0x07, 0x00}});
    dec.feed(first.data(), first.size(), q, rec);
    EXPECT_TRUE(dec.inFrame());
    EXPECT_EQ(q.Count(), 1u);
    dec.reset(q);
    EXPECT_FALSE(dec.inFrame());
    EXPECT_EQ(dec.partialBytes(), 0u);
    EXPECT_TRUE(q.Empty());
    // The rest of the broken frame arrives after the reset. Its words are ignored because no frame
    // is open, but its end marker is still reported, hence two ends and one frame.
    const Bytes rest = cat({{0x00, 0x00}, le(9), kEnd, kAdmResetFrame});
    dec.feed(rest.data(), rest.size(), q, rec);
    EXPECT_EQ(rec.ends, 2);
    EXPECT_EQ(rec.frames, (std::vector<Words>{{kAdmReset}}));
}

// A fault drops the frame, not the bytes already seen: a marker that began
// before the fault still completes after it.
TEST(ByteDecoder, ReaderFaultKeepsMarkerRun) {
    WordQueue q;
    ASSERT_TRUE(q.InitQueue(qwire::kWordQueueCapacity));
    Recorder rec{q, 0, {}};
    qwire::ByteDecoder dec;
    const Bytes half = {0x80, 0x80};
    dec.feed(half.data(), half.size(), q, rec);
    dec.reset(q);
    const Bytes rest = cat({{0x80, 0x80}, le(kAdmReset), kEnd});
    dec.feed(rest.data(), rest.size(), q, rec);
    EXPECT_EQ(rec.frames, (std::vector<Words>{{kAdmReset}}));
}

TEST(ByteDecoder, OverflowAbandonsFrameUntilNextStart) {
    WordQueue q;
    ASSERT_TRUE(q.InitQueue(4));  // small queue: header + 3 words
    Recorder rec{q, 0, {}};
    qwire::ByteDecoder dec;
    // The header and the words 1 to 3 fill the four places. The byte 04 only begins a fifth word,
    // so the overflow has not happened yet and the frame is still open.
    const Bytes in = cat({kStart, le(0xFF01009A), le(1), le(2), le(3), {0x04}});
    dec.feed(in.data(), in.size(), q, rec);
    EXPECT_EQ(q.Count(), 4u);
    EXPECT_TRUE(dec.inFrame());
    // The three zero bytes complete the fifth word, which does not fit. The words already queued
    // must be gone by the end marker, or the recorder would store a shortened frame.
    const Bytes more = cat({{0x00, 0x00, 0x00}, le(5), kEnd});
    dec.feed(more.data(), more.size(), q, rec);
    EXPECT_EQ(rec.ends, 1);
    EXPECT_TRUE(rec.frames.empty());
    EXPECT_TRUE(q.Empty());
}

}  // namespace
