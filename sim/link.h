// The simulator's end of the wire: a UDP socket bound on the controller's
// address, or the master side of a pseudo-terminal. This is the only place in
// sim/ that talks to the operating system's I/O calls; everything above it sees
// "a unit of bytes arrived from this peer" and "send these bytes to that peer".
//
// Threading contract: receive() is called by the simulator's I/O thread only;
// transmit() may be called from any thread (the simulator serialises calls
// with its own send lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <string>
#include "sim/line.h"

namespace sim {

// An IPv4 address and port in host byte order. A zero address means "none".
struct Peer {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    bool valid() const { return ip != 0; }
    bool operator==(const Peer&) const = default;
};

// Parses dotted quad text ("127.0.0.1"); false on anything else.
bool parseIPv4(const std::string& text, std::uint32_t* ip);
std::string formatPeer(const Peer& p);

class Link {
  public:
    virtual ~Link() = default;

    // A descriptor that becomes readable when input waits.
    virtual int fd() const = 0;
    // Reads one unit without blocking: a whole datagram (UDP) or whatever the
    // terminal holds, up to `cap` bytes. Returns the byte count (0 for an empty
    // datagram), -1 when nothing is waiting; `from` receives the sender (UDP).
    virtual long receive(std::uint8_t* buf, std::size_t cap, Peer* from) = 0;
    // Sends one unit: one datagram to `to` (UDP) or one write (pty).
    // `foreign` sends from the second socket bound on another address; a pty
    // has no foreign side and reports false. True when the bytes left whole.
    virtual bool transmit(const std::uint8_t* p, std::size_t n, const Peer& to, bool foreign) = 0;
    // Human-readable endpoint: "udp 127.0.0.1:40975" or the pty slave path.
    virtual std::string describe() const = 0;
    // Where the library opens the link: the pty slave path; empty for UDP.
    virtual std::string slavePath() const { return {}; }
    // A terminal's line as its far end set it: the baud rate (0 when the
    // terminal's speed code is not a known rate) and the character frame. A
    // pseudo-terminal keeps the rate and the stop bits it is given but always
    // reports 8 data bits and no parity. False when the link is no terminal.
    virtual bool lineSettings(LineSettings*) const { return false; }
    // Writes what the link takes at once without waiting: the byte count (0
    // when it is full), -1 when it refuses the bytes for good (pty only).
    virtual long writeSome(const std::uint8_t*, std::size_t) { return -1; }
};

// Lets the I/O thread sleep until the link has input or another thread wakes
// it (stop). Created together with the link.
class Waiter {
  public:
    enum class Event { Input, Woken, Hangup, TimedOut };
    Waiter();
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    bool ok() const { return fd_ >= 0; }
    // Any thread. Stays signalled: every later wait() returns Woken at once.
    void wake();
    // Woken wins over Input. Hangup: the link reports an error condition and
    // nothing to read.
    Event wait(const Link& link, int timeoutMs);

  private:
    int fd_ = -1;
};

// Binds `ip`:`port` (exclusively: no address reuse). `foreignIp` is where the second
// socket is bound (on first use, any port). Null and `error` set on failure.
std::unique_ptr<Link> openUdpLink(std::uint32_t ip, std::uint16_t port, std::uint32_t foreignIp,
                                  std::string* error);
// Creates a pseudo-terminal in raw mode and keeps a slave descriptor of its own
// open, so the master never sees a hang-up while the library has the slave
// closed (before it opens it, between sessions).
std::unique_ptr<Link> openPtyLink(std::string* error);

}  // namespace sim
