// Routes of the tracker-service replies and acknowledgements (0x9A, 0x9F,
// 0xA1 and the photo-sensor gain replies). Decoder thread only: every route
// stores, signals and returns; none sends or waits. A frame shorter than its
// message is dropped: nothing stored, nothing signalled. The dual-level status
// (0x9A/150) is taken only from a frame of exactly its one word.
#include "codec/dispatch.h"
#include "commands/command_state.h"
#include "quorin/tracker.h"
#include "session/exchange.h"

namespace QUORIN {

void parts::registerTrackerRoutes(RouteTable& t) {
    using P = CommandPart;
    using qmsg::In;
    t.add(In::GainAck, route<&P::OnGainAck>);
    t.add(In::GainParameters, route<&P::OnGainParams>);
    t.add(In::HomePosition, route<&P::OnHomePosReply>);
    t.add(In::InitTrackDistance, route<&P::OnInitTrackDistanceReply>);
    for (In ack : {In::Acknowledge, In::Acknowledge31, In::Acknowledge32, In::Acknowledge33})
        t.add(ack, route<&P::OnAck>);
    t.add(In::EnvironmentReport, route<&P::OnEnvironmentReport>);
    t.add(In::SearchFrequency, route<&P::OnSearchFrequencyReply>);
    t.add(In::SearchMultiplier, route<&P::OnSearchMultiplierReply>);
    t.add(In::TargetSerialNumber, route<&P::OnTargetSerialNumber>);
    t.add(In::AccessoryIdentification, route<&P::OnAccessoryIdentification>);
    t.add(In::GimbalId, route<&P::OnGimbalId>);
    t.add(In::LastErrorCode, route<&P::OnLastErrorCode>);
    t.add(In::DualLevelStatus, route<&P::OnDualLevel>);
    t.add(In::PassThroughAck, route<&P::OnAck>);
    // The latched record, the TTL report, the radio and the reference map
    // (0x9A/96, 141, 168, 194, 196, 0xA1/1-2) and the data messages are the
    // streams' routes (streams/routes.cpp).
}

// ---- acknowledgements and gain

void CommandPart::OnAck(const qwire::Frame&) {
    core.self.Pong();
}

void CommandPart::OnGainAck(const qwire::Frame&) {
    qp::setEvent(m_hGainEvent);
}

void CommandPart::OnGainParams(const qwire::Frame& f) {
    if (!f.hasWordsOf(qmsg::In::GainParameters)) return;
    auto store = [this, &f] {
        for (std::uint32_t i = 0; i < 3; ++i) m_gainParams[i] = f.f32(i);
    };
    CommandExchange().held(store);
    qp::setEvent(m_hGainEvent);
}

// ---- value replies (the setters in reply role)

void CommandPart::OnHomePosReply(const qwire::Frame& f) {
    if (!f.hasWordsOf(qmsg::In::HomePosition)) return;
    DeliverHomePos(F_VECTOR4{f.f32(0), f.f32(1), f.f32(2), f.f32(3)});
}
void CommandPart::OnInitTrackDistanceReply(const qwire::Frame& f) {
    if (f.hasWordsOf(qmsg::In::InitTrackDistance)) DeliverInitTrackDistance(f.f32(0));
}
void CommandPart::OnSearchFrequencyReply(const qwire::Frame& f) {
    if (f.hasWordsOf(qmsg::In::SearchFrequency)) DeliverSearchFrequency(f.f32(0));
}
void CommandPart::OnSearchMultiplierReply(const qwire::Frame& f) {
    if (f.hasWordsOf(qmsg::In::SearchMultiplier)) DeliverSearchMultiplier(f.f32(0));
}

// ---- held values that the queries without wait return next time

void CommandPart::OnTargetSerialNumber(const qwire::Frame& f) {
    if (!f.hasWordsOf(qmsg::In::TargetSerialNumber)) return;
    auto store = [this, &f] { m_tgSerialNumber = f.word(0) & 0xFFFFu; };
    CommandExchange().held(store);
    core.self.Pong();
}
void CommandPart::OnGimbalId(const qwire::Frame& f) {
    if (!f.hasWordsOf(qmsg::In::GimbalId)) return;
    auto store = [this, &f] { m_gimbalId = f.i32(0); };
    CommandExchange().held(store);
    core.self.Pong();
}
void CommandPart::OnLastErrorCode(const qwire::Frame& f) {
    if (!f.hasWordsOf(qmsg::In::LastErrorCode)) return;
    auto store = [this, &f] { m_lastErrorCode = f.i32(0); };
    CommandExchange().held(store);
    core.self.Pong();
}

// ---- session state

void CommandPart::OnEnvironmentReport(const qwire::Frame& f) {
    if (!f.hasWordsOf(qmsg::In::EnvironmentReport)) return;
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

void CommandPart::OnAccessoryIdentification(const qwire::Frame& f) {
    if (!f.hasWordsOf(qmsg::In::AccessoryIdentification)) return;
    {
        qp::Guard g(core.link.m_csSession);
        core.ident.identify(f.i32(0));
    }
    // Valid only once the state is in place, so that GetAccessoryState never
    // pairs the new flag with the state of before.
    m_accessoryStateValid.store(true);
}

void CommandPart::OnDualLevel(const qwire::Frame& f) {
    // Exactly the reply's one word. A frame of another length under this
    // sub-code is no dual-level reply (line noise that turns essential data's
    // sub-code 54 into 150, 54 ^ 0xA0, leaves a frame of 16 or 18 words), and
    // the flag decides how the stream's frames of no exact length are read.
    if (f.count != qmsg::message(qmsg::In::DualLevelStatus).words) return;
    core.ident.m_dualLevel.store(f.i32(0) > 0);
}

}  // namespace QUORIN
