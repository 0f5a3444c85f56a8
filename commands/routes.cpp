// Routes of the tracker-service replies and acknowledgements (0x9A, 0x9F,
// 0xA1 and the photo-sensor gain replies). Decoder thread only: every route
// stores, signals and returns; none sends or waits. A frame shorter than its
// message is dropped: nothing stored, nothing signalled.
#include "commands/exchange.h"
#include "quorin/tracker.h"
#include "session/codec/dispatch.h"

namespace QUORIN {

void S_SIXDTRACKER::RegisterTrackerRoutes(RouteTable& t) {
    using S = S_SIXDTRACKER;
    t.add(0x91, 10, &S::OnGainAck);
    t.add(0x91, 11, &S::OnGainParams);
    t.add(0x9A, 45, &S::OnHomePosReply);
    t.add(0x9A, 47, &S::OnInitTrackDistanceReply);
    for (std::uint8_t sub : {48, 49, 50, 51}) t.add(0x9A, sub, &S::OnAck);
    t.add(0x9A, 64, &S::OnEnvironmentReport);
    t.add(0x9A, 82, &S::OnSearchFrequencyReply);
    t.add(0x9A, 84, &S::OnSearchMultiplierReply);
    t.add(0x9A, 96, &S::OnLatchedRecord);
    t.add(0x9A, 107, &S::OnTargetSerialNumber);
    t.add(0x9A, 115, &S::OnAccessoryIdentification);
    t.add(0x9A, 117, &S::OnGimbalId);
    t.add(0x9A, 121, &S::OnLastErrorCode);
    t.add(0x9A, 141, &S::OnTtlReport);
    t.add(0x9A, 150, &S::OnDualLevel);
    t.add(0x9A, 168, &S::OnRadioPacket);
    t.add(0x9A, 194, &S::OnWirelessStatus);
    t.add(0x9A, 196, &S::OnLogicVersion);
    t.add(0x9F, 3, &S::OnAck);
    t.add(0xA1, 1, &S::OnRefMapQueryReply);
    t.add(0xA1, 2, &S::OnRefMapRecord);
    // The accessory data messages 0x9A/57, 58, 59, 66, 103 and 111 are the
    // streams' routes (streams/routes.cpp).
}

// ---- acknowledgements and gain

void S_SIXDTRACKER::OnAck(const qwire::Frame&) {
    Pong();
}

void S_SIXDTRACKER::OnGainAck(const qwire::Frame&) {
    qp::setEvent(m_hGainEvent);
}

void S_SIXDTRACKER::OnGainParams(const qwire::Frame& f) {
    if (!f.has(3)) return;
    auto store = [this, &f] {
        for (std::uint32_t i = 0; i < 3; ++i) m_gainParams[i] = f.f32(i);
    };
    CommandExchange().held(store);
    qp::setEvent(m_hGainEvent);
}

// ---- value replies (the setters in reply role)

void S_SIXDTRACKER::OnHomePosReply(const qwire::Frame& f) {
    if (!f.has(4)) return;
    DeliverHomePos(F_VECTOR4{f.f32(0), f.f32(1), f.f32(2), f.f32(3)});
}
void S_SIXDTRACKER::OnInitTrackDistanceReply(const qwire::Frame& f) {
    if (f.has(1)) DeliverInitTrackDistance(f.f32(0));
}
void S_SIXDTRACKER::OnSearchFrequencyReply(const qwire::Frame& f) {
    if (f.has(1)) DeliverSearchFrequency(f.f32(0));
}
void S_SIXDTRACKER::OnSearchMultiplierReply(const qwire::Frame& f) {
    if (f.has(1)) DeliverSearchMultiplier(f.f32(0));
}

// ---- held values that the queries without wait return next time

void S_SIXDTRACKER::OnTargetSerialNumber(const qwire::Frame& f) {
    if (!f.has(1)) return;
    auto store = [this, &f] { m_tgSerialNumber = f.word(0) & 0xFFFFu; };
    CommandExchange().held(store);
    Pong();
}
void S_SIXDTRACKER::OnGimbalId(const qwire::Frame& f) {
    if (!f.has(1)) return;
    auto store = [this, &f] { m_gimbalId = f.i32(0); };
    CommandExchange().held(store);
    Pong();
}
void S_SIXDTRACKER::OnLastErrorCode(const qwire::Frame& f) {
    if (!f.has(1)) return;
    auto store = [this, &f] { m_lastErrorCode = f.i32(0); };
    CommandExchange().held(store);
    Pong();
}

// ---- session state

void S_SIXDTRACKER::OnEnvironmentReport(const qwire::Frame& f) {
    if (!f.has(7)) return;
    {
        qp::Guard g(m_csEnvironment);
        m_envPressure = f.f32(0);
        m_envTemperature = f.f32(1);
        m_envHumidity = f.f32(2);
        m_envFourth = f.f32(3);
        for (std::uint32_t i = 0; i < 3; ++i) m_envFurther[i] = f.f32(4 + i);
    }
    // This session's query waits on its own event; the named event tells
    // other programs and is never waited on or reset here.
    qp::setEvent(m_envReportEvent.get());
    if (m_hEnvironmentEvent != nullptr) qp::setEvent(m_hEnvironmentEvent);
}

void S_SIXDTRACKER::OnLatchedRecord(const qwire::Frame& f) {
    if (!f.has(9)) return;
    qp::Guard g(m_csSession);
    m_latchedValue = f.word(0);
    m_latchedVector = F_VECTOR4{f.f32(1), f.f32(2), f.f32(3), f.f32(4)};
    for (std::uint32_t i = 0; i < 3; ++i) m_latchedFloats[i] = f.f32(5 + i);
    m_latchedStatus = static_cast<std::uint8_t>(f.word(8) >> 1);
    m_latchedFlag = 1;
}

namespace {
struct AccessoryCode {
    std::int32_t code;
    std::int32_t state;
    bool sixDof;  // 6-DoF present, new type and dynamic
    bool scanner;
    bool handProbe;
};
constexpr AccessoryCode kAccessoryCodes[] = {
    {310, 0, false, false, false}, {320, 1, false, false, false}, {330, 2, false, false, false},
    {331, 3, false, false, false}, {340, 4, false, false, false}, {360, 5, false, false, false},
    {380, 7, true, false, false},  {390, 8, false, true, false},  {400, 9, false, false, true},
};
constexpr AccessoryCode kUnknownAccessory{0, 1, false, false, false};
}  // namespace

void S_SIXDTRACKER::OnAccessoryIdentification(const qwire::Frame& f) {
    if (!f.has(1)) return;
    const std::int32_t code = f.i32(0);
    AccessoryCode a = kUnknownAccessory;
    for (const AccessoryCode& c : kAccessoryCodes) {
        if (c.code == code) a = c;
    }
    {
        qp::Guard g(m_csSession);
        m_accessoryState.store(a.state);
        m_6dofPresent.store(a.sixDof);
        m_6dofNewType.store(a.sixDof);
        m_6dofDynamic.store(a.sixDof);
        m_scannerAttached.store(a.scanner);
        m_handProbeAttached.store(a.handProbe);
    }
    // Valid only once the state is in place, so that GetAccessoryState never
    // pairs the new flag with the state of before.
    m_accessoryStateValid.store(true);
}

void S_SIXDTRACKER::OnTtlReport(const qwire::Frame& f) {
    if (!f.has(1)) return;
    {
        qp::Guard g(m_csSession);
        m_ttlMode = f.i32(0);
    }
    Pong();
}

void S_SIXDTRACKER::OnDualLevel(const qwire::Frame& f) {
    if (f.has(1)) m_dualLevel.store(f.i32(0) > 0);
}

void S_SIXDTRACKER::OnWirelessStatus(const qwire::Frame& f) {
    if (!f.has(1)) return;
    {
        qp::Guard g(m_csSession);
        m_wirelessBattery = static_cast<std::uint16_t>(f.word(0) & 0xFFFFu);
        m_wirelessSignal = static_cast<std::uint16_t>(f.word(0) >> 16);
    }
    Pong();
}

void S_SIXDTRACKER::OnLogicVersion(const qwire::Frame& f) {
    if (!f.has(3)) return;
    qp::Guard g(m_csSession);
    f.copyBytes(0, m_logicVersion, sizeof m_logicVersion);
}

// ---- optical reference map

void S_SIXDTRACKER::OnRefMapQueryReply(const qwire::Frame& f) {
    if (!f.has(2)) return;
    const std::uint32_t expected = f.word(1);
    {
        qp::Guard g(m_csSession);
        m_refMapQueryReply = I_VECTOR2{f.i32(0), f.i32(1)};
    }
    m_refMapExpected = expected;
    m_refMapReceived = 0;
    m_refMapComplete.store(expected == 0);
}

void S_SIXDTRACKER::OnRefMapRecord(const qwire::Frame& f) {
    if (!f.has(6)) return;
    m_refMapComplete.store(false);
    ADM_RAWINFO& r = m_refMapAssembly;
    r.mapIndex = f.i32(0);
    r.sample1 = f.f32(1);
    r.voltage = static_cast<float>(static_cast<double>(f.word(2) & 0xFFFFu) * 2.5 / 32768.0);
    r.sample3 = f.f32(3);
    r.sample4 = f.f32(4);
    r.sample5 = f.i32(5);
    m_refMapQueue.PushQueue(r);  // dropped when full, but still counted below
    ++m_refMapReceived;
    if (m_refMapReceived >= m_refMapExpected) m_refMapComplete.store(true);
}

}  // namespace QUORIN
