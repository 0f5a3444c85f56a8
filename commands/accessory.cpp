// Accessory and peripheral commands: accessory identification, probes, the line
// scanner's outputs, the camera, the external TTL trigger, the real-time data
// stream and the radio link.
#include <cstring>
#include <deque>
#include <vector>

#include "commands/command_state.h"
#include "commands/commands.h"
#include "commands/rows.h"
#include "platform/last_error.h"
#include "quorin/tracker.h"
#include "session/exchange.h"
#include "streams/rt_queue.h"
#include "streams/streams.h"

namespace QUORIN {

namespace {
using namespace qcmd;

constexpr Rule kProbeShort{Lock::Locked, Busy::Preempt, kShortTimeoutMs};
constexpr Rule kProbeTriggerRule{Lock::Unlocked, Busy::Preempt, kShortTimeoutMs};

constexpr Row kDetectAccessory = row(kUnlockedPreempt, Out::DetectAccessory);
constexpr Row kWirelessLoopBack = row(kUnlockedPreempt, Out::GetWirelessLoopBack);
constexpr Row kStopWirelessLoopBack = row(kUnlockedPreempt, Out::StopWirelessLoopBack);
constexpr Row kStartWireless = row(kUnlockedPreempt, Out::StartWireless);
constexpr Row kWirelessStatus = row(kUnlockedIgnore, Out::SetGetHalvern_II_Status);
constexpr Row kLogicVersion = row(kUnlockedIgnore, Out::SetGetHalvern_II_LogicVersionNumber);
constexpr Row kProbeLed = row(kProbeShort, Out::ProbeLedCmd);
constexpr Row kProbeTrigger = row(kProbeTriggerRule, Out::ProbeTriggerOrKFTimer);
constexpr Row kCollectDoneBeep = row(kLockedPreempt, Out::DoneBeepOrScannerRgbLed);
constexpr Row kTipSelectLed = row(kLockedPreempt, Out::WPTipSelectLedCmd);
constexpr Row kScanReady = row(kLockedPreempt, Out::WPScanReady);
constexpr Row kStartDiagnosisData = row(kUnlockedPreempt, Out::WP5StartDiagnosisData);
constexpr Row kStopDiagnosisData = row(kUnlockedPreempt, Out::StopScanOrDiagnosis);
constexpr Row kStartScan = row(kLockedPreempt, Out::StartScan);
constexpr Row kStopScan = row(kLockedPreempt, Out::StopScanOrDiagnosis);
constexpr Row kSightLedHigh = row(kLockedRefuse, Out::TckSetoSightLED_HIGH);
constexpr Row kVideoOnOff = row(kLockedRefuse, Out::SetVideoOnOff);
constexpr Row kTTLTriggerStart = row(kLockedPreempt, Out::TTLTriggerStart);
constexpr Row kTTLTriggerStop = row(kLockedPreempt, Out::TTLTriggerStop);
constexpr Row kTTLMode = row(kLockedPreempt, Out::IsTTLMode);
constexpr Row kStartRTData = row(kUnlockedRefuse, Out::StartRTDataTransmission, 1);
constexpr Row kStopRTData = row(kUnlockedRefuse, Out::StopRTDataTransmission);

// The scanner outputs: sent without waiting for an answer.
constexpr Row kZS5HeadLed = row(kLockedRefuseNoWait, Out::ScannerHeadLed);
constexpr Row kZS5Laser = row(kLockedRefuseNoWait, Out::ScannerLaserOrSound);
constexpr Row kZS5RgbLed = row(kLockedRefuseNoWait, Out::DoneBeepOrScannerRgbLed);
constexpr Row kZS5Sound = row(kLockedRefuseNoWait, Out::ScannerLaserOrSound);
constexpr std::uint32_t kZS5SettleMs = 100;
constexpr std::uint32_t kZS5SoundBit = 0x08;

constexpr std::uint8_t kHeadLedCodes[] = {0x20, 0x3F, 0x30, 0x2C, 0x2F, 0x23};
constexpr std::uint8_t kRgbLedCodes[] = {0x00, 0x0C, 0x08, 0x04, 0x03,
                                         0x02, 0x01, 0x30, 0x20, 0x10};
template <std::size_t N>
constexpr std::uint32_t code(const std::uint8_t (&table)[N], std::int32_t v) {
    return (v >= 0 && static_cast<std::size_t>(v) < N) ? table[v] : 0x00u;
}

constexpr std::uint32_t kTTLTriggerPauseMs = 1;
constexpr std::uint32_t kTTLModePauseMs = 50;

// The radio pass-through: the frame buffer holds 255 bytes, so at most 242
// data bytes fit behind the start marker, the header, the length byte and
// before the end marker.
constexpr std::size_t kRadioFrameBytes = 255;
constexpr std::size_t kRadioFrameOverhead = 13;
constexpr std::size_t kMaxRadioData = kRadioFrameBytes - kRadioFrameOverhead;

// The radio's command-mode escape, "+++" ending the data or followed by 0;
// only the `count` bytes given are looked at.
bool isCommandModeEscape(const char* data, unsigned long count) {
    if (count < 3 || std::memcmp(data, "+++", 3) != 0) return false;
    return count == 3 || data[3] == '\0';
}
}  // namespace

// ---- commands whose acknowledgement invalidates the accessory state

namespace {
template <class... P>
int sendInvalidating(const Exchange& ex, const Row& r, std::atomic<bool>& valid,
                     const Steps& base = {}, const P&... payload) {
    Steps s = base;
    auto invalidate = [&valid] { valid.store(false); };
    s.complete = invalidate;
    qwire::FrameBuilder f = build(r.head, payload...);
    return ex.run(r.rule, f, s);
}

// Accessory commands that make the tracker identify the accessory anew: the
// accessory state becomes 1 before the frame is sent, and an acknowledged
// command leaves the state invalid until the identification arrives.
int sendReidentifying(const Exchange& ex, const Row& r, std::atomic<std::int32_t>& state,
                      std::atomic<bool>& valid) {
    Steps s;
    auto prepare = [&state] { state.store(1); };
    s.prepare = prepare;
    return sendInvalidating(ex, r, valid, s);
}

// Starting or stopping a scan empties the real-time record queue first, so
// that no record of the previous scan is delivered after the command.
int sendEmptyingRecords(const Exchange& ex, const Row& r, Core& core, std::atomic<bool>& valid) {
    Steps s;
    auto empty = [&core] { qstream::clearRecordQueue(core); };
    s.prepare = empty;
    return sendInvalidating(ex, r, valid, s);
}
}  // namespace

int S_SIXDTRACKER::DetectAccessory() {
    return sendReidentifying(d_->commands->CommandExchange(), kDetectAccessory,
                             d_->ident.m_accessoryState, d_->commands->m_accessoryStateValid);
}
int S_SIXDTRACKER::GetWirelessLoopBack() {
    return sendReidentifying(d_->commands->CommandExchange(), kWirelessLoopBack,
                             d_->ident.m_accessoryState, d_->commands->m_accessoryStateValid);
}
int S_SIXDTRACKER::StopWirelessLoopBack() {
    return sendReidentifying(d_->commands->CommandExchange(), kStopWirelessLoopBack,
                             d_->ident.m_accessoryState, d_->commands->m_accessoryStateValid);
}

int S_SIXDTRACKER::ProbeDataCollectDoneBeepCmd() {
    return sendInvalidating(d_->commands->CommandExchange(), kCollectDoneBeep,
                            d_->commands->m_accessoryStateValid);
}
int S_SIXDTRACKER::WPTipSelectLedCmd(int tip) {
    return sendInvalidating(d_->commands->CommandExchange(), kTipSelectLed,
                            d_->commands->m_accessoryStateValid, {}, std::int32_t{tip});
}
int S_SIXDTRACKER::WPScanReady() {
    return sendInvalidating(d_->commands->CommandExchange(), kScanReady,
                            d_->commands->m_accessoryStateValid);
}
int S_SIXDTRACKER::WP5StartDiagnosisData() {
    return sendInvalidating(d_->commands->CommandExchange(), kStartDiagnosisData,
                            d_->commands->m_accessoryStateValid);
}
int S_SIXDTRACKER::WP5StopDiagnosisData() {
    return sendInvalidating(d_->commands->CommandExchange(), kStopDiagnosisData,
                            d_->commands->m_accessoryStateValid);
}

int S_SIXDTRACKER::StartScan() {
    return sendEmptyingRecords(d_->commands->CommandExchange(), kStartScan, *d_,
                               d_->commands->m_accessoryStateValid);
}
int S_SIXDTRACKER::StopScan() {
    return sendEmptyingRecords(d_->commands->CommandExchange(), kStopScan, *d_,
                               d_->commands->m_accessoryStateValid);
}

int S_SIXDTRACKER::StartTTLTrigger(int value) {
    const int r = sendInvalidating(d_->commands->CommandExchange(),
                                   value != 0 ? kTTLTriggerStart : kTTLTriggerStop,
                                   d_->commands->m_accessoryStateValid);
    if (r == 1) qp::sleepMs(kTTLTriggerPauseMs);
    return r;
}

int S_SIXDTRACKER::SendTTLTriggerStopFrameOnly() {
    return qcmd::sendTtlTriggerStopFrameOnly(*d_);
}

// After its acknowledgement the TTL report has had time to arrive; the mode it
// stored is the result (0 = off). Pre-empting returns the signalling result.
int S_SIXDTRACKER::IsTTLMode() {
    bool answered = false;
    Steps s;
    auto complete = [this, &answered] {
        d_->commands->m_accessoryStateValid.store(false);
        answered = true;
    };
    s.complete = complete;
    const int r = sendWith(d_->commands->CommandExchange(), kTTLMode, s);
    if (!answered) return r;
    qp::sleepMs(kTTLModePauseMs);
    return qstream::ttlMode(*d_);
}

// ---- plain accessory commands

int S_SIXDTRACKER::StartWireless() {
    return send(d_->commands->CommandExchange(), kStartWireless);
}
int S_SIXDTRACKER::SetGetHalvern_II_Status() {
    return send(d_->commands->CommandExchange(), kWirelessStatus);
}
int S_SIXDTRACKER::SetGetHalvern_II_LogicVersionNumber() {
    return send(d_->commands->CommandExchange(), kLogicVersion);
}
int S_SIXDTRACKER::ProbeLedCmd(unsigned long value) {
    return send(d_->commands->CommandExchange(), kProbeLed, word(value));
}
int S_SIXDTRACKER::ProbeTrigger() {
    return send(d_->commands->CommandExchange(), kProbeTrigger);
}
int S_SIXDTRACKER::TckSetoSightLED_HIGH(bool high) {
    return send(d_->commands->CommandExchange(), kSightLedHigh, Word{high ? 2u : 1u});
}
int S_SIXDTRACKER::SetVideoOnOff(int value) {
    return send(d_->commands->CommandExchange(), kVideoOnOff, std::int32_t{value});
}
int S_SIXDTRACKER::StartRTDataTransmission() {
    return send(d_->commands->CommandExchange(), kStartRTData);
}
int S_SIXDTRACKER::StopRTDataTransmission() {
    return send(d_->commands->CommandExchange(), kStopRTData);
}

// ---- scanner outputs: remembered states, no answer awaited

namespace {
// The remembered state of one scanner output: its last value, and whether it
// holds one yet (null: it always does).
struct ScannerState {
    std::int32_t& value;
    bool* known;
};

// Sends `w` on `r` unless the state already holds `v`; on success pauses as
// the output needs and remembers `v`. The command lock is released before
// the pause.
int scannerOutput(const Exchange& ex, const Row& r, ScannerState state, std::int32_t v, Word w,
                  std::uint32_t pauseMs) {
    bool same = false;
    auto look = [&] { same = (state.known == nullptr || *state.known) && state.value == v; };
    ex.held(look);
    if (same) return 1;
    qwire::FrameBuilder f = build(r.head, w);
    if (ex.run(r.rule, f) == 0) return 0;
    if (pauseMs != 0) qp::sleepMs(pauseMs);
    auto remember = [&] {
        state.value = v;
        if (state.known != nullptr) *state.known = true;
    };
    ex.held(remember);
    return 1;
}
}  // namespace

int S_SIXDTRACKER::setZS5HeadLED(PROBEHEADLED led) {
    return scannerOutput(d_->commands->CommandExchange(), kZS5HeadLed,
                         {d_->commands->m_scannerHeadLed, &d_->commands->m_scannerHeadLedKnown},
                         led, Word{code(kHeadLedCodes, led)}, 0);
}
int S_SIXDTRACKER::setZS5Laser(ZS5_LASER laser) {
    return scannerOutput(d_->commands->CommandExchange(), kZS5Laser,
                         {d_->commands->m_scannerLaser, nullptr}, laser,
                         Word{static_cast<std::uint32_t>(laser)}, kZS5SettleMs);
}
int S_SIXDTRACKER::setZS5RGBLed(RGBLEDSTATUS led) {
    return scannerOutput(d_->commands->CommandExchange(), kZS5RgbLed,
                         {d_->commands->m_scannerRgbLed, nullptr}, led,
                         Word{code(kRgbLedCodes, led)}, 0);
}
int S_SIXDTRACKER::setZS5Sound(ZS5_SPEAKER sound) {
    return scannerOutput(d_->commands->CommandExchange(), kZS5Sound,
                         {d_->commands->m_scannerSound, &d_->commands->m_scannerSoundKnown}, sound,
                         Word{static_cast<std::uint32_t>(sound) | kZS5SoundBit}, kZS5SettleMs);
}

// ---- the radio link

// The payload is a byte string: the length byte and the data, not padded, so
// the frame is count + 13 bytes. More than 242 data bytes do not fit the frame
// and are refused (0, nothing sent). A frame the builder refuses (data the
// peer could not cut back out of the stream: a run of four marker bytes, or a
// last partial word of 0x81 bytes only) ends the exchange with 0 and nothing
// sent.
int S_SIXDTRACKER::XbeeComm(char* data, unsigned long count) {
    if (count > kMaxRadioData) {
        return qerr::failf(QUORIN::ERR_BAD_ARGUMENT,
                           "XbeeComm: %lu data bytes, at most %zu fit into one radio frame", count,
                           kMaxRadioData);
    }
    if (count != 0 && data == nullptr)
        return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "XbeeComm: no data");

    qwire::FrameBuilder f = build(head(Out::XbeeComm));
    const std::uint8_t length = static_cast<std::uint8_t>(count & 0xFF);
    f.byteString(&length, 1);
    f.byteString(data, count);

    const bool escape = isCommandModeEscape(data, count);
    Steps s;
    auto flush = [this, escape] {
        if (!escape) return;
        if (qstream::radioHoldsBytes(*d_)) qstream::clearRadioBuffer(*d_);
    };
    auto invalidate = [this] { d_->commands->m_accessoryStateValid.store(false); };
    s.prepare = flush;
    s.complete = invalidate;
    return d_->commands->CommandExchange().run(kLockedPreempt, f, s);
}

}  // namespace QUORIN

namespace qcmd {

int sendTtlTriggerStopFrameOnly(Core& core) {
    qwire::FrameBuilder f = build(QUORIN::kTTLTriggerStop.head);
    return sendFrameOnly(core.link.m_pComm, f);
}

}  // namespace qcmd
