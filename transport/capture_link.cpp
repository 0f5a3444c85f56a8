// The capture link: a link capture played into the receive FIFO by a reader
// thread of its own, so that a replay goes through the FIFO, the byte decoder
// and the decoder thread as a live link does.
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "capture/pcap_source.h"
#include "platform/last_error.h"
#include "quorin/transport.h"

namespace {

constexpr std::size_t kReaderHeapInitialPages = 17;
constexpr std::size_t kReaderHeapMaximumPages = 34;

// Received units put into the FIFO before the decoder is told, when nothing
// makes the reader wait meanwhile: one signal per burst, as the UDP reader
// gives one per receive call.
constexpr unsigned kUnitsPerSignal = 16;

void raise(int fd) {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void clear(int fd) {
    std::uint64_t v;
    while (::read(fd, &v, sizeof v) < 0 && errno == EINTR) {
    }
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

CCaptureLinkModule::CCaptureLinkModule()
    : settleFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      stepFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      stepDoneEvent(qp::createEvent(true, false)),
      endEvent(qp::createEvent(true, false)) {}

CCaptureLinkModule::~CCaptureLinkModule() {
    CloseReader();
    CloseWriter();
    CloseCommPort();
    closeFd(settleFd);
    closeFd(stepFd);
    if (stepDoneEvent != nullptr) qp::closeHandle(stepDoneEvent);
    if (endEvent != nullptr) qp::closeHandle(endEvent);
}

int CCaptureLinkModule::OpenCapture(const char* path, CAPTUREPACE p) {
    if (path == nullptr || path[0] == '\0') {
        qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "no capture file");
        return -1;
    }
    if (source != nullptr) {
        qerr::failf(QUORIN::ERR_LINK, "the capture link plays %s already", peerName);
        return -1;
    }
    if (p != CAPTURE_PACE_RECORDED && p != CAPTURE_PACE_FAST && p != CAPTURE_PACE_STEPPED) {
        qerr::failf(QUORIN::ERR_BAD_ARGUMENT, "capture pace %d is none of 0, 1, 2",
                    static_cast<int>(p));
        return -1;
    }
    auto* s = new qcap::PcapSource();
    std::string why;
    if (!s->open(path, &why)) {
        delete s;
        qerr::failf(QUORIN::ERR_LINK, "capture link: %s", why.c_str());
        return -1;
    }
    source = s;
    pace = p;
    serialCapture = s->serial();
    captureLinkType = s->linkType();
    std::snprintf(peerName, sizeof peerName, "%s", path);
    reasonText[0] = '\0';
    unitsPlayed.store(0);
    bytesPlayed.store(0);
    unitsSkipped.store(0);
    captureDrops.store(0);
    if (endEvent != nullptr) qp::resetEvent(endEvent);
    state.store(CAPTURE_REPLAY_PLAYING);
    return 0;
}

void CCaptureLinkModule::CloseCommPort() {
    if (source == nullptr) return;
    delete source;
    source = nullptr;
    state.store(CAPTURE_REPLAY_CLOSED);
}

int CCaptureLinkModule::InitWriter(SCOMMEVENT* record) {
    writerStatus = record;
    if (record != nullptr) record->status.store(COMM_NONE);
    sends.store(0);
    sentBytes.store(0);
    writerOpen.store(true);
    return 1;
}

void CCaptureLinkModule::CloseWriter() {
    writerOpen.store(false);
    _CComModule::CloseWriter();
}

int CCaptureLinkModule::WriterSend(char* data, unsigned long length) {
    if (!writerOpen.load()) {
        return qerr::failf(QUORIN::ERR_NOT_OPEN, "the capture link of %s is not open",
                           PeerNameOrPort());
    }
    if (length > 0 && data == nullptr) return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "no bytes");
    sends.fetch_add(1);
    sentBytes.fetch_add(length);
    return 1;
}

int CCaptureLinkModule::InitReader(SCOMMEVENT* record) {
    if (source == nullptr) {
        return qerr::fail(QUORIN::ERR_NOT_OPEN, "the capture link has no capture open");
    }
    if (settleFd < 0 || stepFd < 0 || stepDoneEvent == nullptr || endEvent == nullptr) {
        return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "the capture link has no events");
    }
    {
        qp::Guard g(stepLock);
        stepGrant = 0;
        stepPlayed = 0;
        stepDone = false;
    }
    settleWanted.store(false);
    clear(settleFd);
    clear(stepFd);
    qp::resetEvent(stepDoneEvent);
    if (!OpenReaderSide(record, kReaderHeapInitialPages, kReaderHeapMaximumPages, kFifoCapacity))
        return 0;
    return StartReaderThread(&CCaptureLinkModule::ReaderProc, qp::Priority::Normal);
}

int CCaptureLinkModule::RetrieveDatafromSReader(char* out) {
    const int n = _CComModule::RetrieveDatafromSReader(out);
    // A pop that finds the FIFO empty is made after the consumer handled
    // everything it popped before: what the reader waits for in Settle.
    if (n == 0 && settleWanted.exchange(false)) raise(settleFd);
    return n;
}

int CCaptureLinkModule::RetrieveDatafromSReader(char* out, int maxCount) {
    const int n = _CComModule::RetrieveDatafromSReader(out, maxCount);
    if (n == 0 && maxCount > 0 && settleWanted.exchange(false)) raise(settleFd);
    return n;
}

// ---- the application's side -------------------------------------------------

long CCaptureLinkModule::PlayStep(unsigned long maxBytes, std::uint32_t timeoutMs) {
    if (pace != CAPTURE_PACE_STEPPED || !readerRunning.load()) {
        qerr::fail(QUORIN::ERR_NOT_OPEN, "PlayStep: the capture link is not running stepped");
        return -1;
    }
    const CAPTUREREPLAYSTATE s = state.load();
    if (s == CAPTURE_REPLAY_ENDED || s == CAPTURE_REPLAY_DAMAGED) return 0;
    if (maxBytes == 0) return 0;
    {
        qp::Guard g(stepLock);
        stepGrant = maxBytes > ULONG_MAX - stepGrant ? ULONG_MAX : stepGrant + maxBytes;
        stepDone = false;
        qp::resetEvent(stepDoneEvent);
    }
    raise(stepFd);
    qp::waitOne(stepDoneEvent, timeoutMs);
    qp::Guard g(stepLock);
    if (!stepDone) {
        qerr::failf(QUORIN::ERR_TIMEOUT, "PlayStep: the decoder did not handle the step in %u ms",
                    timeoutMs);
        return -1;
    }
    const unsigned long played = stepPlayed;
    stepPlayed = 0;
    stepDone = false;
    qp::resetEvent(stepDoneEvent);
    return static_cast<long>(played);
}

int CCaptureLinkModule::WaitReplayEnd(std::uint32_t timeoutMs) {
    if (endEvent == nullptr) return 0;
    return qp::waitOne(endEvent, timeoutMs) == qp::kWaitObject0 ? 1 : 0;
}

void CCaptureLinkModule::GetReplayStatus(CAPTUREREPLAYSTATUS* status) const {
    if (status == nullptr) return;
    status->state = state.load();
    status->unitsPlayed = unitsPlayed.load();
    status->bytesPlayed = bytesPlayed.load();
    status->unitsSkipped = unitsSkipped.load();
    status->captureDrops = captureDrops.load();
    status->sends = sends.load();
    status->sentBytes = sentBytes.load();
    status->reason = status->state == CAPTURE_REPLAY_DAMAGED ? reasonText : "";
}

// ---- the reader thread --------------------------------------------------------

std::uint32_t CCaptureLinkModule::ReaderProc(void* module) {
    return static_cast<CCaptureLinkModule*>(module)->ReaderLoop();
}

int CCaptureLinkModule::WaitStopOr(int fd, std::uint32_t ms) {
    pollfd fds[2] = {{readerStopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    int r;
    do {
        r = ::poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(ms));
    } while (r < 0 && errno == EINTR);
    if (r < 0 || fds[0].revents != 0) return -1;
    if (fd >= 0 && fds[1].revents != 0) {
        clear(fd);
        return 1;
    }
    return 0;
}

bool CCaptureLinkModule::WaitFifoEmpty() {
    for (;;) {
        {
            // In one hold with the look at the FIFO, so that the pop that
            // empties it cannot pass between the two unseen.
            qp::Guard g(fifo.lock);
            if (fifo.buffer == nullptr) return false;
            if (FreeFIFO(&fifo) == fifo.size - 1) return true;
            roomWanted = fifo.size - 1;
        }
        const int r = WaitStopOr(roomFd, kReaderPeriodMs);
        {
            qp::Guard g(fifo.lock);
            roomWanted = 0;
        }
        if (r < 0) return false;
    }
}

bool CCaptureLinkModule::Settle() {
    if (!WaitFifoEmpty()) return false;
    // Every byte has been popped; the decoder's next pop, which finds the
    // FIFO empty, comes once it has handled them. A status 1 makes it look.
    settleWanted.store(true);
    for (;;) {
        EventInComm(readerStatus, COMM_RX_DATA);
        const int r = WaitStopOr(settleFd, kReaderPeriodMs);
        if (r < 0) return false;
        if (r > 0) return true;
    }
}

void CCaptureLinkModule::Finish(bool damaged) {
    if (!Settle()) return;
    if (damaged) {
        std::snprintf(reasonText, sizeof reasonText, "%s", source->readError().c_str());
        state.store(CAPTURE_REPLAY_DAMAGED);
        EventInComm(readerStatus, COMM_READ_FAILED);
    } else {
        state.store(CAPTURE_REPLAY_ENDED);
    }
    qp::setEvent(endEvent);
    qp::Guard g(stepLock);
    stepGrant = 0;
    stepDone = true;
    qp::setEvent(stepDoneEvent);
}

std::uint32_t CCaptureLinkModule::ReaderLoop() {
    qcap::Unit u;
    bool have = false;  // u holds received bytes from `at` on still to play
    std::size_t at = 0;
    bool first = true;
    std::int64_t firstTs = 0;
    const std::int64_t startNs = qp::perfCounter();
    bool pending = false;  // bytes pushed that the decoder has not been told of
    unsigned units = 0;
    auto tell = [&] {
        if (!pending) return;
        EventInComm(readerStatus, COMM_RX_DATA);
        pending = false;
        units = 0;
    };

    for (;;) {
        if (ReaderStopRequested()) return 1;
        if (!have) {
            if (!source->next(u)) {
                tell();
                Finish(!source->readError().empty());
                return 1;
            }
            if (first) {
                firstTs = u.tsNs;
                first = false;
            }
            if (u.droppedHere != 0) {
                captureDrops.fetch_add(u.droppedHere);
                continue;
            }
            if (u.dir == qcap::Dir::Sent) {
                unitsSkipped.fetch_add(1);
                continue;
            }
            if (u.bytes.empty()) continue;
            have = true;
            at = 0;
            if (pace == CAPTURE_PACE_RECORDED) {
                // Due when as much time has passed since the start as the
                // file shows since its first record.
                const std::int64_t due = startNs + (u.tsNs - firstTs);
                bool stopped = false;
                for (std::int64_t now = qp::perfCounter(); now < due; now = qp::perfCounter()) {
                    tell();
                    const std::int64_t ms = (due - now + 999999) / 1000000;
                    if (WaitStopOr(-1, static_cast<std::uint32_t>(
                                           std::min<std::int64_t>(ms, kReaderPeriodMs))) < 0) {
                        stopped = true;
                        break;
                    }
                }
                if (stopped) return 1;
            }
        }

        std::size_t n = std::min<std::size_t>(u.bytes.size() - at, kFifoCapacity);
        if (pace == CAPTURE_PACE_STEPPED) {
            unsigned long grant;
            {
                qp::Guard g(stepLock);
                grant = stepGrant;
            }
            if (grant == 0) {
                tell();
                if (WaitStopOr(stepFd, kReaderPeriodMs) < 0) return 1;
                continue;
            }
            n = std::min<std::size_t>(n, grant);
        }
        if (FreeFIFO(&fifo) < n) {
            tell();
            const int room = WaitFIFORoom(static_cast<unsigned long>(n), kReaderPeriodMs);
            if (room < 0) return 1;
            if (room == 0) continue;
        }
        PushFIFOBlock(&fifo, reinterpret_cast<const char*>(u.bytes.data() + at),
                      static_cast<unsigned long>(n));
        at += n;
        bytesPlayed.fetch_add(n);
        pending = true;
        if (at == u.bytes.size()) {
            have = false;
            unitsPlayed.fetch_add(1);
            if (++units >= kUnitsPerSignal) tell();
        }
        if (pace == CAPTURE_PACE_STEPPED) {
            bool stepEnds;
            {
                qp::Guard g(stepLock);
                stepGrant -= n;
                stepPlayed += n;
                stepEnds = stepGrant == 0;
            }
            if (stepEnds) {
                tell();
                if (!Settle()) return 1;
                qp::Guard g(stepLock);
                // A release made meanwhile goes on playing first.
                if (stepGrant == 0) {
                    stepDone = true;
                    qp::setEvent(stepDoneEvent);
                }
            }
        }
    }
}
