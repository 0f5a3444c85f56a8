// The decoder's byte algorithm: cuts a received byte stream into frames.
//
//   80 80 80 80 | header | payload words (LE) | 81 81 81 81
//
// ByteDecoder is pure state over bytes - no thread, no lock, no I/O - so it is
// fed directly by tests, the fuzz target and the benchmark, and by the
// session's decoder thread after each drain of the receive FIFO. Its state
// survives between feed() calls: a frame may arrive spread over any number of
// reads and several frames may arrive in one.
//
// Per byte:
//  - Four bytes 0x80 in a row, counted since the last marker, are a start
//    marker: a frame opens, the partial word is discarded, and the words
//    collected so far are discarded too (so the dispatcher always receives
//    exactly one frame, header first).
//  - Four bytes 0x81 in a row since the last marker are an end marker: the
//    frame closes, the sink's onFrameEnd() is called with the frame's words in
//    the word queue (header first; the queue may be empty, e.g. after an
//    overflow or for a marker-only frame) and the queue is cleared afterwards,
//    dropping whatever the sink left.
//  - Otherwise, inside a frame, bytes are assembled into little-endian words
//    and pushed onto the word queue; a push that finds the queue full empties
//    it and abandons the frame until the next start marker. Outside a frame
//    bytes are dropped.
//
// The bytes of a marker never count towards the next one, and a marker is
// recognised wherever it falls in the stream. (The design this follows kept a
// 1024-byte history of bytes since the last marker, wrapping at 1024, and
// looked at its last four entries; recognition across that wrap makes the
// history carry nothing beyond the length of the current run of 0x80 or 0x81
// bytes, which is all this state keeps.) The first three bytes of an end
// marker enter the word buffer as payload bytes but never complete a word in a
// well-formed frame.
//
// Threading: one decoder per byte stream, used from one thread; the word queue
// belongs to that thread too (the unlocked queue accessors are used).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/frame.h"
#include "codec/wire.h"
#include "quorin/squeue.h"

namespace qwire {

// Capacity of the session's word queue: frames of more words are dropped.
constexpr std::uint32_t kWordQueueCapacity = 2048;

// True when one of the four bytes of `w` is 0x80 or 0x81.
inline bool hasMarkerByte(std::uint32_t w) {
    const std::uint32_t x = (w & 0xFEFEFEFEu) ^ 0x80808080u;  // zero byte where 0x80/0x81
    return ((x - 0x01010101u) & ~x & 0x80808080u) != 0;
}

class ByteDecoder {
  public:
    using WordQueue = QUORIN::SQUEUE<std::uint32_t>;

    // Feeds `n` bytes. `sink.onFrameEnd()` is called at every end marker, on
    // this thread, while the frame's words are in `words`.
    template <class Sink>
    void feed(const std::uint8_t* p, std::size_t n, WordQueue& words, Sink& sink);

    // A reader fault: abandons the frame in progress and empties the word
    // queue. The marker run survives, as the byte history does in the design.
    void reset(WordQueue& words);

    bool inFrame() const { return inFrame_; }
    // Bytes of the word being assembled (0 to 3).
    unsigned partialBytes() const { return c_; }

  private:
    template <class Sink>
    void step(std::uint8_t b, WordQueue& words, Sink& sink);

    std::uint32_t cur_ = 0;     // word under assembly, byte i at bits 8i
    std::uint8_t c_ = 0;        // bytes in cur_
    std::uint8_t run_ = 0;      // length of the current run of runByte_ since the last marker
    std::uint8_t runByte_ = 0;  // 0x80 or 0x81
    bool inFrame_ = false;
};

template <class Sink>
inline void ByteDecoder::step(std::uint8_t b, WordQueue& words, Sink& sink) {
    if ((b & 0xFE) == kStartByte) {
        run_ = (b == runByte_) ? static_cast<std::uint8_t>(run_ + 1) : 1;
        runByte_ = b;
        if (run_ == 4) {
            run_ = 0;
            c_ = 0;
            cur_ = 0;
            if (b == kStartByte) {
                words.ClearUnlocked();
                inFrame_ = true;
            } else {
                inFrame_ = false;
                sink.onFrameEnd();
                words.ClearUnlocked();
            }
            return;
        }
    } else {
        run_ = 0;
    }
    if (!inFrame_) return;
    cur_ |= static_cast<std::uint32_t>(b) << (8 * c_);
    if (++c_ == 4) {
        if (!words.PushUnlocked(cur_)) {
            words.ClearUnlocked();
            inFrame_ = false;
        }
        c_ = 0;
        cur_ = 0;
    }
}

template <class Sink>
void ByteDecoder::feed(const std::uint8_t* p, std::size_t n, WordQueue& words, Sink& sink) {
    const std::uint8_t* const end = p + n;
    while (p != end) {
        if (inFrame_ && c_ == 0) {
            // Whole words that hold no marker byte cannot take part in a
            // marker: push them straight.
            while (end - p >= 4) {
                const std::uint32_t w = loadU32(p);
                if (hasMarkerByte(w)) break;
                p += 4;
                run_ = 0;
                if (!words.PushUnlocked(w)) {
                    words.ClearUnlocked();
                    inFrame_ = false;
                    break;
                }
            }
            if (p == end) break;
        } else if (!inFrame_) {
            // Outside a frame only marker bytes matter.
            const std::uint8_t* q = p;
            while (q != end && (*q & 0xFE) != kStartByte) ++q;
            if (q != p) {
                run_ = 0;
                p = q;
                if (p == end) break;
            }
        }
        step(*p++, words, sink);
    }
}

}  // namespace qwire
