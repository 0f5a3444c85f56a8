//! @file
//! The transports of the library: UDP (CUdpdrv32Module), a serial port
//! (CSdrv32Module) and, an addition of this library, a link capture played
//! back (CCaptureLinkModule). All are comm modules (quorin/comm.h) and follow
//! its threading contract; what is particular to each is said here.
#pragma once

#include <cstdint>

#include "quorin/comm.h"
#include "quorin/export.h"

/// The line settings type of the serial driver's MakeLineSettings, from
/// <termios.h> (which only the caller of that operation needs).
struct termios;

/// UDP link to one tracker controller. Every queued write is one datagram to
/// port 40975 of the controller; every datagram from the controller's address
/// (any port) goes whole into the FIFO and raises status 1 (once for all the
/// datagrams taken by one receive call).
///
/// - Reader thread (time-critical priority, best effort): takes what the
///   socket holds, up to 16 datagrams per receive call (recvmmsg), and raises
///   status 1 once per call that put anything into the FIFO; when the socket
///   is empty it waits with poll() on the socket and its stop signal for at
///   most 200 ms (the socket's receive time-out is set to 200 ms as well), so
///   a stop is seen at once. Datagrams from other addresses, empty ones and
///   ones longer than 4096 bytes are dropped without waking anyone. A datagram
///   that does not fit into the FIFO now waits in the reader until the decoder
///   has made room for it (the pop that frees enough wakes the reader; the
///   wait also ends at the stop signal, and counts in FifoFullWaits), while
///   the datagrams behind it wait in the socket; it is never cut, and only one
///   that could never fit is dropped whole (DroppedBlocks). The socket asks
///   for a 4 MB receive buffer (the system caps it at its own limit) so that a
///   burst while the reader or the decoder is descheduled waits in the kernel
///   instead of being lost.
/// - Writer thread (highest priority, best effort): one sendto per request; a
///   failed send is neither reported nor retried.
/// - Write-through: a WriterSend that finds nothing queued and nothing being
///   written makes the sendto itself, non-blocking, on the calling thread
///   (saving the wake-up of the writer thread, which a command pays for with
///   its round trip); only when the socket's send buffer has no room is the
///   datagram queued for the writer thread as usual. Requests of one thread
///   keep their order either way (see _CComModule::WriterSend).
/// - The socket is not bound: the system picks the local port at the first
///   send. SetSelfPortToZero replaces the socket under the running threads by
///   putting the new socket onto the old descriptor number (dup2), so neither
///   thread ever uses a closed or reused descriptor.
/// - SetSvrIP may be called from any thread at any time; the address is one
///   atomic word.
/// - A link capture (StartCapture) records every datagram the writer sent and
///   every datagram from the controller the reader took (foreign, empty and
///   oversized ones are not the link's and are not recorded), with the
///   socket's own address and port as the host's end.
class QUORIN_EXPORT CUdpdrv32Module : public _CComModule {
  public:
    static constexpr std::uint16_t kControllerPort = 40975;  //!< 0xA00F
    /// The receive FIFO's capacity, bytes.
    static constexpr unsigned long kFifoCapacity = 65536;
    /// The largest datagram taken at once, bytes.
    static constexpr std::uint32_t kMaxDatagram = 4096;
    /// How long the reader waits in one receive before it looks at its stop signal, milliseconds.
    static constexpr std::uint32_t kReceiveTimeoutMs = 200;

    CUdpdrv32Module();
    /// Stops the threads if they still run and closes the socket.
    ~CUdpdrv32Module() override;

    using _CComModule::SetupPort;
    /// Address record: bytes 0..3 the controller's IPv4 address in network
    /// order, byte 4 non-zero for "local port chosen by the system". Creates
    /// and configures the socket (replacing an open one in place). Returns 0 on
    /// success, -2 when the socket cannot be created or configured (the code -1
    /// of a failing socket-library start-up cannot occur here).
    int SetupPort(unsigned char* addressRecord) override;
    ///@{
    /// Shuts down and closes the socket; nothing when none is open. Call after
    /// CloseReader and CloseWriter.
    void CloseCommPort() override;
    int InitReader(SCOMMEVENT* record) override;
    int InitWriter(SCOMMEVENT* record) override;
    ///@}

    /// Replaces the server address (four bytes, network order). Returns 1 (0
    /// for a null argument).
    int SetSvrIP(unsigned char* address);
    /// Re-opens the socket in self-port-zero mode under the running threads.
    /// Returns 1.
    int SetSelfPortToZero();

    ///@{
    /// Dropped datagrams, by reason.
    std::uint32_t DroppedForeign() const;
    std::uint32_t DroppedOversized() const;
    ///@}
    /// The base's health with the foreign and oversized counts filled in.
    void GetLinkHealth(LINKHEALTH* health) const override;
    /// The socket's descriptor (-1 when none).
    int SocketDescriptor() const;

  protected:
    void WriterGeneric(char* data, unsigned long length) override;
    /// A non-blocking send of the datagram on the caller's thread; Later
    /// (or LaterRecorded) only when the socket's send buffer has no room.
    WriteNow WriterSendNow(char* data, unsigned long length) override;

  private:
    static std::uint32_t ReaderProc(void* module);
    std::uint32_t ReaderLoop();
    int CreateSocket(unsigned char* addressRecord);
    ///@{
    /// One sendto of the block to the server address with `flags` added,
    /// recorded into the capture first when `record`. Returns 0 or the send's
    /// errno (0 as well when no socket is open: nothing is sent).
    int SendDatagram(char* data, unsigned long length, bool record, int flags);
    bool CapturesDatagrams() const override { return true; }
    ///@}
    /// Records one datagram exchanged with `peer` (network order address,
    /// host order port).
    void CaptureDatagram(bool sent, const void* data, std::size_t n, std::uint32_t peerAddr,
                         std::uint16_t peerPort);

    template <class Seam>
    friend struct QUORIN::TestAccess;

    /// The driver's own state (socket, addresses, drop counters;
    /// transport/udp_state.h), behind one pointer like the base's.
    struct State;
    State* u_;
};

/// Serial link on a termios device (/dev/ttyUSB0, /dev/ttyS0, a pty slave).
///
/// - SetupPort opens the device non-blocking and exclusive, saves its settings,
///   and applies raw mode with the given line settings, no flow control,
///   DTR and RTS dropped. CloseCommPort waits until 500 ms after the opening,
///   drains the output (bounded), writes the saved settings back and closes.
/// - Reader thread: poll() on the port and its stop signal with a 500 ms
///   period; each wake-up reads the bytes queued in the driver, never more than
///   the FIFO's free room (the rest waits in the kernel), and raises status 1
///   once per read. A full FIFO makes the reader wait until the decoder's next
///   pop frees room (that pop wakes it) or the stop signal. Line errors come from the driver's
///   error counters (TIOCGICOUNT, where offered): one status per counter that grew.
/// - Writer thread: the base write primitive writes every frame whole.
/// - StopReader / StopWriter signal the stop signals and return at once; they
///   may be called from any thread while the module is open.
class QUORIN_EXPORT CSdrv32Module : public _CComModule {
  public:
    /// The receive FIFO's capacity, bytes.
    static constexpr unsigned long kFifoCapacity = 1024;
    /// The most bytes the reader takes in one read.
    static constexpr std::uint32_t kMaxRead = 4096;
    /// How long the reader waits for bytes before it looks at its stop signal, milliseconds.
    static constexpr std::uint32_t kReaderPeriodMs = 500;
    /// How long a serial port stays open at least before it is closed, milliseconds.
    static constexpr std::int32_t kSettleMs = 500;

    CSdrv32Module();
    /// Stops the threads if they still run and closes the port.
    ~CSdrv32Module() override;

    using _CComModule::SetupPort;
    ///@{
    /// Port name (device path), baud rate (a standard rate), byte size 5..8,
    /// parity 0 none, 1 odd, 2 even, 3 mark, 4 space, stop bits 0 one, 2 two
    /// (1, one and a half, is refused). Returns the descriptor, -1 on failure
    /// (the port is then closed again with its settings restored).
    int SetupPort(const char* portName, unsigned long baudRate, unsigned char byteSize,
                  unsigned char parity, unsigned char stopBits) override;
    int InitReader(SCOMMEVENT* record) override;
    int InitWriter(SCOMMEVENT* record) override;
    void StopReader();
    void StopWriter();
    ///@}

    /// The driver's line error counters.
    struct LineCounters {
        /// Breaks seen on the line.
        std::uint32_t brk = 0;
        /// Framing errors.
        std::uint32_t frame = 0;
        /// Overruns of the port's receive register.
        std::uint32_t overrun = 0;
        /// Overruns of the system's receive buffer.
        std::uint32_t bufOverrun = 0;
        /// Parity errors.
        std::uint32_t parity = 0;
    };
    /// One status per counter that grew from `before` to `after` (wrap-safe),
    /// in the order break 19, framing 20, overrun 23, buffer overflow 24,
    /// parity 25. Writes at most 5 values to `out`; returns how many.
    static int LineErrorStatuses(const LineCounters& before, const LineCounters& after,
                                 COMMSTATUS* out);
    /// Turns `t` into raw mode with the given line settings (as SetupPort takes
    /// them); false, `t` unusable, for a value the line cannot take. SetupPort
    /// also checks that the device kept what was asked (a pty, for one, runs
    /// 8 data bits without parity whatever it is told).
    static bool MakeLineSettings(termios* t, unsigned long baudRate, unsigned char byteSize,
                                 unsigned char parity, unsigned char stopBits);

  private:
    /// Records why MakeLineSettings refuses these values; returns 0.
    static int RefuseLineSettings(unsigned long baudRate, unsigned char byteSize,
                                  unsigned char parity, unsigned char stopBits);

  protected:
    /// A 500 ms idle writer checks that the port is still usable (18 on the
    /// reader record when not).
    void WriterIdle() override;

  private:
    static std::uint32_t ReaderProc(void* module);
    std::uint32_t ReaderLoop();
    /// No state of its own: what the serial driver keeps is in the base's
    /// state, so that this class stays the base's size.
};

// ---- capture link (an addition of this library to the transport) ----------

/// How a capture link plays the capture's received bytes into the FIFO. \addition
enum CAPTUREPACE : std::int32_t {
    /// Each received unit when its time stamp falls due, counted from the
    /// first record of the file and the start of the reader: the quiet
    /// stretches of the recorded link are taken again.
    CAPTURE_PACE_RECORDED = 0,
    /// As fast as the decoder takes them: the reader waits only for room in
    /// the FIFO.
    CAPTURE_PACE_FAST = 1,
    /// Only as many bytes as the application releases with PlayStep, each
    /// step handled by the decoder before PlayStep returns.
    CAPTURE_PACE_STEPPED = 2,
};

/// What Init takes for a session of transport kind 2 (S_SIXDTRACKER's
/// constructor): the capture file and the pace. The path is used by Init only. \addition
struct CAPTURELINKRECORD {
    /// The capture file to play back.
    const char* path;
    /// How the records are played back: at their recorded pace or as fast as they can be read.
    CAPTUREPACE pace;
};

/// Where the playback of a capture link stands (CCaptureLinkModule::GetReplayStatus).
/// \addition
enum CAPTUREREPLAYSTATE : std::int32_t {
    CAPTURE_REPLAY_CLOSED = 0,   //!< no capture open (before OpenCapture, after CloseCommPort)
    CAPTURE_REPLAY_PLAYING = 1,  //!< open; received bytes are left to play
    CAPTURE_REPLAY_ENDED = 2,    //!< the end of the file: every received byte was played
                                 //!< and the decoder has handled it
    CAPTURE_REPLAY_DAMAGED = 3,  //!< the file ended in a damaged record: everything before it
                                 //!< was played and handled; `reason` says what was wrong
};

/// How far the playback of a capture link has come (CCaptureLinkModule::GetReplayStatus; an
/// addition of this library). Any thread, no traffic. \addition
struct CAPTUREREPLAYSTATUS {
    /// Where the playback stands.
    CAPTUREREPLAYSTATE state;
    std::uint64_t unitsPlayed;   //!< received reads or datagrams put whole into the FIFO
    std::uint64_t bytesPlayed;   //!< received bytes put into the FIFO
    std::uint64_t unitsSkipped;  //!< the host's own writes in the capture (never played)
    std::uint64_t captureDrops;  //!< records the capture itself lost (its drop markers)
    std::uint64_t sends;         //!< WriterSend calls taken (and discarded)
    std::uint64_t sentBytes;     //!< bytes in them
    const char* reason;          //!< DAMAGED: why, as the file reader says it; "" otherwise.
                                 //!< Valid until the module is closed or deleted.
};

/// A link that plays a link capture (capture/capture.h: the library's own UDP
/// and serial captures, and tcpdump's of a controller's UDP port) as a live
/// link would deliver it: the bytes the controller sent go through the
/// receive FIFO, raising status 1, so that the session's decoder thread cuts
/// and dispatches them exactly as on a live session. The host's frames in the
/// capture are not played; what the session sends is taken and discarded
/// (counted in the status).
///
/// A session opens one with transport kind 2 and a CAPTURELINKRECORD as the
/// argument of Init (nothing else is needed; Init makes no pause):
///   QUORIN::S_SIXDTRACKER t(QUORIN::S_SIXDTRACKER::kCaptureLink);
///   CAPTURELINKRECORD rec{"session.pcap", CAPTURE_PACE_FAST};
///   if (t.Init(&rec) == 1) {
///       auto* link = static_cast<CCaptureLinkModule*>(t.CommModule());
///       link->WaitReplayEnd(qp::kInfinite);   // or poll GetReplayStatus
///       while (t.RetrieveRTData(&record) == 1) ...
///   }
///
/// - Reader thread: reads the capture a record at a time on its own thread
///   and puts each received unit whole into the FIFO (one larger than the
///   FIFO in parts), waiting for room as the UDP reader does (the pop that
///   frees enough wakes it), at the pace chosen. Every wait is on the reader
///   stop signal as well, for at most 200 ms, so a stop is seen at once; no
///   wait spins.
/// - End of the capture: the reader waits until the decoder has taken every
///   byte and handled it (it asks for one more pop, which the decoder makes
///   only after dispatching what it popped before), then sets the state to
///   ENDED (or DAMAGED, and reports status 16 on the reader record, which the
///   link's health shows), signals the end event (WaitReplayEnd) and ends.
/// - Writer: there is no writer thread; WriterSend counts the bytes and
///   returns 1 between InitWriter and CloseWriter (0, ERR_NOT_OPEN, outside).
/// - SetupPort is not used (the base's); StartCapture records nothing.
/// \addition
class QUORIN_EXPORT CCaptureLinkModule : public _CComModule {
  public:
    /// The receive FIFO's capacity, bytes.
    static constexpr unsigned long kFifoCapacity = 65536;
    /// How long the reader waits for bytes before it looks at its stop signal, milliseconds.
    static constexpr std::uint32_t kReaderPeriodMs = 200;

    CCaptureLinkModule();
    /// Stops the reader if it still runs and closes the file.
    ~CCaptureLinkModule() override;

    /// Opens the capture at `path` to be played at `pace`; before InitReader,
    /// on the owner's thread. 0 on success, -1 when the file cannot be read as
    /// a capture (the reason is recorded for the calling thread,
    /// quorin/error.h) or a capture is open already.
    int OpenCapture(const char* path, CAPTUREPACE pace);
    ///@{
    /// Closes the file; after CloseReader. Nothing when none is open.
    void CloseCommPort() override;
    int InitReader(SCOMMEVENT* record) override;
    int InitWriter(SCOMMEVENT* record) override;
    void CloseWriter() override;
    int WriterSend(char* data, unsigned long length) override;
    int RetrieveDatafromSReader(char* out) override;
    int RetrieveDatafromSReader(char* out, int maxCount) override;
    ///@}

    /// CAPTURE_PACE_STEPPED: lets the reader play up to `maxBytes` more
    /// received bytes and waits until the decoder has handled them all (every
    /// frame they complete dispatched, its records queued), or the end of the
    /// capture, for at most `timeoutMs`. Returns the bytes played (fewer than
    /// asked only at the end; 0 once ended), -1 when the link is not stepped
    /// or not running or the time-out passed (the step then goes on, and the
    /// next call adds its bytes to it). One application thread at a time.
    long PlayStep(unsigned long maxBytes, std::uint32_t timeoutMs);
    /// Waits up to `timeoutMs` for the end of the capture (ENDED or DAMAGED);
    /// 1 ended, 0 not yet. Any thread.
    int WaitReplayEnd(std::uint32_t timeoutMs);
    /// The state and counters now. Any thread, any time.
    void GetReplayStatus(CAPTUREREPLAYSTATUS* status) const;
    ///@{
    /// Whether the capture holds a serial link (else UDP); the link type of
    /// the file. Valid after OpenCapture.
    bool SerialCapture() const;
    int CaptureLinkType() const;
    ///@}

  private:
    static std::uint32_t ReaderProc(void* module);
    std::uint32_t ReaderLoop();
    /// Reader thread: waits until the decoder has handled every byte pushed
    /// so far. False at the stop signal.
    bool Settle();
    /// Reader thread: waits for the FIFO to empty; false at the stop signal.
    bool WaitFifoEmpty();
    /// Reader thread: the end of the file (or its damage).
    void Finish(bool damaged);
    /// Reader thread: waits on the stop signal and `fd` (-1: none) for at
    /// most `ms`; -1 stop, 1 `fd` was raised (and is cleared), 0 neither.
    int WaitStopOr(int fd, std::uint32_t ms);

    template <class Seam>
    friend struct QUORIN::TestAccess;

    /// The link's own state (the capture file, the pace, the replay's state
    /// and counters, stepping; transport/capture_link_state.h).
    struct State;
    State* c_;
};

///@{
/// Each driver is the base and at most one pointer of its own.
static_assert(sizeof(CUdpdrv32Module) == sizeof(_CComModule) + sizeof(void*),
              "the UDP driver's state goes into CUdpdrv32Module::State");
static_assert(sizeof(CSdrv32Module) == sizeof(_CComModule),
              "the serial driver's state goes into _CComModule::State");
static_assert(sizeof(CCaptureLinkModule) == sizeof(_CComModule) + sizeof(void*),
              "the capture link's state goes into CCaptureLinkModule::State");
///@}
