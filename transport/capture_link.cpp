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
#include "transport/capture_link_state.h"
#include "transport/comm_state.h"

namespace {

constexpr std::size_t kReaderHeapInitialPages = 17;
constexpr std::size_t kReaderHeapMaximumPages = 34;

// Received units put into the FIFO before the decoder is told, when nothing
// makes the reader wait meanwhile: one signal per burst, as the UDP reader
// gives one per receive call.
constexpr unsigned kUnitsPerSignal = 16;

// Adds 1 to the eventfd's counter. Several raises before the next clear merge into one wake-up, so
// a raise means "look again" and not "one more item". A negative descriptor is skipped, since
// creating it in the constructor can fail.
void raise(int fd) {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// One read takes the whole counter back to 0, however many raises went into it. The descriptors
// are non-blocking, so on a counter already at 0 the read fails with EAGAIN and the loop ends
// instead of hanging.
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

// A constructor has no result to return, so a descriptor or event that could not be made simply
// stays invalid here, and InitReader refuses to start on it.
CCaptureLinkModule::CCaptureLinkModule() : c_(new State) {
    c_->settleFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    c_->stepFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    c_->stepDoneEvent = qp::createEvent(true, false);
    c_->endEvent = qp::createEvent(true, false);
}

// The order matters: the reader thread uses the source, the descriptors and the events, so it has
// to be stopped before CloseCommPort deletes the source and before the rest is released. The base
// class destructor frees `d_` only after this one.
CCaptureLinkModule::~CCaptureLinkModule() {
    CloseReader();
    CloseWriter();
    CloseCommPort();
    closeFd(c_->settleFd);
    closeFd(c_->stepFd);
    if (c_->stepDoneEvent != nullptr) qp::closeHandle(c_->stepDoneEvent);
    if (c_->endEvent != nullptr) qp::closeHandle(c_->endEvent);
    delete c_;
}

bool CCaptureLinkModule::SerialCapture() const {
    return c_->serialCapture;
}

int CCaptureLinkModule::CaptureLinkType() const {
    return c_->captureLinkType;
}

// Returns 0, or -1 with the error set. Nothing in the state changes until the source has opened,
// so a failed call leaves the values of an earlier replay readable. One source at a time: a second
// open is refused until CloseCommPort.
int CCaptureLinkModule::OpenCapture(const char* path, CAPTUREPACE p) {
    if (path == nullptr || path[0] == '\0') {
        qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "no capture file");
        return -1;
    }
    if (c_->source != nullptr) {
        qerr::failf(QUORIN::ERR_LINK, "the capture link plays %s already", d_->peerName);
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
    c_->source = s;
    c_->pace = p;
    // Copied out of the source, so that SerialCapture and CaptureLinkType still answer after
    // CloseCommPort has deleted it.
    c_->serialCapture = s->serial();
    c_->captureLinkType = s->linkType();
    std::snprintf(d_->peerName, sizeof d_->peerName, "%s", path);
    c_->reasonText[0] = '\0';
    c_->unitsPlayed.store(0);
    c_->bytesPlayed.store(0);
    c_->unitsSkipped.store(0);
    c_->captureDrops.store(0);
    // The end event stays set once a replay has ended; without this reset WaitReplayEnd would
    // return at once for the new one.
    if (c_->endEvent != nullptr) qp::resetEvent(c_->endEvent);
    c_->state.store(CAPTURE_REPLAY_PLAYING);
    return 0;
}

// The reader thread uses the source without a lock, so CloseReader has to come first. The counters
// are kept and GetReplayStatus can still report them; a second call does nothing.
void CCaptureLinkModule::CloseCommPort() {
    if (c_->source == nullptr) return;
    delete c_->source;
    c_->source = nullptr;
    c_->state.store(CAPTURE_REPLAY_CLOSED);
}

// No thread and no open capture are needed here: the writer side of a replay is only a flag and
// two counters, which start again from 0.
int CCaptureLinkModule::InitWriter(SCOMMEVENT* record) {
    d_->writerStatus = record;
    if (record != nullptr) record->status.store(COMM_NONE);
    c_->sends.store(0);
    c_->sentBytes.store(0);
    c_->writerOpen.store(true);
    return 1;
}

void CCaptureLinkModule::CloseWriter() {
    c_->writerOpen.store(false);
    _CComModule::CloseWriter();
}

// The bytes are counted and go nowhere, neither to a device nor into the FIFO, and the caller
// still gets the 1 of a successful send. A send of length 0 counts as well, even with a null
// pointer.
int CCaptureLinkModule::WriterSend(char* data, unsigned long length) {
    if (!c_->writerOpen.load()) {
        return qerr::failf(QUORIN::ERR_NOT_OPEN, "the capture link of %s is not open",
                           PeerNameOrPort());
    }
    if (length > 0 && data == nullptr) return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "no bytes");
    c_->sends.fetch_add(1);
    c_->sentBytes.fetch_add(length);
    return 1;
}

int CCaptureLinkModule::InitReader(SCOMMEVENT* record) {
    if (c_->source == nullptr) {
        return qerr::fail(QUORIN::ERR_NOT_OPEN, "the capture link has no capture open");
    }
    if (c_->settleFd < 0 || c_->stepFd < 0 || c_->stepDoneEvent == nullptr ||
        c_->endEvent == nullptr) {
        return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "the capture link has no events");
    }
    {
        // All step and settle state is put back before the thread starts, while nobody else works
        // on it. A grant left from an earlier run would play bytes no one asked for, and a
        // leftover raise of `settleFd` would end the first Settle too early.
        qp::Guard g(c_->stepLock);
        c_->stepGrant = 0;
        c_->stepPlayed = 0;
        c_->stepDone = false;
    }
    c_->settleWanted.store(false);
    clear(c_->settleFd);
    clear(c_->stepFd);
    qp::resetEvent(c_->stepDoneEvent);
    if (!OpenReaderSide(record, kReaderHeapInitialPages, kReaderHeapMaximumPages, kFifoCapacity))
        return 0;
    return StartReaderThread(&CCaptureLinkModule::ReaderProc, qp::Priority::Normal);
}

int CCaptureLinkModule::RetrieveDatafromSReader(char* out) {
    const int n = _CComModule::RetrieveDatafromSReader(out);
    // A pop that finds the FIFO empty is made after the consumer handled
    // everything it popped before: what the reader waits for in Settle.
    if (n == 0 && c_->settleWanted.exchange(false)) raise(c_->settleFd);
    return n;
}

int CCaptureLinkModule::RetrieveDatafromSReader(char* out, int maxCount) {
    const int n = _CComModule::RetrieveDatafromSReader(out, maxCount);
    // A call with `maxCount` 0 may return 0 with bytes still queued, so it must not count as
    // having found the FIFO empty.
    if (n == 0 && maxCount > 0 && c_->settleWanted.exchange(false)) raise(c_->settleFd);
    return n;
}

// ---- the application's side -------------------------------------------------

long CCaptureLinkModule::PlayStep(unsigned long maxBytes, std::uint32_t timeoutMs) {
    // Adds `maxBytes` to the grant, wakes the reader and blocks until the reader reports the step
    // as handled. Returns the bytes played, 0 once the replay is over, -1 on a time-out or when
    // not running stepped. It must not be called on the thread that pops the FIFO: the step ends
    // only after that thread has popped everything and looked once more.
    if (c_->pace != CAPTURE_PACE_STEPPED || !d_->readerRunning.load()) {
        qerr::fail(QUORIN::ERR_NOT_OPEN, "PlayStep: the capture link is not running stepped");
        return -1;
    }
    const CAPTUREREPLAYSTATE s = c_->state.load();
    if (s == CAPTURE_REPLAY_ENDED || s == CAPTURE_REPLAY_DAMAGED) return 0;
    if (maxBytes == 0) return 0;
    {
        qp::Guard g(c_->stepLock);
        // The sum stops at ULONG_MAX instead of wrapping: with 10 bytes still granted, a step of
        // ULONG_MAX gives ULONG_MAX, not 9. Such a step plays on to the end of the capture, where
        // Finish completes it.
        c_->stepGrant = maxBytes > ULONG_MAX - c_->stepGrant ? ULONG_MAX : c_->stepGrant + maxBytes;
        c_->stepDone = false;
        qp::resetEvent(c_->stepDoneEvent);
    }
    raise(c_->stepFd);
    qp::waitOne(c_->stepDoneEvent, timeoutMs);
    qp::Guard g(c_->stepLock);
    // The flag decides, not the result of the wait, so a step finished just as the time ran out
    // still succeeds. After a time-out the grant and the count stay: if 100 bytes were played too
    // late for their call, a following step of 50 returns 150.
    if (!c_->stepDone) {
        qerr::failf(QUORIN::ERR_TIMEOUT, "PlayStep: the decoder did not handle the step in %u ms",
                    timeoutMs);
        return -1;
    }
    const unsigned long played = c_->stepPlayed;
    c_->stepPlayed = 0;
    c_->stepDone = false;
    qp::resetEvent(c_->stepDoneEvent);
    return static_cast<long>(played);
}

int CCaptureLinkModule::WaitReplayEnd(std::uint32_t timeoutMs) {
    if (c_->endEvent == nullptr) return 0;
    return qp::waitOne(c_->endEvent, timeoutMs) == qp::kWaitObject0 ? 1 : 0;
}

// The fields are read one after another, so during a replay they need not belong to the same
// instant. `reason` points into the module's own buffer and must not be used after the module is
// gone.
void CCaptureLinkModule::GetReplayStatus(CAPTUREREPLAYSTATUS* status) const {
    if (status == nullptr) return;
    status->state = c_->state.load();
    status->unitsPlayed = c_->unitsPlayed.load();
    status->bytesPlayed = c_->bytesPlayed.load();
    status->unitsSkipped = c_->unitsSkipped.load();
    status->captureDrops = c_->captureDrops.load();
    status->sends = c_->sends.load();
    status->sentBytes = c_->sentBytes.load();
    status->reason = status->state == CAPTURE_REPLAY_DAMAGED ? c_->reasonText : "";
}

// ---- the reader thread --------------------------------------------------------

std::uint32_t CCaptureLinkModule::ReaderProc(void* module) {
    return static_cast<CCaptureLinkModule*>(module)->ReaderLoop();
}

// Returns -1 on a stop request or a poll error, 1 when `fd` was raised (and clears it), 0 when
// `ms` have passed. The stop is looked at first and wins when both are ready. With `fd` -1 this is
// a sleep that a stop cuts short.
int CCaptureLinkModule::WaitStopOr(int fd, std::uint32_t ms) {
    pollfd fds[2] = {{d_->readerStopFd, POLLIN, 0}, {fd, POLLIN, 0}};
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
            qp::Guard g(d_->fifo.lock);
            if (d_->fifo.buffer == nullptr) return false;
            // An empty FIFO has `size - 1` bytes free, not `size`, so this is the test for empty.
            if (FreeFIFO(&d_->fifo) == d_->fifo.size - 1) return true;
            d_->roomWanted = d_->fifo.size - 1;
        }
        const int r = WaitStopOr(d_->roomFd, kReaderPeriodMs);
        {
            qp::Guard g(d_->fifo.lock);
            d_->roomWanted = 0;
        }
        if (r < 0) return false;
    }
}

// Waits until the consumer has handled, not merely popped, every byte pushed so far. False means a
// stop came first or the FIFO is gone.
bool CCaptureLinkModule::Settle() {
    if (!WaitFifoEmpty()) return false;
    // Every byte has been popped; the decoder's next pop, which finds the
    // FIFO empty, comes once it has handled them. A status 1 makes it look.
    c_->settleWanted.store(true);
    // The signal is repeated each period, because a consumer that has already emptied the FIFO may
    // be asleep and would otherwise never make the pop that answers.
    for (;;) {
        EventInComm(d_->readerStatus, COMM_RX_DATA);
        const int r = WaitStopOr(c_->settleFd, kReaderPeriodMs);
        if (r < 0) return false;
        if (r > 0) return true;
    }
}

// Settling first means that the end is announced only after the last bytes were handled. If a stop
// interrupts it, the state stays as it was and the end event is not set.
void CCaptureLinkModule::Finish(bool damaged) {
    if (!Settle()) return;
    if (damaged) {
        // The text is written before the state, because GetReplayStatus hands it out as soon as it
        // sees the damaged state.
        std::snprintf(c_->reasonText, sizeof c_->reasonText, "%s", c_->source->readError().c_str());
        c_->state.store(CAPTURE_REPLAY_DAMAGED);
        EventInComm(d_->readerStatus, COMM_READ_FAILED);
    } else {
        c_->state.store(CAPTURE_REPLAY_ENDED);
    }
    qp::setEvent(c_->endEvent);
    // The end also completes a step in progress: a step of 1000 bytes with only 300 left in the
    // capture returns 300.
    qp::Guard g(c_->stepLock);
    c_->stepGrant = 0;
    c_->stepDone = true;
    qp::setEvent(c_->stepDoneEvent);
}

// Each turn pushes at most one piece of the current unit. `u`, `have` and `at` keep the place
// across turns, so any wait that runs out can simply `continue`, pass the stop check again and
// resume without losing or repeating a byte.
std::uint32_t CCaptureLinkModule::ReaderLoop() {
    qcap::Unit u;
    bool have = false;  // u holds received bytes from `at` on still to play
    std::size_t at = 0;
    bool first = true;
    std::int64_t firstTs = 0;
    const std::int64_t startNs = qp::perfCounter();
    bool pending = false;  // bytes pushed that the decoder has not been told of
    unsigned units = 0;
    // Called before every wait below: a consumer not told of the pushed bytes would not pop them,
    // and a wait for room could then go on for good.
    auto tell = [&] {
        if (!pending) return;
        EventInComm(d_->readerStatus, COMM_RX_DATA);
        pending = false;
        units = 0;
    };

    for (;;) {
        if (ReaderStopRequested()) return 1;
        if (!have) {
            // `next` gives false at a proper end and on a damaged file alike; the error text tells
            // them apart.
            if (!c_->source->next(u)) {
                tell();
                Finish(!c_->source->readError().empty());
                return 1;
            }
            // The first record sets the time base even if it is a sent one or a drop mark, so a
            // pause before the first received bytes is replayed too.
            if (first) {
                firstTs = u.tsNs;
                first = false;
            }
            if (u.droppedHere != 0) {
                c_->captureDrops.fetch_add(u.droppedHere);
                continue;
            }
            if (u.dir == qcap::Dir::Sent) {
                c_->unitsSkipped.fetch_add(1);
                continue;
            }
            if (u.bytes.empty()) continue;
            have = true;
            at = 0;
            if (c_->pace == CAPTURE_PACE_RECORDED) {
                // Due when as much time has passed since the start as the
                // file shows since its first record.
                const std::int64_t due = startNs + (u.tsNs - firstTs);
                bool stopped = false;
                // Due times count from the start and not from the previous unit, so delays do not
                // add up: a unit that is already late skips this loop, and later ones catch up.
                for (std::int64_t now = qp::perfCounter(); now < due; now = qp::perfCounter()) {
                    tell();
                    // Rounded up to whole milliseconds: 1,200,000 ns left give 2 ms. Rounding down
                    // would turn the last fraction into waits of 0 ms and a busy loop.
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

        // A unit larger than the FIFO could never fit whole, so it goes in by pieces.
        std::size_t n = std::min<std::size_t>(u.bytes.size() - at, kFifoCapacity);
        if (c_->pace == CAPTURE_PACE_STEPPED) {
            unsigned long grant;
            {
                qp::Guard g(c_->stepLock);
                grant = c_->stepGrant;
            }
            // The unit has been fetched before the grant is looked at, so the end of the capture
            // is found without a further step being asked for.
            if (grant == 0) {
                tell();
                if (WaitStopOr(c_->stepFd, kReaderPeriodMs) < 0) return 1;
                continue;
            }
            // A step may cut a unit: of 100 bytes with 60 granted, 60 go now and 40 with the next
            // step. The unit counts as played only with its last byte.
            n = std::min<std::size_t>(n, grant);
        }
        if (FreeFIFO(&d_->fifo) < n) {
            tell();
            const int room = WaitFIFORoom(static_cast<unsigned long>(n), kReaderPeriodMs);
            if (room < 0) return 1;
            if (room == 0) continue;
        }
        // The replayed bytes arrive when the capture says they did: its
        // record time is the wall stamp, and the monotonic stamp carries the
        // same value (a capture keeps one clock; intervals between its
        // records stay as recorded).
        PushFIFOBlock(&d_->fifo, reinterpret_cast<const char*>(u.bytes.data() + at),
                      static_cast<unsigned long>(n), LINKARRIVAL{u.tsNs, u.tsNs});
        at += n;
        c_->bytesPlayed.fetch_add(n);
        pending = true;
        if (at == u.bytes.size()) {
            have = false;
            c_->unitsPlayed.fetch_add(1);
            if (++units >= kUnitsPerSignal) tell();
        }
        if (c_->pace == CAPTURE_PACE_STEPPED) {
            bool stepEnds;
            {
                qp::Guard g(c_->stepLock);
                // Subtracted rather than set to 0, since PlayStep may have added to the grant
                // since it was read. It cannot go below 0: `n` is at most the grant read above,
                // and until here it can only have grown.
                c_->stepGrant -= n;
                c_->stepPlayed += n;
                stepEnds = c_->stepGrant == 0;
            }
            // The lock is not held while settling, as PlayStep needs it to add a grant in the
            // meantime.
            if (stepEnds) {
                tell();
                if (!Settle()) return 1;
                qp::Guard g(c_->stepLock);
                // A release made meanwhile goes on playing first.
                if (c_->stepGrant == 0) {
                    c_->stepDone = true;
                    qp::setEvent(c_->stepDoneEvent);
                }
            }
        }
    }
}
