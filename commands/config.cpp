// Configuration commands: home position and tracking distances, the search
// parameters, servo and sensor settings, diagnostics, the reference map and
// the network settings of a UDP session.
#include "commands/command_state.h"
#include "commands/rows.h"
#include "platform/last_error.h"
#include "quorin/tracker.h"
#include "quorin/transport.h"
#include "session/exchange.h"
#include "streams/streams.h"

#include <cmath>

namespace QUORIN {

namespace {
using namespace qcmd;

// Rule pair for the value setters that carry a preempt step. They differ only in the command lock:
// SetTckInitTrackDistance takes it and so queues behind other locked commands, while the home
// position and search setters do not.
constexpr Rule kLockedValue{Lock::Locked, Busy::Preempt, kDefaultTimeoutMs};
constexpr Rule kUnlockedValue{Lock::Unlocked, Busy::Preempt, kDefaultTimeoutMs};

constexpr Row kSetHomePos = row(kUnlockedValue, Out::SetTckHomePos);
constexpr Row kHomePos = row(kLockedRefuse, Out::TckHomePos);
constexpr Row kSetInitTrackDistance = row(kLockedValue, Out::SetTckInitTrackDistance);
constexpr Row kInitTrackDistance = row(kLockedRefuse, Out::TckInitTrackDistance);
constexpr Row kSetTuneUpDistance = row(kUnlockedPreempt, Out::SetTckTuneUpDistance);
constexpr Row kTuneUpDistance = row(kUnlockedRefuse, Out::TckTuneUpDistance);
constexpr Row kSetSearchDistance = row(kUnlockedPreempt, Out::SetTckSearchDistance);
constexpr Row kSetSearchFrequency = row(kUnlockedValue, Out::SetTckSearchFrequency);
constexpr Row kSearchFrequency = row(kUnlockedRefuse, Out::TckSearchFrequency);
constexpr Row kSetSearchMultiplier = row(kUnlockedValue, Out::SetTckSearchMultiplier);
constexpr Row kSearchMultiplier = row(kUnlockedRefuse, Out::TckSearchMultiplier);
constexpr Row kSendSearchFrequency = row(kUnlockedRefuse, Out::SetTckSearchFrequency);
constexpr Row kSendSearchMultiplier = row(kUnlockedRefuse, Out::SetTckSearchMultiplier);
constexpr Row kCameraSearchDist = row(kLockedRefuse, Out::SetCameraSearchDist);
constexpr Row kSetEnvironment = row(kLockedWaitIdle, Out::SetEnvironmentVariables);
constexpr Row kGetEnvironment = row(kLockedRefuse, Out::GetEnvironmentVariables);
constexpr Row kUseEnvironment = row(kLockedWaitIdle, Out::UseEnvironmentVariables);
constexpr Row kSetHD = row(kUnlockedRefuseNoWait, Out::SetHD);
constexpr Row kSetTach = row(kUnlockedRefuseNoWait, Out::SetTach);
constexpr Row kSetGain = row(kUnlockedRefuse, Out::SetGainParams);
constexpr Row kGetGain = row(kUnlockedRefuse, Out::GetGainParams);
constexpr Row kSetKFTimer = row(kUnlockedPreempt, Out::ProbeTriggerOrKFTimer);
constexpr Row kSetIPShift = row(kUnlockedRefuseNoWait, Out::SetIPShift);
constexpr Row kSetPreload = row(kUnlockedRefuse, Out::SetPreload);
constexpr Row kSetEncoderMode = row(kUnlockedRefuseNoWait, Out::SetEncoderMode);
constexpr Row kOpticalSwitchMode = row(kUnlockedRefuse, Out::OpticalSwitchMode);
constexpr Rule kReferenceMapRule = kLockedPreempt;
constexpr Row kSetDiagnostic = row(kLockedRefuseNoWait, Out::SetDiagnostic);
constexpr Row kDiagnoseOn = row(kUnlockedPreempt, Out::SetDiagnoseOn);
constexpr Row kDiagnoseOff = row(kUnlockedPreempt, Out::SetDiagnoseOff);
constexpr Row kSetUart = row(kUnlockedRefuseNoWait, Out::SetUart);
constexpr Row kSetMaster = row(kUnlockedPreempt, Out::SetMaster);

// Below this magnitude an environment value selects the tracker's own reading.
constexpr float kManualThreshold = 1e-20f;
constexpr std::uint8_t kManualPressureBit = 0x01;
constexpr std::uint8_t kManualTemperatureBit = 0x02;
}  // namespace

// ---- value operations: request role (application) and reply role (dispatcher)

// Request role: with a command outstanding the value is stored as the held
// value and that command completes (nothing is sent); otherwise the value is
// sent and acknowledged, and the held value is left as it is.
int S_SIXDTRACKER::SetTckHomePos(F_VECTOR4* pos) {
    if (pos == nullptr) return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "SetTckHomePos: no position");
    // Copied before the exchange starts, so the value stored on preemption and the value sent are
    // the same even if the caller's buffer changes during the wait.
    const F_VECTOR4 v = *pos;
    Steps s;
    // The step is a named local and not a temporary, so it and what it captures stay alive until
    // sendWith returns. The other methods that fill a Steps do the same; keep it that way when
    // adding steps.
    auto store = [this, &v] { d_->commands->m_heldHomePos = v; };
    s.preempt = store;
    return sendWith(d_->commands->CommandExchange(), kSetHomePos, s, v);
}
// Same request role as SetTckHomePos, but on the locked rule, so it can wait for another locked
// command before its own exchange begins.
int S_SIXDTRACKER::SetTckInitTrackDistance(float distance) {
    Steps s;
    auto store = [this, distance] { d_->commands->m_fInitTrackDistance = distance; };
    s.preempt = store;
    return sendWith(d_->commands->CommandExchange(), kSetInitTrackDistance, s, distance);
}
int S_SIXDTRACKER::SetTckSearchFrequency(float frequency) {
    Steps s;
    auto store = [this, frequency] { d_->commands->m_searchFrequency = frequency; };
    s.preempt = store;
    return sendWith(d_->commands->CommandExchange(), kSetSearchFrequency, s, frequency);
}
int S_SIXDTRACKER::SetTckSearchMultiplier(float multiplier) {
    Steps s;
    auto store = [this, multiplier] { d_->commands->m_searchMultiplier = multiplier; };
    s.preempt = store;
    return sendWith(d_->commands->CommandExchange(), kSetSearchMultiplier, s, multiplier);
}

// Unlike SetTckSearchFrequency, this does not complete an outstanding command and leaves
// m_searchFrequency alone. A later TckSearchFrequency returns what a delivery or a preempting set
// stored.
int S_SIXDTRACKER::SendTckSearchFrequency(float frequency) {
    return send(d_->commands->CommandExchange(), kSendSearchFrequency, frequency);
}
int S_SIXDTRACKER::SendTckSearchMultiplier(float multiplier) {
    return send(d_->commands->CommandExchange(), kSendSearchMultiplier, multiplier);
}

// Reply role: deliver() tests for an outstanding command, stores the position and signals the
// acknowledgement as one step under the exchange lock. With no command outstanding it returns 0,
// and neither the held value nor the current record changes.
int CommandPart::DeliverHomePos(const F_VECTOR4& pos) {
    auto store = [this, &pos] { m_heldHomePos = pos; };
    const int r = CommandExchange().deliver(store);
    if (r != 0) {
        // Done after deliver() has returned because the record is guarded by the session lock, and
        // no other lock may be taken while the exchange lock is held. Moving this call into the
        // store step would break that lock order.
        qstream::setCurrentHomePos(core, pos);
    }
    return r;
}
// Needs no follow-up after the delivery, unlike the home position: the distance is kept only in
// the held value, which TckInitTrackDistance copies out.
int CommandPart::DeliverInitTrackDistance(float distance) {
    auto store = [this, distance] { m_fInitTrackDistance = distance; };
    return CommandExchange().deliver(store);
}
int CommandPart::DeliverSearchFrequency(float frequency) {
    auto store = [this, frequency] { m_searchFrequency = frequency; };
    return CommandExchange().deliver(store);
}
int CommandPart::DeliverSearchMultiplier(float multiplier) {
    auto store = [this, multiplier] { m_searchMultiplier = multiplier; };
    return CommandExchange().deliver(store);
}

// ---- queries of held values: the output is written only after the answer

int S_SIXDTRACKER::TckHomePos(F_VECTOR4* pos) {
    // A null pointer does not stop the query: the request is still sent and its answer awaited,
    // and only the copy is left out. The other held-value queries treat null in the same way.
    Steps s;
    auto copy = [this, pos] {
        if (pos != nullptr) *pos = d_->commands->m_heldHomePos;
    };
    s.complete = copy;
    return sendWith(d_->commands->CommandExchange(), kHomePos, s);
}
int S_SIXDTRACKER::TckInitTrackDistance(float* distance) {
    Steps s;
    auto copy = [this, distance] {
        if (distance != nullptr) *distance = d_->commands->m_fInitTrackDistance;
    };
    s.complete = copy;
    return sendWith(d_->commands->CommandExchange(), kInitTrackDistance, s);
}
int S_SIXDTRACKER::TckTuneUpDistance(float* distance) {
    Steps s;
    auto copy = [this, distance] {
        if (distance != nullptr) *distance = d_->commands->m_tuneUpDistance;
    };
    s.complete = copy;
    return sendWith(d_->commands->CommandExchange(), kTuneUpDistance, s);
}
int S_SIXDTRACKER::TckSearchFrequency(float* frequency) {
    Steps s;
    auto copy = [this, frequency] {
        if (frequency != nullptr) *frequency = d_->commands->m_searchFrequency;
    };
    s.complete = copy;
    return sendWith(d_->commands->CommandExchange(), kSearchFrequency, s);
}
int S_SIXDTRACKER::TckSearchMultiplier(float* multiplier) {
    Steps s;
    auto copy = [this, multiplier] {
        if (multiplier != nullptr) *multiplier = d_->commands->m_searchMultiplier;
    };
    s.complete = copy;
    return sendWith(d_->commands->CommandExchange(), kSearchMultiplier, s);
}

// ---- plain settings

int S_SIXDTRACKER::SetTckTuneUpDistance(float d) {
    return send(d_->commands->CommandExchange(), kSetTuneUpDistance, d);
}
int S_SIXDTRACKER::SetTckSearchDistance(float d) {
    return send(d_->commands->CommandExchange(), kSetSearchDistance, d);
}
int S_SIXDTRACKER::SetCameraSearchDist(float first, float second) {
    return send(d_->commands->CommandExchange(), kCameraSearchDist, first, second);
}
int S_SIXDTRACKER::UseEnvironmentVariables(bool use) {
    return send(d_->commands->CommandExchange(), kUseEnvironment, use);
}
int S_SIXDTRACKER::SetHD(HDPARAMS params) {
    return send(d_->commands->CommandExchange(), kSetHD, params);
}
int S_SIXDTRACKER::SetTach(int value, F_VECTOR2 tach) {
    return send(d_->commands->CommandExchange(), kSetTach, std::int32_t{value}, tach);
}
// unsigned long is 32 bits wide on Windows and 64 on most 64-bit Unix systems, so the value goes
// through word() and is not sent in its native type.
int S_SIXDTRACKER::SetKFTimer(unsigned long value) {
    return send(d_->commands->CommandExchange(), kSetKFTimer, word(value));
}
int S_SIXDTRACKER::SetIPShift(unsigned long value) {
    return send(d_->commands->CommandExchange(), kSetIPShift, word(value));
}
int S_SIXDTRACKER::SetPreload(I_VECTOR2 preload) {
    return send(d_->commands->CommandExchange(), kSetPreload, packedPair(preload.x, preload.y));
}
int S_SIXDTRACKER::SetEncoderMode(ENCODER_MODE mode) {
    return send(d_->commands->CommandExchange(), kSetEncoderMode, repeatedLowByte(mode));
}
// Both arguments are given an explicit form because the payload is built from the argument types:
// the enum becomes a 32-bit integer and the unsigned long goes through word(). Their order here is
// their order in the message.
int S_SIXDTRACKER::OpticalSwitchMode(OPTICAL_SWITCH_MODE mode, unsigned long value) {
    return send(d_->commands->CommandExchange(), kOpticalSwitchMode, std::int32_t{mode},
                word(value));
}
int S_SIXDTRACKER::SetDiagnostic(int value) {
    return send(d_->commands->CommandExchange(), kSetDiagnostic, repeatedLowByte(value));
}
int S_SIXDTRACKER::SetDiagnoseOn(int value) {
    Steps s;
    // The accessory state is set to 1 before the request goes out, so an identification that
    // arrives during the exchange is not overwritten afterwards by this store.
    auto reidentify = [this] { d_->ident.m_accessoryState.store(1); };
    // Clears the mark that an identification has arrived, once the command has completed, so one
    // received before the switch does not count as current. SetDiagnoseOff uses the same two
    // steps.
    auto invalidate = [this] { d_->commands->m_accessoryStateValid.store(false); };
    s.prepare = reidentify;
    s.complete = invalidate;
    return sendWith(d_->commands->CommandExchange(), kDiagnoseOn, s, std::int32_t{value});
}
int S_SIXDTRACKER::SetDiagnoseOff() {
    Steps s;
    auto reidentify = [this] { d_->ident.m_accessoryState.store(1); };
    auto invalidate = [this] { d_->commands->m_accessoryStateValid.store(false); };
    s.prepare = reidentify;
    s.complete = invalidate;
    return sendWith(d_->commands->CommandExchange(), kDiagnoseOff, s);
}
int S_SIXDTRACKER::SetUart(int value) {
    return send(d_->commands->CommandExchange(), kSetUart, std::int32_t{value});
}
int S_SIXDTRACKER::SetMaster() {
    return send(d_->commands->CommandExchange(), kSetMaster);
}

// The reference map: maps 1 and 2 are collected anew, so the complete flag is
// cleared before the request is sent (a map that arrives at once must not be
// marked incomplete after it was complete).
int S_SIXDTRACKER::StartReferenceMap(unsigned char which) {
    Steps s;
    auto restart = [this, which] {
        if (which == 1 || which == 2) qstream::restartReferenceMap(*d_);
    };
    s.prepare = restart;
    // The map's number is the sub-code: the request of the reference-map class
    // with the caller's number in place of the catalogue's map 1.
    Row r = row(kReferenceMapRule, Out::StartReferenceMap1);
    r.head.sub = which;
    return sendWith(d_->commands->CommandExchange(), r, s);
}

// ---- photo-sensor gain: answered on the gain event

bool S_SIXDTRACKER::SetGainParams(F_VECTOR3 params) {
    // The wait is on m_hGainEvent because the photo sensor's answers come by their own routes. The
    // integer result of the exchange is reduced to a bool, so the caller learns only whether it
    // succeeded.
    Steps s;
    s.event = d_->commands->m_hGainEvent;
    return sendWith(d_->commands->CommandExchange(), kSetGain, s, params) != 0;
}
bool S_SIXDTRACKER::GetGainParams(F_VECTOR3& params) {
    Steps s;
    s.event = d_->commands->m_hGainEvent;
    // Runs as the complete step, so the three values are read after the 0x91/11 answer has been
    // stored. If no answer comes, params keeps what the caller had in it.
    auto copy = [this, &params] {
        params = F_VECTOR3{d_->commands->m_gainParams[0], d_->commands->m_gainParams[1],
                           d_->commands->m_gainParams[2]};
    };
    s.complete = copy;
    return sendWith(d_->commands->CommandExchange(), kGetGain, s) != 0;
}

// ---- environment

int S_SIXDTRACKER::SetEnvironmentVariables(float pressure, float temperature, float humidity,
                                           float*) {
    Steps s;
    // Runs once this command holds the busy flag (after waiting for idle).
    auto remember = [&] {
        qp::Guard g(d_->commands->m_csEnvironment);
        // Each call replaces the earlier choice and does not add to it. After pressure 760 and
        // temperature 20 the mask is 3; a following call with pressure 0 and temperature 20 makes
        // it 2. The old 760 stays in m_manualPressure but is not read while its bit is clear.
        d_->commands->m_manualEnvMask = 0;
        if (std::fabs(temperature) > kManualThreshold) {
            d_->commands->m_manualEnvMask |= kManualTemperatureBit;
            d_->commands->m_manualTemperature = temperature;
        }
        if (std::fabs(pressure) > kManualThreshold) {
            d_->commands->m_manualEnvMask |= kManualPressureBit;
            d_->commands->m_manualPressure = pressure;
        }
        d_->commands->m_manualHumidity = humidity;
    };
    s.prepare = remember;
    // The message carries temperature before pressure, the reverse of this method's parameter
    // order. Both are floats, so the compiler would not notice a swap.
    return sendWith(d_->commands->CommandExchange(), kSetEnvironment, s, temperature, pressure,
                    humidity);
}

int S_SIXDTRACKER::GetEnvironmentVariables(F_VECTOR4* first, F_VECTOR4* second) {
    if (d_->link.m_pComm == nullptr) return 0;
    std::uint8_t mask;
    {
        qp::Guard g(d_->commands->m_csEnvironment);
        mask = d_->commands->m_manualEnvMask;
        if ((mask & (kManualPressureBit | kManualTemperatureBit)) ==
            (kManualPressureBit | kManualTemperatureBit)) {
            if (first != nullptr) {
                *first =
                    F_VECTOR4{d_->commands->m_manualTemperature, d_->commands->m_manualPressure,
                              d_->commands->m_manualHumidity, d_->commands->m_manualFourth};
            }
            return 1;
        }
    }
    if (!d_->link.m_bLowSpeedLink.load()) {
        // Waits on this session's own report event: the named one is shared
        // with every other session and process.
        Steps s;
        s.event = d_->commands->m_envReportEvent.get();
        if (sendWith(d_->commands->CommandExchange(), kGetEnvironment, s) == 0) return 0;
    }
    qp::Guard g(d_->commands->m_csEnvironment);
    mask = d_->commands->m_manualEnvMask;
    if (first != nullptr) {
        *first = F_VECTOR4{(mask & kManualTemperatureBit) ? d_->commands->m_manualTemperature
                                                          : d_->commands->m_envTemperature,
                           (mask & kManualPressureBit) ? d_->commands->m_manualPressure
                                                       : d_->commands->m_envPressure,
                           d_->commands->m_envHumidity, d_->commands->m_envFourth};
    }
    if (second != nullptr) {
        *second = F_VECTOR4{d_->commands->m_envFurther[0], d_->commands->m_envFurther[1],
                            d_->commands->m_envFurther[2], 0.0f};
    }
    return 1;
}

// ---- local settings

void S_SIXDTRACKER::SetADMFlag() {
    // Purely local: nothing is sent, and the flag is atomic, so no lock is needed.
    d_->commands->m_admFlag.store(1);
}

int S_SIXDTRACKER::SetFTPSvrIP(unsigned char* ip) {
    // The cast is tried only for a non-zero transport kind and gives null for any other transport
    // class. A null result therefore means either no transport or one that is not UDP, and the
    // branch below tells the two apart for the error code.
    auto* udp =
        d_->link.m_transportKind != 0 ? dynamic_cast<CUdpdrv32Module*>(d_->link.m_pComm) : nullptr;
    if (udp == nullptr) {
        return d_->link.m_pComm == nullptr
                   ? qerr::fail(QUORIN::ERR_NOT_OPEN, "SetFTPSvrIP: the session is not open")
                   : qerr::fail(QUORIN::ERR_BAD_ARGUMENT,
                                "SetFTPSvrIP: only a UDP session has a server address");
    }
    if (ip == nullptr) return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "SetFTPSvrIP: no address");
    udp->SetSvrIP(ip);
    return 1;
}

int S_SIXDTRACKER::SetUdpSelfPortToZero() {
    // Same test as in SetFTPSvrIP. The setting is handed straight to the transport object, without
    // a command exchange, so the return value 1 says nothing about the tracker.
    auto* udp =
        d_->link.m_transportKind != 0 ? dynamic_cast<CUdpdrv32Module*>(d_->link.m_pComm) : nullptr;
    if (udp == nullptr) {
        return d_->link.m_pComm == nullptr
                   ? qerr::fail(QUORIN::ERR_NOT_OPEN,
                                "SetUdpSelfPortToZero: the session is not open")
                   : qerr::fail(QUORIN::ERR_BAD_ARGUMENT,
                                "SetUdpSelfPortToZero: only a UDP session has a local port");
    }
    udp->SetSelfPortToZero();
    return 1;
}

}  // namespace QUORIN
