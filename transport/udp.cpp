// UDP driver: one datagram socket to one tracker controller.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/last_error.h"
#include "quorin/transport.h"
#include "transport/comm_state.h"
#include "transport/udp_state.h"

namespace {

constexpr std::size_t kWriteHeapInitialPages = 2;
constexpr std::size_t kWriteHeapMaximumPages = 4;
constexpr std::size_t kReaderHeapInitialPages = 17;
constexpr std::size_t kReaderHeapMaximumPages = 34;

// Datagrams taken per receive call when several are queued.
constexpr unsigned int kBatch = 16;

// Asked-for socket receive buffer: room for a burst of tens of milliseconds
// at full stream rate while the reader is descheduled. The system caps it at
// its own limit; a refusal leaves the default, which still works.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

}  // namespace

CUdpdrv32Module::CUdpdrv32Module() : u_(new State) {
    u_->kickFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CUdpdrv32Module::~CUdpdrv32Module() {
    // Normally all three have run already and these do nothing.
    CloseReader();
    CloseWriter();
    CloseCommPort();
    if (u_->kickFd >= 0) ::close(u_->kickFd);
    delete u_;
}

std::uint32_t CUdpdrv32Module::DroppedForeign() const {
    return u_->droppedForeign.load();
}

std::uint32_t CUdpdrv32Module::DroppedOversized() const {
    return u_->droppedOversized.load();
}

int CUdpdrv32Module::SocketDescriptor() const {
    return u_->sock.load();
}

int CUdpdrv32Module::CreateSocket(unsigned char* rec) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        qerr::failSys(QUORIN::ERR_LINK, errno, "UDP socket for %s", d_->peerName);
        return -1;
    }

    std::uint32_t server;
    std::memcpy(&server, rec, 4);  // already in network order
    u_->serverAddress.store(server);

    u_->localAddress = {};
    u_->localAddress.sin_family = AF_INET;
    u_->localAddress.sin_addr.s_addr = htonl(INADDR_ANY);
    u_->localAddress.sin_port = rec[4] == 0 ? htons(kControllerPort) : 0;

    // The socket is deliberately left unbound: the system picks the local
    // port at the first send and the controller answers to that port.
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    // The kernel's receive time of every datagram (the records' arrival
    // stamps); without it the reader stamps a datagram when it takes it.
    ::setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    timeval tv{};
    tv.tv_sec = 0;
    tv.tv_usec = kReceiveTimeoutMs * 1000;
    if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        qerr::failSys(QUORIN::ERR_LINK, errno, "UDP socket for %s: receive time-out", d_->peerName);
        ::close(s);
        return -1;
    }

    // Publish. A socket already open is replaced in place: dup2 puts the new
    // socket onto the old descriptor number atomically, so a reader blocked
    // in recvfrom or a writer in sendto finishes on the old socket and their
    // next call uses the new one; the number is never free in between, so it
    // can never be reused by anything else.
    u_->captureLocal.store(0);
    const int old = u_->sock.load();
    if (old >= 0) {
        int r;
        do {
            r = ::dup2(s, old);
        } while (r < 0 && errno == EINTR);
        const int err = errno;
        ::close(s);
        if (r < 0) {
            qerr::failSys(QUORIN::ERR_LINK, err, "UDP socket for %s", d_->peerName);
            return -1;
        }
        // A reader asleep in poll() is registered on the old socket only (a
        // poll registers at its first pass): make it poll again.
        const std::uint64_t one = 1;
        if (u_->kickFd >= 0) {
            while (::write(u_->kickFd, &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
    } else {
        u_->sock.store(s);
    }
    return 0;
}

int CUdpdrv32Module::SetupPort(unsigned char* addressRecord) {
    if (addressRecord == nullptr) {
        qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "no address");
        return -2;
    }
    // Named once, before the module's threads run (a later replacement of the
    // socket keeps the controller).
    if (d_->peerName[0] == '\0') {
        std::snprintf(d_->peerName, sizeof d_->peerName, "%u.%u.%u.%u", addressRecord[0],
                      addressRecord[1], addressRecord[2], addressRecord[3]);
    }
    qp::Guard g(u_->socketLock);
    return CreateSocket(addressRecord) == 0 ? 0 : -2;
}

void CUdpdrv32Module::CloseCommPort() {
    qp::Guard g(u_->socketLock);
    const int s = u_->sock.load();
    if (s < 0) return;
    u_->sock.store(-1);
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
}

int CUdpdrv32Module::SetSvrIP(unsigned char* address) {
    if (address == nullptr) return 0;
    std::uint32_t a;
    std::memcpy(&a, address, 4);
    u_->serverAddress.store(a);
    return 1;
}

int CUdpdrv32Module::SetSelfPortToZero() {
    unsigned char rec[5];
    const std::uint32_t a = u_->serverAddress.load();
    std::memcpy(rec, &a, 4);
    rec[4] = 1;
    // Re-opening in place replaces closing, pausing and opening again: the
    // threads never see a missing socket.
    SetupPort(rec);
    return 1;
}

int CUdpdrv32Module::InitWriter(SCOMMEVENT* record) {
    if (!OpenWriterSide(record, kWriteHeapInitialPages, kWriteHeapMaximumPages)) return 0;
    // A datagram send never waits for a peer, so a sender may make it
    // itself when nothing is queued (WriterSendNow).
    d_->writeThrough = true;
    return StartWriterThread(qp::Priority::Highest);
}

int CUdpdrv32Module::InitReader(SCOMMEVENT* record) {
    if (!OpenReaderSide(record, kReaderHeapInitialPages, kReaderHeapMaximumPages, kFifoCapacity))
        return 0;
    return StartReaderThread(&CUdpdrv32Module::ReaderProc, qp::Priority::TimeCritical);
}

int CUdpdrv32Module::SendDatagram(char* data, unsigned long length, bool record, int flags) {
    const int s = u_->sock.load();
    if (s < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kControllerPort);
    to.sin_addr.s_addr = u_->serverAddress.load();
    // A capture records the datagram before it leaves: recorded after the
    // send, the controller's answer, taken by the reader meanwhile, could
    // precede it in the file. (A send that fails is in the capture all the
    // same; the driver does not report it either.)
    if (record) CaptureDatagram(true, data, length, to.sin_addr.s_addr, kControllerPort);
    ssize_t r;
    do {
        r = ::sendto(s, data, length, MSG_NOSIGNAL | flags, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? errno : 0;
}

void CUdpdrv32Module::WriterGeneric(char* data, unsigned long length) {
    // One datagram per request; a failed send is not reported or retried
    // (lost datagrams are recovered by the command time-outs above us).
    SendDatagram(data, length, CaptureOn() && !WriterSkipsCapture(), 0);
}

_CComModule::WriteNow CUdpdrv32Module::WriterSendNow(char* data, unsigned long length) {
    // The same send as the writer thread's, but one that never blocks: only
    // a send buffer without room (the kernel has not yet let go of earlier
    // datagrams) makes it wait, and then the block is queued for the writer
    // thread instead. Any other failure is what the writer would meet too,
    // and is not reported or retried either.
    const bool record = CaptureOn();
    const int err = SendDatagram(data, length, record, MSG_DONTWAIT);
    if (err != EAGAIN && err != EWOULDBLOCK) return WriteNow::Done;
    return record ? WriteNow::LaterRecorded : WriteNow::Later;
}

void CUdpdrv32Module::GetLinkHealth(LINKHEALTH* health) const {
    _CComModule::GetLinkHealth(health);
    if (health == nullptr) return;
    health->droppedForeign = u_->droppedForeign.load();
    health->droppedOversized = u_->droppedOversized.load();
}

// A datagram's arrival stamp: its kernel receive time on the wall clock and
// the same instant on the monotonic clock (`now` less the time since the
// kernel stamp), kept between the link's last stamp and `now` so that the
// monotonic stamps never go back and never lie ahead. Without a kernel stamp
// the datagram arrived `now`.
namespace {

LINKARRIVAL datagramArrival(const msghdr& h, const LINKARRIVAL& now, long long& lastMonotonic) {
    LINKARRIVAL t = now;
    for (const cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&h), const_cast<cmsghdr*>(c))) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS ||
            c->cmsg_len < CMSG_LEN(sizeof(timespec)))
            continue;
        timespec k;
        std::memcpy(&k, CMSG_DATA(c), sizeof k);
        t.wallNs = static_cast<long long>(k.tv_sec) * 1000000000LL + k.tv_nsec;
        const long long age = now.wallNs - t.wallNs;
        t.monotonicNs = age > 0 ? now.monotonicNs - age : now.monotonicNs;
        break;
    }
    if (t.monotonicNs < lastMonotonic) t.monotonicNs = lastMonotonic;
    lastMonotonic = t.monotonicNs;
    return t;
}

}  // namespace

std::uint32_t CUdpdrv32Module::ReaderProc(void* module) {
    return static_cast<CUdpdrv32Module*>(module)->ReaderLoop();
}

std::uint32_t CUdpdrv32Module::ReaderLoop() {
    // One wake takes up to kBatch datagrams with one recvmmsg. The slots live
    // on the heap (kBatch * 4 KB is too much for a thread stack); without
    // that memory the loop still runs, one datagram per call, in `single`.
    char single[kMaxDatagram];
    std::unique_ptr<char[]> slots(new (std::nothrow) char[kBatch * kMaxDatagram]);
    const unsigned int batch = slots != nullptr ? kBatch : 1;
    char* const base = slots != nullptr ? slots.get() : single;
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    sockaddr_in from[kBatch];
    // Room for each datagram's receive time stamp (SCM_TIMESTAMPNS).
    alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(timespec))];
    long long lastMonotonic = 0;  // the link's stamps never go back
    bool drained = false;         // the last receive call emptied the socket
    for (;;) {
        if (ReaderStopRequested()) break;
        const int s = u_->sock.load();
        if (s < 0) {
            // No socket (closed under us): look again one period later.
            if (WaitReaderStop(kReceiveTimeoutMs)) break;
            continue;
        }
        for (unsigned int i = 0; i < batch; ++i) {
            iov[i] = {base + static_cast<std::size_t>(i) * kMaxDatagram, kMaxDatagram};
            from[i] = {};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_control = control[i];
            msgs[i].msg_hdr.msg_controllen = sizeof control[i];
        }
        // MSG_TRUNC makes each length the datagram's real length, so a longer
        // one is recognised and dropped whole instead of delivered cut.
        const int got =
            drained ? -1 : ::recvmmsg(s, msgs, batch, MSG_TRUNC | MSG_DONTWAIT, nullptr);
        if (got < 0 && !drained && errno == EINTR) continue;
        if (got < 0 && (drained || errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nothing queued: wait for a datagram or the stop signal, one
            // receive period at most, so a stop is seen at once.
            drained = false;
            pollfd fds[3] = {
                {d_->readerStopFd, POLLIN, 0}, {u_->kickFd, POLLIN, 0}, {s, POLLIN, 0}};
            if (::poll(fds, 3, static_cast<int>(kReceiveTimeoutMs)) > 0) {
                if (fds[0].revents != 0) break;
                if (fds[1].revents != 0) {
                    std::uint64_t v;
                    while (::read(u_->kickFd, &v, sizeof v) < 0 && errno == EINTR) {
                    }
                }
            }
            continue;
        }
        if (got < 0) {
            // A socket in a bad state (for instance shut down): do not spin.
            if (WaitReaderStop(kReceiveTimeoutMs)) break;
            continue;
        }
        // A short batch took everything the socket held: the next step is the
        // wait (which returns at once if a datagram came meanwhile), not a
        // receive call that would only report the socket empty.
        drained = static_cast<unsigned int>(got) < batch;
        // Both clocks once per receive call: the kernel stamps are on the
        // wall clock, and each is set on the monotonic clock by its distance
        // from this moment.
        const LINKARRIVAL now = ArrivalNow();
        const std::uint32_t server = u_->serverAddress.load();
        bool pushed = false;
        bool stopping = false;
        for (int i = 0; i < got && !stopping; ++i) {
            const std::size_t n = msgs[i].msg_len;
            if (n == 0) continue;
            if (n > kMaxDatagram || (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
                u_->droppedOversized.fetch_add(1);
                continue;
            }
            if (msgs[i].msg_hdr.msg_namelen < sizeof(sockaddr_in) ||
                from[i].sin_family != AF_INET || from[i].sin_addr.s_addr != server) {
                u_->droppedForeign.fetch_add(1);
                continue;
            }
            if (CaptureOn()) {
                CaptureDatagram(false, iov[i].iov_base, n, from[i].sin_addr.s_addr,
                                ntohs(from[i].sin_port));
            }
            // Whole or not at all: a datagram cut by a full FIFO would corrupt
            // the frame it carries. One that does not fit now waits here
            // until the decoder makes room (the ones behind it wait in the
            // socket buffer), so nothing is dropped that could have fitted;
            // the decoder is told first of what this batch put in already.
            if (pushed && FreeFIFO(&d_->fifo) < n) {
                EventInComm(d_->readerStatus, COMM_RX_DATA);
                pushed = false;
            }
            const LINKARRIVAL arrival = datagramArrival(msgs[i].msg_hdr, now, lastMonotonic);
            int room;
            while ((room = WaitFIFORoom(n, kReceiveTimeoutMs)) == 0) {
            }
            if (room < 0) {
                stopping = true;  // the rest of the batch goes with the stop
                break;
            }
            // Only a datagram larger than the whole FIFO is dropped (and
            // counted by the FIFO).
            if (PushFIFOBlock(&d_->fifo, static_cast<const char*>(iov[i].iov_base),
                              static_cast<unsigned long>(n), arrival))
                pushed = true;
        }
        // One arrival signal per batch: the status event is manual-reset, so
        // the decoder drains everything pushed before it took the signal.
        if (pushed) EventInComm(d_->readerStatus, COMM_RX_DATA);
        if (stopping) break;
    }
    return 1;
}
