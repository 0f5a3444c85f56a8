// 0x92 control laws: CONTROLAW, S_PID and its variants S_MODPID and S_LIMPID.
// The library computes no control law; it reads and writes the firmware's set
// points and four-word parameter blocks.
#include <cstring>

#include "proxies/machinery.h"

namespace {
using qmsg::Out;
using qproxy::RequestSub;

// Exposes the firmware's PID laws as objects that send requests and keep the last values the
// tracker reported. Setters hand the bits of their arguments to Command and leave the members
// alone; DeliverSetpt and DeliverControlParams store what arrives, and the query lambdas copy it
// out to the caller. S_MODPID answers its own operations locally, and S_LIMPID adds one gain that
// is kept only on this side.
constexpr std::uint8_t kInit = RequestSub<S_PID>(Out::PidInit);
constexpr std::uint8_t kQuerySetpt = RequestSub<S_PID>(Out::PidSetpointQuery);
constexpr std::uint8_t kSetSetpt = RequestSub<S_PID>(Out::PidSetpointSet);
constexpr std::uint8_t kSetControlParams = RequestSub<S_PID>(Out::PidControlParamsSet);
constexpr std::uint8_t kQueryControlParams = RequestSub<S_PID>(Out::PidControlParamsQuery);
constexpr std::uint8_t kSetArvelParams = RequestSub<S_PID>(Out::PidArvelParamsSet);
}  // namespace

using qproxy::FloatWord;
using qproxy::Put;

void CONTROLAW::ObjectID(OBJECT_VERSIONINFO*) {}
CONTROLAW::~CONTROLAW() = default;

// ---- S_PID ----------------------------------------------------------------------

S_PID::S_PID() : S_PID(nullptr, 0) {}
S_PID::S_PID(_CComModule* c, unsigned char index) : Proxy(kClassCode, c, index) {}
// The four float arguments have no names and are dropped: nothing is stored or sent, so the proxy
// starts just as with the two-argument constructor.
S_PID::S_PID(_CComModule* c, unsigned char index, float const&, float const&, float const&,
             float const&)
    : S_PID(c, index) {}
S_PID::~S_PID() = default;

void S_PID::ObjectID(OBJECT_VERSIONINFO* info) {
    Describe(info, "PID-PROX");
}
int S_PID::Init() {
    return Command(kInit);
}
int S_PID::Setpt(float* out) {
    return Query(kQuerySetpt, [&] { Put(out, setpoint); });
}
// The setpoint member is not touched here; it changes when DeliverSetpt runs, so Setpt reports the
// tracker's value and not the one last asked for.
int S_PID::ChgSetpt(float const& v) {
    return Command(kSetSetpt, {FloatWord(v)});
}
int S_PID::Output(float* out) {
    // No request is made: the stored member is copied under the lock.
    return Locked([&] {
        Put(out, output);
        return 1;
    });
}
float S_PID::CloseLoop(float const&) {
    return 0.0f;
}

// The block travels as its four words, copied as they are.
int S_PID::UpdateControlParam(void* p) {
    // Null is refused before any request is built; otherwise p must point to four readable words,
    // 16 bytes.
    if (p == nullptr) return 0;
    std::uint32_t w[4];
    qproxy::LoadWords(p, w);
    return Command(kSetControlParams, {w[0], w[1], w[2], w[3]});
}
int S_PID::ControlParam(void* out) {
    return Query(kQueryControlParams, [&] {
        // With a null out the query still runs and only the copy is skipped. Otherwise out needs
        // room for the whole block.
        if (out != nullptr) std::memcpy(out, controlParams, sizeof controlParams);
    });
}
int S_PID::ParamReceiptAckldg() {
    return Acknowledge();
}
int S_PID::UpdateArvelCtrlParam(void* p) {
    if (p == nullptr) return 0;
    std::uint32_t w[4];
    qproxy::LoadWords(p, w);
    return Command(kSetArvelParams, {w[0], w[1], w[2], w[3]});
}

int S_PID::DeliverSetpt(float v) {
    return Deliver([&] { setpoint = v; });
}
// Both parameter value messages (0x06 and 0x0A) land in the same block.
int S_PID::DeliverControlParams(const std::uint32_t* words) {
    // A byte copy keeps each word's bit pattern; assigning the integers to floats would convert
    // their values instead.
    return Deliver([&] { std::memcpy(controlParams, words, sizeof controlParams); });
}

// ---- S_MODPID -------------------------------------------------------------------

S_MODPID::S_MODPID() = default;
S_MODPID::~S_MODPID() = default;
void S_MODPID::ObjectID(OBJECT_VERSIONINFO* info) {
    Describe(info, "MODPID-PROX");
}
int S_MODPID::Init() {
    return 0;
}
float S_MODPID::CloseLoop(float const&, float const&) {
    return 0.0f;
}
int S_MODPID::SetDeadband(float) {
    return 0;
}
int S_MODPID::GetDeadband(float*) {
    return 0;
}

// ---- S_LIMPID -------------------------------------------------------------------

S_LIMPID::S_LIMPID(_CComModule* c, unsigned char index, float const& a, float const& b,
                   float const& cc, float const& d, float const& kp, float const&)
    : S_PID(c, index, a, b, cc, d), limitKp(kp) {}
S_LIMPID::~S_LIMPID() = default;
void S_LIMPID::ObjectID(OBJECT_VERSIONINFO* info) {
    Describe(info, "LIMPID-PROX");
}
void S_LIMPID::SetlimitKp(float const& v) {
    // The gain stays in this object and no request carries it; the lock pairs with the one in
    // GetlimitKp.
    Locked([&] { limitKp = v; });
}
float S_LIMPID::GetlimitKp() {
    return Locked([&] { return limitKp; });
}
