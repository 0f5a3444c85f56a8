// The UDP driver against peer sockets on this test binary's own loopback
// addresses (127.0.1.2 .. 127.0.1.60, one per test, port 40975).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorin/transport.h"
#include "tests/transport/transport_test_util.h"

namespace {

using ttest::StatusRecord;

sockaddr_in loopback(unsigned char last, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    const unsigned char ip[4] = {127, 0, 1, last};
    std::memcpy(&a.sin_addr.s_addr, ip, 4);
    return a;
}

// A controller stand-in: a datagram socket bound to 127.0.1.<last>:<port>.
class Peer {
  public:
    explicit Peer(unsigned char last, std::uint16_t port = CUdpdrv32Module::kControllerPort) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in a = loopback(last, port);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    }
    ~Peer() { ::close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    bool bound() const { return bound_; }

    // One datagram, its real length (MSG_TRUNC) and sender; false on time-out.
    bool receive(std::vector<char>& out, sockaddr_in* from = nullptr, int ms = 3000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return false;
        out.assign(70000, 0);
        sockaddr_in f{};
        socklen_t len = sizeof f;
        const ssize_t n = ::recvfrom(fd_, out.data(), out.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&f), &len);
        if (n < 0) return false;
        out.resize(static_cast<std::size_t>(n));
        if (from != nullptr) *from = f;
        return true;
    }
    bool sendTo(const sockaddr_in& to, const void* data, std::size_t n) {
        return ::sendto(fd_, data, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(n);
    }
    bool sendTo(const sockaddr_in& to, const std::vector<char>& v) {
        return sendTo(to, v.data(), v.size());
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

// An open driver talking to 127.0.1.<server>.
class UdpLink {
  public:
    explicit UdpLink(unsigned char server) {
        unsigned char rec[5] = {127, 0, 1, server, 0};
        setupResult = m.SetupPort(rec);
        writerOk = m.InitWriter(writer.get());
        readerOk = m.InitReader(reader.get());
    }
    ~UdpLink() {
        m.CloseReader();
        m.CloseWriter();
        m.CloseCommPort();
    }
    bool ok() const { return setupResult == 0 && writerOk == 1 && readerOk == 1; }
    int send(const std::vector<char>& v) {
        return m.WriterSend(const_cast<char*>(v.data()), v.size());
    }
    int send(const std::string& s) { return m.WriterSend(const_cast<char*>(s.data()), s.size()); }
    bool drain(std::vector<char>& out, std::size_t want, int ms = 5000) {
        return ttest::drainUntil(m, reader, out, want, ms);
    }
    // Sends a probe and returns where the peer sees the driver.
    bool learnAddress(Peer& peer, sockaddr_in* driver) {
        std::vector<char> got;
        return send(std::string("probe")) == 1 && peer.receive(got, driver) &&
               got == std::vector<char>{'p', 'r', 'o', 'b', 'e'};
    }

    StatusRecord reader, writer;
    CUdpdrv32Module m;
    int setupResult = -99, writerOk = 0, readerOk = 0;
};

TEST(Udp, EachWriteIsOneDatagramToTheControllerPortEmptyOnesIncluded) {
    Peer peer(2);
    ASSERT_TRUE(peer.bound());
    UdpLink link(2);
    ASSERT_TRUE(link.ok());
    const std::vector<std::vector<char>> sent = {
        {'\x80', '\x80', '\x80', '\x80', '\x9A', 0, '\x16', '\xFF', '\x81', '\x81', '\x81', '\x81'},
        {},
        ttest::pattern(1000),
        ttest::pattern(4096, 3),
    };
    for (const auto& d : sent) ASSERT_EQ(link.send(d), 1);
    for (const auto& d : sent) {
        std::vector<char> got;
        ASSERT_TRUE(peer.receive(got));
        EXPECT_EQ(got, d);
    }
    std::vector<char> extra;
    EXPECT_FALSE(peer.receive(extra, nullptr, 50)) << "one datagram per write, no more";
}

TEST(Udp, DatagramsFromTheControllerAddressOnAnyPortReachTheFifo) {
    Peer peer(3);
    Peer otherPort(3, 0);
    ASSERT_TRUE(peer.bound() && otherPort.bound());
    UdpLink link(3);
    ASSERT_TRUE(link.ok());
    EXPECT_EQ(link.reader.status(), COMM_NONE);
    sockaddr_in driver{};
    ASSERT_TRUE(link.learnAddress(peer, &driver));

    // Two frames in one datagram, then one frame split over two from
    // another port of the same address: the FIFO is a plain byte stream.
    const std::vector<char> a = ttest::pattern(24, 1), b = ttest::pattern(10, 2),
                            c = ttest::pattern(14, 3);
    ASSERT_TRUE(peer.sendTo(driver, a));
    std::vector<char> got;
    ASSERT_TRUE(link.drain(got, a.size()));
    EXPECT_EQ(link.reader.status(), COMM_RX_DATA);
    ASSERT_TRUE(otherPort.sendTo(driver, b));
    ASSERT_TRUE(link.drain(got, a.size() + b.size()));
    ASSERT_TRUE(peer.sendTo(driver, c));
    ASSERT_TRUE(link.drain(got, a.size() + b.size() + c.size()));
    std::vector<char> want = a;
    want.insert(want.end(), b.begin(), b.end());
    want.insert(want.end(), c.begin(), c.end());
    EXPECT_EQ(got, want);
}

TEST(Udp, DatagramsFromAForeignAddressAreDroppedWithoutWaking) {
    Peer peer(4);
    Peer foreign(5, 0);
    ASSERT_TRUE(peer.bound() && foreign.bound());
    UdpLink link(4);
    ASSERT_TRUE(link.ok());
    sockaddr_in driver{};
    ASSERT_TRUE(link.learnAddress(peer, &driver));

    ASSERT_TRUE(foreign.sendTo(driver, ttest::pattern(40)));
    ASSERT_TRUE(ttest::eventually([&] { return link.m.DroppedForeign() == 1; }));
    EXPECT_FALSE(link.reader.signalled());
    EXPECT_EQ(link.reader.status(), COMM_NONE);
    char c;
    EXPECT_EQ(link.m.RetrieveDatafromSReader(&c), 0);

    // The reader is alive and still takes the controller's datagrams.
    const std::vector<char> mine = ttest::pattern(8, 9);
    ASSERT_TRUE(peer.sendTo(driver, mine));
    std::vector<char> got;
    ASSERT_TRUE(link.drain(got, mine.size()));
    EXPECT_EQ(got, mine);
}

TEST(Udp, A4097ByteDatagramIsLostWholeAnd4096IsDeliveredWhole) {
    Peer peer(6);
    ASSERT_TRUE(peer.bound());
    UdpLink link(6);
    ASSERT_TRUE(link.ok());
    sockaddr_in driver{};
    ASSERT_TRUE(link.learnAddress(peer, &driver));

    ASSERT_TRUE(peer.sendTo(driver, ttest::pattern(4097, 1)));
    ASSERT_TRUE(ttest::eventually([&] { return link.m.DroppedOversized() == 1; }));
    EXPECT_FALSE(link.reader.signalled());
    ASSERT_TRUE(peer.sendTo(driver, nullptr, 0));  // empty: ignored as well
    const std::vector<char> full = ttest::pattern(4096, 2);
    ASSERT_TRUE(peer.sendTo(driver, full));
    std::vector<char> got;
    ASSERT_TRUE(link.drain(got, full.size()));
    EXPECT_EQ(got, full) << "nothing of the long or the empty datagram came through";
    char c;
    EXPECT_EQ(link.m.RetrieveDatafromSReader(&c), 0);
}

TEST(Udp, ADatagramThatDoesNotFitTheFifoWaitsForRoomAndNothingIsDropped) {
    Peer peer(8);
    ASSERT_TRUE(peer.bound());
    UdpLink link(8);
    ASSERT_TRUE(link.ok());
    sockaddr_in driver{};
    ASSERT_TRUE(link.learnAddress(peer, &driver));

    // 16 x 4096 bytes fill the 65536-byte FIFO exactly; the 17th and 18th
    // cannot fit until the consumer pops: the reader waits, holding the 17th,
    // the 18th waits in the socket.
    std::vector<char> want;
    for (int i = 0; i < 18; ++i) {
        const auto d = ttest::pattern(4096, static_cast<unsigned>(i));
        want.insert(want.end(), d.begin(), d.end());
        ASSERT_TRUE(peer.sendTo(driver, d));
    }
    ASSERT_TRUE(ttest::eventually([&] { return link.m.FifoFullWaits() >= 1; }));
    // Popping one byte short of a datagram's room does not let the 17th in.
    std::vector<char> got(4095);
    ASSERT_EQ(link.m.RetrieveDatafromSReader(got.data(), 4095), 4095);
    ASSERT_TRUE(link.drain(got, want.size()));
    EXPECT_EQ(got, want) << "every datagram whole, in order";
    EXPECT_EQ(link.m.DroppedBlocks(), 0u);
    char c;
    EXPECT_EQ(link.m.RetrieveDatafromSReader(&c), 0);

    const auto after = ttest::pattern(100, 5);
    ASSERT_TRUE(peer.sendTo(driver, after));
    got.clear();
    ASSERT_TRUE(link.drain(got, after.size()));
    EXPECT_EQ(got, after);
}

TEST(Udp, AReaderWaitingForRoomStillStopsAtOnce) {
    Peer peer(31);
    ASSERT_TRUE(peer.bound());
    auto link = std::make_unique<UdpLink>(31);
    ASSERT_TRUE(link->ok());
    sockaddr_in driver{};
    ASSERT_TRUE(link->learnAddress(peer, &driver));
    for (int i = 0; i < 17; ++i) ASSERT_TRUE(peer.sendTo(driver, ttest::pattern(4096)));
    ASSERT_TRUE(ttest::eventually([&] { return link->m.FifoFullWaits() >= 1; }));
    const auto start = ttest::Clock::now();
    link.reset();
    EXPECT_LT(ttest::Clock::now() - start, std::chrono::milliseconds(400))
        << "the stop ends the wait for room";
}

TEST(Udp, SetSvrIPRedirectsSendsAndTheAcceptedSender) {
    Peer first(9), second(10);
    ASSERT_TRUE(first.bound() && second.bound());
    UdpLink link(9);
    ASSERT_TRUE(link.ok());
    sockaddr_in driver{};
    ASSERT_TRUE(link.learnAddress(first, &driver));

    unsigned char ip[4] = {127, 0, 1, 10};
    EXPECT_EQ(link.m.SetSvrIP(ip), 1);
    EXPECT_EQ(link.m.SetSvrIP(nullptr), 0);
    ASSERT_EQ(link.send(std::string("moved")), 1);
    std::vector<char> got;
    sockaddr_in seen{};
    ASSERT_TRUE(second.receive(got, &seen));
    EXPECT_EQ(std::string(got.begin(), got.end()), "moved");
    EXPECT_EQ(seen.sin_port, driver.sin_port) << "the socket was not re-created";
    EXPECT_FALSE(first.receive(got, nullptr, 50));

    ASSERT_TRUE(first.sendTo(driver, ttest::pattern(5)));
    ASSERT_TRUE(ttest::eventually([&] { return link.m.DroppedForeign() == 1; }));
    const auto fromSecond = ttest::pattern(7, 1);
    ASSERT_TRUE(second.sendTo(driver, fromSecond));
    std::vector<char> in;
    ASSERT_TRUE(link.drain(in, fromSecond.size()));
    EXPECT_EQ(in, fromSecond);
}

TEST(Udp, SetSelfPortToZeroUnderTrafficKeepsTheThreadsOnAValidSocket) {
    Peer peer(11);
    ASSERT_TRUE(peer.bound());
    UdpLink link(11);
    ASSERT_TRUE(link.ok());
    const int fd = link.m.SocketDescriptor();
    ASSERT_GE(fd, 0);

    // The peer echoes every datagram to wherever it came from and notes the
    // driver's source ports.
    std::atomic<bool> stop{false};
    std::mutex portsLock;
    std::set<std::uint16_t> ports;
    std::thread echo([&] {
        while (!stop.load()) {
            std::vector<char> d;
            sockaddr_in from{};
            if (!peer.receive(d, &from, 50)) continue;
            {
                std::lock_guard<std::mutex> g(portsLock);
                ports.insert(ntohs(from.sin_port));
            }
            peer.sendTo(from, d);
        }
    });

    constexpr int kReplacements = 8, kTripsBetween = 20;
    std::atomic<int> trips{0}, tripsAtLastReplacement{-1};
    std::thread replacer([&] {
        int since = 0;
        for (int i = 1; i <= kReplacements; ++i) {
            // Some round trips on each socket before it is replaced.
            if (!ttest::eventually([&] { return trips.load() >= since + kTripsBetween; }, 20000))
                break;
            EXPECT_EQ(link.m.SetSelfPortToZero(), 1);
            since = trips.load();
            if (i == kReplacements) tripsAtLastReplacement.store(since);
        }
    });

    // Round trips until well after the last replacement. A datagram echoed
    // to a socket that was just replaced is lost: send the next one.
    const auto until = ttest::Clock::now() + std::chrono::seconds(30);
    std::uint32_t seq = 0;
    while (ttest::Clock::now() < until) {
        const int last = tripsAtLastReplacement.load();
        if (last >= 0 && trips.load() >= last + kTripsBetween) break;
        char msg[8];
        std::memcpy(msg, &seq, 4);
        std::memcpy(msg + 4, "ping", 4);
        ++seq;
        link.reader.reset();
        if (link.m.WriterSend(msg, sizeof msg) != 1) continue;
        std::vector<char> got;
        if (ttest::drainUntil(link.m, link.reader, got, 8, 100) &&
            std::memcmp(got.data(), msg, 8) == 0)
            trips.fetch_add(1);
        else {
            // A late echo of an earlier round may sit in the FIFO: clear it.
            char junk[64];
            while (link.m.RetrieveDatafromSReader(junk, 64) > 0) {
            }
        }
    }
    replacer.join();
    stop.store(true);
    echo.join();

    EXPECT_GE(tripsAtLastReplacement.load(), 0) << "all replacements ran";
    EXPECT_GE(trips.load(), tripsAtLastReplacement.load() + kTripsBetween)
        << "round trips go on after the last replacement";
    EXPECT_EQ(link.m.SocketDescriptor(), fd) << "replaced in place";
    std::lock_guard<std::mutex> g(portsLock);
    // Each new socket takes a port at its first send. The kernel picks it at
    // random and may hand out again a port whose socket is closed by then, so
    // one repeat among the nine is allowed (a socket never replaced would
    // show one port).
    EXPECT_GE(ports.size(), static_cast<std::size_t>(kReplacements))
        << "each new socket got a port of its own at its first send";
}

struct UdpThreads : CUdpdrv32Module {
    std::uint32_t reader() const { return ttest::CommAccess::state(*this).readerThreadId; }
    std::uint32_t writer() const { return ttest::CommAccess::state(*this).writerThreadId; }
};

TEST(Udp, LifecycleCloseTwiceAndReaderStopsWithinItsPeriod) {
    Peer peer(12);
    ASSERT_TRUE(peer.bound());
    StatusRecord reader, writer;
    UdpThreads m;
    unsigned char rec[5] = {127, 0, 1, 12, 1};
    ASSERT_EQ(m.SetupPort(rec), 0);
    ASSERT_EQ(m.InitWriter(writer.get()), 1);
    ASSERT_EQ(m.InitReader(reader.get()), 1);
    const std::uint32_t ids[2] = {m.reader(), m.writer()};
    for (std::uint32_t id : ids) EXPECT_TRUE(ttest::threadAlive(id)) << id;

    const auto start = ttest::Clock::now();
    m.CloseReader();
    EXPECT_LT(ttest::Clock::now() - start, std::chrono::milliseconds(200));
    m.CloseWriter();
    for (std::uint32_t id : ids) EXPECT_TRUE(ttest::threadGone(id)) << "joined: " << id;
    m.CloseCommPort();
    EXPECT_EQ(m.SocketDescriptor(), -1);
    m.CloseCommPort();  // again: nothing
    char late[] = "late";
    EXPECT_EQ(m.WriterSend(late, 4), 0);
    EXPECT_EQ(m.SetupPort(static_cast<unsigned char*>(nullptr)), -2);
}

// Datagrams that queued up while no reader ran are taken several per receive
// call when it starts: each still whole, in order, and the foreign, empty and
// oversized ones among them dropped one by one and counted.
TEST(Udp, AQueuedBurstIsTakenWholeAndInOrderWithEachDropCounted) {
    Peer peer(20);
    Peer foreign(21, 0);
    ASSERT_TRUE(peer.bound() && foreign.bound());
    UdpLink link(20);
    ASSERT_TRUE(link.ok());
    sockaddr_in driver{};
    ASSERT_TRUE(link.learnAddress(peer, &driver));
    link.m.CloseReader();

    // 60 datagrams, more than one receive call takes: every fifth foreign,
    // every seventh oversized, one empty; sizes vary so that a cut or a
    // mix-up of two slots would show in the bytes.
    std::vector<char> want;
    std::uint32_t foreignSent = 0, oversizedSent = 0;
    for (unsigned i = 0; i < 60; ++i) {
        if (i % 5 == 4) {
            ASSERT_TRUE(foreign.sendTo(driver, ttest::pattern(30 + i, i)));
            ++foreignSent;
        } else if (i % 7 == 6) {
            ASSERT_TRUE(peer.sendTo(driver, ttest::pattern(4097 + i, i)));
            ++oversizedSent;
        } else if (i == 10) {
            ASSERT_TRUE(peer.sendTo(driver, nullptr, 0));
        } else {
            const auto d = ttest::pattern(1 + 17 * i, i);
            want.insert(want.end(), d.begin(), d.end());
            ASSERT_TRUE(peer.sendTo(driver, d));
        }
    }
    ASSERT_LT(want.size(), CUdpdrv32Module::kFifoCapacity) << "the FIFO holds the whole burst";

    ASSERT_EQ(link.m.InitReader(link.reader.get()), 1);
    std::vector<char> got;
    ASSERT_TRUE(link.drain(got, want.size()));
    EXPECT_EQ(got, want);
    ASSERT_TRUE(ttest::eventually([&] {
        return link.m.DroppedForeign() == foreignSent && link.m.DroppedOversized() == oversizedSent;
    })) << link.m.DroppedForeign()
        << " foreign, " << link.m.DroppedOversized() << " oversized";
    EXPECT_EQ(link.m.DroppedBlocks(), 0u);
    char c;
    EXPECT_EQ(link.m.RetrieveDatafromSReader(&c), 0);
}

// The socket asks for a receive buffer far above the usual default, so a
// burst while the reader is descheduled waits in the kernel. The system caps
// the request at its own limit; where that limit is no higher than the
// default there is nothing to see.
TEST(Udp, TheSocketGetsALargeReceiveBufferWhereTheSystemAllows) {
    long limit = 0;
    if (std::FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
        if (std::fscanf(f, "%ld", &limit) != 1) limit = 0;
        std::fclose(f);
    }
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int defaultSize = 0;
    socklen_t len = sizeof defaultSize;
    ASSERT_EQ(::getsockopt(probe, SOL_SOCKET, SO_RCVBUF, &defaultSize, &len), 0);
    ::close(probe);
    if (limit <= defaultSize / 2) GTEST_SKIP() << "the system allows no more than the default";

    UdpLink link(22);
    ASSERT_TRUE(link.ok());
    int size = 0;
    len = sizeof size;
    ASSERT_EQ(::getsockopt(link.m.SocketDescriptor(), SOL_SOCKET, SO_RCVBUF, &size, &len), 0);
    // The kernel doubles what it grants (bookkeeping overhead).
    const long granted = std::min<long>(limit, 4L * 1024 * 1024) * 2;
    EXPECT_EQ(size, granted);
    EXPECT_GT(size, defaultSize);
}

}  // namespace
