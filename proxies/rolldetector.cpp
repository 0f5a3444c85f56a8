// 0x9B roll detector: ROLLDETECTOR (members only) and S_ROLLDETECTOR.
#include <cmath>

#include "proxies/machinery.h"

namespace {
using qmsg::Out;
using qproxy::RequestSub;

// Turns a raw angle, an intensity and two factors into a roll reading. ROLLDETECTOR works on its
// members directly, with no lock and no request. S_ROLLDETECTOR uses the same members as a store
// for the tracker's values: the delivery methods fill them, the queries compute or copy from them,
// and SetFactor only sends.
constexpr std::uint8_t kQueryReading = RequestSub<S_ROLLDETECTOR>(Out::RollReadingQuery);
constexpr std::uint8_t kQueryFactor = RequestSub<S_ROLLDETECTOR>(Out::RollFactorQuery);
constexpr std::uint8_t kSetFactor = RequestSub<S_ROLLDETECTOR>(Out::RollFactorSet);
}  // namespace

using qproxy::FloatWord;
using qproxy::Put;

// ---- ROLLDETECTOR ---------------------------------------------------------------

void ROLLDETECTOR::ObjectID(OBJECT_VERSIONINFO*) {}
ROLLDETECTOR::~ROLLDETECTOR() = default;
int ROLLDETECTOR::Reading(float* out) {
    // The plain class scales linearly and uses neither intensity nor factor2: rawAngle 100 with
    // factor1 0.5 gives 50. The proxy's Reading follows a different formula.
    Put(out, static_cast<float>(rawAngle) * factor1);
    return 1;
}
int ROLLDETECTOR::SetReading(long angle, long v) {
    rawAngle = static_cast<std::int32_t>(angle);
    intensity = static_cast<std::int32_t>(v);
    return 1;
}
int ROLLDETECTOR::SetIntensity(long v) {
    intensity = static_cast<std::int32_t>(v);
    return 1;
}
int ROLLDETECTOR::Intensity(long* out) {
    Put(out, intensity);
    return 1;
}
int ROLLDETECTOR::RawAngle(long* out) {
    Put(out, rawAngle);
    return 1;
}
int ROLLDETECTOR::Factor(float* f1, float* f2) {
    Put(f1, factor1);
    Put(f2, factor2);
    return 1;
}
int ROLLDETECTOR::SetFactor(float f1, float f2) {
    factor1 = f1;
    factor2 = f2;
    return 1;
}
int ROLLDETECTOR::ParamReceiptAckldg() {
    return 1;
}

// ---- S_ROLLDETECTOR -------------------------------------------------------------

S_ROLLDETECTOR::S_ROLLDETECTOR() : S_ROLLDETECTOR(nullptr, 0) {}
S_ROLLDETECTOR::S_ROLLDETECTOR(_CComModule* c, unsigned char index) : Proxy(kClassCode, c, index) {}
S_ROLLDETECTOR::~S_ROLLDETECTOR() = default;

void S_ROLLDETECTOR::ObjectID(OBJECT_VERSIONINFO* info) {
    Describe(info, "ROLLDETECTOR-PROX");
}

// The roll angle: asin(rawAngle x factor2 / intensity) x factor1; the quotient
// in single precision, the arcsine and the last product in double. No reading
// without a positive intensity.
int S_ROLLDETECTOR::Reading(float* out) {
    return Query(kQueryReading, [&]() -> int {
        // This test also keeps the division below from a zero divisor; out is left unwritten when
        // it fails.
        if (intensity <= 0) return 0;
        // For example, rawAngle 50, factor2 2 and intensity 200 give x = 0.5; its arcsine is about
        // 0.5236, and a factor1 of 57.29578 turns that into about 30. The cast comes first so that
        // the product is formed in float and cannot overflow an integer.
        const float x = static_cast<float>(rawAngle) * factor2 / static_cast<float>(intensity);
        const double a = std::asin(static_cast<double>(x));
        Put(out, static_cast<float>(a * static_cast<double>(factor1)));
        return 1;
    });
}
int S_ROLLDETECTOR::SetReading(long angle, long v) {
    // Both values are stored in one delivery, so a Reading never combines the angle of this
    // message with the intensity of the one before.
    return Deliver([&] {
        rawAngle = static_cast<std::int32_t>(angle);
        intensity = static_cast<std::int32_t>(v);
    });
}
int S_ROLLDETECTOR::SetIntensity(long v) {
    return Deliver([&] { intensity = static_cast<std::int32_t>(v); });
}
int S_ROLLDETECTOR::Intensity(long* out) {
    // The base getter does the copying and this override adds the lock; no request goes out, so
    // the caller gets the last stored value.
    return Locked([&] { return ROLLDETECTOR::Intensity(out); });
}
int S_ROLLDETECTOR::RawAngle(long* out) {
    return Locked([&] { return ROLLDETECTOR::RawAngle(out); });
}
int S_ROLLDETECTOR::Factor(float* f1, float* f2) {
    return Query(kQueryFactor, [&] {
        Put(f1, factor1);
        Put(f2, factor2);
    });
}
int S_ROLLDETECTOR::SetFactor(float f1, float f2) {
    // The order of the words is factor1, then factor2. The members keep their old values until
    // DeliverFactor stores new ones.
    return Command(kSetFactor, {FloatWord(f1), FloatWord(f2)});
}
int S_ROLLDETECTOR::ParamReceiptAckldg() {
    return Acknowledge();
}

int S_ROLLDETECTOR::DeliverFactor(float f1, float f2) {
    return Deliver([&] {
        factor1 = f1;
        factor2 = f2;
    });
}
