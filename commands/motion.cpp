// Motion and mode commands that send their own frame.
#include "commands/command_state.h"
#include "commands/rows.h"
#include "quorin/tracker.h"
#include "session/exchange.h"

namespace QUORIN {

namespace {
using namespace qcmd;

constexpr Row kEnable = row(kLockedRefuse, kTracker, 0x30);
constexpr Row kDisable = row(kLockedRefuse, kTracker, 0x31);
constexpr Row kGoHome = row(kLockedRefuse, kTracker, 0x16);
constexpr Row kServoMoveTo = row(kLockedRefuse, kTracker, 0x18);
constexpr Row kServoMoveBy = row(kLockedRefuse, kTracker, 0x19);
constexpr Row kAccessoryMoveTo = row(kLockedRefuse, kTracker, 0xC8);
constexpr Row kAccessoryMoveBy = row(kLockedRefuse, kTracker, 0xC9);
constexpr Row kCamTrack = row(kLockedRefuse, kTracker, 0xB8);
constexpr Row kSwitchOnOff = row(kLockedRefuse, kTracker, 0xBF);
constexpr Row kRemoteTriggerOff = row(kUnlockedRefuse, kTracker, 0x58);
constexpr Row kRemoteTriggerOn = row(kUnlockedRefuse, kTracker, 0x59);
constexpr Row kUseADM = row(kUnlockedRefuseNoWait, kTracker, 0x5B);
constexpr Row kUseIFM = row(kUnlockedRefuseNoWait, kTracker, 0x5A);
constexpr Row kIdxSearch = row(kUnlockedPreempt, kTracker, 0x74);
}  // namespace

int S_SIXDTRACKER::TckEnable() {
    return send(d_->commands->CommandExchange(), kEnable);
}
int S_SIXDTRACKER::TckDisable() {
    return send(d_->commands->CommandExchange(), kDisable);
}
int S_SIXDTRACKER::TckGoHome() {
    return send(d_->commands->CommandExchange(), kGoHome);
}
int S_SIXDTRACKER::TckServoMoveTo(F_VECTOR4 const& a) {
    return send(d_->commands->CommandExchange(), kServoMoveTo, a);
}
int S_SIXDTRACKER::TckServoMoveBy(F_VECTOR4 const& a) {
    return send(d_->commands->CommandExchange(), kServoMoveBy, a);
}
int S_SIXDTRACKER::AccessoryServoMoveTo(F_VECTOR4 const& a) {
    return send(d_->commands->CommandExchange(), kAccessoryMoveTo, a);
}
int S_SIXDTRACKER::AccessoryServoMoveBy(F_VECTOR4 const& a) {
    return send(d_->commands->CommandExchange(), kAccessoryMoveBy, a);
}
int S_SIXDTRACKER::TckCamTrack(int value) {
    return send(d_->commands->CommandExchange(), kCamTrack, std::int32_t{value});
}
// The tracker takes the inverse: 0 switches on, 1 off.
int S_SIXDTRACKER::SwitchOnOff(bool on) {
    return send(d_->commands->CommandExchange(), kSwitchOnOff, !on);
}
int S_SIXDTRACKER::TckRemoteTriggerReturn(bool on) {
    return send(d_->commands->CommandExchange(), on ? kRemoteTriggerOn : kRemoteTriggerOff);
}
int S_SIXDTRACKER::UseADM() {
    return send(d_->commands->CommandExchange(), kUseADM);
}
int S_SIXDTRACKER::UseIFM() {
    return send(d_->commands->CommandExchange(), kUseIFM);
}

int S_SIXDTRACKER::TgIdxSearch() {
    Steps s;
    auto reidentify = [this] { d_->ident.m_accessoryState.store(1); };
    auto invalidate = [this] { d_->commands->m_accessoryStateValid.store(false); };
    s.prepare = reidentify;
    s.complete = invalidate;
    return sendWith(d_->commands->CommandExchange(), kIdxSearch, s);
}

}  // namespace QUORIN
