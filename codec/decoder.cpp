#include "codec/decoder.h"

namespace qwire {

void ByteDecoder::reset(WordQueue& words) {
    inFrame_ = false;
    c_ = 0;
    cur_ = 0;
    words.ClearUnlocked();
}

}  // namespace qwire
