// The decoder thread: what it drains and when, how it reacts to a reader
// fault, and that it notices the stop signal under a flood. A transport double
// (FakeComm) stands in for the reader thread, so the order of arrivals and
// statuses is exactly the test's.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "tests/session/session_support.h"

namespace {

using namespace sessiontest;
using QUORIN::S_SIXDTRACKER;

// A session opened on a FakeComm, with a tracker event of the test's.
struct FakeSession {
    std::shared_ptr<FakeLine> log = std::make_shared<FakeLine>();
    S_SIXDTRACKER session;
    qp::Handle tracker = qp::createEvent(true, false);
    unsigned char record[5] = {127, 0, 2, 40, 1};

    FakeSession() {
        Access::installComm(session, new FakeComm(log));
        EXPECT_EQ(session.Init(record), 1);
        Access::setTrackerEvent(session, tracker);  // closed by the session
    }
    ~FakeSession() { session.Quit(); }

    // Waits for the next drained burst and re-arms the event.
    bool burstDrained(std::uint32_t ms = 2000) {
        const bool ok = qp::waitOne(tracker, ms) == qp::kWaitObject0;
        qp::resetEvent(tracker);
        return ok;
    }
};

Bytes noise(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1) & 0x7F;
    return b;
}

TEST(DecoderThread, EveryBurstIsDrainedAndSignalled) {
    FakeSession f;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(f.log->deliver(kPingFrame));
        EXPECT_TRUE(f.burstDrained());
        EXPECT_EQ(f.log->waiting(), 0u);
    }
}

// A fault reported by the reader still lets the decoder take what is in the
// FIFO: a reply already received must not wait for the next arrival.
TEST(DecoderThread, ReaderFaultStillDrainsTheFifo) {
    FakeSession f;
    const COMMSTATUS faults[] = {COMM_LINE_FRAMING, COMM_LINE_OVERRUN, COMM_READ_FAILED,
                                 COMM_PORT_CHECK_FAILED};
    for (COMMSTATUS st : faults) {
        SCOPED_TRACE(st);
        ASSERT_TRUE(f.log->deliver(kPingFrame, st));
        EXPECT_TRUE(f.burstDrained());
        EXPECT_EQ(f.log->waiting(), 0u);
    }
}

// One wake-up drains a bounded amount; the rest is taken on the following
// wake-ups without a new arrival.
TEST(DecoderThread, LongBurstIsDrainedCompletely) {
    FakeSession f;
    ASSERT_TRUE(f.log->deliver(noise(1024 * 1024 + 17)));
    EXPECT_TRUE(eventually([&] { return f.log->waiting() == 0; }));
}

// A transport that reports data without pause cannot keep the decoder from
// its stop signal: with the reader event set again and again, Close_ComPort
// still ends (a decoder that served the reader before the quit event would
// never return here).
TEST(DecoderThread, StopIsNoticedUnderAFlood) {
    auto f = std::make_unique<FakeSession>();
    std::atomic<long> delivered{0};
    std::thread flood([&] {
        const Bytes chunk = noise(4096);
        // Runs until the session closes the reader.
        while (f->log->deliver(chunk)) ++delivered;
    });
    ASSERT_TRUE(eventually([&] { return delivered.load() > 1000; }));
    EXPECT_EQ(f->session.Close_ComPort(), 1);
    flood.join();
    EXPECT_FALSE(f->session.IsOpen());
    EXPECT_EQ(f->log->closeReader.load(), 1);
    EXPECT_EQ(f->log->destroyed.load(), 1);
}

// The writer's status event wakes the decoder, which re-arms it and drains
// nothing.
TEST(DecoderThread, WriterStatusIsAcknowledgedOnly) {
    FakeSession f;
    qp::Handle writer = Access::writerEvent(f.session);
    ASSERT_TRUE(qp::isValid(writer));
    qp::setEvent(writer);
    EXPECT_TRUE(eventually([&] { return qp::waitOne(writer, 0) == qp::kWaitTimeout; }));
    EXPECT_EQ(qp::waitOne(f.tracker, 0), qp::kWaitTimeout);
    // And the decoder still serves the reader afterwards.
    ASSERT_TRUE(f.log->deliver(kPingFrame));
    EXPECT_TRUE(f.burstDrained());
}

}  // namespace

namespace {

using namespace sessiontest;

const Bytes kAckFrame = {0x80, 0x80, 0x80, 0x80, 0x9A, 0x00, 0x30, 0xFF, 0x81, 0x81, 0x81, 0x81};

// Runs Ping on its own thread; the test plays the tracker through the line.
struct PingInFlight {
    FakeSession& f;
    std::atomic<int> result{-1};
    std::thread t;
    explicit PingInFlight(FakeSession& fs) : f(fs) {
        const int sendsBefore = f.log->sends.load();
        t = std::thread([this] { result.store(f.session.Ping()); });
        EXPECT_TRUE(eventually([&] { return f.log->sends.load() > sendsBefore; }));
    }
    int join() {
        t.join();
        return result.load();
    }
};

// The acknowledgement arriving one byte per read completes the command.
TEST(DecoderThreadDispatch, FrameInPiecesCompletesTheCommand) {
    FakeSession f;
    PingInFlight ping(f);
    for (std::uint8_t b : kAckFrame) ASSERT_TRUE(f.log->deliver(Bytes{b}));
    EXPECT_EQ(ping.join(), 1);
}

// A reader fault between the two halves of the acknowledgement abandons the
// frame: the end marker then closes nothing and the command times out. The
// same halves without the fault complete it.
TEST(DecoderThreadDispatch, ReaderFaultAbandonsTheFrameInProgress) {
    const Bytes first(kAckFrame.begin(), kAckFrame.begin() + 7);
    const Bytes rest(kAckFrame.begin() + 7, kAckFrame.end());
    for (COMMSTATUS between : {COMM_RX_DATA, COMM_LINE_PARITY}) {
        SCOPED_TRACE(between);
        FakeSession f;
        PingInFlight ping(f);
        ASSERT_TRUE(f.log->deliver(first));
        ASSERT_TRUE(f.burstDrained());
        ASSERT_TRUE(f.log->deliver(rest, between));
        EXPECT_EQ(ping.join(), between == COMM_RX_DATA ? 1 : 0);
    }
}

}  // namespace
