/*
 * Assembles one outgoing frame in a fixed buffer: the constructor writes start marker and header,
 * the append methods add payload at len_, and finish() checks the bytes and closes the frame.
 * Appends return the builder for chaining, so failure is kept in ok_, which nothing sets back to
 * true; after one refused append the later ones do nothing and finish() fails. The two refusal
 * methods turn that outcome into a recorded error for send().
 */
#include "codec/frame.h"

#include <cstring>

#include "codec/wire.h"
#include "platform/last_error.h"

namespace qwire {

namespace {
constexpr std::size_t kMarkerBytes = 4;
// Room that must stay free for the end marker.
constexpr std::size_t kPayloadLimit = kMaxFrameBytes - kMarkerBytes;
}  // namespace

FrameBuilder::FrameBuilder(std::uint8_t cls, std::uint8_t index, std::uint8_t sub) {
    std::memset(buf_, kStartByte, kMarkerBytes);
    buf_[4] = cls;
    buf_[5] = index;
    buf_[6] = sub;
    buf_[7] = kExtension;
    len_ = 8;
}

FrameBuilder& FrameBuilder::u32(std::uint32_t w) {
    // The last accepted word ends at byte 1020 at most, leaving four bytes for the end marker.
    if (finished_ || !ok_ || len_ + 4 > kPayloadLimit) {
        ok_ = false;
        return *this;
    }
    storeU32(buf_, len_, w);
    len_ += 4;
    return *this;
}

FrameBuilder& FrameBuilder::f32(float v) {
    return u32(f32ToWord(v));
}

FrameBuilder& FrameBuilder::u16pair(std::uint16_t lo, std::uint16_t hi) {
    return u32(static_cast<std::uint32_t>(lo) | (static_cast<std::uint32_t>(hi) << 16));
}

FrameBuilder& FrameBuilder::words(std::initializer_list<std::uint32_t> ws) {
    for (std::uint32_t w : ws) u32(w);
    return *this;
}

FrameBuilder& FrameBuilder::bytes(const void* data, std::size_t n) {
    // Rounds up to a multiple of four: n = 5 gives 8, so three zero bytes follow the data; n = 8
    // stays 8.
    const std::size_t padded = (n + 3) & ~std::size_t{3};
    // The subtraction cannot wrap: len_ stays within kPayloadLimit until finish(), and finished_
    // is tested first.
    if (finished_ || !ok_ || (n != 0 && data == nullptr) || padded > kPayloadLimit - len_) {
        ok_ = false;
        return *this;
    }
    if (n != 0) std::memcpy(buf_ + len_, data, n);
    std::memset(buf_ + len_ + n, 0, padded - n);
    len_ += padded;
    return *this;
}

FrameBuilder& FrameBuilder::byteString(const void* data, std::size_t n) {
    if (finished_ || !ok_ || (n != 0 && data == nullptr) || n > kPayloadLimit - len_) {
        ok_ = false;
        return *this;
    }
    if (n != 0) std::memcpy(buf_ + len_, data, n);
    len_ += n;
    return *this;
}

namespace {

// A frame of `len` bytes (start marker included) whose bytes after the last
// whole word are all 0x81. At the peer the end marker's first bytes complete
// that word; if the run of 0x81 reaches four before it does, the marker is
// taken first and the word is dropped.
bool tailLostToEndMarker(const std::uint8_t* buf, std::size_t len) {
    // A 13-byte frame has a tail of 1, so it is refused if its last byte is 0x81; a 12-byte frame
    // has no tail.
    const std::size_t tail = len % 4;
    if (tail == 0) return false;
    for (std::size_t i = len - tail; i < len; ++i) {
        if (buf[i] != kEndByte) return false;
    }
    return true;
}

}  // namespace

bool FrameBuilder::finish() {
    // A repeated call adds no second marker. An append tried after the first call clears ok_, so
    // this then returns false.
    if (finished_) return ok_;
    finished_ = true;
    // Header and payload: everything between the two markers.
    if (ok_ && containsMarkerRun(buf_ + kMarkerBytes, len_ - kMarkerBytes)) ok_ = false;
    if (ok_ && tailLostToEndMarker(buf_, len_)) ok_ = false;
    if (!ok_) return false;
    std::memset(buf_ + len_, kEndByte, kMarkerBytes);
    len_ += kMarkerBytes;
    return true;
}

int FrameBuilder::refuse(bool fitted) const {
    if (!fitted) {
        return qerr::failf(QUORIN::ERR_FRAME_RULE,
                           "frame 0x%02X/%u (object %u) refused: its payload does not fit into "
                           "%zu bytes",
                           buf_[4], buf_[6], buf_[5], kMaxFrameBytes);
    }
    return qerr::failf(QUORIN::ERR_FRAME_RULE,
                       "frame 0x%02X/%u (object %u) refused: its bytes would hold a start or end "
                       "marker before the frame ends",
                       buf_[4], buf_[6], buf_[5]);
}

int FrameBuilder::refuseWithoutLink() const {
    return qerr::fail(QUORIN::ERR_NOT_OPEN, "the session has no open link");
}

bool containsMarkerRun(const std::uint8_t* p, std::size_t n) {
    std::size_t run = 0;
    std::uint8_t runByte = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = p[i];
        if (b != kStartByte && b != kEndByte) {
            run = 0;
            continue;
        }
        // A change of marker byte restarts the count: 80 80 81 81 counts 1, 2, 1, 2 and is no run
        // of four.
        run = (b == runByte) ? run + 1 : 1;
        runByte = b;
        if (run == kMarkerBytes) return true;
    }
    return false;
}

}  // namespace qwire
