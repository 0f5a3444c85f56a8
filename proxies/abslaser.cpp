// 0x94 absolute distance laser: ABSLASER (members only) and S_ABSLASER.
#include "proxies/machinery.h"

namespace {
using qmsg::Out;
using qproxy::RequestSub;

// Sub-codes of class 0x94 (requests; the value messages are routed in
// proxies/dispatch.cpp).
constexpr std::uint8_t kQueryReading = RequestSub<S_ABSLASER>(Out::AdmReadingQuery);
constexpr std::uint8_t kQueryError = RequestSub<S_ABSLASER>(Out::AdmErrorQuery);
constexpr std::uint8_t kSetFactor = RequestSub<S_ABSLASER>(Out::AdmFactorSet);
constexpr std::uint8_t kQueryFactor = RequestSub<S_ABSLASER>(Out::AdmFactorQuery);
constexpr std::uint8_t kReset = RequestSub<S_ABSLASER>(Out::AdmReset);
}  // namespace

using qproxy::FloatWord;
using qproxy::Put;

// ---- ABSLASER -------------------------------------------------------------------

void ABSLASER::ObjectID(OBJECT_VERSIONINFO*) {}
ABSLASER::~ABSLASER() = default;
int ABSLASER::RawReading(long* out) {
    Put(out, rawReading);
    return 1;
}
int ABSLASER::Reset() {
    return 1;
}
// The scaled value is worked out on each call and not stored, so a new factor applies at once to
// the old raw count: raw 2000 with factor 0.5 gives 1000.
int ABSLASER::Reading(float* out) {
    Put(out, static_cast<float>(rawReading) * factor);
    return 1;
}
// The three extra arguments are ignored. The qualified call runs this class's own version, without
// virtual dispatch.
int ABSLASER::Reading(float* out, float, float, float) {
    return ABSLASER::Reading(out);
}
int ABSLASER::SetReading(long v) {
    rawReading = static_cast<std::int32_t>(v);
    return 1;
}
int ABSLASER::GetError(int* out) {
    Put(out, error);
    return 1;
}
int ABSLASER::SetError(int v) {
    error = v;
    return 1;
}
int ABSLASER::Factor(float* out) {
    Put(out, factor);
    return 1;
}
int ABSLASER::SetFactor(float v) {
    factor = v;
    return 1;
}
int ABSLASER::ParamReceiptAckldg() {
    return 1;
}

// ---- S_ABSLASER -----------------------------------------------------------------

S_ABSLASER::S_ABSLASER() : S_ABSLASER(nullptr, 0) {}
S_ABSLASER::S_ABSLASER(_CComModule* c, unsigned char index) : Proxy(kClassCode, c, index) {}
S_ABSLASER::~S_ABSLASER() = default;

void S_ABSLASER::ObjectID(OBJECT_VERSIONINFO* info) {
    Describe(info, "ABSLASER-PROX");
}
// Returns 0 and leaves the output untouched, where the ABSLASER version stores the raw count and
// returns 1.
int S_ABSLASER::RawReading(long*) {
    return 0;
}
int S_ABSLASER::Reset() {
    return Command(kReset);
}
// The product is taken when the lambda runs, so it uses the raw count and factor held at that
// moment.
int S_ABSLASER::Reading(float* out) {
    return Query(kQueryReading, [&] { Put(out, static_cast<float>(rawReading) * factor); });
}
int S_ABSLASER::Reading(float*, float, float, float) {
    return 0;
}
// Stores the unscaled count, narrowed to 32 bits; the factor is applied only in Reading.
int S_ABSLASER::SetReading(long v) {
    return Deliver([&] { rawReading = static_cast<std::int32_t>(v); });
}
int S_ABSLASER::GetError(int* out) {
    return Query(kQueryError, [&] { Put(out, error); });
}
int S_ABSLASER::SetError(int v) {
    return Deliver([&] { error = v; });
}
int S_ABSLASER::Factor(float* out) {
    return Query(kQueryFactor, [&] { Put(out, factor); });
}
// Sends the factor as the request's single parameter word and does not assign the member itself;
// DeliverFactor does that.
int S_ABSLASER::SetFactor(float v) {
    return Command(kSetFactor, {FloatWord(v)});
}
// Kept apart from SetFactor because that name sends a request here, while SetReading and SetError
// store their value directly.
int S_ABSLASER::DeliverFactor(float v) {
    return Deliver([&] { factor = v; });
}
int S_ABSLASER::ParamReceiptAckldg() {
    return Acknowledge();
}
