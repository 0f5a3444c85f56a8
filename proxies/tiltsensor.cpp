// 0x93 tilt sensor: TILTSENSOR (members only) and S_TILTSENSOR.
#include "proxies/machinery.h"

namespace {
using qmsg::Out;
using qproxy::RequestSub;

constexpr std::uint8_t kQueryReading = RequestSub<S_TILTSENSOR>(Out::TiltReadingQuery);
// The factor is set with the sub-code of the factor value message, as every
// other kind's set request uses its value message's sub-code.
constexpr std::uint8_t kSetFactor = RequestSub<S_TILTSENSOR>(Out::TiltFactorSet);
constexpr std::uint8_t kQueryFactor = RequestSub<S_TILTSENSOR>(Out::TiltFactorQuery);

// Scales each axis by its own factor: raw (200, -50) with factor (0.5, 0.25) gives (100, -12.5). A
// raw component beyond 16777216 in magnitude may be rounded by the conversion to float.
QUORIN::F_VECTOR2 Scaled(const QUORIN::LVECTOR2& raw, const QUORIN::F_VECTOR2& f) {
    return QUORIN::F_VECTOR2{static_cast<float>(raw.x) * f.x, static_cast<float>(raw.y) * f.y};
}
}  // namespace

using qproxy::FloatWord;
using qproxy::Put;

// ---- TILTSENSOR -----------------------------------------------------------------

void TILTSENSOR::ObjectID(OBJECT_VERSIONINFO*) {}
TILTSENSOR::~TILTSENSOR() = default;
int TILTSENSOR::Reading(QUORIN::F_VECTOR2* out) {
    // Scaling happens on reading, not on storing, so a new factor also applies to a raw reading
    // already held: raw 200 reads as 100 at factor 0.5 and as 50 once the factor is 0.25.
    Put(out, Scaled(rawReading, factor));
    return 1;
}
int TILTSENSOR::SetReading(QUORIN::LVECTOR2* v) {
    // A null pointer keeps the old reading and still returns 1, whereas S_TILTSENSOR::SetReading
    // returns 0 for it.
    if (v != nullptr) rawReading = *v;
    return 1;
}
int TILTSENSOR::Factor(QUORIN::F_VECTOR2* out) {
    Put(out, factor);
    return 1;
}
int TILTSENSOR::SetFactor(QUORIN::F_VECTOR2* v) {
    if (v != nullptr) factor = *v;
    return 1;
}
int TILTSENSOR::ParamReceiptAckldg() {
    return 1;
}

// ---- S_TILTSENSOR ---------------------------------------------------------------

S_TILTSENSOR::S_TILTSENSOR() : S_TILTSENSOR(nullptr, 0) {}
S_TILTSENSOR::S_TILTSENSOR(_CComModule* c, unsigned char index) : Proxy(kClassCode, c, index) {}
S_TILTSENSOR::~S_TILTSENSOR() = default;

void S_TILTSENSOR::ObjectID(OBJECT_VERSIONINFO* info) {
    Describe(info, "TILTSENSOR-PROX");
}
int S_TILTSENSOR::Reading(QUORIN::F_VECTOR2* out) {
    // The request names the reading alone; the factor used is the one held in the field when the
    // lambda runs.
    return Query(kQueryReading, [&] { Put(out, Scaled(rawReading, factor)); });
}
int S_TILTSENSOR::SetReading(QUORIN::LVECTOR2* v) {
    // Must come before Deliver, because the lambda dereferences v.
    if (v == nullptr) return 0;
    return Deliver([&] { rawReading = *v; });
}
int S_TILTSENSOR::Factor(QUORIN::F_VECTOR2* out) {
    return Query(kQueryFactor, [&] { Put(out, factor); });
}
int S_TILTSENSOR::SetFactor(QUORIN::F_VECTOR2* v) {
    if (v == nullptr) return 0;
    // The words go out in the order x, y. The factor field is not changed here but in
    // DeliverFactor.
    return Command(kSetFactor, {FloatWord(v->x), FloatWord(v->y)});
}
int S_TILTSENSOR::ParamReceiptAckldg() {
    return Acknowledge();
}
// Returns 0 without writing to the caller's vector, so its contents must not be used afterwards.
int S_TILTSENSOR::RawReading(QUORIN::LVECTOR2*) {
    return 0;
}

int S_TILTSENSOR::DeliverFactor(const QUORIN::F_VECTOR2& v) {
    return Deliver([&] { factor = v; });
}
