// The commands' part of the session's state: the command exchange, the held
// reply values, the environment and the scanner outputs' last values. Only
// commands/ includes this; the session reaches the part through its hooks in
// session/core.h (parts::makeCommands, linkOpened, ...), and no other part
// reaches it at all.
#pragma once

#include <atomic>
#include <cstdint>

#include "quorin/platform.h"
#include "quorin/types.h"
#include "session/core.h"
#include "session/exchange.h"

namespace QUORIN {

// An event the commands own for the session's whole life (manual reset).
class OwnedEvent {
  public:
    explicit OwnedEvent(bool initiallySet) : h_(qp::createEvent(true, initiallySet)) {}
    ~OwnedEvent() {
        if (h_ != nullptr) qp::closeHandle(h_);
    }
    OwnedEvent(const OwnedEvent&) = delete;
    OwnedEvent& operator=(const OwnedEvent&) = delete;
    qp::Handle get() const { return h_; }

  private:
    qp::Handle h_;
};

struct CommandPart {
    explicit CommandPart(Core& c) : core(c) {}
    Core& core;

    // ---- the exchange -----------------------------------------------------------

    // Serialises the locked session commands across their wait.
    qp::CriticalSection m_csCommand{10};
    // The short steps of the command exchange: check-and-set of the busy flag,
    // a delivery's test-and-signal and store, the clean-up after a wait, and
    // the held reply values. No other lock is taken while it is held.
    qp::CriticalSection m_csExchange{0};
    // Busy flag of the session command exchange.
    std::atomic<std::int32_t> m_busy{0};
    qp::Handle m_hAckEvent = nullptr;
    qp::Handle m_hGainEvent = nullptr;
    // Set while the busy flag is clear: what a wait-for-idle command waits on.
    OwnedEvent m_idleEvent{true};

    // ---- held reply values (exchange lock) ----------------------------------------

    // Held initial tracking distance (reply 0x9A/47).
    float m_fInitTrackDistance = 0.0f;
    // Held home position (reply 0x9A/45); the current record's HomePos follows
    // it under the session lock.
    F_VECTOR4 m_heldHomePos{0.0f, 0.0f, 0.0f, 0.0f};
    // Held tune-up distance: no reply updates it.
    float m_tuneUpDistance = 0.0f;
    // Held search values (replies 0x9A/82, 0x9A/84).
    float m_searchFrequency = 0.0f;
    float m_searchMultiplier = 0.0f;
    // Gain parameters (0x91/11).
    float m_gainParams[3] = {};
    // Held reply values (0x9A/107, 0x9A/117, 0x9A/121).
    std::uint32_t m_tgSerialNumber = 0;
    std::int32_t m_gimbalId = 0;
    std::int32_t m_lastErrorCode = 0;
    std::atomic<std::uint8_t> m_admFlag{0};
    // An accessory identification has arrived since the last query.
    std::atomic<bool> m_accessoryStateValid{false};

    // ---- the environment (environment lock) ------------------------------------------

    qp::CriticalSection m_csEnvironment{200};
    // Bit 0: manual pressure in use; bit 1: manual temperature in use.
    std::uint8_t m_manualEnvMask = 0;
    // Reported environment (0x9A/64).
    float m_envPressure = 760.0f;
    float m_envTemperature = 20.0f;
    float m_envHumidity = 50.0f;
    float m_envFourth = 0.0f;
    float m_envFurther[3] = {0.0f, 0.0f, 0.0f};
    // Manual environment values (SetEnvironmentVariables; Init).
    float m_manualTemperature = 0.0f;
    float m_manualHumidity = 50.0f;  // the tracker's default reading until one is set
    float m_manualPressure = 0.0f;
    float m_manualFourth = 0.0f;
    // The named environment event, shared by every session and process and
    // only ever set; and this session's own report event, which
    // GetEnvironmentVariables waits on.
    qp::Handle m_hEnvironmentEvent = nullptr;
    OwnedEvent m_envReportEvent{false};

    // ---- the scanner outputs (exchange lock) -------------------------------------------

    // Last values sent. The head LED and the sound start with no remembered
    // value (m_scannerHeadLedKnown, m_scannerSoundKnown false), so their first
    // command is always sent.
    std::int32_t m_scannerRgbLed = 0;
    std::int32_t m_scannerHeadLed = 0;
    std::int32_t m_scannerLaser = -1;
    std::int32_t m_scannerSound = 0;
    bool m_scannerHeadLedKnown = false;
    bool m_scannerSoundKnown = false;

    // ---- functions of the part ---------------------------------------------------

    // The session command exchange over this state (session/exchange.h).
    qreq::Exchange CommandExchange();
    // Value operations in reply role: the dispatcher's entries. While a
    // command is outstanding they store the value, signal the acknowledgement
    // event and return non-zero; otherwise they store nothing and return 0.
    // They never send, wait or take the command lock.
    int DeliverHomePos(const F_VECTOR4& pos);
    int DeliverInitTrackDistance(float distance);
    int DeliverSearchFrequency(float frequency);
    int DeliverSearchMultiplier(float multiplier);

    // Routes of the tracker-service and accessory pass-through messages
    // (commands/routes.cpp); decoder thread only. A frame shorter than its
    // message is dropped.
    void OnGainAck(const qwire::Frame& f);                  // 0x91/10
    void OnGainParams(const qwire::Frame& f);               // 0x91/11
    void OnHomePosReply(const qwire::Frame& f);             // 0x9A/45
    void OnInitTrackDistanceReply(const qwire::Frame& f);   // 0x9A/47
    void OnAck(const qwire::Frame& f);                      // 0x9A/48-51, 0x9F/3
    void OnEnvironmentReport(const qwire::Frame& f);        // 0x9A/64
    void OnSearchFrequencyReply(const qwire::Frame& f);     // 0x9A/82
    void OnSearchMultiplierReply(const qwire::Frame& f);    // 0x9A/84
    void OnTargetSerialNumber(const qwire::Frame& f);       // 0x9A/107
    void OnAccessoryIdentification(const qwire::Frame& f);  // 0x9A/115
    void OnGimbalId(const qwire::Frame& f);                 // 0x9A/117
    void OnLastErrorCode(const qwire::Frame& f);            // 0x9A/121
    void OnTtlReport(const qwire::Frame& f);                // 0x9A/141
    void OnDualLevel(const qwire::Frame& f);                // 0x9A/150

    static CommandPart& of(Core& c) { return *c.commands; }
};

}  // namespace QUORIN
