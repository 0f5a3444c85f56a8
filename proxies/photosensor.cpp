// 0x91 photo-sensor: PHOTOSENSOR (members only) and S_PHOTOSENSOR.
#include "proxies/machinery.h"

namespace {
using qmsg::Out;
using qproxy::RequestSub;

constexpr std::uint8_t kQueryReading = RequestSub<S_PHOTOSENSOR>(Out::PhotoReadingQuery);
constexpr std::uint8_t kQueryFactor = RequestSub<S_PHOTOSENSOR>(Out::PhotoFactorQuery);
constexpr std::uint8_t kSetFactor = RequestSub<S_PHOTOSENSOR>(Out::PhotoFactorSet);
constexpr std::uint8_t kQuerySetpt = RequestSub<S_PHOTOSENSOR>(Out::PhotoSetpointQuery);
constexpr std::uint8_t kSetSetpt = RequestSub<S_PHOTOSENSOR>(Out::PhotoSetpointSet);
constexpr std::uint8_t kQueryThreshold = RequestSub<S_PHOTOSENSOR>(Out::PhotoThresholdQuery);
constexpr std::uint8_t kSetThreshold = RequestSub<S_PHOTOSENSOR>(Out::PhotoThresholdSet);

// Each raw count converted to float and scaled by its factor, in single
// precision.
QUORIN::F_VECTOR4 Scaled(const QUORIN::LVECTOR4& raw, const QUORIN::F_VECTOR4& f) {
    // Each channel uses its own factor: a count of 200 with factor 0.5 gives 100. Counts beyond
    // 16777216 may be rounded by the conversion to float.
    return QUORIN::F_VECTOR4{static_cast<float>(raw.x) * f.x, static_cast<float>(raw.y) * f.y,
                             static_cast<float>(raw.z) * f.z, static_cast<float>(raw.w) * f.w};
}
}  // namespace

using qproxy::FloatWord;
using qproxy::Put;

// ---- PHOTOSENSOR ----------------------------------------------------------------

void PHOTOSENSOR::ObjectID(OBJECT_VERSIONINFO*) {}
PHOTOSENSOR::~PHOTOSENSOR() = default;
// The plain class works on its members directly, with no request and no lock. A null output is
// skipped and the result is still 1.
int PHOTOSENSOR::Photoreading(QUORIN::F_VECTOR4* out) {
    Put(out, Scaled(rawReading, factor));
    return 1;
}
int PHOTOSENSOR::SetPhotoreading(QUORIN::LVECTOR4* v) {
    // A null vector keeps the previous counts yet still returns 1, whereas the proxy's version
    // returns 0.
    if (v != nullptr) rawReading = *v;
    return 1;
}
int PHOTOSENSOR::PhotoFactor(QUORIN::F_VECTOR4* out) {
    Put(out, factor);
    return 1;
}
int PHOTOSENSOR::SetPhotoFactor(QUORIN::F_VECTOR4* v) {
    if (v != nullptr) factor = *v;
    return 1;
}
int PHOTOSENSOR::PhotoSetpt(QUORIN::F_VECTOR2* out) {
    Put(out, setpoint);
    return 1;
}
int PHOTOSENSOR::ChgPhotoSetpt(QUORIN::F_VECTOR2 const& v) {
    setpoint = v;
    return 1;
}
int PHOTOSENSOR::PhotoThreshold(float* out) {
    Put(out, threshold);
    return 1;
}
int PHOTOSENSOR::ChgPhotoThreshold(float const& v) {
    threshold = v;
    return 1;
}

// ---- S_PHOTOSENSOR --------------------------------------------------------------

S_PHOTOSENSOR::S_PHOTOSENSOR() : S_PHOTOSENSOR(nullptr, 0) {}
S_PHOTOSENSOR::S_PHOTOSENSOR(_CComModule* c, unsigned char index) : Proxy(kClassCode, c, index) {}
S_PHOTOSENSOR::~S_PHOTOSENSOR() = default;

void S_PHOTOSENSOR::ObjectID(OBJECT_VERSIONINFO* info) {
    Describe(info, "PHOTOSENSOR-PROX");
}
int S_PHOTOSENSOR::Photoreading(QUORIN::F_VECTOR4* out) {
    // Scaling happens when the callback runs, so a newly delivered factor changes the result even
    // if the raw counts stay the same.
    return Query(kQueryReading, [&] { Put(out, Scaled(rawReading, factor)); });
}
// Stores incoming counts and sends nothing, unlike the other setters of the proxy, which are
// commands.
int S_PHOTOSENSOR::SetPhotoreading(QUORIN::LVECTOR4* v) {
    if (v == nullptr) return 0;
    return Deliver([&] { rawReading = *v; });
}
int S_PHOTOSENSOR::PhotoFactor(QUORIN::F_VECTOR4* out) {
    return Query(kQueryFactor, [&] { Put(out, factor); });
}
int S_PHOTOSENSOR::SetPhotoFactor(QUORIN::F_VECTOR4* v) {
    // The check must come before the payload is built, because building it dereferences v.
    if (v == nullptr) return 0;
    // The words go in the order x, y, z, w; 1.0f travels as 0x3F800000. The factor member is not
    // assigned here but in DeliverPhotoFactor.
    return Command(kSetFactor,
                   {FloatWord(v->x), FloatWord(v->y), FloatWord(v->z), FloatWord(v->w)});
}
int S_PHOTOSENSOR::PhotoSetpt(QUORIN::F_VECTOR2* out) {
    return Query(kQuerySetpt, [&] { Put(out, setpoint); });
}
int S_PHOTOSENSOR::ChgPhotoSetpt(QUORIN::F_VECTOR2 const& v) {
    return Command(kSetSetpt, {FloatWord(v.x), FloatWord(v.y)});
}
int S_PHOTOSENSOR::PhotoThreshold(float* out) {
    return Query(kQueryThreshold, [&] { Put(out, threshold); });
}
int S_PHOTOSENSOR::ChgPhotoThreshold(float const& v) {
    return Command(kSetThreshold, {FloatWord(v)});
}
int S_PHOTOSENSOR::ParamReceiptAckldg() {
    return Acknowledge();
}
// Sends nothing and leaves the output unwritten, so a caller must not read the vector after the 0.
int S_PHOTOSENSOR::RawReading(QUORIN::LVECTOR4*) {
    return 0;
}

// Replaces all four factors in one delivery; Photoreading applies them to the counts it holds from
// then on.
int S_PHOTOSENSOR::DeliverPhotoFactor(const QUORIN::F_VECTOR4& v) {
    return Deliver([&] { factor = v; });
}
int S_PHOTOSENSOR::DeliverSetpt(const QUORIN::F_VECTOR2& v) {
    return Deliver([&] { setpoint = v; });
}
int S_PHOTOSENSOR::DeliverThreshold(float v) {
    return Deliver([&] { threshold = v; });
}
