// The session operations that only forward to a proxy: mode commands, the ADM
// reset, identity, readings, photo-sensor thresholds and set points, the
// control-law read-back and the remote id. Each returns 0 when the proxy it
// needs does not exist (before binding, after Quit) or no longer has the
// session's comm module (after Close_ComPort); otherwise the proxy's result.
// No session lock is taken: each proxy serialises its own requests.
#include "platform/last_error.h"
#include "proxies/live.h"
#include "proxies/proxy_state.h"
#include "quorin/proxies.h"
#include "quorin/tracker.h"

namespace QUORIN {

namespace {

// A search parameter that is not accepted is sent again every 50 ms until it
// is, or until 3 s have passed since its first attempt, so the call always
// ends. No attempt starts after the limit; one that started before it may
// still run its own time-out (at most 1000 ms). Closing the link ends the
// insisting at once.
constexpr std::uint32_t kSearchSettingLimitMs = 3000;
constexpr std::uint32_t kSearchSettingPauseMs = 50;

template <class Op>
bool Insist(const qlink::LinkGate& gate, Op op) {
    const std::uint32_t first = qp::tickCount();
    for (;;) {
        if (op() != 0) return true;
        if (!gate.pause(kSearchSettingPauseMs)) return false;
        // Unsigned difference: correct across the tick counter's wrap-around.
        if (qp::tickCount() - first >= kSearchSettingLimitMs) return false;
    }
}

// What the 19200-baud link does not carry (searches, some identity values).
int RefusedOnLowSpeedLink() {
    return qerr::fail(QUORIN::ERR_LINK, "not available on a 19200-baud serial link");
}

// A mode command: the tracker-mode proxy's set request.
int SelectMode(const std::atomic<S_TCKMODE*>& slot, _CComModule* comm, TRACKEROPMODE mode) {
    S_TCKMODE* p = qproxy::LiveProxy(slot, comm);
    return p != nullptr ? p->SetMode(mode) : 0;
}

}  // namespace

// ---- mode commands and the ADM reset ---------------------------------------------

int S_SIXDTRACKER::TckIdle() {
    return SelectMode(d_->proxies->m_pTckMode, d_->link.m_pComm, TRACKER_IDLE);
}
int S_SIXDTRACKER::TckServo() {
    return SelectMode(d_->proxies->m_pTckMode, d_->link.m_pComm, TRACKER_SERVO);
}
int S_SIXDTRACKER::TckTrack() {
    return SelectMode(d_->proxies->m_pTckMode, d_->link.m_pComm, TRACKER_TRACK);
}
int S_SIXDTRACKER::TckTrackTune() {
    return SelectMode(d_->proxies->m_pTckMode, d_->link.m_pComm, TRACKER_TRACKTUNE);
}
int S_SIXDTRACKER::TckIdxSearch() {
    return SelectMode(d_->proxies->m_pTckMode, d_->link.m_pComm, TRACKER_IDXSEARCH);
}
int S_SIXDTRACKER::TckPreload() {
    return SelectMode(d_->proxies->m_pTckMode, d_->link.m_pComm, TRACKER_PRELOAD);
}
int S_SIXDTRACKER::TckTgtSearch() {
    if (d_->link.m_bLowSpeedLink.load()) return RefusedOnLowSpeedLink();
    return SelectMode(d_->proxies->m_pTckMode, d_->link.m_pComm, TRACKER_TGTSEARCH);
}
// The search parameters first; a parameter the tracker does not accept within
// 3 s of its first attempt ends the call with 0 instead of holding the caller
// for ever, and no mode is selected. The settings never pre-empt a command
// outstanding (that returns 1 without sending anything): a busy session
// refuses them and they are tried again.
int S_SIXDTRACKER::TckTgtSearch(float frequency, float multiplier) {
    if (d_->link.m_bLowSpeedLink.load()) return RefusedOnLowSpeedLink();
    if (!Insist(d_->link.m_gate, [&] { return SendTckSearchFrequency(frequency); })) return 0;
    if (!Insist(d_->link.m_gate, [&] { return SendTckSearchMultiplier(multiplier); })) return 0;
    return SelectMode(d_->proxies->m_pTckMode, d_->link.m_pComm, TRACKER_TGTSEARCH);
}
int S_SIXDTRACKER::TckADMSearch() {
    if (d_->link.m_bLowSpeedLink.load()) return RefusedOnLowSpeedLink();
    return SelectMode(d_->proxies->m_pTckMode, d_->link.m_pComm, TRACKER_ADMSEARCH);
}
int S_SIXDTRACKER::TckResetLaser() {
    S_ABSLASER* p = qproxy::LiveProxy(d_->proxies->m_pAbsLaser, d_->link.m_pComm);
    return p != nullptr ? p->Reset() : 0;
}

// ---- identity --------------------------------------------------------------------

int S_SIXDTRACKER::TckGetManufacturersId(unsigned long* id) {
    S_SENSORID* p = qproxy::LiveProxy(d_->proxies->m_pSensorId, d_->link.m_pComm);
    return p != nullptr ? p->GetManufacturersId(id) : 0;
}
int S_SIXDTRACKER::TckGetMajorRevision(unsigned long* rev) {
    S_SENSORID* p = qproxy::LiveProxy(d_->proxies->m_pSensorId, d_->link.m_pComm);
    return p != nullptr ? p->GetMajorRevision(rev) : 0;
}
int S_SIXDTRACKER::TckGetMinorRevision(unsigned long* rev) {
    S_SENSORID* p = qproxy::LiveProxy(d_->proxies->m_pSensorId, d_->link.m_pComm);
    return p != nullptr ? p->GetMinorRevision(rev) : 0;
}
int S_SIXDTRACKER::TckGetTgSN(unsigned long* sn) {
    S_SENSORID* p = qproxy::LiveProxy(d_->proxies->m_pSensorId, d_->link.m_pComm);
    return p != nullptr ? p->GetTgSerialNumber(sn) : 0;
}
int S_SIXDTRACKER::TckGetRemoteID(unsigned long* id) {
    if (d_->link.m_bLowSpeedLink.load()) return RefusedOnLowSpeedLink();
    S_SENSORID* p = qproxy::LiveProxy(d_->proxies->m_pSensorId, d_->link.m_pComm);
    return p != nullptr ? p->GetRemoteID(id) : 0;
}
int S_SIXDTRACKER::SetTckRemoteID(unsigned long id) {
    if (d_->link.m_bLowSpeedLink.load()) return RefusedOnLowSpeedLink();
    S_SENSORID* p = qproxy::LiveProxy(d_->proxies->m_pSensorId, d_->link.m_pComm);
    return p != nullptr ? p->SetRemoteID(id) : 0;
}

// The model number names the attached accessory (session/accessory_catalogue.h):
// a known one selects the accessory state and raises the flags of its row; an
// unknown one changes nothing. Reading applies the model under the session
// lock; setting does not.
int S_SIXDTRACKER::TckGetModelNumber(unsigned long* model) {
    S_SENSORID* p = qproxy::LiveProxy(d_->proxies->m_pSensorId, d_->link.m_pComm);
    if (p == nullptr) return 0;
    unsigned long value = 0;
    const int result = p->GetModelNumber(&value);
    if (result == 0) return 0;
    if (model != nullptr) *model = value;
    qp::Guard g(d_->link.m_csSession);
    d_->ident.applyModel(value, false);
    return result;
}

int S_SIXDTRACKER::TckSetModelNumber(unsigned long model) {
    if (model == 310) {
        d_->ident.m_accessoryState.store(0);
        return 1;
    }
    S_SENSORID* p = qproxy::LiveProxy(d_->proxies->m_pSensorId, d_->link.m_pComm);
    if (p == nullptr) return 0;
    const int result = p->SetModelNumber(model);
    if (result == 0) return 0;
    d_->ident.applyModel(model, true);
    return result;
}

int S_SIXDTRACKER::TckGetSerialNumber(unsigned long* sn) {
    S_SENSORID* p = qproxy::LiveProxy(d_->proxies->m_pSensorId, d_->link.m_pComm);
    if (p == nullptr) return 0;
    unsigned long value = 0;
    if (p->GetSerialNumber(&value) == 0) return 0;
    if (sn != nullptr) *sn = value;
    return d_->proxies->OpenTrackerEvent(static_cast<std::uint32_t>(value));
}

// Type 1: law 4, 2: law 5, 3: law 0, 4: law 1.
bool S_SIXDTRACKER::ReadbackPID(int type, PIDBLK& block) {
    static constexpr int kLawOfType[] = {-1, 4, 5, 0, 1};
    if (type < 1 || type > 4) {
        qerr::failf(QUORIN::ERR_BAD_ARGUMENT,
                    "ReadbackPID: type %d selects no control law (1 to 4: laws 4, 5, 0, 1)", type);
        return false;
    }
    S_PID* p = qproxy::LiveProxy(d_->proxies->PidSlot(kLawOfType[type]), d_->link.m_pComm);
    if (p == nullptr) return type == 3;
    return p->ControlParam(&block) != 0;
}

// ---- readings ------------------------------------------------------------------------

int S_SIXDTRACKER::TckClock(long* time) {
    S_TIMER* p = qproxy::LiveProxy(d_->proxies->m_pTimer, d_->link.m_pComm);
    return p != nullptr ? p->GetTime(time) : 0;
}
int S_SIXDTRACKER::TckAbsLaser(float* distance) {
    S_ABSLASER* p = qproxy::LiveProxy(d_->proxies->m_pAbsLaser, d_->link.m_pComm);
    return p != nullptr ? p->Reading(distance) : 0;
}
// The mean of the base photo-sensor's x and z channels; written whatever the
// reading's result (from the vector's default when it failed).
int S_SIXDTRACKER::TckAbsLaserIntensity(float* intensity) {
    S_PHOTOSENSOR* p = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[0], d_->link.m_pComm);
    if (p == nullptr) return 0;
    F_VECTOR4 v;
    const int result = p->Photoreading(&v);
    if (intensity != nullptr) *intensity = (v.x + v.z) * 0.5f;
    return result;
}
// Encoders 0 to 3 into x, y, z, w; stops at the first failure (what was read
// stays written).
int S_SIXDTRACKER::TckCurPosition(F_VECTOR4* pos) {
    S_ENCODER* e[4];
    for (int i = 0; i < 4; ++i) {
        e[i] = qproxy::LiveProxy(d_->proxies->m_pEncoder[i], d_->link.m_pComm);
        if (e[i] == nullptr) return 0;
    }
    F_VECTOR4 scratch;
    F_VECTOR4* out = pos != nullptr ? pos : &scratch;
    float* const fields[4] = {&out->x, &out->y, &out->z, &out->w};
    for (int i = 0; i < 4; ++i) {
        if (e[i]->Reading(fields[i]) == 0) return 0;
    }
    return 1;
}
int S_SIXDTRACKER::TckBaseCurPhoto(F_VECTOR4* reading) {
    S_PHOTOSENSOR* p = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[0], d_->link.m_pComm);
    return p != nullptr ? p->Photoreading(reading) : 0;
}
int S_SIXDTRACKER::TckTgCurPhoto(F_VECTOR4* reading) {
    S_PHOTOSENSOR* p = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[1], d_->link.m_pComm);
    return p != nullptr ? p->Photoreading(reading) : 0;
}
int S_SIXDTRACKER::TckBaseCurTilt(F_VECTOR2* tilt) {
    S_TILTSENSOR* p = qproxy::LiveProxy(d_->proxies->m_pTiltSensor[0], d_->link.m_pComm);
    return p != nullptr ? p->Reading(tilt) : 0;
}
int S_SIXDTRACKER::TckTgCurTilt(F_VECTOR2* tilt) {
    S_ROLLDETECTOR* p = qproxy::LiveProxy(d_->proxies->m_pRollDetector, d_->link.m_pComm);
    if (p == nullptr) return 0;
    float roll = 0.0f;
    if (p->Reading(&roll) == 0) return 0;
    if (tilt != nullptr) *tilt = F_VECTOR2{roll, 0.0f};
    return 1;
}

// ---- photo-sensor thresholds and set points --------------------------------------------

int S_SIXDTRACKER::SetTckBaseLaserThreshold(float threshold) {
    S_PHOTOSENSOR* p = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[0], d_->link.m_pComm);
    return p != nullptr ? p->ChgPhotoThreshold(threshold) : 0;
}
int S_SIXDTRACKER::SetTckTgLaserThreshold(float threshold) {
    S_PHOTOSENSOR* p = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[1], d_->link.m_pComm);
    return p != nullptr ? p->ChgPhotoThreshold(threshold) : 0;
}
int S_SIXDTRACKER::TckBaseLaserThreshold(float* threshold) {
    S_PHOTOSENSOR* p = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[0], d_->link.m_pComm);
    return p != nullptr ? p->PhotoThreshold(threshold) : 0;
}
int S_SIXDTRACKER::TckTgLaserThreshold(float* threshold) {
    S_PHOTOSENSOR* p = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[1], d_->link.m_pComm);
    return p != nullptr ? p->PhotoThreshold(threshold) : 0;
}
int S_SIXDTRACKER::SetTckBasePhotoSetPt(F_VECTOR2* setpt) {
    S_PHOTOSENSOR* p = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[0], d_->link.m_pComm);
    return (p != nullptr && setpt != nullptr) ? p->ChgPhotoSetpt(*setpt) : 0;
}
int S_SIXDTRACKER::SetTckTgPhotoSetPt(F_VECTOR2* setpt) {
    S_PHOTOSENSOR* base = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[0], d_->link.m_pComm);
    S_PHOTOSENSOR* target = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[1], d_->link.m_pComm);
    if (base == nullptr || target == nullptr || setpt == nullptr) return 0;
    return target->ChgPhotoSetpt(*setpt);
}
// Base (x, y), then target (z, w); the target is not tried after a failure.
int S_SIXDTRACKER::SetTckPhotoSetPt(F_VECTOR4* setpt) {
    S_PHOTOSENSOR* base = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[0], d_->link.m_pComm);
    S_PHOTOSENSOR* target = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[1], d_->link.m_pComm);
    if (base == nullptr || target == nullptr || setpt == nullptr) return 0;
    if (base->ChgPhotoSetpt(F_VECTOR2{setpt->x, setpt->y}) == 0) return 0;
    return target->ChgPhotoSetpt(F_VECTOR2{setpt->z, setpt->w}) != 0 ? 1 : 0;
}
int S_SIXDTRACKER::TckBasePhotoSetpt(F_VECTOR2* setpt) {
    S_PHOTOSENSOR* p = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[0], d_->link.m_pComm);
    return p != nullptr ? p->PhotoSetpt(setpt) : 0;
}
int S_SIXDTRACKER::TckTgPhotoSetpt(F_VECTOR2* setpt) {
    S_PHOTOSENSOR* p = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[1], d_->link.m_pComm);
    return p != nullptr ? p->PhotoSetpt(setpt) : 0;
}
// Written only when both halves were read.
int S_SIXDTRACKER::TckPhotoSetPt(F_VECTOR4* setpt) {
    S_PHOTOSENSOR* base = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[0], d_->link.m_pComm);
    S_PHOTOSENSOR* target = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[1], d_->link.m_pComm);
    if (base == nullptr || target == nullptr) return 0;
    F_VECTOR2 b;
    F_VECTOR2 t;
    if (base->PhotoSetpt(&b) == 0 || target->PhotoSetpt(&t) == 0) return 0;
    if (setpt != nullptr) *setpt = F_VECTOR4{b.x, b.y, t.x, t.y};
    return 1;
}
int S_SIXDTRACKER::TckBaseChgPhotoSetpt(F_VECTOR2 const& setpt) {
    S_PHOTOSENSOR* p = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[0], d_->link.m_pComm);
    return p != nullptr ? p->ChgPhotoSetpt(setpt) : 0;
}
int S_SIXDTRACKER::TckTgChgPhotoSetpt(F_VECTOR2 const& setpt) {
    S_PHOTOSENSOR* p = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[1], d_->link.m_pComm);
    return p != nullptr ? p->ChgPhotoSetpt(setpt) : 0;
}

}  // namespace QUORIN
