// A plain UDP socket that plays the library's end against the simulator, and
// small helpers for literal bytes. Waits are deadlines on poll(), never sleeps.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/core.h"
#include "sim/simulator.h"
#include "tests/support/wait.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// "80 80 9A" -> {0x80, 0x80, 0x9A}
inline Bytes hex(const std::string& text) {
    // Tokens are split at whitespace and read in base 16. Only the low eight bits are kept, and a
    // token that is not hexadecimal becomes 0, so a typo in a literal is not reported.
    Bytes out;
    std::istringstream in(text);
    std::string tok;
    while (in >> tok)
        out.push_back(static_cast<std::uint8_t>(std::strtoul(tok.c_str(), nullptr, 16)));
    return out;
}

inline std::string toHex(const Bytes& b) {
    std::string s;
    // Room for a space, two digits and the terminating zero.
    char buf[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", b[i]);
        s += buf;
    }
    return s;
}

inline std::uint32_t ipOf(const char* text) {
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1) std::abort();
    return ntohl(a.s_addr);
}

// One received datagram with its sender's address and port, both in host byte order, so that `ip`
// compares directly with ipOf().
struct Datagram {
    Bytes bytes;
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
};

class TestSocket {
  public:
    explicit TestSocket(const char* ip) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd_, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(ipOf(ip));
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        // The port was left at 0 for bind(), so the kernel picked a free one; getsockname() writes
        // it into `sa`.
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~TestSocket() { ::close(fd_); }
    // The socket owns its descriptor and closes it in the destructor; a copy would close it a
    // second time.
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;

    std::uint16_t port() const { return port_; }

    // The default port is the one the simulator answers from in these tests. A failed ASSERT here
    // returns from sendTo() only, and the calling test goes on.
    void sendTo(const Bytes& b, const char* ip, std::uint16_t port = 40975) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(ipOf(ip));
        sa.sin_port = htons(port);
        ASSERT_EQ(::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
                  static_cast<ssize_t>(b.size()));
    }

    // The next datagram, or nothing at the deadline.
    std::optional<Datagram> receive(std::chrono::milliseconds timeout = 2000ms) {
        // Fixed once, so that going round the loop again does not extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pf{fd_, POLLIN, 0};
            // With no time left poll() still looks once without blocking, which is what makes
            // receive(0ms) a check of the queue.
            const int r = ::poll(&pf, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (r <= 0) return std::nullopt;
            Datagram d;
            // Larger than any UDP payload, so a datagram is never cut short.
            d.bytes.resize(65536);
            sockaddr_in sa{};
            socklen_t len = sizeof sa;
            const ssize_t n = ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&sa), &len);
            // poll() can report a datagram that is gone by the time it is read. MSG_DONTWAIT keeps
            // that from blocking past the deadline, and the loop waits again for the time that
            // remains.
            if (n < 0) continue;
            d.bytes.resize(static_cast<std::size_t>(n));
            d.ip = ntohl(sa.sin_addr.s_addr);
            d.port = ntohs(sa.sin_port);
            return d;
        }
    }

    // Datagrams until `n` bytes have arrived (or the deadline); their sizes go
    // to `sizes` when given.
    Bytes receiveBytes(std::size_t n, std::chrono::milliseconds timeout = 2000ms,
                       std::vector<std::size_t>* sizes = nullptr) {
        // One deadline covers all the datagrams; each receive() gets only what is left of it.
        // Whole datagrams are appended, so the result can exceed `n`, and at the deadline it is
        // shorter.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        Bytes all;
        while (all.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            auto d = receive(left);
            if (!d) break;
            if (sizes) sizes->push_back(d->bytes.size());
            all.insert(all.end(), d->bytes.begin(), d->bytes.end());
        }
        return all;
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

using qtest::eventually;

// A simulator with only the core handlers, so that what these tests expect
// stays what the core does while the extensions grow.
class CoreSimulator : public sim::Simulator {
  public:
    // The handlers must be switched off in the options before the base class is built, hence the
    // static helper in the initializer. The core ones are registered afterwards, and a test adds
    // its own on top.
    explicit CoreSimulator(sim::Options o) : sim::Simulator(withoutExtensions(std::move(o))) {
        sim::registerCore(*this);
    }

  private:
    static sim::Options withoutExtensions(sim::Options o) {
        o.standardHandlers = false;
        return o;
    }
};

// Sets the address and leaves every other option at its default; tests adjust the returned copy
// before building a simulator from it.
inline sim::Options udpAt(const char* ip) {
    sim::Options o;
    o.address = ip;
    return o;
}

// Literal frames used across the tests, written out byte by byte.
inline const Bytes kPing = hex("80 80 80 80 9A 00 0B FF 81 81 81 81");
inline const Bytes kClose = hex("80 80 80 80 9A 00 08 FF 81 81 81 81");
// The same bytes that FrameBuilder(0x9A, 0, 48) produces, 48 being 0x30.
inline const Bytes kAck = hex("80 80 80 80 9A 00 30 FF 81 81 81 81");
inline const Bytes kPassThroughAck = hex("80 80 80 80 9F 00 03 FF 81 81 81 81");

}  // namespace simtest
