// The stream decoders read their payloads through the one byte reader of the
// codec (codec/reader.h); this is its name on the streams' side.
#pragma once

#include "codec/reader.h"

namespace qstream {

using PayloadReader = qwire::ByteReader;

}  // namespace qstream
