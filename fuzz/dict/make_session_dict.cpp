// Writes the dictionary of fuzz_session: the frame markers, the header word of
// every message the tracker sends (from the message catalogue, so a new
// message reaches the fuzzer's dictionary with its row), the class codes and a
// few payload words that the decoders treat specially. Run at build time:
//
//   make_session_dict OUT.dict
#include <cstdio>

#include "codec/messages.h"

namespace {

void entry(std::FILE* f, const char* name, const unsigned char* bytes, int n) {
    std::fprintf(f, "%s=\"", name);
    for (int i = 0; i < n; ++i) std::fprintf(f, "\\x%02x", bytes[i]);
    std::fprintf(f, "\"\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_session_dict OUT.dict\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "w");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(f,
                 "# fuzz_session's dictionary, written by make_session_dict from the\n"
                 "# message catalogue (codec/messages.h). Do not edit.\n");
    const unsigned char start[] = {0x80, 0x80, 0x80, 0x80}, end[] = {0x81, 0x81, 0x81, 0x81};
    entry(f, "start", start, 4);
    entry(f, "end", end, 4);
    entry(f, "start3", start, 3);
    entry(f, "end3", end, 3);
    // Header words: class, object index 0, sub-code, extension 0xFF.
    for (const qmsg::Message& m : qmsg::kInbound) {
        const unsigned char header[] = {m.cls, 0x00, m.sub, 0xFF};
        entry(f, m.name, header, 4);
    }
    // Class codes alone, for headers of other sub-codes and indexes.
    unsigned last = 0x100;
    for (const qmsg::Message& m : qmsg::kInbound) {
        if (m.cls == last) continue;
        last = m.cls;
        char name[8];
        std::snprintf(name, sizeof name, "c%02x", m.cls);
        entry(f, name, &m.cls, 1);
    }
    const unsigned char tail[] = {0xFF};
    const unsigned char one[] = {0x00, 0x00, 0x80, 0x3f};  // 1.0f
    const unsigned char nan[] = {0x00, 0x00, 0xc0, 0x7f};  // a quiet NaN
    const unsigned char big[] = {0xff, 0xff, 0xff, 0x7f};  // INT32_MAX
    entry(f, "tail", tail, 1);
    entry(f, "one", one, 4);
    entry(f, "nan", nan, 4);
    entry(f, "big", big, 4);
    return std::fclose(f) == 0 ? 0 : 1;
}
