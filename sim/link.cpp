#include "sim/link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

bool parseIPv4(const std::string& text, std::uint32_t* ip) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    *ip = ntohl(a.s_addr);
    return true;
}

std::string formatPeer(const Peer& p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", (p.ip >> 24) & 0xFF, (p.ip >> 16) & 0xFF,
                  (p.ip >> 8) & 0xFF, p.ip & 0xFF, p.port);
    return buf;
}

namespace {

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

sockaddr_in toSockaddr(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ip);
    sa.sin_port = htons(port);
    return sa;
}

// True when some socket of this machine is bound to exactly ip:port (not to
// the wildcard address). Read from the kernel's UDP socket table, where the
// address is the raw network-order word printed in hex and the port is in
// host order.
bool exactlyBound(std::uint32_t ip, std::uint16_t port) {
    std::FILE* f = std::fopen("/proc/net/udp", "r");
    if (f == nullptr) return true;  // cannot tell: treat it as taken
    char line[512];
    bool found = false;
    const unsigned wantIp = htonl(ip);
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
        unsigned slot, addr, p;
        if (std::sscanf(line, " %u: %8X:%4X", &slot, &addr, &p) == 3) {
            found = addr == wantIp && p == port;
        }
    }
    std::fclose(f);
    return found;
}

int udpSocket(std::uint32_t ip, std::uint16_t port, bool reuse, std::string* error) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        if (error) *error = errnoText("socket");
        return -1;
    }
    if (reuse) {
        int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    // Streams at tens of kHz must not lose datagrams in the kernel because the
    // peer's reader is a little late; a larger buffer is best effort.
    int big = 4 << 20;
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in sa = toSockaddr(ip, port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        const int e = errno;
        if (error) *error = errnoText("bind") + " (" + formatPeer({ip, port}) + ")";
        ::close(s);
        errno = e;
        return -1;
    }
    return s;
}

int boundUdpSocket(std::uint32_t ip, std::uint16_t port, std::string* error) {
    // No address reuse at first: a second simulator on the same address must
    // fail to start instead of silently sharing the datagrams with the first.
    const int s = udpSocket(ip, port, false, error);
    if (s >= 0 || errno != EADDRINUSE || exactlyBound(ip, port)) return s;
    // The port is held only through the wildcard address: a client socket on
    // this machine (a library session with address reuse) was given this port
    // as its ephemeral one. Binding our own address beside it is what a
    // controller on its own host amounts to, and datagrams to our address
    // still come to us alone.
    return udpSocket(ip, port, true, error);
}

class UdpLink final : public Link {
  public:
    UdpLink(int sock, std::uint32_t ip, std::uint16_t port, std::uint32_t foreignIp)
        : sock_(sock), self_{ip, port}, foreignIp_(foreignIp) {}
    ~UdpLink() override {
        if (foreign_ >= 0) ::close(foreign_);
        ::close(sock_);
    }

    int fd() const override { return sock_; }

    long receive(std::uint8_t* buf, std::size_t cap, Peer* from) override {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        const ssize_t n =
            ::recvfrom(sock_, buf, cap, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
        if (n < 0) return -1;
        if (from) *from = Peer{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
        return static_cast<long>(n);
    }

    bool transmit(const std::uint8_t* p, std::size_t n, const Peer& to, bool foreign) override {
        if (!to.valid()) return false;
        int s = sock_;
        if (foreign) {
            if (foreign_ < 0) foreign_ = boundUdpSocket(foreignIp_, 0, nullptr);
            if (foreign_ < 0) return false;
            s = foreign_;
        }
        sockaddr_in sa = toSockaddr(to.ip, to.port);
        for (;;) {
            const ssize_t r = ::sendto(s, p, n, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            if (r == static_cast<ssize_t>(n)) return true;
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The send buffer is full: wait briefly for room rather than
                // losing the datagram in our own socket.
                pollfd pf{s, POLLOUT, 0};
                if (::poll(&pf, 1, 50) > 0) continue;
            }
            return false;
        }
    }

    std::string describe() const override { return "udp " + formatPeer(self_); }

  private:
    int sock_;
    int foreign_ = -1;  // created on first use, under the simulator's send lock
    Peer self_;
    std::uint32_t foreignIp_;
};

struct SpeedRow {
    speed_t code;
    std::uint32_t baud;
};
constexpr SpeedRow kSpeeds[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

struct ParityRow {
    tcflag_t bits;  // of PARENB | PARODD | CMSPAR
    char parity;
};
constexpr ParityRow kParityBits[] = {
    {PARENB, 'E'},
    {PARENB | PARODD, 'O'},
    {PARENB | CMSPAR, 'S'},
    {PARENB | PARODD | CMSPAR, 'M'},
};

class PtyLink final : public Link {
  public:
    PtyLink(int master, int slave, std::string path)
        : master_(master), slave_(slave), path_(std::move(path)) {}
    ~PtyLink() override {
        ::close(slave_);
        ::close(master_);
    }

    int fd() const override { return master_; }

    long receive(std::uint8_t* buf, std::size_t cap, Peer* from) override {
        if (from) *from = Peer{};
        const ssize_t n = ::read(master_, buf, cap);
        if (n <= 0) return -1;
        return static_cast<long>(n);
    }

    bool transmit(const std::uint8_t* p, std::size_t n, const Peer&, bool foreign) override {
        if (foreign) return false;
        std::size_t done = 0;
        while (done < n) {
            const ssize_t r = ::write(master_, p + done, n - done);
            if (r > 0) {
                done += static_cast<std::size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Nobody drains the slave: give up after a while instead of
                // holding the sender (and the simulator's stop) forever.
                pollfd pf{master_, POLLOUT, 0};
                if (::poll(&pf, 1, 200) > 0) continue;
            }
            return false;
        }
        return true;
    }

    long writeSome(const std::uint8_t* p, std::size_t n) override {
        for (;;) {
            const ssize_t r = ::write(master_, p, n);
            if (r >= 0) return static_cast<long>(r);
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
    }

    bool lineSettings(LineSettings* s) const override {
        termios t{};
        if (::tcgetattr(slave_, &t) != 0) return false;
        const speed_t code = ::cfgetospeed(&t);
        s->baud = 0;
        for (const SpeedRow& r : kSpeeds) {
            if (r.code == code) s->baud = r.baud;
        }
        switch (t.c_cflag & CSIZE) {
            case CS5:
                s->format.dataBits = 5;
                break;
            case CS6:
                s->format.dataBits = 6;
                break;
            case CS7:
                s->format.dataBits = 7;
                break;
            default:
                s->format.dataBits = 8;
                break;
        }
        s->format.parity = 'N';
        const tcflag_t parity = t.c_cflag & (PARENB | PARODD | CMSPAR);
        for (const ParityRow& r : kParityBits) {
            if (r.bits == parity) s->format.parity = r.parity;
        }
        s->format.stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
        return true;
    }

    std::string describe() const override { return "pty " + path_; }
    std::string slavePath() const override { return path_; }

  private:
    int master_;
    int slave_;
    std::string path_;
};

}  // namespace

Waiter::Waiter() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waiter::~Waiter() {
    if (fd_ >= 0) ::close(fd_);
}

void Waiter::wake() {
    const std::uint64_t one = 1;
    // Cannot fail short of a counter overflow, which one write per stop never
    // reaches.
    [[maybe_unused]] const ssize_t r = ::write(fd_, &one, sizeof one);
}

Waiter::Event Waiter::wait(const Link& link, int timeoutMs) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {link.fd(), POLLIN, 0}};
    const int r = ::poll(fds, 2, timeoutMs);
    if (r <= 0) return Event::TimedOut;  // EINTR included: the caller loops
    if (fds[0].revents & POLLIN) return Event::Woken;
    if (fds[1].revents & POLLIN) return Event::Input;
    return Event::Hangup;
}

std::unique_ptr<Link> openUdpLink(std::uint32_t ip, std::uint16_t port, std::uint32_t foreignIp,
                                  std::string* error) {
    const int s = boundUdpSocket(ip, port, error);
    if (s < 0) return nullptr;
    return std::make_unique<UdpLink>(s, ip, port, foreignIp);
}

std::unique_ptr<Link> openPtyLink(std::string* error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        if (error) *error = errnoText("posix_openpt");
        return nullptr;
    }
    char path[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, path, sizeof path) != 0) {
        if (error) *error = errnoText("pty setup");
        ::close(master);
        return nullptr;
    }
    const int slave = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        if (error) *error = errnoText("open pty slave");
        ::close(master);
        return nullptr;
    }
    // Raw line: no echo back into the master, no translation of CR/LF or of
    // the 0x80/0x81 marker bytes, no signals from control characters.
    termios t{};
    if (::tcgetattr(slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    const int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    return std::make_unique<PtyLink>(master, slave, path);
}

}  // namespace sim
