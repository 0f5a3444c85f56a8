// 0x95 encoder: ENCODER (members only) and S_ENCODER.
#include "proxies/machinery.h"

namespace {
using qmsg::Out;
using qproxy::RequestSub;

constexpr std::uint8_t kQueryReading = RequestSub<S_ENCODER>(Out::EncoderReadingQuery);
constexpr std::uint8_t kClear = RequestSub<S_ENCODER>(Out::EncoderClear);
constexpr std::uint8_t kQueryEngScale = RequestSub<S_ENCODER>(Out::EncoderScaleQuery);
constexpr std::uint8_t kSetEngScale = RequestSub<S_ENCODER>(Out::EncoderScaleSet);
constexpr std::uint8_t kQueryLines = RequestSub<S_ENCODER>(Out::EncoderLinesQuery);
constexpr std::uint8_t kSetLines = RequestSub<S_ENCODER>(Out::EncoderLinesSet);
constexpr std::uint8_t kQuerySubdivision = RequestSub<S_ENCODER>(Out::EncoderSubdivisionQuery);
constexpr std::uint8_t kSetSubdivision = RequestSub<S_ENCODER>(Out::EncoderSubdivisionSet);
constexpr std::uint8_t kQueryError = RequestSub<S_ENCODER>(Out::EncoderErrorQuery);
constexpr std::uint8_t kQueryIndex = RequestSub<S_ENCODER>(Out::EncoderIndexQuery);
}  // namespace

using qproxy::FloatWord;
using qproxy::IntWord;
using qproxy::Put;

// ---- ENCODER --------------------------------------------------------------------

// 360 degrees over lines x subdivision counts. The product wraps as a 32-bit
// signed integer (computed unsigned, so it is defined), the quotient is taken
// in double and rounded to float; a zero product gives an infinite scale.
float ENCODER::ScaleFor(long l, long s) {
    // For 1000 lines and a subdivision of 4 the product is 4000 and the scale 0.09 degrees per
    // count. For 50000 by 50000 it wraps to -1794967296, so the scale comes out negative.
    const std::uint32_t product = static_cast<std::uint32_t>(l) * static_cast<std::uint32_t>(s);
    return static_cast<float>(360.0 / static_cast<double>(static_cast<std::int32_t>(product)));
}

ENCODER::ENCODER(float const& scale) : engScale(scale) {}
// The scale is computed from the arguments, not from the members, so the result does not depend on
// the order in which the members are initialised.
ENCODER::ENCODER(long l, long s)
    : lines(static_cast<std::int32_t>(l)),
      subdivision(static_cast<std::int32_t>(s)),
      engScale(ScaleFor(l, s)) {}

void ENCODER::ObjectID(OBJECT_VERSIONINFO*) {}
ENCODER::~ENCODER() = default;
int ENCODER::SetRawReading(long v) {
    rawReading = static_cast<std::int32_t>(v);
    return 1;
}
// Raw counts times scale: 1000 counts at 0.09 give 90 degrees. The count becomes a float before
// the multiplication, so counts beyond 16777216 may be rounded.
int ENCODER::Reading(float* out) {
    Put(out, static_cast<float>(rawReading) * engScale);
    return 1;
}
// Resets the count alone; error and index keep their values, unlike in S_ENCODER::Clear.
int ENCODER::Clear() {
    rawReading = 0;
    return 1;
}
int ENCODER::EngScale(float* out) {
    Put(out, engScale);
    return 1;
}
int ENCODER::SetEngScale(float v) {
    engScale = v;
    return 1;
}
int ENCODER::EncoderLines(long* out) {
    Put(out, lines);
    return 1;
}
// The scale stays as it was, here and in SetEncoderSubdivision. A caller that wants Reading to
// follow the new count has to call SetEngScale as well.
int ENCODER::SetEncoderLines(long const& v) {
    lines = static_cast<std::int32_t>(v);
    return 1;
}
int ENCODER::EncoderSubdivision(long* out) {
    Put(out, subdivision);
    return 1;
}
int ENCODER::SetEncoderSubdivision(long const& v) {
    subdivision = static_cast<std::int32_t>(v);
    return 1;
}
int ENCODER::GetError(int* out) {
    Put(out, error);
    return 1;
}
int ENCODER::SetError(int v) {
    error = v;
    return 1;
}
int ENCODER::GetIndex(int* out) {
    Put(out, index);
    return 1;
}
int ENCODER::SetIndex(int v) {
    index = v;
    return 1;
}
int ENCODER::ParamReceiptAckldg() {
    return 1;
}

// ---- S_ENCODER ------------------------------------------------------------------

S_ENCODER::S_ENCODER() : S_ENCODER(nullptr, 0) {}
S_ENCODER::S_ENCODER(_CComModule* c, unsigned char i) : Proxy(kClassCode, c, i) {}
S_ENCODER::S_ENCODER(_CComModule* c, unsigned char i, float const& scale)
    : ENCODER(scale), Proxy(kClassCode, c, i) {}
S_ENCODER::S_ENCODER(_CComModule* c, unsigned char i, long l, long s)
    : ENCODER(l, s), Proxy(kClassCode, c, i) {}
S_ENCODER::~S_ENCODER() = default;

void S_ENCODER::ObjectID(OBJECT_VERSIONINFO* info) {
    Describe(info, "ENCODER-PROX");
}
// The reply side of Reading: the value is stored only while a request is outstanding, and storing
// it wakes that request. With none waiting the result is 0 and rawReading is unchanged.
int S_ENCODER::SetRawReading(long v) {
    return Deliver([&] { rawReading = static_cast<std::int32_t>(v); });
}
int S_ENCODER::Reading(float* out) {
    // Runs once the answer has been stored, with the proxy's lock still held, so the count and the
    // scale cannot change between the two reads. Without an answer, out is not written.
    return Query(kQueryReading, [&] { Put(out, static_cast<float>(rawReading) * engScale); });
}
// The counts are cleared locally as soon as the request starts, whatever the
// tracker then answers.
int S_ENCODER::Clear() {
    return Exchange(
        kClear, {},
        [&] {
            // Exchange runs this under the lock after its link and busy checks, so a refused Clear
            // changes nothing, while one that times out returns 0 with the counts already zero.
            // Running before the send also keeps these zeros from overwriting values that arrive
            // afterwards.
            rawReading = 0;
            error = 0;
            index = 0;
        },
        [] { return 1; });
}
int S_ENCODER::EngScale(float* out) {
    return Query(kQueryEngScale, [&] { Put(out, engScale); });
}
int S_ENCODER::SetEngScale(float v) {
    // The local engScale is not touched here; DeliverEngScale is what stores a scale reported by
    // the tracker. The line and subdivision setters work the same way.
    return Command(kSetEngScale, {FloatWord(v)});
}
int S_ENCODER::EncoderLines(long* out) {
    return Query(kQueryLines, [&] { Put(out, lines); });
}
int S_ENCODER::SetEncoderLines(long const& v) {
    return Command(kSetLines, {IntWord(v)});
}
int S_ENCODER::EncoderSubdivision(long* out) {
    return Query(kQuerySubdivision, [&] { Put(out, subdivision); });
}
int S_ENCODER::SetEncoderSubdivision(long const& v) {
    return Command(kSetSubdivision, {IntWord(v)});
}
int S_ENCODER::GetError(int* out) {
    return Query(kQueryError, [&] { Put(out, error); });
}
int S_ENCODER::SetError(int v) {
    // Takes effect only during a request, as SetRawReading does; SetIndex follows the same rule.
    return Deliver([&] { error = v; });
}
int S_ENCODER::GetIndex(int* out) {
    return Query(kQueryIndex, [&] { Put(out, index); });
}
int S_ENCODER::SetIndex(int v) {
    return Deliver([&] { index = v; });
}
int S_ENCODER::ParamReceiptAckldg() {
    return Acknowledge();
}

// Setting lines, subdivision or scale never recomputes the scale.
int S_ENCODER::DeliverEngScale(float v) {
    return Deliver([&] { engScale = v; });
}
int S_ENCODER::DeliverLines(std::int32_t v) {
    return Deliver([&] { lines = v; });
}
int S_ENCODER::DeliverSubdivision(std::int32_t v) {
    return Deliver([&] { subdivision = v; });
}
