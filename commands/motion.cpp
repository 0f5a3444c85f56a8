// Motion and mode commands that send their own frame.
#include "commands/command_state.h"
#include "commands/rows.h"
#include "quorin/tracker.h"
#include "session/exchange.h"

namespace QUORIN {

namespace {
using namespace qcmd;

constexpr Row kEnable = row(kLockedRefuse, Out::TckEnable);
constexpr Row kDisable = row(kLockedRefuse, Out::TckDisable);
constexpr Row kGoHome = row(kLockedRefuse, Out::TckGoHome);
constexpr Row kServoMoveTo = row(kLockedRefuse, Out::TckServoMoveTo);
constexpr Row kServoMoveBy = row(kLockedRefuse, Out::TckServoMoveBy);
constexpr Row kAccessoryMoveTo = row(kLockedRefuse, Out::AccessoryServoMoveTo);
constexpr Row kAccessoryMoveBy = row(kLockedRefuse, Out::AccessoryServoMoveBy);
constexpr Row kCamTrack = row(kLockedRefuse, Out::TckCamTrack);
constexpr Row kSwitchOnOff = row(kLockedRefuse, Out::SwitchOnOff);
constexpr Row kRemoteTriggerOff = row(kUnlockedRefuse, Out::TckRemoteTriggerReturnOff);
constexpr Row kRemoteTriggerOn = row(kUnlockedRefuse, Out::TckRemoteTriggerReturnOn);
constexpr Row kUseADM = row(kUnlockedRefuseNoWait, Out::UseADM);
constexpr Row kUseIFM = row(kUnlockedRefuseNoWait, Out::UseIFM);
constexpr Row kIdxSearch = row(kUnlockedPreempt, Out::TgIdxSearch);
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
// The payload is four floats in the order x, y, z, w.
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

// Neither step runs when the call pre-empts another command. On a time-out the state stays 1 and
// the valid flag is untouched; after an answer GetAccessoryState returns 0 until the next
// identification reply.
int S_SIXDTRACKER::TgIdxSearch() {
    Steps s;
    // Stored before the frame is queued, so it cannot overwrite what a quick reply stores.
    auto reidentify = [this] { d_->ident.m_accessoryState.store(1); };
    auto invalidate = [this] { d_->commands->m_accessoryStateValid.store(false); };
    s.prepare = reidentify;
    s.complete = invalidate;
    return sendWith(d_->commands->CommandExchange(), kIdxSearch, s);
}

}  // namespace QUORIN
