// Serial driver on a termios device.
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/last_error.h"
#include "quorin/transport.h"
#include "transport/comm_state.h"

namespace {

constexpr std::size_t kHeapInitialPages = 2;
constexpr std::size_t kHeapMaximumPages = 4;
// The bits of c_cflag that carry the caller's line settings.
constexpr tcflag_t kLineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

struct RateRow {
    unsigned long bps;
    speed_t code;
};

constexpr RateRow kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool rateCode(unsigned long bps, speed_t* code) {
    for (const RateRow& r : kRates) {
        if (r.bps == bps) {
            *code = r.code;
            return true;
        }
    }
    return false;
}

}  // namespace

bool CSdrv32Module::MakeLineSettings(termios* t, unsigned long baud, unsigned char byteSize,
                                     unsigned char parity, unsigned char stopBits) {
    speed_t code;
    if (!rateCode(baud, &code)) return false;
    tcflag_t size;
    switch (byteSize) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return false;
    }
    if (parity > 4) return false;
    if (stopBits != 0 && stopBits != 2) return false;  // one and a half is refused

    // No PARMRK: it would double every 0xFF data byte. Line errors are taken
    // from the driver's counters instead. No break handling in the stream
    // either (IGNBRK and BRKINT off), no flow control, no translation.
    t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY | IGNPAR | INPCK);
    if (parity != 0) t->c_iflag |= INPCK;
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t->c_cflag |= size | CLOCAL | CREAD;
    switch (parity) {
        case 1:
            t->c_cflag |= PARENB | PARODD;
            break;  // odd
        case 2:
            t->c_cflag |= PARENB;
            break;  // even
        case 3:
            t->c_cflag |= PARENB | PARODD | CMSPAR;
            break;  // mark
        case 4:
            t->c_cflag |= PARENB | CMSPAR;
            break;  // space
        default:
            break;
    }
    if (stopBits == 2) t->c_cflag |= CSTOPB;
    // The descriptor is non-blocking; reads take what FIONREAD reports.
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
    cfsetispeed(t, code);
    cfsetospeed(t, code);
    return true;
}

namespace {

bool readCounters(int fd, CSdrv32Module::LineCounters* c) {
    serial_icounter_struct ic{};
    if (::ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;
    c->brk = static_cast<std::uint32_t>(ic.brk);
    c->frame = static_cast<std::uint32_t>(ic.frame);
    c->overrun = static_cast<std::uint32_t>(ic.overrun);
    c->bufOverrun = static_cast<std::uint32_t>(ic.buf_overrun);
    c->parity = static_cast<std::uint32_t>(ic.parity);
    return true;
}

}  // namespace

int CSdrv32Module::LineErrorStatuses(const LineCounters& before, const LineCounters& after,
                                     COMMSTATUS* out) {
    struct Row {
        std::uint32_t LineCounters::*counter;
        COMMSTATUS status;
    };
    static constexpr Row kRows[] = {
        {&LineCounters::brk, COMM_LINE_BREAK},
        {&LineCounters::frame, COMM_LINE_FRAMING},
        {&LineCounters::overrun, COMM_LINE_OVERRUN},
        {&LineCounters::bufOverrun, COMM_LINE_RX_OVERFLOW},
        {&LineCounters::parity, COMM_LINE_PARITY},
    };
    int n = 0;
    for (const Row& r : kRows) {
        // Unsigned difference: a counter that wrapped still counts as grown.
        if (after.*r.counter - before.*r.counter != 0) out[n++] = r.status;
    }
    return n;
}

CSdrv32Module::CSdrv32Module() = default;

CSdrv32Module::~CSdrv32Module() {
    // Normally all three have run already and these do nothing.
    CloseReader();
    CloseWriter();
    CloseCommPort();
}

int CSdrv32Module::SetupPort(const char* portName, unsigned long baudRate, unsigned char byteSize,
                             unsigned char parity, unsigned char stopBits) {
    if (portName == nullptr) {
        qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "no port name");
        return -1;
    }
    if (d_->portFd >= 0) {
        qerr::failf(QUORIN::ERR_LINK, "%s: this link already has a port open", portName);
        return -1;
    }
    std::snprintf(d_->peerName, sizeof d_->peerName, "%s", portName);
    // The line settings are checked before the device is touched, so that a
    // refused value is reported as such and not as a device fault.
    {
        termios probe{};
        if (!MakeLineSettings(&probe, baudRate, byteSize, parity, stopBits)) {
            RefuseLineSettings(baudRate, byteSize, parity, stopBits);
            return -1;
        }
    }
    d_->portFd = ::open(portName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d_->portFd < 0) {
        // Exclusive mode refuses a second opener (not root) with EBUSY.
        if (errno == EBUSY) {
            qerr::failf(QUORIN::ERR_LINK, "%s: port in use by another program", portName);
        } else {
            qerr::failSys(QUORIN::ERR_LINK, errno, "%s", portName);
        }
        return -1;
    }
    // Exclusive use: TIOCEXCL keeps other openers out (but not root), the
    // advisory lock tells any program that asks, root included, that the port
    // is taken.
    bool ok = true;
    if (!::isatty(d_->portFd)) {
        qerr::failf(QUORIN::ERR_LINK, "%s: not a serial port (terminal device)", portName);
        ok = false;
    } else if (::flock(d_->portFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            qerr::failf(QUORIN::ERR_LINK, "%s: port in use by another program", portName);
        } else {
            qerr::failSys(QUORIN::ERR_LINK, errno, "%s: locking the port", portName);
        }
        ok = false;
    } else if (::ioctl(d_->portFd, TIOCEXCL) != 0) {
        qerr::failSys(QUORIN::ERR_LINK, errno, "%s: exclusive mode", portName);
        ok = false;
    } else if (::tcgetattr(d_->portFd, &d_->savedSettings) != 0) {
        qerr::failSys(QUORIN::ERR_LINK, errno, "%s: reading the line settings", portName);
        ok = false;
    }
    d_->settingsSaved = ok;
    if (ok) {
        termios t = d_->savedSettings;
        ok = MakeLineSettings(&t, baudRate, byteSize, parity, stopBits);
        if (ok && ::tcsetattr(d_->portFd, TCSANOW, &t) != 0) {
            qerr::failSys(QUORIN::ERR_LINK, errno, "%s: setting the line", portName);
            ok = false;
        }
        // tcsetattr succeeds when any part was applied: check what stuck.
        termios now{};
        if (ok && !(::tcgetattr(d_->portFd, &now) == 0 && cfgetospeed(&now) == cfgetospeed(&t) &&
                    (now.c_cflag & kLineBits) == (t.c_cflag & kLineBits))) {
            qerr::failf(QUORIN::ERR_BAD_ARGUMENT,
                        "%s: the device did not keep the line settings %lu baud, %u data bits, "
                        "parity %u, stop bits %u",
                        portName, baudRate, byteSize, parity, stopBits);
            ok = false;
        }
    }
    if (!ok) {
        // Leave nothing behind: settings back, exclusive mode off, descriptor
        // closed (the advisory lock goes with it).
        if (d_->settingsSaved) ::tcsetattr(d_->portFd, TCSANOW, &d_->savedSettings);
        d_->settingsSaved = false;
        // Exclusive mode belongs to the device, not this descriptor: clear it
        // or every later open but root's is refused as busy.
        ::ioctl(d_->portFd, TIOCNXCL);
        ::close(d_->portFd);
        d_->portFd = -1;
        return -1;
    }
    // Drop DTR and RTS; a device without modem lines (a pty) refuses this,
    // which is harmless.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(d_->portFd, TIOCMBIC, &lines);
    d_->closeNotBefore = qp::processClockMs() + kSettleMs;
    return d_->portFd;
}

int CSdrv32Module::RefuseLineSettings(unsigned long baudRate, unsigned char byteSize,
                                      unsigned char parity, unsigned char stopBits) {
    speed_t code;
    if (!rateCode(baudRate, &code)) {
        return qerr::failf(QUORIN::ERR_BAD_ARGUMENT, "baud rate %lu is not supported", baudRate);
    }
    if (byteSize < 5 || byteSize > 8) {
        return qerr::failf(QUORIN::ERR_BAD_ARGUMENT, "byte size %u is not supported (5 to 8)",
                           byteSize);
    }
    if (parity > 4) {
        return qerr::failf(QUORIN::ERR_BAD_ARGUMENT,
                           "parity %u is not supported (0 none, 1 odd, 2 even, 3 mark, 4 space)",
                           parity);
    }
    return qerr::failf(QUORIN::ERR_BAD_ARGUMENT,
                       "stop bits %u is not supported (0 one, 2 two; one and a half is refused)",
                       stopBits);
}

int CSdrv32Module::InitWriter(SCOMMEVENT* record) {
    if (!OpenWriterSide(record, kHeapInitialPages, kHeapMaximumPages)) return 0;
    return StartWriterThread(qp::Priority::Normal);
}

int CSdrv32Module::InitReader(SCOMMEVENT* record) {
    if (!OpenReaderSide(record, kHeapInitialPages, kHeapMaximumPages, kFifoCapacity)) return 0;
    return StartReaderThread(&CSdrv32Module::ReaderProc, qp::Priority::Normal);
}

void CSdrv32Module::StopReader() {
    SignalReaderStop();
}

void CSdrv32Module::StopWriter() {
    SignalWriterStop();
}

void CSdrv32Module::WriterIdle() {
    if (d_->portFd >= 0 && ::fcntl(d_->portFd, F_GETFL) < 0)
        EventInComm(d_->readerStatus, COMM_PORT_CHECK_FAILED);
}

std::uint32_t CSdrv32Module::ReaderProc(void* module) {
    return static_cast<CSdrv32Module*>(module)->ReaderLoop();
}

std::uint32_t CSdrv32Module::ReaderLoop() {
    char buf[kMaxRead];
    LineCounters last;
    const bool haveCounters = readCounters(d_->portFd, &last);
    // The far end went away (a pty master closed, a device unplugged): the
    // port then polls readable at once for ever, so it is looked at only
    // once per period until bytes flow again.
    bool lineDown = false;

    for (;;) {
        if (ReaderStopRequested()) break;

        const unsigned long room = FreeFIFO(&d_->fifo);
        if (room == 0) {
            // The FIFO is full: the bytes wait in the kernel until the
            // decoder's next pop makes room and wakes this thread.
            if (WaitFIFORoom(1, kReaderPeriodMs) < 0) break;
            continue;
        }
        if (lineDown) {
            // The line is down: wait for the stop signal only.
            pollfd stop = {d_->readerStopFd, POLLIN, 0};
            if (::poll(&stop, 1, static_cast<int>(kReaderPeriodMs)) > 0) break;
        }

        pollfd fds[2] = {{d_->readerStopFd, POLLIN, 0}, {d_->portFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, lineDown ? 0 : static_cast<int>(kReaderPeriodMs));
        if (r < 0) {
            if (errno == EINTR) continue;
            EventInComm(d_->readerStatus, COMM_READER_WAIT_FAILED);
            break;
        }
        if (fds[0].revents != 0) break;
        if ((fds[1].revents & POLLNVAL) != 0) {
            EventInComm(d_->readerStatus, COMM_READER_WAIT_FAILED);
            break;
        }

        if (fds[1].revents != 0) {
            int queued = 0;
            const bool hangup = (fds[1].revents & (POLLHUP | POLLERR)) != 0;
            if (::ioctl(d_->portFd, FIONREAD, &queued) != 0) {
                // A hung-up line refuses every request with EIO.
                if (errno == EIO || hangup) {
                    if (!lineDown) EventInComm(d_->readerStatus, COMM_LINE_IO_ERROR);
                    lineDown = true;
                } else {
                    EventInComm(d_->readerStatus, COMM_PORT_CHECK_FAILED);
                }
            } else {
                // Never more than the FIFO can take: the rest stays in the
                // kernel, so a full FIFO never cuts a frame.
                unsigned long want = queued > 0 ? static_cast<unsigned long>(queued) : kMaxRead;
                want = std::min({want, room, static_cast<unsigned long>(kMaxRead)});
                const ssize_t n = ::read(d_->portFd, buf, want);
                if (n > 0) {
                    // The arrival of these bytes: when read returned them
                    // (a serial line has no kernel stamp), both clocks.
                    const LINKARRIVAL arrival = ArrivalNow();
                    lineDown = false;
                    if (CaptureOn()) CaptureSerial(false, buf, static_cast<std::size_t>(n));
                    PushFIFOBlock(&d_->fifo, buf, static_cast<unsigned long>(n), arrival);
                    EventInComm(d_->readerStatus, COMM_RX_DATA);
                } else if (n == 0 || (n < 0 && (errno == EIO || hangup))) {
                    if (!lineDown) EventInComm(d_->readerStatus, COMM_LINE_IO_ERROR);
                    lineDown = true;
                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    EventInComm(d_->readerStatus, COMM_READ_FAILED);
                }
            }
        }

        if (haveCounters) {
            LineCounters now;
            if (readCounters(d_->portFd, &now)) {
                COMMSTATUS st[5];
                const int k = LineErrorStatuses(last, now, st);
                for (int i = 0; i < k; ++i) EventInComm(d_->readerStatus, st[i]);
                last = now;
            }
        }
    }
    return 1;
}
