// 0x96 tracker mode (TCKMODE, S_TCKMODE) and 0x97 timer (TIMER, S_TIMER).
#include "proxies/machinery.h"

namespace {
using qmsg::Out;
using qproxy::RequestSub;

constexpr std::uint8_t kModeQuery = RequestSub<S_TCKMODE>(Out::TrackerModeQuery);
constexpr std::uint8_t kModeSet = RequestSub<S_TCKMODE>(Out::TrackerModeSet);
constexpr std::uint8_t kTimeQuery = RequestSub<S_TIMER>(Out::TimerQuery);
}  // namespace

using qproxy::IntWord;
using qproxy::Put;

// ---- TCKMODE --------------------------------------------------------------------

void TCKMODE::ObjectID(OBJECT_VERSIONINFO*) {}
TCKMODE::~TCKMODE() = default;
int TCKMODE::GetMode(QUORIN::TRACKEROPMODE* out) {
    Put(out, mode);
    return 1;
}
int TCKMODE::SetMode(QUORIN::TRACKEROPMODE m) {
    mode = m;
    return 1;
}
int TCKMODE::ParamReceiptAckldg() {
    return 1;
}

// Delegates to the two-argument constructor, so the class code is handed to Proxy in one place.
S_TCKMODE::S_TCKMODE() : S_TCKMODE(nullptr, 0) {}
S_TCKMODE::S_TCKMODE(_CComModule* c, unsigned char index) : Proxy(kClassCode, c, index) {}
S_TCKMODE::~S_TCKMODE() = default;

void S_TCKMODE::ObjectID(OBJECT_VERSIONINFO* info) {
    Describe(info, "TCKMODE-PROX");
}
int S_TCKMODE::GetMode(QUORIN::TRACKEROPMODE* out) {
    // The lambda reads mode when it is run, not when it is built, so it picks up a value that
    // DeliverMode stored in between.
    return Query(kModeQuery, [&] { Put(out, mode); });
}
int S_TCKMODE::SetMode(QUORIN::TRACKEROPMODE m) {
    // Sends m as one integer word and does not touch mode itself; the field is written in
    // DeliverMode.
    return Command(kModeSet, {IntWord(m)});
}
int S_TCKMODE::ParamReceiptAckldg() {
    return Acknowledge();
}
int S_TCKMODE::DeliverMode(QUORIN::TRACKEROPMODE m) {
    return Deliver([&] { mode = m; });
}

// ---- TIMER ----------------------------------------------------------------------

TIMER::~TIMER() = default;
void TIMER::ObjectID(OBJECT_VERSIONINFO*) {}
int TIMER::GetTime(long* out) {
    Put(out, time);
    return 1;
}
int TIMER::SetTime(long t) {
    // Where long has 64 bits, the low 32 are kept: 4294967297 is stored as 1.
    time = static_cast<std::int32_t>(t);
    return 1;
}
int TIMER::IncrementTime() {
    // Adding in unsigned arithmetic keeps the wrap at the top defined, where signed overflow would
    // be undefined: 2147483647 becomes 2147483648 unsigned, which casts back to -2147483648.
    time = static_cast<std::int32_t>(static_cast<std::uint32_t>(time) + 1u);
    return 1;
}
int TIMER::ParamReceiptAckldg() {
    return 1;
}

S_TIMER::S_TIMER() : S_TIMER(nullptr, 0) {}
S_TIMER::S_TIMER(_CComModule* c, unsigned char index) : Proxy(kClassCode, c, index) {}
S_TIMER::~S_TIMER() = default;

void S_TIMER::ObjectID(OBJECT_VERSIONINFO* info) {
    Describe(info, "TIMER-PROX");
}
int S_TIMER::GetTime(long* out) {
    return Query(kTimeQuery, [&] { Put(out, time); });
}
// There is no set request for the time: only the tracker's value message
// (while a query waits) changes it.
int S_TIMER::SetTime(long t) {
    return Deliver([&] { time = static_cast<std::int32_t>(t); });
}
// Sends nothing and leaves time alone, unlike TIMER::IncrementTime; the 0 counts as failure to a
// caller that expects 1 for success.
int S_TIMER::IncrementTime() {
    return 0;
}
int S_TIMER::ParamReceiptAckldg() {
    return Acknowledge();
}
