// The comm module base: the write-request list and the writer loop, the
// receive FIFO, the status hook and the close operations shared by both
// drivers.
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstring>

#include "platform/last_error.h"
#include "quorin/comm.h"
#include "transport/comm_state.h"

namespace {

// How long CloseCommPort lets the output drain before it discards what is
// left: enough for a full kernel buffer at a slow rate, bounded all the same.
constexpr std::int32_t kDrainLimitMs = 2000;
constexpr std::uint32_t kDrainLookMs = 5;
constexpr std::uint32_t kSettleLookMs = 50;

bool signalled(qp::Handle h) {
    return qp::isValid(h) && qp::waitOne(h, 0) == qp::kWaitObject0;
}

void closeEvent(qp::Handle& h) {
    if (h != nullptr) qp::closeHandle(h);
    h = nullptr;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void raiseFd(int fd) {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    // The counter only has to become non-zero; a full counter is already set.
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// The heap a FIFO buffer lives in: the given one, or for null the process's
// general heap (unbounded, never destroyed).
qp::Heap* fifoHeap(void* heap) {
    static qp::Heap* const general = qp::heapCreate(0, 0);
    return heap != nullptr ? static_cast<qp::Heap*>(heap) : general;
}

// Joins a thread: a first wait of `firstMs`, then as long as it takes (no
// thread is ever ended from outside; every loop notices its stop signal).
void joinThread(qp::Handle& thread, std::uint32_t firstMs) {
    if (thread == nullptr) return;
    if (qp::waitOne(thread, firstMs) != qp::kWaitObject0) qp::waitOne(thread, qp::kInfinite);
    std::uint32_t code = 0;
    qp::getExitCodeThread(thread, &code);
    qp::closeHandle(thread);
    thread = nullptr;
}

}  // namespace

_CComModule::_CComModule() : d_(new State) {}

SFIFO* _CComModule::Fifo() {
    return &d_->fifo;
}

bool _CComModule::WriterSkipsCapture() const {
    return d_->writerSkipsCapture;
}

std::uint32_t _CComModule::DroppedBlocks() const {
    return d_->droppedBlocks.load();
}

std::uint32_t _CComModule::FifoFullWaits() const {
    return d_->fifoFullWaits.load();
}

const char* _CComModule::PeerName() const {
    return d_->peerName;
}

int _CComModule::SetupPort(unsigned char*) {
    return 0;
}

int _CComModule::SetupPort(const char*, unsigned long, unsigned char, unsigned char,
                           unsigned char) {
    return d_->portFd;
}

// ---- status -------------------------------------------------------------

const char* CommStatusText(COMMSTATUS status) {
    switch (status) {
        case COMM_NONE:
            return "";
        case COMM_RX_DATA:
            return "data received";
        case COMM_WAIT_FAILED:
            return "a wait of the writer failed";
        case COMM_HEAP_FREE_FAILED:
            return "releasing a block failed";
        case COMM_BAD_REQUEST_KIND:
            return "a write request of an unknown kind";
        case COMM_SIGNAL_FAILED:
            return "signalling an event failed";
        case COMM_WRITE_EVENT_FAILED:
            return "creating a write's wait object failed";
        case COMM_WRITE_ABORTED:
            return "a write was aborted";
        case COMM_RESULT_FAILED:
            return "fetching an operation's result failed";
        case COMM_WRITE_TIMEOUT:
            return "no byte could be written for 500 ms";
        case COMM_WRITE_FAILED:
            return "a write failed";
        case COMM_NODE_ALLOC_FAILED:
            return "the write queue ran out of memory";
        case COMM_READ_FAILED:
            return "a read failed";
        case COMM_WAIT_ABORTED:
            return "the reader's wait was aborted";
        case COMM_PORT_CHECK_FAILED:
            return "the port cannot be used any more";
        case COMM_LINE_BREAK:
            return "line break";
        case COMM_LINE_FRAMING:
            return "framing error";
        case COMM_LINE_IO_ERROR:
            return "line hung up or I/O error";
        case COMM_LINE_MODE:
            return "line mode error";
        case COMM_LINE_OVERRUN:
            return "receive overrun";
        case COMM_LINE_RX_OVERFLOW:
            return "receive buffer overflow";
        case COMM_LINE_PARITY:
            return "parity error";
        case COMM_LINE_TX_FULL:
            return "transmit buffer full";
        case COMM_READER_WAIT_FAILED:
            return "the reader's wait failed; the reader ended";
        default:
            return "unknown status";
    }
}

void _CComModule::GetLinkHealth(LINKHEALTH* h) const {
    if (h == nullptr) return;
    *h = LINKHEALTH{};
    const bool running = d_->readerRunning.load();
    h->state = !running ? LINK_CLOSED : d_->faulted.load() ? LINK_FAULTED : LINK_OPEN;
    h->lastFault = d_->lastFault.load();
    h->lastFaultText = CommStatusText(h->lastFault);
    const std::int64_t last = d_->lastByteNs.load();
    h->lastByteAgeMs = last == 0 ? -1 : (qp::perfCounter() - last) / 1000000;
    h->faults = d_->faultCount.load();
    h->droppedBlocks = d_->droppedBlocks.load();
    h->fifoFullWaits = d_->fifoFullWaits.load();
    h->writeFailures = d_->writeFailures.load();
}

void _CComModule::EventInComm(SCOMMEVENT* record, COMMSTATUS status) {
    if (status == COMM_RX_DATA) {
        d_->lastByteNs.store(qp::perfCounter());
        d_->faulted.store(false);
    } else if (status != COMM_NONE) {
        d_->lastFault.store(status);
        d_->faultCount.fetch_add(1);
        d_->faulted.store(true);
        if (status == COMM_WRITE_TIMEOUT || status == COMM_WRITE_FAILED)
            d_->writeFailures.fetch_add(1);
    }
    if (record == nullptr) return;
    record->status.store(status);
    if (qp::isValid(record->event)) qp::setEvent(record->event);
}

// ---- write-request list -------------------------------------------------

void _CComModule::LinkAtTailLocked(WRITEREQUEST* node) {
    WRITEREQUEST* last = d_->tail->previous;
    node->previous = last;
    node->next = d_->tail;
    last->next = node;
    d_->tail->previous = node;
}

void _CComModule::AddToLinkedList(WRITEREQUEST* node) {
    {
        qp::Guard g(d_->listLock);
        LinkAtTailLocked(node);
    }
    if (!qp::setEvent(d_->requestEvent)) EventInComm(d_->writerStatus, COMM_SIGNAL_FAILED);
}

void _CComModule::AddToFrontOfLinkedList(WRITEREQUEST* node) {
    {
        qp::Guard g(d_->listLock);
        WRITEREQUEST* first = d_->head->next;
        node->previous = d_->head;
        node->next = first;
        first->previous = node;
        d_->head->next = node;
    }
    if (!qp::setEvent(d_->requestEvent)) EventInComm(d_->writerStatus, COMM_SIGNAL_FAILED);
}

WRITEREQUEST* _CComModule::RemoveFromLinkedList(WRITEREQUEST* node) {
    WRITEREQUEST* following;
    {
        qp::Guard g(d_->listLock);
        following = node->next;
        node->previous->next = node->next;
        node->next->previous = node->previous;
    }
    if (!qp::heapFree(d_->writeHeap, node)) EventInComm(d_->writerStatus, COMM_HEAP_FREE_FAILED);
    return following;
}

namespace {

void fillNode(WRITEREQUEST* n, unsigned long kind, unsigned long byteCount, char singleByte,
              char* data, void* ownerHeap) {
    n->kind = static_cast<std::uint32_t>(kind);
    n->byteCount = static_cast<std::uint32_t>(byteCount);
    n->singleByte = singleByte;
    n->data = data;
    n->ownerHeap = static_cast<qp::Heap*>(ownerHeap);
    n->next = nullptr;
    n->previous = nullptr;
}

// A zero-filled node from the write heap, filled with the five values. After a
// failed allocation with a non-zero wait: sleep that long and try once more.
WRITEREQUEST* newNode(qp::Heap* heap, unsigned long waitMs, unsigned long kind,
                      unsigned long byteCount, char singleByte, char* data, void* ownerHeap) {
    auto* n = static_cast<WRITEREQUEST*>(qp::heapAlloc(heap, sizeof(WRITEREQUEST), true));
    if (n == nullptr && waitMs > 0) {
        qp::sleepMs(static_cast<std::uint32_t>(waitMs));
        n = static_cast<WRITEREQUEST*>(qp::heapAlloc(heap, sizeof(WRITEREQUEST), true));
    }
    if (n != nullptr) fillNode(n, kind, byteCount, singleByte, data, ownerHeap);
    return n;
}

}  // namespace

int _CComModule::WriterAddNewNode(unsigned long kind, unsigned long byteCount, char singleByte,
                                  char* data, void* ownerHeap) {
    return WriterAddNewNodeTimeout(kind, byteCount, singleByte, data, ownerHeap, 0);
}

int _CComModule::WriterAddNewNodeTimeout(unsigned long kind, unsigned long byteCount,
                                         char singleByte, char* data, void* ownerHeap,
                                         unsigned long waitMs) {
    if (d_->writeHeap == nullptr) return 0;
    WRITEREQUEST* n = newNode(d_->writeHeap, waitMs, kind, byteCount, singleByte, data, ownerHeap);
    if (n == nullptr) {
        EventInComm(d_->writerStatus, COMM_NODE_ALLOC_FAILED);
        return 0;
    }
    AddToLinkedList(n);
    return 1;
}

int _CComModule::WriterAddFirstNodeTimeout(unsigned long kind, unsigned long byteCount,
                                           char singleByte, char* data, void* ownerHeap,
                                           unsigned long waitMs) {
    if (d_->writeHeap == nullptr) return 0;
    WRITEREQUEST* n = newNode(d_->writeHeap, waitMs, kind, byteCount, singleByte, data, ownerHeap);
    if (n == nullptr) {
        EventInComm(d_->writerStatus, COMM_NODE_ALLOC_FAILED);
        return 0;
    }
    AddToFrontOfLinkedList(n);
    return 1;
}

int _CComModule::WriterAddExistingNode(WRITEREQUEST* node, unsigned long kind,
                                       unsigned long byteCount, char singleByte, char* data,
                                       void* ownerHeap) {
    fillNode(node, kind, byteCount, singleByte, data, ownerHeap);
    AddToLinkedList(node);
    return 1;
}

int _CComModule::WriterSend(char* data, unsigned long length) {
    if (d_->writeHeap == nullptr) {
        return qerr::failf(QUORIN::ERR_NOT_OPEN, "the link to %s has no running writer",
                           PeerNameOrPort());
    }
    if (length > 0xFFFFFFFFul || (length > 0 && data == nullptr)) {
        return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "no bytes to send");
    }
    if (d_->writeThrough) {
        // Write-through. The list lock is held from the look at the list to
        // the end of the send (or to the queueing of a block that could not
        // go at once), so nothing can be queued, or overtake, in between.
        qp::Guard g(d_->listLock);
        if (d_->head->next == d_->tail) {
            // A block goes through only if it could have been queued: the
            // write heap's bound on what one call may hand over holds on
            // both ways alike.
            if (!qp::heapCouldHold(d_->writeHeap,
                                   {length > 0 ? length : 1ul, sizeof(WRITEREQUEST)})) {
                EventInComm(d_->writerStatus, COMM_NODE_ALLOC_FAILED);
                return WriteQueueFull(length);
            }
            const WriteNow r = WriterSendNow(data, length);
            if (r == WriteNow::Done) return 1;
            // Queued in the same hold: the capture's record of it stands
            // where the write-through took it, and nothing sent through
            // meanwhile can overtake it.
            return QueueCopy(data, length, r == WriteNow::LaterRecorded);
        }
    }
    return QueueCopy(data, length, false);
}

_CComModule::WriteNow _CComModule::WriterSendNow(char*, unsigned long) {
    return WriteNow::Later;
}

int _CComModule::QueueCopy(char* data, unsigned long length, bool recorded) {
    // The private heap serialises its own allocations, so the copy needs no
    // lock of ours; heapLock stays in the layout for drivers that want one.
    char* copy = static_cast<char*>(qp::heapAlloc(d_->writeHeap, length > 0 ? length : 1));
    if (copy == nullptr) {
        EventInComm(d_->writerStatus, COMM_NODE_ALLOC_FAILED);
        return WriteQueueFull(length);
    }
    if (length > 0) std::memcpy(copy, data, length);
    WRITEREQUEST* n = newNode(d_->writeHeap, 0, WRQ_BLOCK, length, 0, copy, d_->writeHeap);
    if (n == nullptr) {
        EventInComm(d_->writerStatus, COMM_NODE_ALLOC_FAILED);
        qp::heapFree(d_->writeHeap, copy);
        return WriteQueueFull(length);
    }
    {
        // Re-entered when WriterSend holds it already (the lock is re-entrant).
        qp::Guard g(d_->listLock);
        LinkAtTailLocked(n);
        if (recorded) d_->recordedAhead = n;
    }
    if (!qp::setEvent(d_->requestEvent)) EventInComm(d_->writerStatus, COMM_SIGNAL_FAILED);
    return 1;
}

const char* _CComModule::PeerNameOrPort() const {
    return d_->peerName[0] != '\0' ? d_->peerName : "the port";
}

int _CComModule::WriteQueueFull(unsigned long length) const {
    return qerr::failf(QUORIN::ERR_OUT_OF_MEMORY,
                       "the write queue to %s is full: %lu bytes not sent (the link does not "
                       "keep up)",
                       PeerNameOrPort(), length);
}

void _CComModule::WriterChar(WRITEREQUEST* node) {
    WriterGeneric(&node->singleByte, 1);
}

void _CComModule::WriterBlock(WRITEREQUEST* node) {
    WriterGeneric(node->data, node->byteCount);
}

void _CComModule::WriterFile(WRITEREQUEST* node) {
    WriterBlock(node);
}

void _CComModule::WriterFileStart(unsigned long) {}

void _CComModule::WriterComplete() {
    if (!qp::setEvent(d_->completionEvent)) EventInComm(d_->writerStatus, COMM_SIGNAL_FAILED);
}

void _CComModule::WriterAbort(WRITEREQUEST* node) {
    // Detach everything behind the abort node under the lock; release it
    // afterwards, so no heap work happens while the list is held.
    WRITEREQUEST* first;
    {
        qp::Guard g(d_->listLock);
        first = node->next;
        if (first == d_->tail) {
            first = nullptr;
        } else {
            d_->tail->previous->next = nullptr;  // ends the detached chain
        }
        node->next = d_->tail;
        d_->tail->previous = node;
        // A request recorded ahead is first in the list when queued, so an
        // abort that runs (first in the list itself) while that request is
        // still queued lies in front of it and has just discarded it.
        d_->recordedAhead = nullptr;
    }
    bool releaseFailed = false;
    for (WRITEREQUEST* n = first; n != nullptr;) {
        WRITEREQUEST* following = n->next;
        if (n->kind == WRQ_BLOCK && n->data != nullptr && !qp::heapFree(n->ownerHeap, n->data))
            releaseFailed = true;
        if (!qp::heapFree(d_->writeHeap, n)) releaseFailed = true;
        n = following;
    }
    if (releaseFailed) EventInComm(d_->writerStatus, COMM_HEAP_FREE_FAILED);
    WriterComplete();
}

void _CComModule::HandleWriteRequests() {
    for (;;) {
        // A long queue on a slow line must not hold off a close: requests
        // still queued when the stop comes are dropped with the write heap.
        if (WriterStopRequested()) return;
        WRITEREQUEST* n;
        {
            qp::Guard g(d_->listLock);
            n = d_->head->next;
            d_->writerSkipsCapture = n != d_->tail && n == d_->recordedAhead;
            if (d_->writerSkipsCapture) d_->recordedAhead = nullptr;
        }
        if (n == d_->tail) return;
        switch (n->kind) {
            case WRQ_CHAR:
                WriterChar(n);
                break;
            case WRQ_BLOCK:
                WriterBlock(n);
                if (!qp::heapFree(n->ownerHeap, n->data))
                    EventInComm(d_->writerStatus, COMM_HEAP_FREE_FAILED);
                break;
            case WRQ_NOTHING:
                break;
            case WRQ_COMPLETE:
                WriterComplete();
                break;
            case WRQ_ABORT:
                WriterAbort(n);
                break;
            case WRQ_BORROWED:
                WriterBlock(n);
                break;
            default:
                EventInComm(d_->writerStatus, COMM_BAD_REQUEST_KIND);
                break;
        }
        RemoveFromLinkedList(n);
    }
}

void _CComModule::WriterIdle() {}

std::uint32_t _CComModule::WriterLoop() {
    // The stop event comes first: the lowest signalled index wins, so a busy
    // request event can never hold off the stop.
    const qp::Handle events[2] = {d_->writerStopEvent, d_->requestEvent};
    for (;;) {
        const std::uint32_t r = qp::waitAny(events, 2, kWriterPeriodMs);
        if (r == qp::kWaitObject0) break;
        if (r == qp::kWaitObject0 + 1) {
            HandleWriteRequests();
        } else if (r == qp::kWaitTimeout) {
            WriterIdle();
        } else if (r == qp::kWaitFailed) {
            EventInComm(d_->writerStatus, COMM_WAIT_FAILED);
            // Do not spin on a wait that keeps failing.
            if (qp::waitOne(d_->writerStopEvent, kWriterPeriodMs) == qp::kWaitObject0) break;
            if (qp::waitOne(d_->writerStopEvent, 0) == qp::kWaitFailed)
                qp::sleepMs(kWriterPeriodMs);
        }
    }
    return 1;
}

std::uint32_t _CComModule::WriterProc(void* module) {
    return static_cast<_CComModule*>(module)->WriterLoop();
}

void _CComModule::WriterGeneric(char* data, unsigned long length) {
    if (d_->portFd < 0) {
        EventInComm(d_->writerStatus, COMM_WRITE_FAILED);
        return;
    }
    // A capture records the frame as it is handed to the line, before the
    // first byte leaves: recorded after, the answer the reader takes meanwhile
    // could precede it in the file (and a capture stopped meanwhile would miss
    // it).
    if (CaptureOn()) CaptureSerial(true, data, length);
    unsigned long done = 0;
    std::int64_t lastProgress = qp::perfCounter();
    while (done < length) {
        const ssize_t w = ::write(d_->portFd, data + done, length - done);
        if (w > 0) {
            done += static_cast<unsigned long>(w);
            lastProgress = qp::perfCounter();
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            EventInComm(d_->writerStatus, COMM_WRITE_FAILED);
            return;
        }
        // No room: wait for it, or for the stop signal. Only a stall of a
        // whole period without a single byte written gives up, since a frame
        // abandoned half-way would merge with the next one at the peer.
        const std::int64_t idleMs = (qp::perfCounter() - lastProgress) / 1000000;
        if (idleMs >= kWriterPeriodMs) {
            EventInComm(d_->writerStatus, COMM_WRITE_TIMEOUT);
            return;
        }
        pollfd fds[2] = {{d_->writerStopFd, POLLIN, 0}, {d_->portFd, POLLOUT, 0}};
        const int r = ::poll(fds, 2, static_cast<int>(kWriterPeriodMs - idleMs));
        if (r < 0) {
            if (errno == EINTR) continue;
            EventInComm(d_->writerStatus, COMM_WAIT_FAILED);
            return;
        }
        if (fds[0].revents != 0) return;  // stopping: no report
        if ((fds[1].revents & (POLLERR | POLLNVAL)) != 0) {
            EventInComm(d_->writerStatus, COMM_WRITE_FAILED);
            return;
        }
    }
}

// ---- receive FIFO --------------------------------------------------------

LINKARRIVAL _CComModule::ArrivalNow() {
    timespec w{};
    timespec m{};
    ::clock_gettime(CLOCK_REALTIME, &w);
    ::clock_gettime(CLOCK_MONOTONIC, &m);
    return LINKARRIVAL{static_cast<long long>(w.tv_sec) * 1000000000LL + w.tv_nsec,
                       static_cast<long long>(m.tv_sec) * 1000000000LL + m.tv_nsec};
}

int _CComModule::LastPopArrivals(const SFIFOARRIVAL** runs) const {
    if (runs != nullptr) *runs = d_->lastPop;
    return d_->lastPopRuns;
}

int _CComModule::InitFIFO(SFIFO* f, void* heap, unsigned long capacity) {
    if (f == nullptr || capacity >= 0xFFFFFFFFul) return 0;
    char* b = static_cast<char*>(qp::heapAlloc(fifoHeap(heap), capacity + 1));
    if (b == nullptr) return 0;
    qp::Guard g(f->lock);
    if (f == &d_->fifo) {
        // Without memory for the marks the link still runs, unstamped.
        (void)d_->marks.open();
        d_->lastPopRuns = 0;
    }
    f->buffer = b;
    f->size = static_cast<std::uint32_t>(capacity + 1);
    f->readIndex = static_cast<std::uint32_t>(capacity);
    f->writeIndex = static_cast<std::uint32_t>(capacity);
    return 1;
}

int _CComModule::PushFIFO(SFIFO* f, char byte) {
    qp::Guard g(f->lock);
    if (f->buffer == nullptr) return 0;
    const std::uint32_t p = (f->writeIndex + 1) % f->size;
    if (p == f->readIndex) return 0;
    f->writeIndex = p;
    f->buffer[p] = byte;
    if (f == &d_->fifo) d_->marks.extend(1, ArrivalNow());
    return 1;
}

int _CComModule::PopFIFO(SFIFO* f, char* out) {
    qp::Guard g(f->lock);
    if (f == &d_->fifo) d_->lastPopRuns = 0;
    if (f->buffer == nullptr || f->readIndex == f->writeIndex) return 0;
    f->readIndex = (f->readIndex + 1) % f->size;
    *out = f->buffer[f->readIndex];
    if (f == &d_->fifo) d_->lastPopRuns = d_->marks.take(1, d_->lastPop, kMaxArrivalRuns);
    WakeReaderForRoom(f);
    return 1;
}

int _CComModule::ExitFIFO(SFIFO* f, void* heap) {
    char* b;
    {
        qp::Guard g(f->lock);
        b = f->buffer;
        f->buffer = nullptr;
        if (f->size > 0) f->readIndex = f->writeIndex = f->size - 1;
        if (f == &d_->fifo) d_->marks.clear();
    }
    if (b == nullptr) return 0;
    return qp::heapFree(fifoHeap(heap), b) ? 1 : 0;
}

namespace {

// Bytes held; the caller holds the FIFO lock.
std::uint32_t heldLocked(const SFIFO* f) {
    return (f->writeIndex + f->size - f->readIndex) % f->size;
}

}  // namespace

unsigned long _CComModule::FreeFIFO(SFIFO* f) {
    qp::Guard g(f->lock);
    if (f->buffer == nullptr) return 0;
    return f->size - 1 - heldLocked(f);
}

int _CComModule::PushFIFOBlock(SFIFO* f, const char* data, unsigned long count) {
    return PushFIFOBlock(f, data, count, ArrivalNow());
}

int _CComModule::PushFIFOBlock(SFIFO* f, const char* data, unsigned long count,
                               const LINKARRIVAL& arrival) {
    if (count == 0) return 1;
    {
        qp::Guard g(f->lock);
        if (f->buffer != nullptr && count <= f->size - 1 - heldLocked(f)) {
            // Bytes go to writeIndex + 1 onwards, in at most two runs.
            std::uint32_t start = (f->writeIndex + 1) % f->size;
            const unsigned long first = std::min<unsigned long>(count, f->size - start);
            std::memcpy(f->buffer + start, data, first);
            std::memcpy(f->buffer, data + first, count - first);
            f->writeIndex = static_cast<std::uint32_t>((f->writeIndex + count) % f->size);
            if (f == &d_->fifo) d_->marks.add(static_cast<std::uint32_t>(count), arrival);
            return 1;
        }
    }
    d_->droppedBlocks.fetch_add(1);
    return 0;
}

unsigned long _CComModule::PopFIFOBlock(SFIFO* f, char* out, unsigned long maxCount) {
    qp::Guard g(f->lock);
    if (f->buffer == nullptr) return 0;
    unsigned long take = std::min<unsigned long>(maxCount, heldLocked(f));
    if (f == &d_->fifo) {
        // No more bytes than the runs of one pop can describe.
        take = d_->marks.within(static_cast<std::uint32_t>(take), kMaxArrivalRuns);
        d_->lastPopRuns = 0;
    }
    if (take == 0) return 0;
    const std::uint32_t start = (f->readIndex + 1) % f->size;
    const unsigned long first = std::min<unsigned long>(take, f->size - start);
    std::memcpy(out, f->buffer + start, first);
    std::memcpy(out + first, f->buffer, take - first);
    f->readIndex = static_cast<std::uint32_t>((f->readIndex + take) % f->size);
    if (f == &d_->fifo) {
        d_->lastPopRuns =
            d_->marks.take(static_cast<std::uint32_t>(take), d_->lastPop, kMaxArrivalRuns);
    }
    WakeReaderForRoom(f);
    return take;
}

void _CComModule::WakeReaderForRoom(SFIFO* f) {
    // Only the pop that crosses the reader's threshold writes to the eventfd;
    // every other pop costs one comparison.
    if (f != &d_->fifo || d_->roomWanted == 0 || f->size - 1 - heldLocked(f) < d_->roomWanted)
        return;
    d_->roomWanted = 0;
    raiseFd(d_->roomFd);
}

int _CComModule::WaitFIFORoom(unsigned long need, std::uint32_t ms) {
    {
        qp::Guard g(d_->fifo.lock);
        if (d_->fifo.buffer == nullptr) return -1;
        if (need > d_->fifo.size - 1) return 1;  // can never fit: the push drops it
        if (d_->fifo.size - 1 - heldLocked(&d_->fifo) >= need) return 1;
        d_->roomWanted = static_cast<std::uint32_t>(need);
    }
    d_->fifoFullWaits.fetch_add(1);
    pollfd fds[2] = {{d_->readerStopFd, POLLIN, 0}, {d_->roomFd, POLLIN, 0}};
    int r;
    do {
        r = ::poll(fds, 2, static_cast<int>(ms));
    } while (r < 0 && errno == EINTR);
    {
        qp::Guard g(d_->fifo.lock);
        d_->roomWanted = 0;
    }
    std::uint64_t v;
    while (::read(d_->roomFd, &v, sizeof v) < 0 && errno == EINTR) {
    }
    if (r < 0 || fds[0].revents != 0) return -1;
    return FreeFIFO(&d_->fifo) >= need ? 1 : 0;
}

int _CComModule::RetrieveDatafromSReader(char* out) {
    if (out == nullptr) return 0;
    return PopFIFO(&d_->fifo, out);
}

int _CComModule::RetrieveDatafromSReader(char* out, int maxCount) {
    if (out == nullptr || maxCount <= 0) return 0;
    return static_cast<int>(PopFIFOBlock(&d_->fifo, out, static_cast<unsigned long>(maxCount)));
}

// ---- set-up and stop signals ---------------------------------------------

int _CComModule::OpenWriterSide(SCOMMEVENT* record, std::size_t initialPages,
                                std::size_t maximumPages) {
    d_->writerStatus = record;
    if (record != nullptr) record->status.store(COMM_NONE);
    const std::size_t page = qp::pageSize();
    d_->writerStopEvent = qp::createEvent(true, false);
    d_->writerStopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d_->writeHeap = qp::heapCreate(initialPages * page, maximumPages * page);
    if (d_->writeHeap != nullptr) {
        d_->head =
            static_cast<WRITEREQUEST*>(qp::heapAlloc(d_->writeHeap, sizeof(WRITEREQUEST), true));
        d_->tail =
            static_cast<WRITEREQUEST*>(qp::heapAlloc(d_->writeHeap, sizeof(WRITEREQUEST), true));
    }
    d_->requestEvent = qp::createEvent(false, false);
    d_->completionEvent = qp::createEvent(false, false);
    if (d_->writerStopEvent == nullptr || d_->writerStopFd < 0 || d_->writeHeap == nullptr ||
        d_->head == nullptr || d_->tail == nullptr || d_->requestEvent == nullptr ||
        d_->completionEvent == nullptr) {
        CloseWriter();
        return 0;
    }
    d_->head->next = d_->tail;
    d_->tail->previous = d_->head;
    return 1;
}

int _CComModule::StartWriterThread(qp::Priority priority) {
    d_->writerThread = qp::createThread(&_CComModule::WriterProc, this, &d_->writerThreadId);
    if (d_->writerThread == nullptr) {
        CloseWriter();
        return 0;
    }
    if (priority != qp::Priority::Normal) qp::setThreadPriority(d_->writerThread, priority);
    return 1;
}

int _CComModule::OpenReaderSide(SCOMMEVENT* record, std::size_t initialPages,
                                std::size_t maximumPages, unsigned long capacity) {
    d_->readerStatus = record;
    if (record != nullptr) {
        record->status.store(COMM_NONE);
        if (qp::isValid(record->event)) qp::resetEvent(record->event);
    }
    const std::size_t page = qp::pageSize();
    d_->readerStopEvent = qp::createEvent(true, false);
    d_->readerStopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d_->roomFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d_->readerHeap = qp::heapCreate(initialPages * page, maximumPages * page);
    d_->faulted.store(false);
    d_->lastFault.store(COMM_NONE);
    d_->faultCount.store(0);
    d_->writeFailures.store(0);
    d_->lastByteNs.store(0);
    if (d_->readerStopEvent == nullptr || d_->readerStopFd < 0 || d_->roomFd < 0 ||
        d_->readerHeap == nullptr || !InitFIFO(&d_->fifo, d_->readerHeap, capacity)) {
        CloseReader();
        return 0;
    }
    return 1;
}

int _CComModule::StartReaderThread(qp::ThreadProc proc, qp::Priority priority) {
    d_->readerThread = qp::createThread(proc, this, &d_->readerThreadId);
    if (d_->readerThread == nullptr) {
        CloseReader();
        return 0;
    }
    if (priority != qp::Priority::Normal) qp::setThreadPriority(d_->readerThread, priority);
    d_->readerRunning.store(true);
    return 1;
}

void _CComModule::SignalReaderStop() {
    if (d_->readerStopEvent != nullptr) qp::setEvent(d_->readerStopEvent);
    raiseFd(d_->readerStopFd);
}

void _CComModule::SignalWriterStop() {
    if (d_->writerStopEvent != nullptr) qp::setEvent(d_->writerStopEvent);
    raiseFd(d_->writerStopFd);
}

bool _CComModule::ReaderStopRequested() {
    return signalled(d_->readerStopEvent);
}

bool _CComModule::WriterStopRequested() {
    return signalled(d_->writerStopEvent);
}

bool _CComModule::WaitReaderStop(std::uint32_t ms) {
    if (d_->readerStopEvent == nullptr) {
        qp::sleepMs(ms);
        return false;
    }
    return qp::waitOne(d_->readerStopEvent, ms) == qp::kWaitObject0;
}

// ---- close operations ----------------------------------------------------

void _CComModule::CloseReader() {
    d_->readerRunning.store(false);
    SignalReaderStop();
    joinThread(d_->readerThread, kJoinWaitMs);
    d_->readerThreadId = 0;
    // Only now that the reader is gone: its stop signals, FIFO and heap.
    closeEvent(d_->readerStopEvent);
    closeFd(d_->readerStopFd);
    if (d_->readerHeap != nullptr) {
        ExitFIFO(&d_->fifo, d_->readerHeap);
        qp::heapDestroy(d_->readerHeap);
        d_->readerHeap = nullptr;
    }
    {
        qp::Guard g(d_->fifo.lock);
        d_->roomWanted = 0;
        closeFd(d_->roomFd);
    }
}

void _CComModule::CloseWriter() {
    SignalWriterStop();
    joinThread(d_->writerThread, kJoinWaitMs);
    d_->writerThreadId = 0;
    closeEvent(d_->requestEvent);
    closeEvent(d_->completionEvent);
    closeEvent(d_->writerStopEvent);
    closeFd(d_->writerStopFd);
    // A WriterSend that sent through touched the list under the list lock
    // and nowhere else (the writer thread never saw it): taking the lock
    // orders that look at the list before the list goes.
    qp::Guard g(d_->listLock);
    if (d_->writeHeap != nullptr) {
        // Destroying the heap also releases every request still queued and
        // the copies they own.
        qp::heapDestroy(d_->writeHeap);
        d_->writeHeap = nullptr;
    }
    d_->head = d_->tail = nullptr;
    d_->recordedAhead = nullptr;
    d_->writerSkipsCapture = false;
}

void _CComModule::CloseCommPort() {
    if (d_->portFd < 0) return;
    // Let the link settle: never close before the close-not-before time.
    for (;;) {
        const std::int32_t left = d_->closeNotBefore - qp::processClockMs();
        if (left <= 0) break;
        qp::sleepMs(static_cast<std::uint32_t>(std::min<std::int32_t>(left, kSettleLookMs)));
    }
    // The last frame leaves under the session's settings: drain the output
    // before writing the old settings back, but never wait without bound.
    const std::int32_t drainUntil = qp::processClockMs() + kDrainLimitMs;
    for (;;) {
        int queued = 0;
        if (::ioctl(d_->portFd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
        if (qp::processClockMs() - drainUntil >= 0) {
            ::tcflush(d_->portFd, TCOFLUSH);
            break;
        }
        qp::sleepMs(kDrainLookMs);
    }
    if (d_->settingsSaved) {
        ::tcsetattr(d_->portFd, TCSANOW, &d_->savedSettings);
        d_->settingsSaved = false;
    }
    // A serial port was opened in exclusive mode, which belongs to the device
    // and outlives this descriptor: clear it, or every later open but root's
    // is refused as busy.
    if (::isatty(d_->portFd)) ::ioctl(d_->portFd, TIOCNXCL);
    closeFd(d_->portFd);
}
