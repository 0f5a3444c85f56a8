// libFuzzer target for the capture reader and what the replay does with its
// units: the input is a whole capture file (the golden captures of
// tests/data are its seeds). Every record of the file must come out either as
// a unit (or a drop marker) or as one skip counted by reason, a unit never
// holds more than a record can, and the units of each direction go through
// the byte decoder, whose frames never hold more words than its queue.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "capture/pcap_source.h"
#include "codec/decoder.h"
#include "quorin/squeue.h"

namespace {

#define CHECK(cond)                                                                 \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
            std::abort();                                                           \
        }                                                                           \
    } while (0)

struct Side {
    qwire::ByteDecoder decoder;
    QUORIN::SQUEUE<std::uint32_t> words;
    Side() { words.InitQueue(qwire::kWordQueueCapacity); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (f == nullptr) return 0;
    qcap::PcapSource src;
    if (!src.open(f, nullptr)) return 0;
    Side sides[2];
    std::uint64_t units = 0;
    qcap::Unit u;
    while (src.next(u)) {
        ++units;
        CHECK(u.bytes.size() <= qcap::kSnapLength);
        CHECK(u.droppedHere == 0 || u.bytes.empty());
        CHECK(u.dir == qcap::Dir::Sent || u.dir == qcap::Dir::Received);
        Side& s = sides[u.dir == qcap::Dir::Sent ? 1 : 0];
        struct Sink {
            QUORIN::SQUEUE<std::uint32_t>& q;
            void onFrameEnd() { CHECK(q.Count() <= qwire::kWordQueueCapacity); }
        } sink{s.words};
        s.decoder.feed(u.bytes.data(), u.bytes.size(), s.words, sink);
    }
    CHECK(units + src.skipped().total() == src.recordsRead());
    return 0;
}
