// The comm module: the base of the library's two transports (serial port and
// UDP). It moves bytes and nothing else: it knows nothing of frames.
//
//   outbound  any thread -> WriterSend (copy into the bounded write heap, queue
//             a request) -> writer thread -> WriterGeneric (port or socket);
//             on a driver that allows it (UDP), a WriterSend that finds
//             nothing queued and nothing being written sends on the calling
//             thread instead (write-through, WriterSendNow), sparing the
//             hand-off to the writer thread
//   inbound   reader thread -> receive FIFO (bounded ring) -> status 1 on the
//             reader record -> the owner's decoder pops with
//             RetrieveDatafromSReader
//   status    every fault and every arrival goes through EventInComm into the
//             owner's SCOMMEVENT records
//
// Threading contract
// - Between InitWriter and CloseWriter, WriterSend may be called from any
//   number of threads at once; it never waits for the port.
// - Between InitReader and CloseReader, exactly one consumer thread pops the
//   FIFO (either form of RetrieveDatafromSReader).
// - SetupPort, InitWriter, InitReader, CloseReader, CloseWriter and
//   CloseCommPort are called by the owner from one thread, in the order
//   SetupPort, InitWriter, InitReader ... CloseReader, CloseWriter,
//   CloseCommPort. The close operations stop and join the threads before they
//   release anything those threads use, and they may be called again (or
//   without the matching Init) harmlessly.
// - No operation ever terminates a thread: each thread tests its stop signal
//   first and notices it within one wait period (500 ms for the writer; the
//   drivers give their reader's period). A join that has not finished after
//   500 ms waits on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "quorin/export.h"
#include "quorin/platform.h"

namespace qcap {
class Capture;
}

namespace QUORIN {
// The friend through which the library's tests reach a module's internals
// (declared, never defined, for applications).
template <class Seam>
struct TestAccess;
}  // namespace QUORIN

class CUdpdrv32Module;
class CSdrv32Module;
class CCaptureLinkModule;

// Status values of the transport. The numbering is shared by both drivers and
// is part of the exported interface: the values are fixed.
enum COMMSTATUS : std::int32_t {
    COMM_NONE = 0,        // nothing reported yet (InitReader / InitWriter)
    COMM_RX_DATA = 1,     // received bytes were put into the FIFO (reader)
    COMM_RESERVED_2 = 2,  // 2 to 5 are not used
    COMM_RESERVED_3 = 3,
    COMM_RESERVED_4 = 4,
    COMM_RESERVED_5 = 5,
    COMM_WAIT_FAILED = 6,          // a wait for several objects failed (writer)
    COMM_HEAP_FREE_FAILED = 7,     // releasing a block to its heap failed (writer)
    COMM_BAD_REQUEST_KIND = 8,     // request of a kind outside 1 to 6 (writer)
    COMM_SIGNAL_FAILED = 9,        // signalling an event failed (writer)
    COMM_WRITE_EVENT_FAILED = 10,  // creating the per-write wait object failed (writer)
    COMM_WRITE_ABORTED = 11,       // a write was aborted by the system (writer)
    COMM_RESULT_FAILED = 12,       // fetching the result of an operation failed
    COMM_WRITE_TIMEOUT = 13,       // no byte of a write could be written for 500 ms (writer)
    COMM_WRITE_FAILED = 14,        // a write failed (writer)
    COMM_NODE_ALLOC_FAILED = 15,   // allocating a request node or copy failed (writer)
    COMM_READ_FAILED = 16,         // a serial read failed (reader)
    COMM_WAIT_ABORTED = 17,        // the serial event wait was aborted (reader)
    COMM_PORT_CHECK_FAILED = 18,   // reading the port's state failed (reader)
    COMM_LINE_BREAK = 19,          // serial line errors (reader) ...
    COMM_LINE_FRAMING = 20,
    COMM_LINE_IO_ERROR = 21,
    COMM_LINE_MODE = 22,
    COMM_LINE_OVERRUN = 23,
    COMM_LINE_RX_OVERFLOW = 24,
    COMM_LINE_PARITY = 25,
    COMM_LINE_TX_FULL = 26,
    COMM_EVENT_CTS = 27,  // serial line events; never enabled, never raised
    COMM_EVENT_DSR = 28,
    COMM_EVENT_RING = 29,
    COMM_EVENT_RLSD = 30,
    COMM_EVENT_RXFLAG = 31,
    COMM_EVENT_TXEMPTY = 32,
    COMM_READER_WAIT_FAILED = 33,  // the serial reader's wait failed; the reader ends
};

// The status values are a shared type of the library's namespace as well.
namespace QUORIN {
using ::COMMSTATUS;
}

// The "no handle" value, in the two places where the transport interface uses
// it: as the event of a status record (EventInComm then stores the status and
// signals nothing; the same value as qp::invalidHandle()) and as the result of
// a serial SetupPort that failed (-1, since the port handle is a descriptor).
struct InvalidHandleValue {
    operator qp::Handle() const { return qp::invalidHandle(); }
    constexpr operator int() const { return -1; }
};
#ifndef INVALID_HANDLE_VALUE
inline constexpr InvalidHandleValue INVALID_HANDLE_VALUE{};
#endif

// A status record owned by the caller of InitReader / InitWriter. `event` is
// signalled by EventInComm unless it is INVALID_HANDLE_VALUE (store only).
// `status` is written by the reader or writer thread and read by the owner's
// threads, hence atomic (same size and place as a plain 32-bit value).
struct SCOMMEVENT {
    qp::Handle event;
    std::atomic<COMMSTATUS> status;
};
static_assert(sizeof(std::atomic<COMMSTATUS>) == 4);

// One node of the write-request list. Every node belongs to the write heap.
struct WRITEREQUEST {
    std::uint32_t kind;       // 1..6, see _CComModule::HandleWriteRequests
    std::uint32_t byteCount;  // bytes at data
    char singleByte;          // the byte written by kind 1
    char* data;               // the bytes written by kinds 2 and 6
    qp::Heap* ownerHeap;      // where kind 2 releases data after writing
    WRITEREQUEST* next;
    WRITEREQUEST* previous;
};

// Request kinds.
enum : std::uint32_t {
    WRQ_CHAR = 1,      // write singleByte
    WRQ_BLOCK = 2,     // write data, then release it to ownerHeap (what WriterSend queues)
    WRQ_NOTHING = 3,   // only removed
    WRQ_COMPLETE = 4,  // signal the completion event
    WRQ_ABORT = 5,     // discard every request queued behind this one
    WRQ_BORROWED = 6,  // write data; data stays with the caller
};

// The receive ring. Capacity N is held in N + 1 bytes: empty when
// readIndex == writeIndex, full when (writeIndex + 1) % size == readIndex.
struct SFIFO {
    qp::CriticalSection lock{200};
    char* buffer = nullptr;
    std::uint32_t size = 0;
    std::uint32_t readIndex = 0;
    std::uint32_t writeIndex = 0;
};

// When received bytes reached the host, on both clocks (an addition of this
// library; the session hands it on as the records' RTDATASTAMP).
struct LINKARRIVAL {
    long long wallNs;       // CLOCK_REALTIME, ns since the epoch
    long long monotonicNs;  // CLOCK_MONOTONIC, ns
};

// Bytes of the receive FIFO that arrived together, and when
// (_CComModule::LastPopArrivals; an addition of this library).
struct SFIFOARRIVAL {
    std::uint32_t bytes;  // how many of the popped bytes, in order
    LINKARRIVAL arrival;  // when the reader received them
};

// What a link capture has done (_CComModule::GetCaptureStatus).
struct LINKCAPTURESTATUS {
    std::uint64_t records;  // reads and writes recorded
    std::uint64_t bytes;    // link bytes in them
    std::uint64_t dropped;  // records lost because the file writer fell behind
    std::int32_t active;    // 1 while capturing
};

// The link's health as the application reads it (_CComModule::GetLinkHealth;
// an addition of this library to the transport). The reader's and writer's
// faults otherwise reach the application only as commands that end at their
// time-out.
enum LINKSTATE : std::int32_t {
    LINK_CLOSED = 0,   // no reader runs (before InitReader, after CloseReader)
    LINK_OPEN = 1,     // the reader runs and the last report was no fault
    LINK_FAULTED = 2,  // a fault was reported (a hang-up, a failed read or
                       // write, ...) and no byte has arrived since
};

struct LINKHEALTH {
    LINKSTATE state;
    COMMSTATUS lastFault;            // the last fault reported (COMM_NONE: none yet)
    const char* lastFaultText;       // its meaning, "" for none; a literal
    std::int64_t lastByteAgeMs;      // since the last received byte; -1: none yet
    std::uint32_t faults;            // faults reported since InitReader
    std::uint32_t droppedBlocks;     // DroppedBlocks
    std::uint32_t fifoFullWaits;     // FifoFullWaits
    std::uint32_t droppedForeign;    // UDP: datagrams from other addresses (serial 0)
    std::uint32_t droppedOversized;  // UDP: datagrams over 4096 bytes (serial 0)
    std::uint32_t writeFailures;     // writes reported failed or timed out (13, 14)
};

// The meaning of a status value, one short phrase ("" for COMM_NONE).
QUORIN_EXPORT const char* CommStatusText(COMMSTATUS status);

class QUORIN_EXPORT _CComModule {
  public:
    _CComModule();
    _CComModule(const _CComModule&) = delete;
    _CComModule& operator=(const _CComModule&) = delete;

    // Releases nothing: the close operations do (the drivers' destructors run
    // them, so a module deleted while open still stops its threads first).
    virtual ~_CComModule();

    // Opens the link from an address record (UDP). Base: returns 0.
    virtual int SetupPort(unsigned char* addressRecord);
    // Opens the link from line settings (serial): returns the port descriptor,
    // INVALID_HANDLE_VALUE (-1) on failure. Base: returns the current
    // descriptor.
    virtual int SetupPort(const char* portName, unsigned long baudRate, unsigned char byteSize,
                          unsigned char parity, unsigned char stopBits);
    // Base (serial): waits out the close-not-before time, drains the output
    // (bounded), writes back the saved settings and closes the descriptor.
    virtual void CloseCommPort();
    // Stores `status` into `record` and signals its event (see SCOMMEVENT).
    // Null record: nothing.
    virtual void EventInComm(SCOMMEVENT* record, COMMSTATUS status);
    virtual int InitReader(SCOMMEVENT* record) = 0;
    // Stops and joins the reader thread, then releases its stop signals, the
    // FIFO and the reader heap.
    virtual void CloseReader();
    // Pops one byte; 1 if delivered, 0 if the FIFO was empty (out untouched).
    virtual int RetrieveDatafromSReader(char* out);
    virtual int InitWriter(SCOMMEVENT* record) = 0;
    // Stops and joins the writer thread, then releases its events, locks,
    // sentinels and the write heap (requests still queued are dropped).
    virtual void CloseWriter();
    // Copies `length` bytes into the write heap and queues them as one request
    // (one write, one datagram). 1 when queued; 0 when the write heap is full
    // (status 15) or the writer is not initialised. Never waits for the port.
    // With write-through on (see WriterSendNow) and the list empty, the
    // bytes are sent on the calling thread instead and 1 is returned: the
    // list lock is held across that send, so a request queued by any thread
    // afterwards goes out after it, and since a request stays in the list
    // until it has been written, an empty list also means that no write is
    // in progress. Requests of one thread therefore keep their call order
    // whichever way each one takes.
    virtual int WriterSend(char* data, unsigned long length);

  protected:
    // The write primitive. Base: writes the whole block to the port
    // descriptor, waiting for room with poll() and the writer stop signal;
    // reports 13 only when no byte could be written for 500 ms, 14 on an
    // error. Faults are reported on the writer record only: the request is
    // counted as done either way and the writer goes on with the next one.
    virtual void WriterGeneric(char* data, unsigned long length);

    // ---- write-through --------------------------------------------------
    enum class WriteNow : std::uint8_t {
        Done,           // handed to the link (or dropped as the writer would drop it)
        Later,          // could not go at once: queue it for the writer thread
        LaterRecorded,  // as Later, but a capture has recorded it already
    };
    // Called by WriterSend with the list lock held, the list empty, and only
    // when `writeThrough` is set: sends the block at once without ever
    // blocking (a non-blocking send), or says that it must be queued. A
    // driver that records the write into a capture before it leaves returns
    // LaterRecorded when the send could not be made, so that the writer
    // thread does not record the same write twice. Base: Later.
    virtual WriteNow WriterSendNow(char* data, unsigned long length);
    // True while the writer thread writes a request whose capture record was
    // taken already (by WriterSendNow); the writer thread's WriterGeneric
    // then records nothing. Writer thread only.
    bool WriterSkipsCapture() const;

  public:
    // Pops up to `maxCount` bytes in one hold of the FIFO lock (two memcpy at
    // most), returns the number delivered; 0 for maxCount <= 0. This is the
    // decoder's fast path on both drivers: one lock per burst instead of one
    // per byte keeps the same bounds and order.
    virtual int RetrieveDatafromSReader(char* out, int maxCount);
    // An addition of this library, for arrival stamps: the arrival of the
    // bytes the last pop of the module's FIFO (RetrieveDatafromSReader) took,
    // as runs in byte order whose lengths add up to what it took. The reader
    // stamps every block it pushes (a UDP datagram with its kernel receive
    // time, a serial read with the time read returned); a single pop never
    // takes more than kMaxArrivalRuns runs. 0 runs when the last pop took
    // nothing or did not come from this FIFO (a double's own line). The
    // consumer's thread only, until its next pop.
    static constexpr int kMaxArrivalRuns = 256;
    int LastPopArrivals(const SFIFOARRIVAL** runs) const;
    // Both clocks now, as a stamp (what a reader without a kernel time stamp
    // gives its block).
    static LINKARRIVAL ArrivalNow();

  protected:
    // Writer thread hook for a 500 ms wait without requests. Base: nothing.
    virtual void WriterIdle();

    // ---- write-request list --------------------------------------------
    int WriterAddNewNode(unsigned long kind, unsigned long byteCount, char singleByte, char* data,
                         void* ownerHeap);
    int WriterAddNewNodeTimeout(unsigned long kind, unsigned long byteCount, char singleByte,
                                char* data, void* ownerHeap, unsigned long waitMs);
    int WriterAddFirstNodeTimeout(unsigned long kind, unsigned long byteCount, char singleByte,
                                  char* data, void* ownerHeap, unsigned long waitMs);
    int WriterAddExistingNode(WRITEREQUEST* node, unsigned long kind, unsigned long byteCount,
                              char singleByte, char* data, void* ownerHeap);
    void AddToLinkedList(WRITEREQUEST* node);
    void AddToFrontOfLinkedList(WRITEREQUEST* node);
    WRITEREQUEST* RemoveFromLinkedList(WRITEREQUEST* node);
    // Writer thread: acts on every queued request in list order and removes
    // it; returns early when the writer stop signal is set.
    void HandleWriteRequests();
    void WriterChar(WRITEREQUEST* node);
    void WriterBlock(WRITEREQUEST* node);
    void WriterFile(WRITEREQUEST* node);
    void WriterComplete();
    void WriterAbort(WRITEREQUEST* node);
    void WriterFileStart(unsigned long);

    // ---- receive FIFO -------------------------------------------------------
    // `heap` is the qp::Heap that holds the buffer; null stands for the
    // process's general heap (no budget), for a FIFO kept outside the
    // module's own heaps. ExitFIFO must be given the same heap.
    int InitFIFO(SFIFO* fifo, void* heap, unsigned long capacity);
    int PushFIFO(SFIFO* fifo, char byte);
    int PopFIFO(SFIFO* fifo, char* out);
    int ExitFIFO(SFIFO* fifo, void* heap);
    // Pushes `count` bytes whole, or none of them when they do not fit (the
    // block is then counted in DroppedBlocks). Returns 1 when pushed.
    int PushFIFOBlock(SFIFO* fifo, const char* data, unsigned long count);
    // The same with the block's arrival stamp (without one, the push takes
    // the time of the push).
    int PushFIFOBlock(SFIFO* fifo, const char* data, unsigned long count,
                      const LINKARRIVAL& arrival);
    // Pops up to `maxCount` bytes under one lock hold; returns the count.
    unsigned long PopFIFOBlock(SFIFO* fifo, char* out, unsigned long maxCount);
    // Free room in bytes.
    unsigned long FreeFIFO(SFIFO* fifo);
    // Reader thread: waits until the module's FIFO has room for `need` bytes
    // (a pop that frees that much signals it), the reader stop signal, or
    // `ms`. 1 room (or `need` is beyond the capacity: no wait can help, the
    // push drops it), 0 the period passed without room, -1 stop (or the wait
    // failed). Never spins: a full FIFO costs no CPU until the consumer pops.
    int WaitFIFORoom(unsigned long need, std::uint32_t ms);
    // After a pop, with f->lock held: raises roomFd when the reader waits for
    // room in `f` and now has it.
    void WakeReaderForRoom(SFIFO* f);

    // ---- set-up shared by the drivers ----------------------------------
    // InitWriter without the thread: status record, writer stop signals,
    // write heap (pages), sentinels, request and completion events. On
    // failure everything created is released and 0 returned.
    int OpenWriterSide(SCOMMEVENT* record, std::size_t initialPages, std::size_t maximumPages);
    // Starts the writer thread on WriterLoop. On failure releases the writer
    // side and returns 0.
    int StartWriterThread(qp::Priority priority);
    // InitReader without the thread: status record (status 0, event reset),
    // reader stop signals, reader heap (pages) and FIFO of `capacity` bytes.
    int OpenReaderSide(SCOMMEVENT* record, std::size_t initialPages, std::size_t maximumPages,
                       unsigned long capacity);
    // Starts the reader thread on `proc(this)`. On failure releases the
    // reader side and returns 0.
    int StartReaderThread(qp::ThreadProc proc, qp::Priority priority);
    void SignalReaderStop();
    void SignalWriterStop();
    bool ReaderStopRequested();
    bool WriterStopRequested();
    // Waits on the reader stop signal up to `ms`; true when it is set.
    bool WaitReaderStop(std::uint32_t ms);
    // PeerName, or "the port" before SetupPort named one.
    const char* PeerNameOrPort() const;
    // Records that the write queue had no room for `length` bytes; returns 0.
    int WriteQueueFull(unsigned long length) const;
    // WriterSend's queueing: a copy in the write heap and a kind-2 request
    // appended for it (`recorded`: its capture record is taken already).
    int QueueCopy(char* data, unsigned long length, bool recorded);
    // Links `node` before the tail; the caller holds listLock and signals
    // the request event after letting it go.
    void LinkAtTailLocked(WRITEREQUEST* node);

    // The writer thread's loop, shared by both drivers: stop first, then the
    // request event (drain the list), a 500 ms time-out calls WriterIdle.
    std::uint32_t WriterLoop();
    static std::uint32_t WriterProc(void* module);

  public:
    // ---- link capture (an addition of this library to the transport) ----------
    // Records every read and every write of the link, both directions, each
    // with its time stamp, into a new pcap file at `path` (UDP: one IPv4/UDP
    // packet per datagram with the real addresses and ports; serial: one
    // record per read and one per frame written, with its direction). The
    // record is taken where the driver reads and writes (a write just before
    // it is made, so that no answer precedes it in the file), so the file
    // holds exactly the wire. The
    // link threads never wait for the file: records go through a bounded
    // buffer to a writer thread of the capture, and when it falls behind they
    // are dropped, counted and marked in the file where they were lost.
    // An existing `path` is never overwritten or followed. Any thread; one
    // capture per module at a time; it ends with StopCapture or when the
    // module is deleted (Close_ComPort / Quit of the session), whatever is
    // buffered written first. 1 started, 0 not (file exists or cannot be
    // made, or a capture runs already).
    int StartCapture(const char* path);
    // Writes what is buffered and closes the file; 1 when a capture was
    // stopped, 0 when none ran.
    int StopCapture();
    // Counters of the current (or the last) capture; all 0 before the first.
    void GetCaptureStatus(LINKCAPTURESTATUS* status) const;

    // The link's health now. Any thread, any time (also before Init and after
    // the close operations). A hang-up or a read error shows as LINK_FAULTED
    // as soon as the reader reports it (within one reader period); the next
    // byte received makes the link LINK_OPEN again. Re-opening after a loss
    // is the application's choice: close the link (Close_ComPort or Quit of
    // the session) and Init it again, e.g.
    //   LINKHEALTH h;
    //   tracker.CommModule()->GetLinkHealth(&h);
    //   if (h.state == LINK_FAULTED) { tracker.Quit(); tracker.Init(&record); }
    virtual void GetLinkHealth(LINKHEALTH* health) const;

    // Blocks dropped whole because the FIFO had no room for them.
    std::uint32_t DroppedBlocks() const;
    // Times the reader found the FIFO too full for what it had to put in and
    // waited for the consumer (nothing is lost by that; the bytes wait).
    std::uint32_t FifoFullWaits() const;
    // What the link talks to, for failure messages: the controller's address
    // or the port's path, as SetupPort last opened it ("" before).
    const char* PeerName() const;

  protected:
    // The receive FIFO, for a driver (or a double) that pushes into it.
    SFIFO* Fifo();

    // The drivers call CaptureOn() before building a record.
    bool CaptureOn() const;
    // One read (sent false) or write (sent true) of a serial link.
    void CaptureSerial(bool sent, const void* data, std::size_t n);
    // UDP links record with their addresses (see CUdpdrv32Module).
    virtual bool CapturesDatagrams() const { return false; }
    qcap::Capture* CaptureObject() const;

    static constexpr std::uint32_t kWriterPeriodMs = 500;
    static constexpr std::uint32_t kJoinWaitMs = 500;

  private:
    friend class CUdpdrv32Module;
    friend class CSdrv32Module;
    friend class CCaptureLinkModule;
    template <class Seam>
    friend struct QUORIN::TestAccess;

    // The module's state (ports, threads, events, heaps, the FIFO, the
    // request list, counters, the capture; transport/comm_state.h), made by
    // the constructor and freed by the destructor, defined and used inside
    // the library only. Its size and layout never change this class's; the
    // serial driver keeps what is its own there as well.
    struct State;
    State* d_;
};

// The class is its virtual table and one pointer, whatever its state holds.
static_assert(sizeof(_CComModule) == 2 * sizeof(void*) && alignof(_CComModule) == alignof(void*),
              "the comm module's state goes into _CComModule::State");
