// Identity and status queries that send their own frame without waiting, the
// local status operations, and the declared operations that do nothing.
#include "commands/command_state.h"
#include "commands/rows.h"
#include "quorin/tracker.h"
#include "session/exchange.h"

namespace QUORIN {

namespace {
using namespace qcmd;

// The reply arrives after the query has returned: it updates the held value
// for the next call (and completes any command outstanding at that moment).
constexpr Row kTargetSerialNumber = row(kUnlockedRefuseNoWait, Out::GetTgSerialNum);
constexpr Row kGimbalId = row(kUnlockedRefuseNoWait, Out::GetGimbalID);
constexpr Row kLastErrorCode = row(kUnlockedRefuseNoWait, Out::GetLastErrorCode);
constexpr Row kDualLevelStatus = row(kUnlockedRefuseNoWait, Out::CheckDualLevelStatus);

// Sends `r` and, once it is queued, copies the held value with `copy` under
// the exchange lock.
template <class Copy>
int queryHeld(const Exchange& ex, const Row& r, Copy copy) {
    qwire::FrameBuilder f = build(r.head);
    if (ex.run(r.rule, f) == 0) return 0;
    ex.held(copy);
    return 1;
}
}  // namespace

int S_SIXDTRACKER::GetTgSerialNum(unsigned long* sn) {
    return queryHeld(d_->commands->CommandExchange(), kTargetSerialNumber, [this, sn] {
        if (sn != nullptr) *sn = d_->commands->m_tgSerialNumber;
    });
}
int S_SIXDTRACKER::GetGimbalID(int& id) {
    return queryHeld(d_->commands->CommandExchange(), kGimbalId,
                     [this, &id] { id = d_->commands->m_gimbalId; });
}
int S_SIXDTRACKER::GetLastErrorCode(int& code) {
    return queryHeld(d_->commands->CommandExchange(), kLastErrorCode,
                     [this, &code] { code = d_->commands->m_lastErrorCode; });
}
bool S_SIXDTRACKER::CheckDualLevelStatus() {
    return send(d_->commands->CommandExchange(), kDualLevelStatus) != 0;
}

int S_SIXDTRACKER::GetAccessoryState(int* state) {
    if (!d_->commands->m_accessoryStateValid.load()) return 0;
    if (state != nullptr) *state = d_->ident.m_accessoryState.load();
    return 1;
}

// Declared by the interface; they do nothing and return 0.
int S_SIXDTRACKER::SystemReset() {
    return 0;
}
int S_SIXDTRACKER::TckStatus(void*) {
    return 0;
}
int S_SIXDTRACKER::TckServoTgpoint(F_VECTOR4*) {
    return 0;
}
int S_SIXDTRACKER::TckServoError(F_VECTOR4*) {
    return 0;
}
int S_SIXDTRACKER::TckBaseCurPhotoStatus(void*) {
    return 0;
}
int S_SIXDTRACKER::TckTgCurPhotoStatus(void*) {
    return 0;
}
int S_SIXDTRACKER::TckBaseCurTiltStatus(void*) {
    return 0;
}
int S_SIXDTRACKER::TckTgCurTiltStatus(void*) {
    return 0;
}
int S_SIXDTRACKER::TransmitRTData() {
    return 0;
}
int S_SIXDTRACKER::StoreParametersToDisk(char const*) {
    return 0;
}
int S_SIXDTRACKER::RetrieveParametersFromDisk(char const*) {
    return 0;
}
int S_SIXDTRACKER::FIFODataMissed() {
    return 0;
}
int S_SIXDTRACKER::FIFODataMissedIdx() {
    return 0;
}

}  // namespace QUORIN
