// The comm module's state: what _CComModule (quorin/comm.h) keeps behind its
// one pointer. The drivers and the library's tests see it; applications never
// do, so a field added here changes no exported layout.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "quorin/comm.h"
#include "quorin/platform.h"

namespace qlink {

// The arrival marks of a receive FIFO, oldest first, in a ring of kCapacity:
// every byte held is covered by exactly one mark, so their lengths add up to
// the bytes held. When more blocks wait than there are marks, a new block
// joins the newest mark and gives it its (later) stamp: the bytes already
// there then carry the time the next block came, which only happens while
// the consumer is far behind. Without storage (no memory) nothing is marked.
class ArrivalMarks {
  public:
    static constexpr std::uint32_t kCapacity = 2048;

    // Makes the ring (false without memory) and forgets every mark.
    bool open() {
        if (ring_ == nullptr) ring_.reset(new (std::nothrow) SFIFOARRIVAL[kCapacity]);
        clear();
        return ring_ != nullptr;
    }
    void clear() { head_ = count_ = 0; }

    // `n` bytes pushed that arrived at `t`.
    void add(std::uint32_t n, const LINKARRIVAL& t) {
        if (ring_ == nullptr || n == 0) return;
        if (count_ == kCapacity) {
            SFIFOARRIVAL& last = ring_[(head_ + count_ - 1) % kCapacity];
            last.bytes += n;
            last.arrival = t;
            return;
        }
        ring_[(head_ + count_) % kCapacity] = SFIFOARRIVAL{n, t};
        ++count_;
    }
    // `n` bytes pushed that arrived with the newest block (or at `t` when
    // none waits).
    void extend(std::uint32_t n, const LINKARRIVAL& t) {
        if (ring_ == nullptr || n == 0) return;
        if (count_ == 0) return add(n, t);
        ring_[(head_ + count_ - 1) % kCapacity].bytes += n;
    }
    // How many of the next `want` bytes fit into `maxRuns` runs.
    std::uint32_t within(std::uint32_t want, int maxRuns) const {
        if (ring_ == nullptr) return want;
        std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < count_ && static_cast<int>(i) < maxRuns && sum < want; ++i)
            sum += ring_[(head_ + i) % kCapacity].bytes;
        return sum < want ? sum : want;
    }
    // Removes the marks of the next `n` bytes into `out` (at most `maxRuns`;
    // `n` from within()); returns the number of runs.
    int take(std::uint32_t n, SFIFOARRIVAL* out, int maxRuns) {
        if (ring_ == nullptr) return 0;
        int runs = 0;
        while (n > 0 && count_ > 0 && runs < maxRuns) {
            SFIFOARRIVAL& m = ring_[head_];
            const std::uint32_t k = m.bytes < n ? m.bytes : n;
            out[runs++] = SFIFOARRIVAL{k, m.arrival};
            n -= k;
            m.bytes -= k;
            if (m.bytes == 0) {
                head_ = (head_ + 1) % kCapacity;
                --count_;
            }
        }
        return runs;
    }

  private:
    std::unique_ptr<SFIFOARRIVAL[]> ring_;
    std::uint32_t head_ = 0;
    std::uint32_t count_ = 0;
};

}  // namespace qlink

struct _CComModule::State {
    // Fields, in the module's documented order.
    std::int32_t closeNotBefore = 0;  // process clock ms; CloseCommPort waits for it
    struct termios savedSettings {};  // the port's settings as found at open
    bool settingsSaved = false;       // savedSettings holds something to write back
    int portFd = -1;                  // serial port descriptor, -1 when none
    qp::Handle readerThread = nullptr;
    qp::Handle writerThread = nullptr;
    std::uint32_t readerThreadId = 0;
    std::uint32_t writerThreadId = 0;
    qp::Handle readerStopEvent = nullptr;  // manual reset
    qp::Handle writerStopEvent = nullptr;  // manual reset
    qp::Handle completionEvent = nullptr;  // auto reset; request kinds 4 and 5
    qp::Handle requestEvent = nullptr;     // auto reset; every insertion into the list
    qp::Heap* readerHeap = nullptr;        // the FIFO buffer
    qp::Heap* writeHeap = nullptr;         // list nodes and WriterSend copies; bounded
    SFIFO fifo;
    SCOMMEVENT* readerStatus = nullptr;  // not owned
    SCOMMEVENT* writerStatus = nullptr;  // not owned
    // The stop signals as descriptors (eventfd), so that threads blocked in
    // poll() on the port wake for them too. -1 when none.
    int readerStopFd = -1;
    int writerStopFd = -1;
    qp::CriticalSection listLock{200};  // the list links
    qp::CriticalSection heapLock{200};  // allocation and release of data copies
    WRITEREQUEST* head = nullptr;
    WRITEREQUEST* tail = nullptr;
    // Set by a driver before its writer thread starts: WriterSend tries
    // WriterSendNow when the list is empty.
    bool writeThrough = false;
    // The queued request whose capture record WriterSendNow took already
    // (null: none); guarded by listLock. It is always the first in the list
    // when queued, so only an abort inserted in front of it can discard it.
    WRITEREQUEST* recordedAhead = nullptr;
    bool writerSkipsCapture = false;  // writer thread only
    std::atomic<std::uint32_t> droppedBlocks{0};
    std::atomic<std::uint32_t> fifoFullWaits{0};
    // Link health, kept by EventInComm and the reader side's set-up and close.
    std::atomic<bool> readerRunning{false};
    std::atomic<bool> faulted{false};
    std::atomic<COMMSTATUS> lastFault{COMM_NONE};
    std::atomic<std::uint32_t> faultCount{0};
    std::atomic<std::uint32_t> writeFailures{0};
    std::atomic<std::int64_t> lastByteNs{0};  // perfCounter of the last arrival; 0 none
    // Room the reader waits for in `fifo` (0: none); guarded by fifo.lock.
    // The pop that frees that much raises roomFd (eventfd, reader side).
    std::uint32_t roomWanted = 0;
    int roomFd = -1;
    // Arrival marks of the bytes in `fifo` (under fifo.lock), and the runs
    // of its last pop (consumer thread only).
    qlink::ArrivalMarks marks;
    SFIFOARRIVAL lastPop[kMaxArrivalRuns] = {};
    int lastPopRuns = 0;
    // Set by the drivers' SetupPort, on the owner's thread, before any thread
    // of the module starts; read-only afterwards.
    char peerName[64] = {};

    // The capture, made at the first StartCapture and kept until the module
    // is deleted, so that the link threads never see it freed.
    std::atomic<qcap::Capture*> capture{nullptr};
    qp::CriticalSection captureLock;  // StartCapture / StopCapture
};
