// libFuzzer target for the byte decoder and the dispatcher's frame.
//
// The input is read as a sequence of chunks: a control byte (reader fault
// before the chunk or not), a chunk length, the chunk's bytes. The first byte
// picks the word queue's capacity (the session's 2048, or a small one so that
// overflows are frequent). Every chunk goes to the decoder under test and, byte
// by byte, to a reference decoder written the plain way - a 1024-byte history
// of the bytes since the last marker, looked at across its wrap - and the two
// must agree on every frame and every end marker. Each frame the route table
// hands out is also checked on its own: header first, no more words than the
// queue holds, payload byte accessors consistent with the words and zero
// outside them, and no run of four marker bytes inside the frame's bytes (such
// a run would have ended or restarted it).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/decoder.h"
#include "codec/dispatch.h"
#include "codec/frame.h"
#include "codec/wire.h"
#include "quorin/squeue.h"

namespace {

using Words = std::vector<std::uint32_t>;

#define CHECK(cond)                                                                 \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
            std::abort();                                                           \
        }                                                                           \
    } while (0)

// The algorithm as written: history, index, in-frame flag, word buffer.
class ReferenceDecoder {
  public:
    explicit ReferenceDecoder(std::uint32_t capacity) : capacity_(capacity) {}

    void byte(std::uint8_t b) {
        history_[h_] = b;
        h_ = (h_ + 1) % 1024;
        ++since_;
        if (since_ >= 4 && lastFourAre(0x80)) {
            inFrame_ = true;
            c_ = 0;
            since_ = 0;
            queue_.clear();
        } else if (since_ >= 4 && lastFourAre(0x81)) {
            since_ = 0;
            inFrame_ = false;
            c_ = 0;
            ++ends;
            if (!queue_.empty()) frames.push_back(queue_);
            queue_.clear();
        } else if (inFrame_) {
            buf_[c_++] = b;
            if (c_ == 4) {
                const std::uint32_t w = std::uint32_t{buf_[0]} | std::uint32_t{buf_[1]} << 8 |
                                        std::uint32_t{buf_[2]} << 16 | std::uint32_t{buf_[3]} << 24;
                c_ = 0;
                if (queue_.size() < capacity_) {
                    queue_.push_back(w);
                } else {
                    queue_.clear();
                    inFrame_ = false;
                }
            }
        }
    }
    void readerFault() {
        queue_.clear();
        inFrame_ = false;
        c_ = 0;
    }
    bool inFrame() const { return inFrame_; }
    std::size_t queued() const { return queue_.size(); }

    std::vector<Words> frames;
    int ends = 0;

  private:
    bool lastFourAre(std::uint8_t m) const {
        for (std::size_t k = 1; k <= 4; ++k)
            if (history_[(h_ + 1024 - k) % 1024] != m) return false;
        return true;
    }

    std::uint8_t history_[1024] = {};
    std::size_t h_ = 0;
    std::size_t since_ = 0;  // bytes stored since the last marker
    bool inFrame_ = false;
    std::uint8_t buf_[4] = {};
    int c_ = 0;
    Words queue_;
    std::uint32_t capacity_;
};

struct Checker {
    std::uint32_t capacity = 0;
    std::uint32_t expectedPayload = 0;
    std::vector<Words> frames;
    int ends = 0;

    void route(const qwire::Frame& f) {
        CHECK(f.count == expectedPayload);
        CHECK(f.count + 1 <= capacity);
        CHECK(f.count == 0 || f.words != nullptr);
        Words w{f.header};
        for (std::uint32_t i = 0; i < f.count; ++i) w.push_back(f.word(i));
        CHECK(f.word(f.count) == 0 && !f.has(f.count + 1) && f.has(f.count));
        // Payload byte string: byte k is byte k % 4 of word k / 4.
        const std::size_t n = f.byteSize();
        CHECK(n == std::size_t{f.count} * 4);
        for (std::size_t k = 0; k < n; ++k)
            CHECK(f.u8At(k) == static_cast<std::uint8_t>(f.word(k / 4) >> (8 * (k % 4))));
        for (std::size_t k = 0; k + 4 <= n; ++k) CHECK(f.u32At(k) == qwire::loadU32(f.bytes(), k));
        for (std::size_t k = n > 3 ? n - 3 : 0; k < n + 4; ++k) CHECK(f.u32At(k) == 0);
        CHECK(f.u8At(n) == 0 && !f.hasBytes(n, 1));
        if (n > 0) CHECK(f.u16At(n - 1) == 0 && f.hasBytes(n - 1, 1));
        // Header and payload bytes as they arrived: a run of four marker
        // bytes among them would have ended or restarted the frame.
        std::vector<std::uint8_t> bytes(4 + n);
        qwire::storeU32(bytes.data(), 0, f.header);
        if (n) std::memcpy(bytes.data() + 4, f.bytes(), n);
        CHECK(!qwire::containsMarkerRun(bytes.data(), bytes.size()));
        frames.push_back(std::move(w));
    }
};

struct Sink {
    Checker& checker;
    const qwire::RouteTable<Checker>& table;
    QUORIN::SQUEUE<std::uint32_t>& q;
    void onFrameEnd() {
        ++checker.ends;
        checker.expectedPayload = q.Remaining() > 0 ? q.Remaining() - 1 : 0;
        CHECK(q.Remaining() <= checker.capacity);
        const bool hadWords = q.Remaining() > 0;
        const bool routed = table.dispatch(checker, q);
        CHECK(routed == hadWords);  // every class has a route here
        CHECK(q.Empty());
    }
};

const qwire::RouteTable<Checker>& routes() {
    static const qwire::RouteTable<Checker> t = [] {
        qwire::RouteTable<Checker> r;
        for (int cls = 0; cls < 256; ++cls)
            r.addClass(static_cast<std::uint8_t>(cls),
                       [](Checker& c, const qwire::Frame& f) { c.route(f); });
        return r;
    }();
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::uint8_t mode = in.ConsumeIntegral<std::uint8_t>();
    const std::uint32_t capacity =
        (mode & 1) ? qwire::kWordQueueCapacity : 1u + ((mode >> 1) & 15u);

    QUORIN::SQUEUE<std::uint32_t> q;
    CHECK(q.InitQueue(capacity));
    Checker checker;
    checker.capacity = capacity;
    Sink sink{checker, routes(), q};
    qwire::ByteDecoder dec;
    ReferenceDecoder ref(capacity);

    while (in.remaining_bytes() > 0) {
        const std::uint8_t ctl = in.ConsumeIntegral<std::uint8_t>();
        if (ctl == 0xFA) {  // reader fault before this chunk
            dec.reset(q);
            ref.readerFault();
            CHECK(q.Empty());
        }
        const std::size_t len = in.ConsumeIntegralInRange<std::size_t>(0, 4096);
        const std::vector<std::uint8_t> chunk = in.ConsumeBytes<std::uint8_t>(len);
        dec.feed(chunk.data(), chunk.size(), q, sink);
        for (std::uint8_t b : chunk) ref.byte(b);
        CHECK(dec.inFrame() == ref.inFrame());
        CHECK(q.Count() == ref.queued());
        CHECK(checker.ends == ref.ends);
        CHECK(checker.frames == ref.frames);
        checker.frames.clear();
        ref.frames.clear();
    }
    return 0;
}
