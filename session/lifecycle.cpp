// The session's life: construction, opening the link (Init), stopping the
// threads and closing the link (Close_ComPort), releasing everything (Quit,
// destructor).
//
// Ownership rule: nothing is released while a thread may still touch it. The
// link gate is closed before anything else, which ends the wait of every
// session command and proxy request and returns once none is inside; the
// decoder thread is joined before the comm module's threads are stopped; the
// comm module's threads are joined (CloseReader, CloseWriter) before the
// status events they signal are closed; the proxies, the tracker event and the
// stream and log state are released only once the decoder thread has ended.
#include <cstring>
#include <new>

#include "codec/decoder.h"
#include "platform/last_error.h"
#include "quorin/proxies.h"
#include "quorin/tracker.h"
#include "quorin/transport.h"
#include "session/accessory_catalogue.h"
#include "session/core.h"

namespace QUORIN {

namespace {

constexpr std::uint32_t kUdpSettleMs = 300;     // before the socket is opened
constexpr std::uint32_t kDecoderJoinMs = 2000;  // first join period; then waits on
constexpr std::uint32_t kLowSpeedBaud = 19200;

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
    : m_constructedHomePos{x, y, z, w}, m_fInitTrackDistance(initTrackDistance) {}

SIXDTRACKER::~SIXDTRACKER() = default;

// ---- the state ------------------------------------------------------------------

S_SIXDTRACKER::Impl::Impl(S_SIXDTRACKER& session, int transportKind)
    : self(session),
      commands(parts::makeCommands(*this)),
      proxies(parts::makeProxies(*this)),
      streams(parts::makeStreams(*this)),
      radio(parts::makeRadio(*this)),
      diag(parts::makeDiagnostics(*this)) {
    link.m_transportKind = transportKind;
}

S_SIXDTRACKER::Impl::~Impl() {
    parts::releaseDiagnostics(diag);
    parts::releaseRadio(radio);
    parts::releaseStreams(streams);
    parts::releaseProxies(proxies);
    parts::releaseCommands(commands);
}

void AccessoryIdentity::reset() {
    m_accessoryState.store(0);
    m_6dofPresent.store(false);
    m_6dofNewType.store(false);
    m_6dofDynamic.store(false);
    m_scannerAttached.store(false);
    m_handProbeAttached.store(false);
    m_state5Accessory.store(false);
    m_dualLevel.store(false);
    m_trackerOnly.store(true);
}

void AccessoryIdentity::identify(std::int32_t code) {
    using namespace qsession;
    const AccessoryEntry* e = findAccessory(code);
    const unsigned f = e != nullptr ? e->onIdentification : kNoFlags;
    m_accessoryState.store(e != nullptr ? e->kind : kUnknownAccessoryKind);
    m_6dofPresent.store((f & k6dofPresent) != 0);
    m_6dofNewType.store((f & k6dofNewType) != 0);
    m_6dofDynamic.store((f & k6dofDynamic) != 0);
    m_scannerAttached.store((f & kScannerAttached) != 0);
    m_handProbeAttached.store((f & kHandProbeAttached) != 0);
}

bool AccessoryIdentity::applyModel(unsigned long model, bool onSet) {
    using namespace qsession;
    const AccessoryEntry* e = findAccessory(static_cast<std::int64_t>(model));
    if (e == nullptr) return false;
    m_accessoryState.store(e->kind);
    const unsigned f = onSet ? e->onModelSet : e->onModelGet;
    if ((f & k6dofPresent) != 0) m_6dofPresent.store(true);
    if ((f & k6dofNewType) != 0) m_6dofNewType.store(true);
    if ((f & k6dofDynamic) != 0) m_6dofDynamic.store(true);
    if ((f & kScannerAttached) != 0) m_scannerAttached.store(true);
    if ((f & kHandProbeAttached) != 0) m_handProbeAttached.store(true);
    if ((f & kState5Accessory) != 0) m_state5Accessory.store(true);
    return true;
}

// ---- construction ---------------------------------------------------------------

S_SIXDTRACKER::S_SIXDTRACKER(int transportKind) : d_(new Impl(*this, transportKind)) {
    d_->link.m_perfFrequency = qp::perfFrequency();
    InitData();
}

S_SIXDTRACKER::S_SIXDTRACKER() : S_SIXDTRACKER(1) {}

void S_SIXDTRACKER::InitData() {
    // Resetting an open session would pull its events and queues from under
    // the running decoder thread.
    if (IsOpen()) return;

    // The link: no decoder thread, no quit event, status events invalid; a
    // tracker event left from an earlier binding is closed, not forgotten.
    LinkPart& link = d_->link;
    link.m_hDecoderThread = qp::invalidHandle();
    closeAndClear(link.m_hQuitEvent, nullptr);
    link.m_decoderThreadId = 0;
    if (qp::Handle h = link.m_hTrackerEvent.exchange(nullptr); h != nullptr) qp::closeHandle(h);
    link.m_readerStatus.event = qp::invalidHandle();
    link.m_readerStatus.status.store(COMM_NONE);
    link.m_writerStatus.event = qp::invalidHandle();
    link.m_writerStatus.status.store(COMM_NONE);

    // Nothing attached, then each part in its initial state: the command
    // exchange with its events, the held replies and the environment; the
    // proxies of an earlier binding deleted (no thread uses them while the
    // session is not open); the current record, the snapshots, the reference
    // map and the record queue; the wireless buffers; logging and monitoring
    // off (files an earlier start left open are closed).
    d_->ident.reset();
    parts::resetCommands(*d_->commands);
    parts::resetProxies(*d_->proxies);
    parts::resetStreams(*d_->streams);
    parts::resetRadio(*d_->radio);
    parts::resetDiagnostics(*d_->diag);
}

// ---- opening ----------------------------------------------------------------------

namespace {
// The session whose decoder thread this is (null on every other thread).
thread_local const S_SIXDTRACKER* tDecoding = nullptr;
}  // namespace

std::uint32_t S_SIXDTRACKER::Impl::DecoderThreadEntry(void* state) {
    Impl* core = static_cast<Impl*>(state);
    tDecoding = &core->self;
    return S_SIXDTRACKER::MsgDecode_for_NEW(&core->self);
}

bool S_SIXDTRACKER::Impl::OnDecoderThread() const {
    return tDecoding == &self;
}

void S_SIXDTRACKER::Impl::AbandonOpening(bool readerStarted, bool writerStarted, bool portOpen) {
    parts::retargetProxies(*proxies, nullptr);
    if (link.m_pComm != nullptr) {
        if (readerStarted) link.m_pComm->CloseReader();
        if (writerStarted) link.m_pComm->CloseWriter();
        if (portOpen) link.m_pComm->CloseCommPort();
        delete link.m_pComm;
        link.m_pComm = nullptr;
    }
    // The threads that signal these are joined by now.
    closeAndClear(link.m_readerStatus.event, qp::invalidHandle());
    closeAndClear(link.m_writerStatus.event, qp::invalidHandle());
    closeAndClear(link.m_hQuitEvent, nullptr);
    link.m_wordQueue.FreeQueue();
    parts::closeStreamQueues(*streams);
}

int S_SIXDTRACKER::Init(void* arg) {
    // A second decoder thread must never start, and the running link must not
    // be replaced under it.
    if (IsOpen()) {
        return qerr::failf(QUORIN::ERR_LINK, "the session is already open on %s",
                           d_->link.m_pComm != nullptr ? d_->link.m_pComm->PeerName() : "a link");
    }
    if (arg == nullptr) return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "Init: no address or port");

    const bool serial = (d_->link.m_transportKind == 0);
    const bool playback = (d_->link.m_transportKind == kCaptureLink);
    const SerialPortRecord* port = serial ? static_cast<const SerialPortRecord*>(arg) : nullptr;

    // 1. Low-speed flag off until the line settings say otherwise.
    d_->link.m_bLowSpeedLink.store(false);

    // 2. The comm module for the transport chosen at construction.
    if (d_->link.m_pComm == nullptr) {
        if (serial) {
            d_->link.m_pComm = new (std::nothrow) CSdrv32Module();
        } else if (playback) {
            d_->link.m_pComm = new (std::nothrow) CCaptureLinkModule();
        } else {
            d_->link.m_pComm = new (std::nothrow) CUdpdrv32Module();
        }
        if (d_->link.m_pComm == nullptr)
            return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "Init: no memory");
    }

    // 3. The quit event.
    closeAndClear(d_->link.m_hQuitEvent, nullptr);
    d_->link.m_hQuitEvent = qp::createEvent(true, false);
    if (d_->link.m_hQuitEvent == nullptr) {
        d_->AbandonOpening(false, false, false);
        return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "Init: no event could be created");
    }

    // 4. Open the port.
    if (serial) {
        // SetupPort records why it failed.
        if (port->portName == nullptr) {
            d_->AbandonOpening(false, false, false);
            return qerr::fail(QUORIN::ERR_BAD_ARGUMENT,
                              "Init: the serial port record has no port name");
        }
        if (d_->link.m_pComm->SetupPort(port->portName, port->baudRate, port->byteSize,
                                        port->parity, port->stopBits) == -1) {
            d_->AbandonOpening(false, false, false);
            return 0;
        }
    } else if (playback) {
        // A capture has no controller to settle: no pause. OpenCapture
        // records why it failed.
        auto* link = dynamic_cast<CCaptureLinkModule*>(d_->link.m_pComm);
        const auto* rec = static_cast<const CAPTURELINKRECORD*>(arg);
        if (link == nullptr) {
            d_->AbandonOpening(false, false, false);
            return qerr::fail(QUORIN::ERR_LINK, "Init: the installed link plays no capture");
        }
        if (link->OpenCapture(rec->path, rec->pace) != 0) {
            d_->AbandonOpening(false, false, false);
            return 0;
        }
    } else {
        // The controller needs this pause between a previous session's last
        // datagram and the new socket's first.
        qp::sleepMs(kUdpSettleMs);
        if (d_->link.m_pComm->SetupPort(static_cast<unsigned char*>(arg)) != 0) {
            d_->AbandonOpening(false, false, false);
            return 0;
        }
    }

    // 5. The writer with its status record.
    d_->link.m_writerStatus.event = qp::createEvent(true, false);
    if (d_->link.m_writerStatus.event == nullptr) {
        d_->link.m_writerStatus.event = qp::invalidHandle();
        d_->AbandonOpening(false, false, true);
        return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "Init: no event could be created");
    }
    if (d_->link.m_pComm->InitWriter(&d_->link.m_writerStatus) == 0) {
        d_->AbandonOpening(false, true, true);
        return qerr::fail(QUORIN::ERR_LINK, "Init: the link's writer thread could not start");
    }

    // 6. The reader with its status record.
    d_->link.m_readerStatus.event = qp::createEvent(true, false);
    if (d_->link.m_readerStatus.event == nullptr) {
        d_->link.m_readerStatus.event = qp::invalidHandle();
        d_->AbandonOpening(false, true, true);
        return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "Init: no event could be created");
    }
    if (d_->link.m_pComm->InitReader(&d_->link.m_readerStatus) == 0) {
        d_->AbandonOpening(true, true, true);
        return qerr::fail(QUORIN::ERR_LINK, "Init: the link's reader thread could not start");
    }

    // 7. Wireless status of a previous link is stale.
    parts::clearRadioStatus(*d_->radio);

    // 8. The queues.
    parts::openStreamQueues(*d_->streams);
    if (!d_->link.m_wordQueue.InitQueue(qwire::kWordQueueCapacity)) {
        d_->AbandonOpening(true, true, true);
        return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "Init: no memory for the word queue");
    }

    // 9. Link flags: at 19200 baud the environment is never queried and the
    //    manual values are not used; otherwise both manual values are in use.
    const bool lowSpeed = serial && port->baudRate == kLowSpeedBaud;
    d_->link.m_bLowSpeedLink.store(lowSpeed);
    parts::linkOpened(*d_->commands, lowSpeed);

    // 10. The decoder thread. Everything it uses is in place (the proxies of
    //     an earlier binding now send through this link): creating the thread
    //     publishes it.
    parts::retargetProxies(*d_->proxies, d_->link.m_pComm);
    d_->link.m_hDecoderThread =
        qp::createThread(&Impl::DecoderThreadEntry, d_, &d_->link.m_decoderThreadId);
    if (d_->link.m_hDecoderThread == nullptr) {
        d_->link.m_hDecoderThread = qp::invalidHandle();
        d_->link.m_decoderThreadId = 0;
        d_->AbandonOpening(true, true, true);
        return qerr::fail(QUORIN::ERR_LINK, "Init: the decoder thread could not start");
    }

    // 11. Best effort: silently kept at normal priority without the privilege.
    qp::setThreadPriority(d_->link.m_hDecoderThread, qp::Priority::TimeCritical);
    d_->link.m_perfCounterAtInit = qp::perfCounter();

    // 12. Commands and requests may use the link from now on.
    d_->link.m_gate.open(d_->link.m_pComm);
    return 1;
}

std::uint32_t S_SIXDTRACKER::Init(void* arg, unsigned long /*ignored*/) {
    return static_cast<std::uint32_t>(Init(arg));
}

// ---- closing ----------------------------------------------------------------------

int S_SIXDTRACKER::Close_ComPort() {
    // 0. No new command or request; every one still waiting for its answer
    //    (on another thread) ends now, and none is inside once this returns.
    d_->link.m_gate.close();

    // 1. Tell the decoder thread to end.
    if (d_->link.m_hQuitEvent != nullptr) qp::setEvent(d_->link.m_hQuitEvent);

    // 2. Never opened, or closed already.
    if (!qp::isValid(d_->link.m_hDecoderThread)) return 1;

    // 3. Join. The thread tests the quit event first on every turn, so it ends
    //    within one wait period; if it has not ended after the first period,
    //    wait on (it is never terminated: it may hold a lock or be in the
    //    middle of a delivery).
    if (qp::waitOne(d_->link.m_hDecoderThread, kDecoderJoinMs) != qp::kWaitObject0) {
        qp::waitOne(d_->link.m_hDecoderThread, qp::kInfinite);
    }
    std::uint32_t exitCode = 0;
    qp::getExitCodeThread(d_->link.m_hDecoderThread, &exitCode);

    // 4. Release the thread handle and the quit event.
    if (!qp::closeHandle(d_->link.m_hDecoderThread)) return 0;
    d_->link.m_hDecoderThread = qp::invalidHandle();
    d_->link.m_decoderThreadId = 0;
    closeAndClear(d_->link.m_hQuitEvent, nullptr);

    // 5. Serial: signal the driver's reader and writer to stop now, so that
    //    their joins below do not wait out a full period each.
    if (d_->link.m_transportKind == 0 && d_->link.m_pComm != nullptr) {
        auto* sdrv = static_cast<CSdrv32Module*>(d_->link.m_pComm);
        sdrv->StopReader();
        sdrv->StopWriter();
    }

    // 6. Stop and join the comm module's threads, close the port, delete it;
    //    no proxy keeps pointing at it.
    parts::retargetProxies(*d_->proxies, nullptr);
    if (d_->link.m_pComm != nullptr) {
        d_->link.m_pComm->CloseReader();
        d_->link.m_pComm->CloseWriter();
        d_->link.m_pComm->CloseCommPort();
        delete d_->link.m_pComm;
        d_->link.m_pComm = nullptr;
    }

    // 7. Only now, with no thread left that signals them, the status events.
    const bool writerClosed = closeAndClear(d_->link.m_writerStatus.event, qp::invalidHandle());
    const bool readerClosed = closeAndClear(d_->link.m_readerStatus.event, qp::invalidHandle());
    if (!writerClosed || !readerClosed) return 0;
    return 1;
}

int S_SIXDTRACKER::Quit() {
    int r = Close_ComPort();
    qp::Handle tracker = d_->link.m_hTrackerEvent.exchange(nullptr);
    if (tracker != nullptr && !qp::closeHandle(tracker)) r = 0;
    parts::resetProxies(*d_->proxies);
    if (d_->link.m_pComm != nullptr) {
        delete d_->link.m_pComm;
        d_->link.m_pComm = nullptr;
    }
    d_->link.m_wordQueue.FreeQueue();
    return r;
}

S_SIXDTRACKER::~S_SIXDTRACKER() {
    // No thread of the session outlives it; a command or request another
    // thread still waits in is ended and has left before anything is freed.
    Close_ComPort();
    qp::Handle tracker = d_->link.m_hTrackerEvent.exchange(nullptr);
    if (tracker != nullptr) qp::closeHandle(tracker);
    parts::resetProxies(*d_->proxies);
    delete d_->link.m_pComm;
    d_->link.m_pComm = nullptr;
    d_->link.m_wordQueue.ExitQueue();
    // The parts release the rest (events, buffers, log files, queues).
    delete d_;
}

// ---- small operations ---------------------------------------------------------------

int S_SIXDTRACKER::SetTrackerEvent(int /*ignored*/) {
    qp::Handle h = d_->link.m_hTrackerEvent.load(std::memory_order_acquire);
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
    return d_->ident.m_dualLevel.load();
}

bool S_SIXDTRACKER::IsMrvDynamic() const {
    return d_->ident.m_6dofDynamic.load();
}

bool S_SIXDTRACKER::IsOpen() const {
    return qp::isValid(d_->link.m_hDecoderThread);
}
int S_SIXDTRACKER::TransportKind() const {
    return d_->link.m_transportKind;
}
bool S_SIXDTRACKER::IsLowSpeedLink() const {
    return d_->link.m_bLowSpeedLink.load();
}
_CComModule* S_SIXDTRACKER::CommModule() const {
    return d_->link.m_pComm;
}

}  // namespace QUORIN
