// The simulator on a pseudo-terminal: the test opens the slave as the
// library would and talks frames through it.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "codec/frame.h"
#include "sim/simulator.h"
#include "tests/sim/peer.h"

namespace {

using namespace simtest;

class Slave {
  public:
    explicit Slave(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd_, 0) << path;
        termios t{};
        if (::tcgetattr(fd_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~Slave() {
        if (fd_ >= 0) ::close(fd_);
    }
    Slave(const Slave&) = delete;
    Slave& operator=(const Slave&) = delete;

    void write(const Bytes& b) {
        ASSERT_EQ(::write(fd_, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    // Reads until `n` bytes have arrived or the deadline.
    Bytes read(std::size_t n, std::chrono::milliseconds timeout = 2000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        Bytes out;
        std::uint8_t buf[4096];
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd pf{fd_, POLLIN, 0};
            if (::poll(&pf, 1, static_cast<int>(left.count())) <= 0) break;
            const ssize_t r = ::read(fd_, buf, sizeof buf);
            if (r > 0) out.insert(out.end(), buf, buf + r);
        }
        return out;
    }

  private:
    int fd_ = -1;
};

sim::Options ptyOptions() {
    sim::Options o;
    o.transport = sim::Options::Transport::Pty;
    return o;
}

TEST(SimPty, AcknowledgesFramesWrittenWholeOrOneByteAtATime) {
    CoreSimulator s(ptyOptions());
    ASSERT_TRUE(s.start()) << s.error();
    const std::string path = s.slavePath();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    EXPECT_EQ(s.endpoint(), "pty " + path);
    Slave lib(path);

    lib.write(kPing);
    EXPECT_EQ(toHex(lib.read(kAck.size())), toHex(kAck));
    for (std::uint8_t b : kClose) {
        lib.write(Bytes{b});
    }
    EXPECT_EQ(toHex(lib.read(kAck.size())), toHex(kAck));
    // A frame is counted once its handler has returned, which may be just
    // after its answer has arrived.
    EXPECT_TRUE(s.waitReceived(0x9A, 0x08, 1, 2000ms));
    EXPECT_EQ(s.stats().received(0x9A, 0x0B), 1u);

    // Answers written one byte per write still make the same byte stream.
    sim::Faults f;
    f.pieceBytes = 1;
    s.setFaults(f);
    lib.write(kPing);
    EXPECT_EQ(toHex(lib.read(kAck.size())), toHex(kAck));
    ASSERT_TRUE(s.waitUntil([&] { return s.stats().link().unitsSent == 2 + kAck.size(); }, 2000ms));
}

TEST(SimPty, EveryByteValueCrossesTheLineUnchanged) {
    CoreSimulator s(ptyOptions());
    ASSERT_TRUE(s.start()) << s.error();
    Slave lib(s.slavePath());
    // No peer is needed on a terminal; control characters, 0x80, 0x81 and
    // 0xFF pass as they are.
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(s.sendRaw(all.data(), all.size()));
    EXPECT_EQ(toHex(lib.read(all.size())), toHex(all));

    qwire::FrameBuilder fb(0x9A, 0, 121);
    ASSERT_TRUE(s.send(fb.u32(0x0A0D1311)));
    EXPECT_EQ(toHex(lib.read(16)), "80 80 80 80 9A 00 79 FF 11 13 0D 0A 81 81 81 81");

    // There is no foreign address on a terminal.
    qwire::FrameBuilder foreign(0x9A, 0, 48);
    ASSERT_TRUE(s.send(foreign, {.foreign = true}));
    ASSERT_TRUE(s.waitUntil([&] { return s.stats().link().unitsFailed == 1; }, 2000ms));
}

TEST(SimPty, SurvivesTheLibraryClosingAndReopeningTheSlave) {
    CoreSimulator s(ptyOptions());
    ASSERT_TRUE(s.start()) << s.error();
    {
        Slave first(s.slavePath());
        first.write(kPing);
        EXPECT_EQ(toHex(first.read(kAck.size())), toHex(kAck));
    }
    Slave second(s.slavePath());
    second.write(kPing);
    EXPECT_EQ(toHex(second.read(kAck.size())), toHex(kAck));
    EXPECT_TRUE(s.waitReceived(0x9A, 0x0B, 2, 2000ms));
}

}  // namespace
