// Outbound framing: every message the library sends is built here, in one
// buffer, and handed to the transport in one WriterSend call so that frames are
// never interleaved.
//
//   80 80 80 80 | class index sub 0xFF | payload words (LE) | 81 81 81 81
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace qwire {

constexpr std::uint8_t kStartByte = 0x80;
constexpr std::uint8_t kEndByte = 0x81;
constexpr std::uint8_t kExtension = 0xFF;
// Largest frame the library ever builds (the radio pass-through is the longest
// message: 242 data bytes plus a few words).
constexpr std::size_t kMaxFrameBytes = 1024;

class FrameBuilder {
  public:
    FrameBuilder(std::uint8_t cls, std::uint8_t index, std::uint8_t sub);

    FrameBuilder& u32(std::uint32_t w);
    FrameBuilder& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    FrameBuilder& f32(float v);
    // Two 16-bit quantities in one word: `lo` in bytes 0-1, `hi` in bytes 2-3.
    FrameBuilder& u16pair(std::uint16_t lo, std::uint16_t hi);
    FrameBuilder& words(std::initializer_list<std::uint32_t> ws);
    // Raw payload bytes, padded with zeros to a whole word.
    FrameBuilder& bytes(const void* data, std::size_t n);
    // Raw payload bytes without padding, for the messages whose payload is a
    // byte string (the radio pass-through): the end marker follows the last
    // byte directly, so the frame need not be whole words after the header.
    FrameBuilder& byteString(const void* data, std::size_t n);

    // Appends the end marker. False when the payload overflowed the buffer or
    // when header and payload hold a run of four 0x80 or four 0x81 bytes (at any
    // alignment): such a frame would be cut short or forged at the peer, and it
    // must not be sent. A payload that does not end on a word boundary is also
    // refused when its bytes after the last whole word are all 0x81: with the
    // end marker behind them they would make the marker complete before the
    // peer has assembled that last word, and its bytes would be lost.
    bool finish();
    bool ok() const { return ok_; }
    // The header's class code, object index and sub-code.
    std::uint8_t classCode() const { return buf_[4]; }
    std::uint8_t objectIndex() const { return buf_[5]; }
    std::uint8_t subCode() const { return buf_[6]; }

    const char* data() const { return reinterpret_cast<const char*>(buf_); }
    char* data() { return reinterpret_cast<char*>(buf_); }
    std::size_t size() const { return len_; }

    // finish() and one WriterSend call on any transport with the comm-module
    // signature. Returns 1 when queued, 0 when refused or not queued; a frame
    // refused here records why on the calling thread (quorin/error.h), as does
    // a WriterSend that fails.
    template <class Comm>
    int send(Comm* comm) {
        if (comm == nullptr) return refuseWithoutLink();
        const bool fitted = ok_;
        if (!finish()) return refuse(fitted);
        return comm->WriterSend(data(), static_cast<unsigned long>(size())) ? 1 : 0;
    }

  private:
    // Record the refusal (frame rule, or no link) and return 0.
    int refuse(bool fitted) const;
    int refuseWithoutLink() const;

    std::uint8_t buf_[kMaxFrameBytes];
    std::size_t len_ = 0;
    bool ok_ = true;
    bool finished_ = false;
};

// True when `n` bytes at `p` contain four consecutive 0x80 or 0x81 bytes.
bool containsMarkerRun(const std::uint8_t* p, std::size_t n);

}  // namespace qwire
