// 0x9C beep manager (BEEP_MANAGER, S_BEEP_MANAGER) and 0x9E LED manager
// (LED_MANAGER, S_LED_MANAGER). Neither has a value message: the tracker only
// acknowledges their commands.
#include "proxies/machinery.h"

namespace {
using qmsg::Out;
using qproxy::RequestSub;

constexpr std::uint8_t kBeep = RequestSub<S_BEEP_MANAGER>(Out::Beep);
constexpr std::uint8_t kBeepDisable = RequestSub<S_BEEP_MANAGER>(Out::BeepDisable);
constexpr std::uint8_t kBeepEnable = RequestSub<S_BEEP_MANAGER>(Out::BeepEnable);
constexpr std::uint8_t kLedSetStatus = RequestSub<S_LED_MANAGER>(Out::LedStatusSet);
constexpr std::uint8_t kLedAccessoryGeneric = RequestSub<S_LED_MANAGER>(Out::AccessoryLedSet);
}  // namespace

using qproxy::IntWord;
using qproxy::Put;

// ---- BEEP_MANAGER ---------------------------------------------------------------

int BEEP_MANAGER::Disable_Beep() {
    // The plain beep manager answers 0 to every call, unlike the plain LED manager below, which
    // answers 1.
    return 0;
}
int BEEP_MANAGER::Enable_Beep() {
    return 0;
}
int BEEP_MANAGER::Update(long) {
    return 0;
}
int BEEP_MANAGER::Beep(long, long, long, long, long) {
    return 0;
}
int BEEP_MANAGER::ParamReceiptAckldg() {
    return 0;
}

S_BEEP_MANAGER::S_BEEP_MANAGER(_CComModule* c, unsigned char index) : Proxy(kClassCode, c, index) {}
S_BEEP_MANAGER::~S_BEEP_MANAGER() = default;

int S_BEEP_MANAGER::Disable_Beep() {
    return Command(kBeepDisable);
}
int S_BEEP_MANAGER::Enable_Beep() {
    return Command(kBeepEnable);
}
int S_BEEP_MANAGER::Update(long) {
    return 0;
}
// The fourth argument is not part of the request.
int S_BEEP_MANAGER::Beep(long a1, long a2, long a3, long, long a5) {
    // The request has four words and the last one is a5: Beep(1, 2, 3, 4, 5) sends 1, 2, 3, 5.
    return Command(kBeep, {IntWord(a1), IntWord(a2), IntWord(a3), IntWord(a5)});
}
int S_BEEP_MANAGER::ParamReceiptAckldg() {
    return Acknowledge();
}

// ---- LED_MANAGER ----------------------------------------------------------------

LED_MANAGER::~LED_MANAGER() = default;
int LED_MANAGER::getStatus(LEDSTATUS* out) {
    Put(out, status);
    return 1;
}
int LED_MANAGER::setStatus(int) {
    // The argument is dropped and the member status stays as it was.
    return 1;
}
int LED_MANAGER::setAccLEDStatusGeneric(unsigned char) {
    return 1;
}

S_LED_MANAGER::S_LED_MANAGER() : S_LED_MANAGER(nullptr, 0) {}
S_LED_MANAGER::S_LED_MANAGER(_CComModule* c, unsigned char index) : Proxy(kClassCode, c, index) {}
S_LED_MANAGER::~S_LED_MANAGER() = default;

LEDSTATUS S_LED_MANAGER::MapStatus(int s) {
    // Status 2 has no case of its own, so it takes the default together with negative numbers and
    // those above 4.
    switch (s) {
        case 0:
            return LED_STATUS_0;
        case 1:
            return LED_STATUS_1;
        case 3:
            return LED_STATUS_3;
        case 4:
            return LED_STATUS_4;
        default:
            return LED_STATUS_DEFAULT;
    }
}

int S_LED_MANAGER::getStatus(LEDSTATUS* out) {
    // No request is sent: this reads the stored status under the lock, through the base version.
    return Locked([&] { return LED_MANAGER::getStatus(out); });
}
// The stored status follows only an acknowledged request.
int S_LED_MANAGER::setStatus(int s) {
    // Mapping once up front makes the word sent and the value stored later the same.
    const LEDSTATUS mapped = MapStatus(s);
    return Exchange(
        kLedSetStatus, {IntWord(mapped)}, [] {},
        [&] {
            status = mapped;
            return 1;
        });
}
int S_LED_MANAGER::updateStatus(LEDSTATUS) {
    // Accepts the value without storing it, so getStatus is not affected.
    return 1;
}
int S_LED_MANAGER::ParamReceiptAckldg() {
    // Reduces any nonzero result to exactly 1.
    return Acknowledge() != 0 ? 1 : 0;
}
int S_LED_MANAGER::setAccLEDStatusGeneric(unsigned char v) {
    // The byte is zero-extended to a full word, so 0xFF is sent as 0x000000FF. The stored status
    // is not involved.
    return Command(kLedAccessoryGeneric, {static_cast<std::uint32_t>(v)});
}
