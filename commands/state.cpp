// The commands' part of the session: made with the session, put into its
// initial state by InitData, released with the session.
#include <new>

#include "commands/command_state.h"

namespace QUORIN {

namespace {
constexpr std::uint8_t kManualPressureAndTemperature = 3;
constexpr const char kEnvironmentEventName[] = "Weather station data updated";

void closeAndClear(qp::Handle& h) {
    if (qp::isValid(h)) qp::closeHandle(h);
    h = nullptr;
}
}  // namespace

CommandPart* parts::makeCommands(Core& core) {
    return new CommandPart(core);
}

void parts::resetCommands(CommandPart& p) {
    p.m_busy.store(0);
    // Acknowledgement and gain events (manual reset, not signalled).
    closeAndClear(p.m_hAckEvent);
    closeAndClear(p.m_hGainEvent);
    p.m_hAckEvent = qp::createEvent(true, false);
    p.m_hGainEvent = qp::createEvent(true, false);
    // Held replies.
    p.m_accessoryStateValid.store(false);
    p.m_tgSerialNumber = 0;
    p.m_gimbalId = 0;
    p.m_lastErrorCode = 0;
    p.m_gainParams[0] = p.m_gainParams[1] = p.m_gainParams[2] = 0.0f;
    // Environment readings before any report.
    {
        qp::Guard g(p.m_csEnvironment);
        p.m_envTemperature = 20.0f;
        p.m_envPressure = 760.0f;
        p.m_envHumidity = 50.0f;
        p.m_envFourth = 0.0f;
        p.m_envFurther[0] = p.m_envFurther[1] = p.m_envFurther[2] = 0.0f;
    }
    // Scanner outputs.
    p.m_scannerRgbLed = 0;
    p.m_scannerLaser = -1;
    // The environment event, shared by name with other processes.
    closeAndClear(p.m_hEnvironmentEvent);
    p.m_hEnvironmentEvent = qp::createEvent(true, false, kEnvironmentEventName);
}

void parts::releaseCommands(CommandPart* p) {
    if (p == nullptr) return;
    closeAndClear(p->m_hAckEvent);
    closeAndClear(p->m_hGainEvent);
    closeAndClear(p->m_hEnvironmentEvent);
    delete p;
}

// At 19200 baud the environment is never queried and the manual values are
// not used; otherwise both manual values are in use.
void parts::linkOpened(CommandPart& p, bool lowSpeed) {
    if (lowSpeed) {
        p.m_manualEnvMask = 0;
        return;
    }
    p.m_manualEnvMask = kManualPressureAndTemperature;
    p.m_manualTemperature = 20.0f;
    p.m_manualPressure = 760.0f;
    // The humidity an application set last is what the all-manual answer
    // gives; until it sets one, the tracker's default reading.
    p.m_manualHumidity = 50.0f;
}

}  // namespace QUORIN

namespace QUORIN {

std::uint8_t S_SIXDTRACKER::ManualEnvironmentMask() const {
    return d_->commands->m_manualEnvMask;
}
float S_SIXDTRACKER::ManualTemperature() const {
    return d_->commands->m_manualTemperature;
}
float S_SIXDTRACKER::ManualPressure() const {
    return d_->commands->m_manualPressure;
}

}  // namespace QUORIN
