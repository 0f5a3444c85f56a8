// The comm module's link capture: start and stop, and the records the drivers
// take where they read and write (capture/capture.h writes the file).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "capture/capture.h"
#include "quorin/comm.h"
#include "quorin/transport.h"
#include "transport/comm_state.h"
#include "transport/udp_state.h"

_CComModule::~_CComModule() {
    // The drivers' destructors have stopped the threads that record.
    delete d_->capture.load();
    delete d_;
}

int _CComModule::StartCapture(const char* path) {
    if (path == nullptr || path[0] == '\0') return 0;
    qp::Guard g(d_->captureLock);
    qcap::Capture* c = d_->capture.load();
    if (c == nullptr) {
        c = new qcap::Capture();
        d_->capture.store(c, std::memory_order_release);
    }
    return c->start(path, CapturesDatagrams() ? qcap::LinkKind::Udp : qcap::LinkKind::Serial,
                    nullptr)
               ? 1
               : 0;
}

int _CComModule::StopCapture() {
    qp::Guard g(d_->captureLock);
    qcap::Capture* c = d_->capture.load();
    if (c == nullptr || !c->active()) return 0;
    c->stop();
    return 1;
}

void _CComModule::GetCaptureStatus(LINKCAPTURESTATUS* status) const {
    if (status == nullptr) return;
    *status = LINKCAPTURESTATUS{0, 0, 0, 0};
    const qcap::Capture* c = CaptureObject();
    if (c == nullptr) return;
    const qcap::Counters k = c->counters();
    *status = LINKCAPTURESTATUS{k.records, k.bytes, k.dropped, k.active ? 1 : 0};
}

qcap::Capture* _CComModule::CaptureObject() const {
    return d_->capture.load(std::memory_order_acquire);
}

bool _CComModule::CaptureOn() const {
    const qcap::Capture* c = CaptureObject();
    return c != nullptr && c->active();
}

void _CComModule::CaptureSerial(bool sent, const void* data, std::size_t n) {
    qcap::Capture* c = CaptureObject();
    if (c != nullptr) c->record(sent ? qcap::Dir::Sent : qcap::Dir::Received, data, n);
}

void CUdpdrv32Module::CaptureDatagram(bool sent, const void* data, std::size_t n,
                                      std::uint32_t peerAddr, std::uint16_t peerPort) {
    qcap::Capture* c = CaptureObject();
    if (c == nullptr) return;
    std::uint64_t local = u_->captureLocal.load(std::memory_order_relaxed);
    if (local == 0) {
        // The port is the socket's; the address is the one the system sends
        // from towards the controller (the socket itself is bound to any).
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const int s = u_->sock.load();
        bool named = s >= 0 && ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        if (named && a.sin_port == 0 && sent) {
            // Not sent from yet: the system would give the socket any address
            // and an ephemeral port at this send; giving them now is the same
            // binding, and the capture can show the port the datagram leaves
            // from (the record is taken before the send).
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_addr.s_addr = htonl(INADDR_ANY);
            len = sizeof a;
            named = ::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
                    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        }
        if (named && a.sin_port != 0) {
            std::uint32_t ip = ntohl(a.sin_addr.s_addr);
            if (ip == 0) {
                const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(kControllerPort);
                to.sin_addr.s_addr = peerAddr;
                sockaddr_in via{};
                socklen_t vlen = sizeof via;
                if (probe >= 0 &&
                    ::connect(probe, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                    ::getsockname(probe, reinterpret_cast<sockaddr*>(&via), &vlen) == 0) {
                    ip = ntohl(via.sin_addr.s_addr);
                }
                if (probe >= 0) ::close(probe);
            }
            local = (std::uint64_t{ip} << 16) | ntohs(a.sin_port);
            u_->captureLocal.store(local, std::memory_order_relaxed);
        }
    }
    const qcap::Endpoint host{static_cast<std::uint32_t>(local >> 16),
                              static_cast<std::uint16_t>(local & 0xFFFF)};
    const qcap::Endpoint peer{ntohl(peerAddr), peerPort};
    if (sent) {
        c->record(qcap::Dir::Sent, data, n, host, peer);
    } else {
        c->record(qcap::Dir::Received, data, n, peer, host);
    }
}
