// The session's life: construction, opening the link (Init), stopping the
// threads and closing the link (Close_ComPort), releasing everything (Quit,
// destructor).
//
// Ownership rule: nothing is released while a thread may still touch it. The
// decoder thread is joined before the comm module's threads are stopped; the
// comm module's threads are joined (CloseReader, CloseWriter) before the
// status events they signal are closed; the proxies, the tracker event and the
// stream and log state are released only once the decoder thread has ended.
#include <cstring>
#include <new>

#include "platform/last_error.h"
#include "quorin/proxies.h"
#include "quorin/tracker.h"
#include "quorin/transport.h"

namespace QUORIN {

namespace {

constexpr std::uint32_t kUdpSettleMs = 300;          // before the socket is opened
constexpr std::uint32_t kDecoderJoinMs = 2000;       // first join period; then waits on
constexpr std::uint32_t kWordQueueWords = 2048;      // frames of more words are dropped
constexpr std::uint32_t kRefMapQueueRecords = 8192;  // reference-map records kept
constexpr std::uint32_t kLowSpeedBaud = 19200;
constexpr std::size_t kWirelessBufferBytes = 500;
constexpr std::uint8_t kManualPressureAndTemperature = 3;

constexpr const char kMonitorQueueName[] = "rtDequeForMonitoringToolFromTckLayerHV2";
constexpr const char kMonitorMemoryName[] = "shmTckLayerHV2";
constexpr const char kEnvironmentEventName[] = "Weather station data updated";

// Closes `h` if it is an object and sets it to `empty`; false when the close
// failed.
bool closeAndClear(qp::Handle& h, qp::Handle empty) {
    bool ok = true;
    if (qp::isValid(h)) ok = qp::closeHandle(h);
    h = empty;
    return ok;
}

}  // namespace

// ---- the interface ------------------------------------------------------------

SIXDTRACKER::SIXDTRACKER() = default;

SIXDTRACKER::SIXDTRACKER(float x, float y, float z, float w, float initTrackDistance)
    : m_fInitTrackDistance(initTrackDistance) {
    m_curRecord.HomePos = F_VECTOR4{x, y, z, w};
}

SIXDTRACKER::~SIXDTRACKER() = default;

// ---- construction ---------------------------------------------------------------

S_SIXDTRACKER::S_SIXDTRACKER(int transportKind) : m_transportKind(transportKind) {
    m_perfFrequency = qp::perfFrequency();
    InitData();
}

S_SIXDTRACKER::S_SIXDTRACKER() : S_SIXDTRACKER(1) {}

void S_SIXDTRACKER::InitData() {
    // Resetting an open session would pull its events and queues from under
    // the running decoder thread.
    if (IsOpen()) return;

    // 1. Thread and command state.
    m_hDecoderThread = qp::invalidHandle();
    closeAndClear(m_hQuitEvent, nullptr);
    m_decoderThreadId = 0;
    m_busy.store(0);

    // 2. Acknowledgement and gain events (manual reset, not signalled).
    closeAndClear(m_hAckEvent, nullptr);
    closeAndClear(m_hGainEvent, nullptr);
    m_hAckEvent = qp::createEvent(true, false);
    m_hGainEvent = qp::createEvent(true, false);

    // 3. Current record and the wireless buffer.
    {
        qp::Guard g(m_csSession);
        ClearRecord(m_curRecord);
    }
    {
        qp::Guard g(m_csWireless);
        if (m_wirelessBuffer == nullptr) {
            m_wirelessBuffer = new (std::nothrow) std::uint8_t[kWirelessBufferBytes];
        }
        m_wirelessBufferSize = m_wirelessBuffer != nullptr ? kWirelessBufferBytes : 0;
        if (m_wirelessBuffer != nullptr) std::memset(m_wirelessBuffer, 0, kWirelessBufferBytes);
        m_wirelessReadCount = 0;
        m_wirelessWriteCount = 0;
        m_wirelessPackets.clear();
        m_wirelessQueuedBytes = 0;
    }

    // 4. Accessory, checksum and held reply state.
    m_accessoryState.store(0);
    m_accessoryStateValid.store(false);
    m_crcErrorCount.store(0);
    m_ttlMode = 0;
    m_trackerOnly.store(true);
    m_latchedFlag = 0;
    m_tgSerialNumber = 0;
    m_gimbalId = 0;
    m_lastErrorCode = 0;
    m_signalPeriodMs = 1000;

    // 5. Proxies and dispatch tables null (proxies of an earlier binding are
    //    deleted: no thread uses them while the session is not open); no
    //    tracker event; status events invalid.
    ReleaseProxies();
    // A tracker event left from an earlier binding is closed, not forgotten.
    if (qp::Handle h = m_hTrackerEvent.exchange(nullptr); h != nullptr) qp::closeHandle(h);
    m_readerStatus.event = qp::invalidHandle();
    m_readerStatus.status.store(COMM_NONE);
    m_writerStatus.event = qp::invalidHandle();
    m_writerStatus.status.store(COMM_NONE);

    // 6. The four locks are members, constructed with their spin counts.

    // 7. Logging off, reference map, wireless status and gain parameters 0,
    //    accessory flags false, monitoring off with its names and numbers.
    //    Stopping the data log closes any file an earlier start left open.
    startDataLog(false, m_signalPeriodMs);
    m_refMapQueryReply = I_VECTOR2{};
    m_refMapExpected = 0;
    m_refMapReceived = 0;
    m_refMapComplete.store(false);
    m_wirelessBattery = 0;
    m_wirelessSignal = 0;
    std::memset(m_logicVersion, 0, sizeof m_logicVersion);
    m_gainParams[0] = m_gainParams[1] = m_gainParams[2] = 0.0f;
    m_6dofPresent.store(false);
    m_6dofNewType.store(false);
    m_6dofDynamic.store(false);
    m_scannerAttached.store(false);
    m_handProbeAttached.store(false);
    m_state5Accessory.store(false);
    m_monitoringOn.store(false);
    std::memcpy(m_monitorQueueName, kMonitorQueueName, sizeof kMonitorQueueName);
    std::memcpy(m_monitorMemoryName, kMonitorMemoryName, sizeof kMonitorMemoryName);
    m_monitorCount = 2;
    m_monitorValue = 120.0f;
    m_lastFedHeartbeat = 0;
    m_feedBehind = false;
    m_feedInterval = 0;

    // 8. Environment readings before any report.
    {
        qp::Guard g(m_csEnvironment);
        m_envTemperature = 20.0f;
        m_envPressure = 760.0f;
        m_envHumidity = 50.0f;
        m_envFourth = 0.0f;
        m_envFurther[0] = m_envFurther[1] = m_envFurther[2] = 0.0f;
    }

    // 9. Scanner outputs and the before-compensation record.
    m_scannerRgbLed = 0;
    m_scannerLaser = -1;
    ClearRecord(m_scannerBeforeComp);

    // 10. The environment event, shared by name with other processes.
    closeAndClear(m_hEnvironmentEvent, nullptr);
    m_hEnvironmentEvent = qp::createEvent(true, false, kEnvironmentEventName);

    // 11. Dual-level flag.
    m_dualLevel.store(false);

    // The streams part's own state (CRC table, counters, record queue).
    InitStreamState();
}

// ---- opening ----------------------------------------------------------------------

namespace {
// The session whose decoder thread this is (null on every other thread).
thread_local const S_SIXDTRACKER* tDecoding = nullptr;
}  // namespace

std::uint32_t S_SIXDTRACKER::DecoderThreadEntry(void* session) {
    tDecoding = static_cast<S_SIXDTRACKER*>(session);
    return MsgDecode_for_NEW(static_cast<S_SIXDTRACKER*>(session));
}

bool S_SIXDTRACKER::OnDecoderThread() const {
    return tDecoding == this;
}

void S_SIXDTRACKER::AbandonOpening(bool readerStarted, bool writerStarted, bool portOpen) {
    RetargetProxies(nullptr);
    if (m_pComm != nullptr) {
        if (readerStarted) m_pComm->CloseReader();
        if (writerStarted) m_pComm->CloseWriter();
        if (portOpen) m_pComm->CloseCommPort();
        delete m_pComm;
        m_pComm = nullptr;
    }
    // The threads that signal these are joined by now.
    closeAndClear(m_readerStatus.event, qp::invalidHandle());
    closeAndClear(m_writerStatus.event, qp::invalidHandle());
    closeAndClear(m_hQuitEvent, nullptr);
    m_wordQueue.FreeQueue();
    m_refMapQueue.FreeQueue();
}

int S_SIXDTRACKER::Init(void* arg) {
    // A second decoder thread must never start, and the running link must not
    // be replaced under it.
    if (IsOpen()) {
        return qerr::failf(QUORIN::ERR_LINK, "the session is already open on %s",
                           m_pComm != nullptr ? m_pComm->PeerName() : "a link");
    }
    if (arg == nullptr) return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "Init: no address or port");

    const bool serial = (m_transportKind == 0);
    const SerialPortRecord* port = serial ? static_cast<const SerialPortRecord*>(arg) : nullptr;

    // 1. Low-speed flag off until the line settings say otherwise.
    m_bLowSpeedLink.store(false);

    // 2. The comm module for the transport chosen at construction.
    if (m_pComm == nullptr) {
        if (serial) {
            m_pComm = new (std::nothrow) CSdrv32Module();
        } else {
            m_pComm = new (std::nothrow) CUdpdrv32Module();
        }
        if (m_pComm == nullptr) return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "Init: no memory");
    }

    // 3. The quit event.
    closeAndClear(m_hQuitEvent, nullptr);
    m_hQuitEvent = qp::createEvent(true, false);
    if (m_hQuitEvent == nullptr) {
        AbandonOpening(false, false, false);
        return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "Init: no event could be created");
    }

    // 4. Open the port.
    if (serial) {
        // SetupPort records why it failed.
        if (port->portName == nullptr) {
            AbandonOpening(false, false, false);
            return qerr::fail(QUORIN::ERR_BAD_ARGUMENT,
                              "Init: the serial port record has no port name");
        }
        if (m_pComm->SetupPort(port->portName, port->baudRate, port->byteSize, port->parity,
                               port->stopBits) == -1) {
            AbandonOpening(false, false, false);
            return 0;
        }
    } else {
        // The controller needs this pause between a previous session's last
        // datagram and the new socket's first.
        qp::sleepMs(kUdpSettleMs);
        if (m_pComm->SetupPort(static_cast<unsigned char*>(arg)) != 0) {
            AbandonOpening(false, false, false);
            return 0;
        }
    }

    // 5. The writer with its status record.
    m_writerStatus.event = qp::createEvent(true, false);
    if (m_writerStatus.event == nullptr) {
        m_writerStatus.event = qp::invalidHandle();
        AbandonOpening(false, false, true);
        return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "Init: no event could be created");
    }
    if (m_pComm->InitWriter(&m_writerStatus) == 0) {
        AbandonOpening(false, true, true);
        return qerr::fail(QUORIN::ERR_LINK, "Init: the link's writer thread could not start");
    }

    // 6. The reader with its status record.
    m_readerStatus.event = qp::createEvent(true, false);
    if (m_readerStatus.event == nullptr) {
        m_readerStatus.event = qp::invalidHandle();
        AbandonOpening(false, true, true);
        return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "Init: no event could be created");
    }
    if (m_pComm->InitReader(&m_readerStatus) == 0) {
        AbandonOpening(true, true, true);
        return qerr::fail(QUORIN::ERR_LINK, "Init: the link's reader thread could not start");
    }

    // 7. Wireless status of a previous link is stale.
    {
        qp::Guard g(m_csSession);
        m_wirelessBattery = 0;
        m_wirelessSignal = 0;
        std::memset(m_logicVersion, 0, sizeof m_logicVersion);
    }

    // 8. The queues.
    m_refMapQueue.InitQueue(kRefMapQueueRecords);
    if (!m_wordQueue.InitQueue(kWordQueueWords)) {
        AbandonOpening(true, true, true);
        return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "Init: no memory for the word queue");
    }

    // 9. Link flags: at 19200 baud the environment is never queried and the
    //    manual values are not used; otherwise both manual values are in use.
    if (serial && port->baudRate == kLowSpeedBaud) {
        m_bLowSpeedLink.store(true);
        m_manualEnvMask = 0;
    } else {
        m_manualEnvMask = kManualPressureAndTemperature;
        m_manualTemperature = 20.0f;
        m_manualPressure = 760.0f;
    }

    // 10. The decoder thread. Everything it uses is in place (the proxies of
    //     an earlier binding now send through this link): creating the thread
    //     publishes it.
    RetargetProxies(m_pComm);
    m_hDecoderThread =
        qp::createThread(&S_SIXDTRACKER::DecoderThreadEntry, this, &m_decoderThreadId);
    if (m_hDecoderThread == nullptr) {
        m_hDecoderThread = qp::invalidHandle();
        m_decoderThreadId = 0;
        AbandonOpening(true, true, true);
        return qerr::fail(QUORIN::ERR_LINK, "Init: the decoder thread could not start");
    }

    // 11. Best effort: silently kept at normal priority without the privilege.
    qp::setThreadPriority(m_hDecoderThread, qp::Priority::TimeCritical);
    m_perfCounterAtInit = qp::perfCounter();
    return 1;
}

std::uint32_t S_SIXDTRACKER::Init(void* arg, unsigned long /*ignored*/) {
    return static_cast<std::uint32_t>(Init(arg));
}

// ---- closing ----------------------------------------------------------------------

int S_SIXDTRACKER::Close_ComPort() {
    // 1. Tell the decoder thread to end.
    if (m_hQuitEvent != nullptr) qp::setEvent(m_hQuitEvent);

    // 2. Never opened, or closed already.
    if (!qp::isValid(m_hDecoderThread)) return 1;

    // 3. Join. The thread tests the quit event first on every turn, so it ends
    //    within one wait period; if it has not ended after the first period,
    //    wait on (it is never terminated: it may hold a lock or be in the
    //    middle of a delivery).
    if (qp::waitOne(m_hDecoderThread, kDecoderJoinMs) != qp::kWaitObject0) {
        qp::waitOne(m_hDecoderThread, qp::kInfinite);
    }
    std::uint32_t exitCode = 0;
    qp::getExitCodeThread(m_hDecoderThread, &exitCode);

    // 4. Release the thread handle and the quit event.
    if (!qp::closeHandle(m_hDecoderThread)) return 0;
    m_hDecoderThread = qp::invalidHandle();
    m_decoderThreadId = 0;
    closeAndClear(m_hQuitEvent, nullptr);

    // 5. Serial: signal the driver's reader and writer to stop now, so that
    //    their joins below do not wait out a full period each.
    if (m_transportKind == 0 && m_pComm != nullptr) {
        auto* sdrv = static_cast<CSdrv32Module*>(m_pComm);
        sdrv->StopReader();
        sdrv->StopWriter();
    }

    // 6. Stop and join the comm module's threads, close the port, delete it;
    //    no proxy keeps pointing at it.
    RetargetProxies(nullptr);
    if (m_pComm != nullptr) {
        m_pComm->CloseReader();
        m_pComm->CloseWriter();
        m_pComm->CloseCommPort();
        delete m_pComm;
        m_pComm = nullptr;
    }

    // 7. Only now, with no thread left that signals them, the status events.
    const bool writerClosed = closeAndClear(m_writerStatus.event, qp::invalidHandle());
    const bool readerClosed = closeAndClear(m_readerStatus.event, qp::invalidHandle());
    if (!writerClosed || !readerClosed) return 0;
    return 1;
}

int S_SIXDTRACKER::Quit() {
    int r = Close_ComPort();
    qp::Handle tracker = m_hTrackerEvent.exchange(nullptr);
    if (tracker != nullptr && !qp::closeHandle(tracker)) r = 0;
    ReleaseProxies();
    if (m_pComm != nullptr) {
        delete m_pComm;
        m_pComm = nullptr;
    }
    m_wordQueue.FreeQueue();
    return r;
}

S_SIXDTRACKER::~S_SIXDTRACKER() {
    // A command another thread still waits in uses the session until it
    // returns (within its time-out): let it finish first.
    qp::waitOne(m_noCommandInFlight.get(), qp::kInfinite);
    { qp::Guard g(m_csExchange); }  // and let go of the lock it signalled under
    // No thread of the session outlives it.
    Close_ComPort();
    qp::Handle tracker = m_hTrackerEvent.exchange(nullptr);
    if (tracker != nullptr) qp::closeHandle(tracker);
    ReleaseProxies();
    delete m_pComm;
    m_pComm = nullptr;
    closeAndClear(m_hAckEvent, nullptr);
    closeAndClear(m_hGainEvent, nullptr);
    closeAndClear(m_hEnvironmentEvent, nullptr);
    {
        qp::Guard g(m_csWireless);
        delete[] m_wirelessBuffer;
        m_wirelessBuffer = nullptr;
        m_wirelessBufferSize = 0;
    }
    ReleaseDiagnostics();
    ReleaseStreamState();
    m_wordQueue.ExitQueue();
    m_refMapQueue.ExitQueue();
}

// ---- small operations ---------------------------------------------------------------

int S_SIXDTRACKER::SetTrackerEvent(int /*ignored*/) {
    qp::Handle h = m_hTrackerEvent.load(std::memory_order_acquire);
    if (h != nullptr) qp::setEvent(h);
    return 1;
}

void S_SIXDTRACKER::ObjectID(OBJECT_VERSIONINFO* info) {
    if (info == nullptr) return;
    info->objectName = "RU-DEROVUR";
    info->version = (std::uint64_t{5} << 32) | 3u;
    info->revision = 1;
}

bool S_SIXDTRACKER::IsDualLevel() const {
    return m_dualLevel.load();
}

bool S_SIXDTRACKER::IsMrvDynamic() const {
    return m_6dofDynamic.load();
}

}  // namespace QUORIN
