// The two transports of the library: UDP (CUdpdrv32Module) and a serial port
// (CSdrv32Module). Both are comm modules (quorin/comm.h) and follow its
// threading contract; what is particular to each is said here.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "quorin/comm.h"
#include "quorin/export.h"

// UDP link to one tracker controller. Every queued write is one datagram to
// port 40975 of the controller; every datagram from the controller's address
// (any port) goes whole into the FIFO and raises status 1 (once for all the
// datagrams taken by one receive call).
//
// - Reader thread (time-critical priority, best effort): takes what the
//   socket holds, up to 16 datagrams per receive call (recvmmsg), and raises
//   status 1 once per call that put anything into the FIFO; when the socket
//   is empty it waits with poll() on the socket and its stop signal for at
//   most 200 ms (the socket's receive time-out is set to 200 ms as well), so
//   a stop is seen at once. Datagrams from other addresses, empty ones and
//   ones longer than 4096 bytes are dropped without waking anyone. A datagram
//   that does not fit into the FIFO now waits in the reader until the decoder
//   has made room for it (the pop that frees enough wakes the reader; the
//   wait also ends at the stop signal, and counts in FifoFullWaits), while
//   the datagrams behind it wait in the socket; it is never cut, and only one
//   that could never fit is dropped whole (DroppedBlocks). The socket asks
//   for a 4 MB receive buffer (the system caps it at its own limit) so that a
//   burst while the reader or the decoder is descheduled waits in the kernel
//   instead of being lost.
// - Writer thread (highest priority, best effort): one sendto per request; a
//   failed send is neither reported nor retried.
// - Write-through: a WriterSend that finds nothing queued and nothing being
//   written makes the sendto itself, non-blocking, on the calling thread
//   (saving the wake-up of the writer thread, which a command pays for with
//   its round trip); only when the socket's send buffer has no room is the
//   datagram queued for the writer thread as usual. Requests of one thread
//   keep their order either way (see _CComModule::WriterSend).
// - The socket is not bound: the system picks the local port at the first
//   send. SetSelfPortToZero replaces the socket under the running threads by
//   putting the new socket onto the old descriptor number (dup2), so neither
//   thread ever uses a closed or reused descriptor.
// - SetSvrIP may be called from any thread at any time; the address is one
//   atomic word.
// - A link capture (StartCapture) records every datagram the writer sent and
//   every datagram from the controller the reader took (foreign, empty and
//   oversized ones are not the link's and are not recorded), with the
//   socket's own address and port as the host's end.
class QUORIN_EXPORT CUdpdrv32Module : public _CComModule {
  public:
    static constexpr std::uint16_t kControllerPort = 40975;  // 0xA00F
    static constexpr unsigned long kFifoCapacity = 65536;
    static constexpr std::uint32_t kMaxDatagram = 4096;
    static constexpr std::uint32_t kReceiveTimeoutMs = 200;

    CUdpdrv32Module();
    // Stops the threads if they still run and closes the socket.
    ~CUdpdrv32Module() override;

    using _CComModule::SetupPort;
    // Address record: bytes 0..3 the controller's IPv4 address in network
    // order, byte 4 non-zero for "local port chosen by the system". Creates
    // and configures the socket (replacing an open one in place). Returns 0 on
    // success, -2 when the socket cannot be created or configured (the code -1
    // of a failing socket-library start-up cannot occur here).
    int SetupPort(unsigned char* addressRecord) override;
    // Shuts down and closes the socket; nothing when none is open. Call after
    // CloseReader and CloseWriter.
    void CloseCommPort() override;
    int InitReader(SCOMMEVENT* record) override;
    int InitWriter(SCOMMEVENT* record) override;

    // Replaces the server address (four bytes, network order). Returns 1 (0
    // for a null argument).
    int SetSvrIP(unsigned char* address);
    // Re-opens the socket in self-port-zero mode under the running threads.
    // Returns 1.
    int SetSelfPortToZero();

    // Dropped datagrams, by reason.
    std::uint32_t DroppedForeign() const { return droppedForeign.load(); }
    std::uint32_t DroppedOversized() const { return droppedOversized.load(); }
    // The base's health with the foreign and oversized counts filled in.
    void GetLinkHealth(LINKHEALTH* health) const override;
    // The socket's descriptor (-1 when none).
    int SocketDescriptor() const { return sock.load(); }

  protected:
    void WriterGeneric(char* data, unsigned long length) override;
    // A non-blocking send of the datagram on the caller's thread; Later
    // (or LaterRecorded) only when the socket's send buffer has no room.
    WriteNow WriterSendNow(char* data, unsigned long length) override;

  private:
    static std::uint32_t ReaderProc(void* module);
    std::uint32_t ReaderLoop();
    int CreateSocket(unsigned char* addressRecord);
    // One sendto of the block to the server address with `flags` added,
    // recorded into the capture first when `record`. Returns 0 or the send's
    // errno (0 as well when no socket is open: nothing is sent).
    int SendDatagram(char* data, unsigned long length, bool record, int flags);
    bool CapturesDatagrams() const override { return true; }
    // Records one datagram exchanged with `peer` (network order address,
    // host order port).
    void CaptureDatagram(bool sent, const void* data, std::size_t n, std::uint32_t peerAddr,
                         std::uint16_t peerPort);

    // Fields, in order: socket, prepared local address, server address.
    std::atomic<int> sock{-1};
    sockaddr_in localAddress{};
    std::atomic<std::uint32_t> serverAddress{0};  // s_addr, network order
    qp::CriticalSection socketLock;               // SetupPort / CloseCommPort
    int kickFd;  // eventfd: makes the reader poll again after a replacement
    std::atomic<std::uint32_t> droppedForeign{0};
    std::atomic<std::uint32_t> droppedOversized{0};
    // The host's end of the link as a capture shows it: address << 16 | port
    // (host order), 0 until known. Learnt by the first datagram recorded
    // after the socket was made (the system picks the port at the first send).
    std::atomic<std::uint64_t> captureLocal{0};
};

// Serial link on a termios device (/dev/ttyUSB0, /dev/ttyS0, a pty slave).
//
// - SetupPort opens the device non-blocking and exclusive, saves its settings,
//   and applies raw mode with the given line settings, no flow control,
//   DTR and RTS dropped. CloseCommPort waits until 500 ms after the opening,
//   drains the output (bounded), writes the saved settings back and closes.
// - Reader thread: poll() on the port and its stop signal with a 500 ms
//   period; each wake-up reads the bytes queued in the driver, never more than
//   the FIFO's free room (the rest waits in the kernel), and raises status 1
//   once per read. A full FIFO makes the reader wait until the decoder's next
//   pop frees room (that pop wakes it) or the stop signal. Line errors come from the driver's error
//   counters (TIOCGICOUNT, where offered): one status per counter that grew.
// - Writer thread: the base write primitive writes every frame whole.
// - StopReader / StopWriter signal the stop signals and return at once; they
//   may be called from any thread while the module is open.
class QUORIN_EXPORT CSdrv32Module : public _CComModule {
  public:
    static constexpr unsigned long kFifoCapacity = 1024;
    static constexpr std::uint32_t kMaxRead = 4096;
    static constexpr std::uint32_t kReaderPeriodMs = 500;
    static constexpr std::int32_t kSettleMs = 500;

    CSdrv32Module();
    // Stops the threads if they still run and closes the port.
    ~CSdrv32Module() override;

    using _CComModule::SetupPort;
    // Port name (device path), baud rate (a standard rate), byte size 5..8,
    // parity 0 none, 1 odd, 2 even, 3 mark, 4 space, stop bits 0 one, 2 two
    // (1, one and a half, is refused). Returns the descriptor, -1 on failure
    // (the port is then closed again with its settings restored).
    int SetupPort(const char* portName, unsigned long baudRate, unsigned char byteSize,
                  unsigned char parity, unsigned char stopBits) override;
    int InitReader(SCOMMEVENT* record) override;
    int InitWriter(SCOMMEVENT* record) override;
    void StopReader();
    void StopWriter();

    // The driver's line error counters.
    struct LineCounters {
        std::uint32_t brk = 0;
        std::uint32_t frame = 0;
        std::uint32_t overrun = 0;
        std::uint32_t bufOverrun = 0;
        std::uint32_t parity = 0;
    };
    // One status per counter that grew from `before` to `after` (wrap-safe),
    // in the order break 19, framing 20, overrun 23, buffer overflow 24,
    // parity 25. Writes at most 5 values to `out`; returns how many.
    static int LineErrorStatuses(const LineCounters& before, const LineCounters& after,
                                 COMMSTATUS* out);
    // Turns `t` into raw mode with the given line settings (as SetupPort takes
    // them); false, `t` unusable, for a value the line cannot take. SetupPort
    // also checks that the device kept what was asked (a pty, for one, runs
    // 8 data bits without parity whatever it is told).
    static bool MakeLineSettings(termios* t, unsigned long baudRate, unsigned char byteSize,
                                 unsigned char parity, unsigned char stopBits);

  private:
    // Records why MakeLineSettings refuses these values; returns 0.
    static int RefuseLineSettings(unsigned long baudRate, unsigned char byteSize,
                                  unsigned char parity, unsigned char stopBits);

  protected:
    // A 500 ms idle writer checks that the port is still usable (18 on the
    // reader record when not).
    void WriterIdle() override;

  private:
    static std::uint32_t ReaderProc(void* module);
    std::uint32_t ReaderLoop();
};
