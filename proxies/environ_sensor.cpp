// 0x9D environment sensor: ENVIRON_SENSOR (stubs) and S_ENVIRON_SENSOR.
#include "proxies/machinery.h"

namespace {
using qmsg::Out;
using qproxy::RequestSub;

constexpr std::uint8_t kSetCoeffs = RequestSub<S_ENVIRON_SENSOR>(Out::EnvironCoeffsSet);
constexpr std::uint8_t kQueryCoeffs = RequestSub<S_ENVIRON_SENSOR>(Out::EnvironCoeffsQuery);
}  // namespace

using qproxy::FloatWord;
using qproxy::Put;

// The base class holds no coefficients: its methods report 0 and leave the caller's buffers
// unwritten.
int ENVIRON_SENSOR::Set_Coeffs(float*, float) {
    return 0;
}
int ENVIRON_SENSOR::Get_Coeffs(float*, float*) {
    return 0;
}
float ENVIRON_SENSOR::Value(float) {
    return 0.0f;
}
int ENVIRON_SENSOR::ParamReceiptAckldg() {
    return 0;
}

S_ENVIRON_SENSOR::S_ENVIRON_SENSOR(_CComModule* c, unsigned char index)
    : Proxy(kClassCode, c, index) {}
S_ENVIRON_SENSOR::~S_ENVIRON_SENSOR() = default;

int S_ENVIRON_SENSOR::Set_Coeffs(float* c, float f) {
    // Tested first because the payload is built by reading three floats from c. A null pointer
    // ends the call before any request starts.
    if (c == nullptr) return 0;
    return Command(kSetCoeffs, {FloatWord(c[0]), FloatWord(c[1]), FloatWord(c[2]), FloatWord(f)});
}
int S_ENVIRON_SENSOR::Get_Coeffs(float* c, float* f) {
    return Query(kQueryCoeffs, [&] {
        // Either part may be left out: a null c still sends the query and fetches the fourth
        // value.
        if (c != nullptr) {
            c[0] = coeffs[0];
            c[1] = coeffs[1];
            c[2] = coeffs[2];
        }
        Put(f, fourth);
    });
}
// Uses neither its argument nor the coefficients.
float S_ENVIRON_SENSOR::Value(float) {
    return 0.0f;
}
int S_ENVIRON_SENSOR::ParamReceiptAckldg() {
    return Acknowledge();
}

int S_ENVIRON_SENSOR::DeliverCoeffs(const float* c, float f) {
    // c must point to three floats. All four values are stored under one hold of the lock, so
    // Get_Coeffs cannot return a mixture of two deliveries.
    return Deliver([&] {
        coeffs[0] = c[0];
        coeffs[1] = c[1];
        coeffs[2] = c[2];
        fourth = f;
    });
}
