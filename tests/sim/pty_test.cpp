// The simulator on a pseudo-terminal: the test opens the slave as the
// library would, sets its line, and talks frames through it.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/frame.h"
#include "sim/simulator.h"
#include "tests/sim/peer.h"

namespace {

using namespace simtest;
using Clock = std::chrono::steady_clock;

class Slave {
  public:
    // Opens the slave raw, at `speed` (the terminal's own when 0) with two
    // stop bits when `twoStopBits`, as the library sets its port.
    explicit Slave(const std::string& path, speed_t speed = 0, bool twoStopBits = false) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd_, 0) << path;
        termios t{};
        if (::tcgetattr(fd_, &t) == 0) {
            ::cfmakeraw(&t);
            if (twoStopBits) t.c_cflag |= CSTOPB;
            ::tcsetattr(fd_, TCSANOW, &t);
        }
        if (speed != 0) setSpeed(speed);
    }
    void setSpeed(speed_t speed) {
        termios t{};
        ASSERT_EQ(::tcgetattr(fd_, &t), 0);
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        ASSERT_EQ(::tcsetattr(fd_, TCSANOW, &t), 0);
    }
    ~Slave() {
        if (fd_ >= 0) ::close(fd_);
    }
    Slave(const Slave&) = delete;
    Slave& operator=(const Slave&) = delete;

    void write(const Bytes& b) {
        ASSERT_EQ(::write(fd_, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    // Reads until `n` bytes have arrived or the deadline; `onRead` sees the
    // time each read returned and the byte count so far.
    Bytes read(std::size_t n, std::chrono::milliseconds timeout = 2000ms,
               const std::function<void(Clock::time_point, std::size_t)>& onRead = {}) {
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
            if (r <= 0) continue;
            out.insert(out.end(), buf, buf + r);
            if (onRead) onRead(Clock::now(), out.size());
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

// ---- the serial line's pace ---------------------------------------------------------

TEST(SimLineFormat, ParsesTheCharacterFrame) {
    struct Row {
        const char* text;
        bool ok;
        unsigned bits;  // per character
    };
    const Row rows[] = {
        {"8N1", true, 10}, {"7E2", true, 11}, {"5o1", true, 8},  {"8M2", true, 12},
        {"6S1", true, 9},  {"9N1", false, 0}, {"4N1", false, 0}, {"8X1", false, 0},
        {"8N3", false, 0}, {"8N", false, 0},  {"", false, 0},    {"8N1 ", false, 0},
    };
    for (const Row& r : rows) {
        sim::LineFormat f;
        EXPECT_EQ(sim::parseLineFormat(r.text, &f), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(f.bitsPerChar(), r.bits) << r.text;
        }
    }
    sim::LineFormat f;
    ASSERT_TRUE(sim::parseLineFormat("7e2", &f));
    EXPECT_EQ(sim::formatLineFormat(f), "7E2");
}

// How fast bytes cross a paced line at the slave's baud rate: never faster
// than the line (counted from before the send, every byte read by a moment
// had crossed the line by then), and at a fast line well faster than a slow
// one would carry.
struct RateCase {
    const char* name;
    speed_t speed;
    std::uint32_t baud;
    std::uint32_t fasterThanBaud;  // 0: no lower bound
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class SimPtyRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(SimPtyRate, CarriesNoMoreThanTheLineDoes) {
    const RateCase c = GetParam();
    sim::Options o = ptyOptions();
    o.sendQueueBytes = 1 << 20;
    CoreSimulator s(o);
    ASSERT_TRUE(s.start()) << s.error();
    Slave lib(s.slavePath(), c.speed);
    ASSERT_EQ(s.line().baud, c.baud);
    const double perSecond = c.baud / 10.0;  // 8N1
    // 0.3 s of the line's time.
    Bytes block(static_cast<std::size_t>(perSecond * 0.3));
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);

    const Clock::time_point t0 = Clock::now();
    ASSERT_TRUE(s.sendRaw(block.data(), block.size()));
    std::size_t over = 0;  // the first count beyond the line's, if any
    double overAllowed = 0;
    Clock::time_point last = t0;
    const Bytes got = lib.read(block.size(), 3000ms, [&](Clock::time_point t, std::size_t total) {
        const double allowed = std::chrono::duration<double>(t - t0).count() * perSecond * 1.01 + 4;
        if (over == 0 && total > allowed) {
            over = total;
            overAllowed = allowed;
        }
        last = t;
    });
    ASSERT_EQ(got.size(), block.size());
    EXPECT_TRUE(got == block) << "the bytes changed on the way";
    EXPECT_EQ(over, 0u) << over << " bytes read where the line carries " << overAllowed;
    const double seconds = std::chrono::duration<double>(last - t0).count();
    if (c.fasterThanBaud != 0) {
        EXPECT_LT(seconds, block.size() / (c.fasterThanBaud / 10.0))
            << "no faster than " << c.fasterThanBaud << " baud";
    }
    std::printf("  %u baud 8N1: %zu bytes in %.4f s = %.0f bytes/s (line %.0f)\n", c.baud,
                block.size(), seconds, block.size() / seconds, perSecond);
}

INSTANTIATE_TEST_SUITE_P(Bauds, SimPtyRate,
                         ::testing::Values(RateCase{"B9600", B9600, 9600, 0},
                                           RateCase{"B115200", B115200, 115200, 0},
                                           RateCase{"B921600", B921600, 921600, 0},
                                           RateCase{"B4000000", B4000000, 4000000, 460800}),
                         [](const ::testing::TestParamInfo<RateCase>& i) {
                             return std::string(i.param.name);
                         });

// A ping and its acknowledgement each cross the line at the line's pace: the
// answer comes no sooner than both frames' time on the line, at the rate and
// frame the slave set or the options impose.
TEST(SimPty, APingTakesBothFramesTimeOnTheLine) {
    struct Row {
        const char* name;
        speed_t speed;
        bool twoStopBits;
        std::uint32_t baud;  // option; 0: follow the slave
        const char* format;  // option; null: follow the slave
        std::uint32_t expectBaud;
        const char* expectFormat;
    };
    const Row rows[] = {
        {"the slave's rate", B9600, false, 0, nullptr, 9600, "8N1"},
        {"the slave's stop bits", B9600, true, 0, nullptr, 9600, "8N2"},
        {"the option's rate", B4000000, false, 9600, nullptr, 9600, "8N1"},
        {"the option's frame", B19200, false, 0, "7E2", 19200, "7E2"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sim::Options o = ptyOptions();
        o.baud = r.baud;
        if (r.format != nullptr) {
            sim::LineFormat f;
            ASSERT_TRUE(sim::parseLineFormat(r.format, &f));
            o.format = f;
        }
        CoreSimulator s(o);
        ASSERT_TRUE(s.start()) << s.error();
        Slave lib(s.slavePath(), r.speed, r.twoStopBits);
        const sim::LineSettings line = s.line();
        EXPECT_EQ(line.baud, r.expectBaud);
        EXPECT_EQ(sim::formatLineFormat(line.format), r.expectFormat);

        const Clock::time_point t0 = Clock::now();
        lib.write(kPing);
        EXPECT_EQ(toHex(lib.read(kAck.size())), toHex(kAck));
        const auto elapsed = Clock::now() - t0;
        const std::size_t chars = kPing.size() + kAck.size();
        const auto lineTime = chars * line.format.bitsPerChar() *
                              std::chrono::nanoseconds(1'000'000'000 / r.expectBaud);
        EXPECT_GE(elapsed, lineTime)
            << std::chrono::duration<double, std::milli>(elapsed).count() << " ms";
    }
}

// A stream the line cannot carry: the send queue fills to its bound, then the
// oldest waiting units make room for the newest (the one on the line stays),
// counted and logged; stop() does not wait for the queue to drain.
TEST(SimPty, AFullSendQueueDropsItsOldestUnits) {
    std::mutex mu;
    std::vector<std::string> lines;
    sim::Options o = ptyOptions();
    o.sendQueueBytes = 48;
    o.log = [&](std::string_view l) {
        std::lock_guard<std::mutex> g(mu);
        lines.emplace_back(l);
    };
    CoreSimulator s(o);
    ASSERT_TRUE(s.start()) << s.error();
    // 50 baud: 0.2 s per character, so the first unit stays on the line
    // while the others are queued.
    Slave lib(s.slavePath(), B50);
    const auto unit = [](std::uint8_t k) { return Bytes(16, static_cast<std::uint8_t>(0xA0 + k)); };
    const Bytes first = unit(0);
    ASSERT_TRUE(s.sendRaw(first.data(), first.size()));
    ASSERT_EQ(toHex(lib.read(1, 3000ms)), "A0");  // unit 0 is on the line
    for (std::uint8_t k = 1; k <= 9; ++k) {
        const Bytes b = unit(k);
        ASSERT_TRUE(s.sendRaw(b.data(), b.size()));
    }
    // 15 bytes of unit 0 left and 48 bytes of room: units 8 and 9 fit, 1..7
    // were pushed out one by one.
    sim::LinkCounters l = s.stats().link();
    EXPECT_EQ(l.unitsOverflowed, 7u);
    EXPECT_EQ(l.bytesOverflowed, 7u * 16);
    EXPECT_EQ(l.unitsSent, 3u);
    EXPECT_EQ(l.bytesSent, 3u * 16);
    {
        std::lock_guard<std::mutex> g(mu);
        std::size_t dropped = 0;
        for (const auto& line : lines) {
            if (line ==
                "tx  dropped, the line's send queue is full: 1 unit, 16 bytes, the "
                "oldest waiting") {
                ++dropped;
            }
        }
        EXPECT_EQ(dropped, 7u);
    }
    // What is left crosses once the line is fast.
    lib.setSpeed(B4000000);
    EXPECT_EQ(toHex(lib.read(15 + 32, 3000ms)),
              "A0 A0 A0 A0 A0 A0 A0 A0 A0 A0 A0 A0 A0 A0 A0 "
              "A8 A8 A8 A8 A8 A8 A8 A8 A8 A8 A8 A8 A8 A8 A8 A8 "
              "A9 A9 A9 A9 A9 A9 A9 A9 A9 A9 A9 A9 A9 A9 A9 A9");

    // Another stream the line cannot carry: stop() ends the wait at once
    // instead of draining 3 s of the line's time.
    lib.setSpeed(B50);
    for (std::uint8_t k = 1; k <= 3; ++k) {
        const Bytes b = unit(k);
        ASSERT_TRUE(s.sendRaw(b.data(), b.size()));
    }
    const Clock::time_point stopping = Clock::now();
    s.stop();
    EXPECT_LT(Clock::now() - stopping, 1500ms);
}

}  // namespace
