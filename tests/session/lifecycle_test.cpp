// The session's life: constructors, Init on UDP and on a serial port, the
// low-speed rule, Close_ComPort, Quit, the destructor. Each UDP test has its
// own loopback address (127.0.2.x); serial tests have their own pty.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/named_event_shm.h"
#include "platform/object.h"
#include "quorin/proxies.h"
#include "quorin/transport.h"
#include "tests/session/session_support.h"
#include "tests/support/foreign_names.h"
#include "tests/support/wait.h"

namespace {

using namespace sessiontest;
using QUORIN::S_SIXDTRACKER;
using Clock = std::chrono::steady_clock;

// The session's named events live in a runtime directory of this program's
// own.
[[maybe_unused]] qtest::ProgramRuntimeDir* const gRuntime = qtest::ProgramRuntimeDir::install();

// Sends a Ping frame straight through the transport and waits until the
// decoder has drained the simulator's answer (the tracker event is signalled
// after every drained burst).
bool roundTripThroughDecoder(S_SIXDTRACKER& s, sim::Simulator& sim) {
    // One tracker event per session (the session closes it at Quit).
    qp::Handle ev = Access::trackerEvent(s);
    if (ev == nullptr) {
        ev = qp::createEvent(true, false);
        Access::setTrackerEvent(s, ev);
    }
    qp::resetEvent(ev);
    Bytes ping = kPingFrame;
    if (s.CommModule()->WriterSend(reinterpret_cast<char*>(ping.data()), ping.size()) != 1) {
        return false;
    }
    const bool received = sim.waitReceived(0x9A, 0x0B, 1, 2000ms);
    const bool drained = qp::waitOne(ev, 2000) == qp::kWaitObject0;
    return received && drained;
}

// ---- construction -------------------------------------------------------------

TEST(SessionConstruction, TransportKindAndInitialState) {
    S_SIXDTRACKER udpByDefault;
    S_SIXDTRACKER serial(0);
    S_SIXDTRACKER udpByValue(7);
    EXPECT_NE(udpByDefault.TransportKind(), 0);
    EXPECT_EQ(serial.TransportKind(), 0);
    EXPECT_EQ(udpByValue.TransportKind(), 7);

    for (S_SIXDTRACKER* s : {&udpByDefault, &serial, &udpByValue}) {
        EXPECT_FALSE(s->IsOpen());
        EXPECT_EQ(s->CommModule(), nullptr);
        EXPECT_FALSE(s->IsLowSpeedLink());
        EXPECT_EQ(s->ManualEnvironmentMask(), 0);
        EXPECT_FALSE(s->IsDualLevel());
        EXPECT_FALSE(s->IsMrvDynamic());
        EXPECT_EQ(Access::trackerEvent(*s), nullptr);
        EXPECT_EQ(Access::quitEvent(*s), nullptr);
    }
}

TEST(SessionConstruction, DefaultConstructorTalksUdp) {
    auto sim = startUdpSim("127.0.2.2");
    AddressRecord addr("127.0.2.2");
    S_SIXDTRACKER s;
    ASSERT_EQ(s.Init(addr.arg()), 1);
    EXPECT_NE(dynamic_cast<CUdpdrv32Module*>(s.CommModule()), nullptr);
    EXPECT_TRUE(roundTripThroughDecoder(s, *sim));
    EXPECT_EQ(s.Ping(), 1);
    EXPECT_EQ(s.Close(), 1);
    // The simulator counts a frame once its handler has returned, which may
    // be just after the acknowledgement that ended Close() has arrived.
    EXPECT_TRUE(sim->waitReceived(0x9A, 0x08, 1, 2000ms));
    EXPECT_EQ(sim->stats().received(0x9A, 0x08), 1u);
    EXPECT_EQ(s.Quit(), 1);
    EXPECT_EQ(s.Close(), 0);  // no comm module any more: nothing sent
    EXPECT_EQ(sim->stats().received(0x9A, 0x08), 1u);
}

TEST(SessionConstruction, ObjectIdentity) {
    S_SIXDTRACKER s;
    OBJECT_VERSIONINFO info{nullptr, 0, 0};
    s.ObjectID(&info);
    ASSERT_NE(info.objectName, nullptr);
    EXPECT_STREQ(info.objectName, "RU-DEROVUR");
    EXPECT_EQ(info.version, 0x0000000500000003ull);
    EXPECT_EQ(info.revision, 1u);
    s.ObjectID(nullptr);  // harmless
}

// ---- Init on UDP ----------------------------------------------------------------

TEST(SessionInitUdp, SleepsBeforeOpeningTheSocket) {
    auto sim = startUdpSim("127.0.2.3");
    AddressRecord addr("127.0.2.3");
    S_SIXDTRACKER s;
    const auto t0 = Clock::now();
    ASSERT_EQ(s.Init(addr.arg()), 1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    EXPECT_GE(ms.count(), 300);
    EXPECT_EQ(s.Quit(), 1);
}

TEST(SessionInitUdp, ManualEnvironmentValuesInUse) {
    auto sim = startUdpSim("127.0.2.14");
    AddressRecord addr("127.0.2.14");
    S_SIXDTRACKER s;
    ASSERT_EQ(s.Init(addr.arg()), 1);
    EXPECT_FALSE(s.IsLowSpeedLink());
    EXPECT_EQ(s.ManualEnvironmentMask(), 3);
    EXPECT_FLOAT_EQ(s.ManualTemperature(), 20.0f);
    EXPECT_FLOAT_EQ(s.ManualPressure(), 760.0f);
    EXPECT_EQ(s.Quit(), 1);
}

TEST(SessionInitUdp, InitOnAnOpenSessionChangesNothing) {
    auto simA = startUdpSim("127.0.2.4");
    auto simB = startUdpSim("127.0.2.5");
    AddressRecord a("127.0.2.4");
    AddressRecord b("127.0.2.5");
    S_SIXDTRACKER s;
    ASSERT_EQ(s.Init(a.arg()), 1);
    _CComModule* comm = s.CommModule();
    qp::Handle quit = Access::quitEvent(s);
    const int threads = threadCount();

    EXPECT_EQ(s.Init(b.arg()), 0);
    EXPECT_EQ(s.Init(b.arg(), 5), 0u);
    EXPECT_EQ(s.CommModule(), comm);
    EXPECT_EQ(Access::quitEvent(s), quit);
    EXPECT_EQ(threadCount(), threads);  // no second decoder, reader or writer
    EXPECT_TRUE(s.IsOpen());

    // Still talking to the first controller, and only to it.
    EXPECT_TRUE(roundTripThroughDecoder(s, *simA));
    EXPECT_EQ(simB->stats().receivedTotal(), 0u);
    EXPECT_EQ(s.Quit(), 1);
}

// Init(arg, n) is Init(arg), whatever n is: same result, same state.
TEST(SessionInitUdp, SecondArgumentIsIgnored) {
    const char* ips[] = {"127.0.2.7", "127.0.2.8", "127.0.2.9", "127.0.2.10"};
    const unsigned long ns[] = {0ul, 1ul, 0xFFFFFFFFul, ULONG_MAX};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(ns[i]);
        auto sim = startUdpSim(ips[i]);
        AddressRecord addr(ips[i]);
        S_SIXDTRACKER withN;
        S_SIXDTRACKER plain;
        EXPECT_EQ(withN.Init(addr.arg(), ns[i]), 1u);
        EXPECT_EQ(plain.Init(addr.arg()), 1);
        EXPECT_EQ(withN.IsOpen(), plain.IsOpen());
        EXPECT_EQ(withN.ManualEnvironmentMask(), plain.ManualEnvironmentMask());
        EXPECT_EQ(withN.IsLowSpeedLink(), plain.IsLowSpeedLink());
        EXPECT_TRUE(roundTripThroughDecoder(withN, *sim));
        EXPECT_EQ(withN.Quit(), 1);
        EXPECT_EQ(plain.Quit(), 1);
    }
    // And on failure: a port that does not exist.
    for (unsigned long n : ns) {
        SCOPED_TRACE(n);
        SerialRecord rec = serialRecord("/dev/quorin-no-such-port", 9600);
        S_SIXDTRACKER withN(0);
        S_SIXDTRACKER plain(0);
        EXPECT_EQ(withN.Init(&rec, n), 0u);
        EXPECT_EQ(plain.Init(&rec), 0);
        EXPECT_EQ(withN.CommModule(), nullptr);
        EXPECT_EQ(plain.CommModule(), nullptr);
    }
}

// ---- Init on a serial port --------------------------------------------------------

struct BaudCase {
    std::uint32_t baud;
    bool lowSpeed;
    std::uint8_t mask;
};

TEST(SessionInitSerial, LowSpeedRuleAt19200Baud) {
    const BaudCase cases[] = {
        {19200, true, 0}, {9600, false, 3}, {38400, false, 3}, {115200, false, 3}};
    for (const BaudCase& c : cases) {
        SCOPED_TRACE(c.baud);
        Pty pty;
        SerialRecord rec = serialRecord(pty.path, c.baud);
        S_SIXDTRACKER s(0);
        ASSERT_EQ(s.Init(&rec), 1);
        EXPECT_NE(dynamic_cast<CSdrv32Module*>(s.CommModule()), nullptr);
        EXPECT_EQ(s.IsLowSpeedLink(), c.lowSpeed);
        EXPECT_EQ(s.ManualEnvironmentMask(), c.mask);
        if (!c.lowSpeed) {
            EXPECT_FLOAT_EQ(s.ManualTemperature(), 20.0f);
            EXPECT_FLOAT_EQ(s.ManualPressure(), 760.0f);
        }
        EXPECT_EQ(s.Close_ComPort(), 1);
        EXPECT_FALSE(s.IsOpen());
        EXPECT_EQ(s.CommModule(), nullptr);
        EXPECT_EQ(s.Quit(), 1);
    }
}

TEST(SessionInitSerial, BytesFromThePortReachTheDecoder) {
    auto sim = startPtySim();
    const std::string path = sim->slavePath();
    SerialRecord rec = serialRecord(path, 115200);
    S_SIXDTRACKER s(0);
    ASSERT_EQ(s.Init(&rec), 1);
    EXPECT_TRUE(roundTripThroughDecoder(s, *sim));
    EXPECT_EQ(s.Ping(), 1);
    EXPECT_EQ(s.Close(), 1);
    EXPECT_EQ(s.Quit(), 1);
}

// The simulator answering in one-byte datagrams: the frame is put together
// across datagrams.
TEST(SessionInitUdp, AnswerInOneByteDatagrams) {
    sim::Faults pieces;
    pieces.pieceBytes = 1;
    auto sim = startUdpSim("127.0.2.19", pieces);
    AddressRecord addr("127.0.2.19");
    S_SIXDTRACKER s;
    ASSERT_EQ(s.Init(addr.arg()), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Ping(), 1);
    EXPECT_EQ(s.Quit(), 1);
}

// Every way the opening can fail leaves no thread, no transport and nothing
// open, and the session can be opened afterwards.
TEST(SessionInitSerial, FailuresLeaveNoThread) {
    Pty pty;
    const std::string missing = "/dev/quorin-no-such-port";
    struct Case {
        const char* what;
        SerialRecord rec;
    } cases[] = {
        {"missing port", serialRecord(missing, 9600)},
        {"non-standard baud rate", serialRecord(pty.path, 12345)},
        {"byte size 9", SerialRecord{pty.path.c_str(), 9600, 9, 0, 0}},
        {"one and a half stop bits", SerialRecord{pty.path.c_str(), 9600, 8, 0, 1}},
        {"no port name", SerialRecord{nullptr, 9600, 8, 0, 0}},
    };
    const int before = baselineThreadCount();
    S_SIXDTRACKER s(0);
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(s.Init(&c.rec), 0);
        EXPECT_FALSE(s.IsOpen());
        EXPECT_EQ(s.CommModule(), nullptr);
        EXPECT_EQ(Access::quitEvent(s), nullptr);
        EXPECT_FALSE(qp::isValid(Access::readerEvent(s)));
        EXPECT_FALSE(qp::isValid(Access::writerEvent(s)));
        EXPECT_EQ(threadCountAfterJoins(before), before);
    }
    EXPECT_EQ(s.Init(nullptr), 0);
    EXPECT_EQ(threadCountAfterJoins(before), before);

    SerialRecord good = serialRecord(pty.path, 9600);
    ASSERT_EQ(s.Init(&good), 1);
    EXPECT_TRUE(s.IsOpen());
    EXPECT_EQ(s.Quit(), 1);
    EXPECT_EQ(threadCountAfterJoins(before), before);
}

// Failures of the transport's own steps, through a transport double: each
// releases what was set up before it, in reverse order, and deletes the
// transport.
TEST(SessionInitFailures, TransportStepsUnwind) {
    struct Case {
        FakeComm::FailAt at;
        int closeReader, closeWriter, closeCommPort;
    } cases[] = {
        {FakeComm::FailAt::Setup, 0, 0, 0},
        {FakeComm::FailAt::Writer, 0, 1, 1},
        {FakeComm::FailAt::Reader, 1, 1, 1},
    };
    unsigned char record[5] = {127, 0, 2, 15, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.at));
        auto log = std::make_shared<FakeLine>();
        const int before = baselineThreadCount();
        S_SIXDTRACKER s;
        Access::installComm(s, new FakeComm(log, c.at));
        EXPECT_EQ(s.Init(record), 0);
        EXPECT_EQ(log->closeReader.load(), c.closeReader);
        EXPECT_EQ(log->closeWriter.load(), c.closeWriter);
        EXPECT_EQ(log->closeCommPort.load(), c.closeCommPort);
        EXPECT_EQ(log->destroyed.load(), 1);
        EXPECT_EQ(s.CommModule(), nullptr);
        EXPECT_FALSE(s.IsOpen());
        EXPECT_EQ(threadCountAfterJoins(before), before);
    }
}

// ---- closing ------------------------------------------------------------------------

TEST(SessionClose, CloseComPortOnANeverOpenedSession) {
    S_SIXDTRACKER s;
    EXPECT_EQ(s.Close_ComPort(), 1);
    EXPECT_EQ(s.Close_ComPort(), 1);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(s.CommModule(), nullptr);
    EXPECT_EQ(s.ManualEnvironmentMask(), 0);
    EXPECT_EQ(Access::quitEvent(s), nullptr);
    EXPECT_EQ(s.Quit(), 1);
}

TEST(SessionClose, QuitTwice) {
    auto sim = startUdpSim("127.0.2.6");
    AddressRecord addr("127.0.2.6");
    const int before = baselineThreadCount();
    S_SIXDTRACKER s;
    ASSERT_EQ(s.Init(addr.arg()), 1);
    EXPECT_GT(threadCount(), before);
    EXPECT_EQ(s.Quit(), 1);
    EXPECT_EQ(threadCountAfterJoins(before), before);
    EXPECT_EQ(s.Quit(), 1);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(s.CommModule(), nullptr);
    EXPECT_EQ(s.Close_ComPort(), 1);
}

TEST(SessionClose, QuitClosesTheTrackerEvent) {
    auto sim = startUdpSim("127.0.2.16");
    AddressRecord addr("127.0.2.16");
    S_SIXDTRACKER s;
    ASSERT_EQ(s.Init(addr.arg()), 1);
    ASSERT_TRUE(roundTripThroughDecoder(s, *sim));
    EXPECT_NE(Access::trackerEvent(s), nullptr);
    EXPECT_EQ(s.Quit(), 1);
    EXPECT_EQ(Access::trackerEvent(s), nullptr);
    EXPECT_EQ(s.SetTrackerEvent(0), 1);  // nothing open: still 1
}

// Closed and opened again, on the same session object.
TEST(SessionClose, ReopenAfterClose) {
    auto sim = startUdpSim("127.0.2.17");
    AddressRecord addr("127.0.2.17");
    const int before = baselineThreadCount();
    S_SIXDTRACKER s;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(s.Init(addr.arg()), 1);
        EXPECT_TRUE(roundTripThroughDecoder(s, *sim));
        EXPECT_EQ(s.Close_ComPort(), 1);
        EXPECT_EQ(threadCountAfterJoins(before), before);
        EXPECT_EQ(Access::quitEvent(s), nullptr);
        EXPECT_FALSE(qp::isValid(Access::readerEvent(s)));
        EXPECT_FALSE(qp::isValid(Access::writerEvent(s)));
    }
    EXPECT_EQ(s.Quit(), 1);
}

// The destructor of an open session stops every thread of it before the
// session's memory goes (ASan/TSan would see a thread touching it after).
TEST(SessionClose, DestructorStopsTheThreads) {
    auto sim = startUdpSim("127.0.2.11");
    AddressRecord addr("127.0.2.11");
    const int before = baselineThreadCount();
    {
        auto s = std::make_unique<S_SIXDTRACKER>();
        ASSERT_EQ(s->Init(addr.arg()), 1);
        ASSERT_TRUE(roundTripThroughDecoder(*s, *sim));
        // Keep traffic coming while the session goes away.
        for (int i = 0; i < 20; ++i) {
            qwire::FrameBuilder ack(0x9A, 0, 0x30);
            sim->send(ack);
        }
    }
    EXPECT_EQ(threadCountAfterJoins(before), before);
}

TEST(SessionClose, SerialDestructorStopsTheThreads) {
    Pty pty;
    SerialRecord rec = serialRecord(pty.path, 57600);
    const int before = baselineThreadCount();
    {
        S_SIXDTRACKER s(0);
        ASSERT_EQ(s.Init(&rec), 1);
        EXPECT_GT(threadCount(), before);
    }
    EXPECT_EQ(threadCountAfterJoins(before), before);
}

// Binding without a link would make proxies with no module to send through.
TEST(SessionClose, BindingWithoutALinkBindsNothing) {
    S_SIXDTRACKER s;
    EXPECT_EQ(s.TckObjectBind(0), 0);
    EXPECT_FALSE(Access::anyProxy(s));
    EXPECT_EQ(Access::trackerEvent(s), nullptr);
}

// Destroying a session while another thread waits in one of its commands
// must not touch freed memory: the destructor ends the command's wait and
// lets it leave before it frees anything. ASan reports the use after free
// this guards against.
TEST(SessionClose, DestructionWhileAThreadWaitsInPingEndsItFirst) {
    auto log = std::make_shared<FakeLine>();
    unsigned char record[5] = {127, 0, 2, 23, 1};
    auto s = std::make_unique<S_SIXDTRACKER>();
    Access::installComm(*s, new FakeComm(log));
    ASSERT_EQ(s->Init(record), 1);
    std::atomic<int> result{-1};
    std::thread caller([&] { result = s->Ping(); });
    ASSERT_TRUE(eventually([&] { return log->sends.load() == 1; }, 3000ms)) << "Ping was sent";
    s.reset();
    caller.join();
    EXPECT_EQ(result.load(), 0) << "ended by the close";
}

// InitData on an open session would pull the events from under the decoder
// thread: it leaves an open session alone.
TEST(SessionClose, InitDataLeavesAnOpenSessionAlone) {
    auto log = std::make_shared<FakeLine>();
    unsigned char record[5] = {127, 0, 2, 18, 1};
    S_SIXDTRACKER s;
    Access::installComm(s, new FakeComm(log));
    ASSERT_EQ(s.Init(record), 1);
    qp::Handle quit = Access::quitEvent(s);
    qp::Handle reader = Access::readerEvent(s);
    s.InitData();
    EXPECT_TRUE(s.IsOpen());
    EXPECT_EQ(Access::quitEvent(s), quit);
    EXPECT_EQ(Access::readerEvent(s), reader);
    EXPECT_EQ(s.ManualEnvironmentMask(), 3);
    EXPECT_EQ(s.Quit(), 1);
    EXPECT_EQ(log->destroyed.load(), 1);
}

// InitData on a session that is not open puts it back as constructed: the
// proxies of an earlier binding and its tracker event are gone, and binding
// again makes new ones.
TEST(SessionClose, InitDataAfterABindingReleasesTheProxiesAndTheTrackerEvent) {
    // A link to bind to, without threads, that queues nothing (so the
    // binding's queries fail at once instead of timing out).
    struct Refusing : FakeComm {
        using FakeComm::FakeComm;
        int WriterSend(char*, unsigned long) override { return 0; }
    };
    auto log = std::make_shared<FakeLine>();
    S_SIXDTRACKER s;
    Access::installComm(s, new Refusing(log));
    ASSERT_EQ(s.TckObjectBind(0), 1);
    ASSERT_TRUE(Access::anyProxy(s));
    Access::setTrackerEvent(s, qp::createEvent(true, false));
    s.InitData();
    EXPECT_FALSE(Access::anyProxy(s));
    EXPECT_EQ(Access::trackerEvent(s), nullptr);
    EXPECT_EQ(s.TckObjectBind(0), 1);
    EXPECT_TRUE(Access::anyProxy(s));
    EXPECT_EQ(s.Quit(), 1);
    EXPECT_FALSE(Access::anyProxy(s));
}

}  // namespace

namespace {

using namespace sessiontest;
using QUORIN::S_SIXDTRACKER;

// In a bound session the tracker event is the named event "Event<serial>":
// another party that opens it by name sees it signalled after every burst of
// received bytes. The serial number is made unique to this process, since
// named events are shared by every process of the machine.
TEST(SessionTrackerEvent, NamedEventSignalledAfterEachBurst) {
    auto sim = startUdpSim("127.0.2.20");
    const std::uint32_t serial = 700000000u + static_cast<std::uint32_t>(getpid());
    sim->withState([&](sim::TrackerState& st) { st.objects.identity.serial = serial; });
    AddressRecord addr("127.0.2.20");
    S_SIXDTRACKER s;
    ASSERT_EQ(s.Init(addr.arg()), 1);
    ASSERT_EQ(s.TckObjectBind(0), 1);

    const std::string name = "Event" + std::to_string(serial);
    qp::Handle observer = qp::openEvent(name.c_str());
    ASSERT_NE(observer, nullptr) << name;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        qp::resetEvent(observer);
        EXPECT_EQ(s.Ping(), 1);
        EXPECT_EQ(qp::waitOne(observer, 2000), qp::kWaitObject0);
    }
    EXPECT_EQ(s.Quit(), 1);
    EXPECT_EQ(Access::trackerEvent(s), nullptr);
    qp::closeHandle(observer);
}

// Runs `f` (which must return) on a thread; when it has not returned within
// `timeout` the test process ends at once with a failure, since the thread
// still uses the caller's objects.
template <typename F>
void mustReturnWithin(std::chrono::milliseconds timeout, const char* what, F f) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        f();
        done = true;
    });
    if (!eventually([&] { return done.load(); }, timeout)) {
        std::fprintf(stderr, "%s did not return within %lld ms\n", what,
                     static_cast<long long>(timeout.count()));
        std::_Exit(1);
    }
    t.join();
}

// Another process that waits on the session's named tracker event and is
// killed inside the wait leaves the decoder thread (which signals the event
// after every burst) and the session's close untouched.
TEST(SessionTrackerEvent, ProcessKilledWaitingOnTheNamedEventStopsNothing) {
    auto sim = startUdpSim("127.0.2.21");
    const std::uint32_t serial = 710000000u + static_cast<std::uint32_t>(getpid());
    sim->withState([&](sim::TrackerState& st) { st.objects.identity.serial = serial; });
    AddressRecord addr("127.0.2.21");
    S_SIXDTRACKER s;
    ASSERT_EQ(s.Init(addr.arg()), 1);
    ASSERT_EQ(s.TckObjectBind(0), 1);
    const std::string name = "Event" + std::to_string(serial);
    qp::Handle observer = qp::openEvent(name.c_str());
    ASSERT_NE(observer, nullptr) << name;

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        qp::Handle h = qp::openEvent(name.c_str());
        if (h == nullptr) _exit(1);
        // The decoder sets the event after every burst, and a set manual-reset
        // event lets a wait through without waiting: reset before each wait,
        // so that a message arriving after the bind cannot keep the child out
        // of the wait.
        while (true) {
            qp::resetEvent(h);
            qp::waitOne(h, qp::kInfinite);  // killed in here
        }
    }
    const bool childWaits = eventually([&] { return qp::waiterCount(observer) == 1; }, 5000ms);
    kill(child, SIGKILL);  // also when it never got into the wait: nothing is left running
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(childWaits);

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        qp::resetEvent(observer);
        std::atomic<std::uint32_t> seen{qp::kWaitFailed};
        std::thread w([&] { seen = qp::waitOne(observer, 3000); });
        // In the wait, or already released by a set that came first.
        ASSERT_TRUE(eventually(
            [&] { return qp::waiterCount(observer) == 1 || seen.load() != qp::kWaitFailed; },
            5000ms));
        EXPECT_EQ(s.Ping(), 1);
        w.join();
        EXPECT_EQ(seen.load(), qp::kWaitObject0) << "the decoder still signals it";
    }
    mustReturnWithin(5000ms, "Quit", [&] { EXPECT_EQ(s.Quit(), 1); });
    qp::closeHandle(observer);
    const int fd = open(qp::sharedEventPath(name.c_str()).c_str(), O_RDONLY, 0);
    EXPECT_LT(fd, 0) << "nothing left after the last live holder";
    if (fd >= 0) close(fd);
}

// Another user who made the tracker event's name first (and may hold it
// locked) can neither block nor read the session: the session binds and works
// with a private event and leaves the object alone.
TEST(SessionTrackerEvent, NameTakenByAnotherUserLeavesTheSessionWorking) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make an object another user owns";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    auto sim = startUdpSim("127.0.2.22");
    const std::uint32_t serial = 720000000u + static_cast<std::uint32_t>(getpid());
    sim->withState([&](sim::TrackerState& st) { st.objects.identity.serial = serial; });
    const std::string name = "Event" + std::to_string(serial);
    const std::string path = qp::sharedEventPath(name.c_str());
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, sizeof(qp::SharedEvent)), 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    ASSERT_EQ(fchown(fd, nobody->pw_uid, nobody->pw_gid), 0);
    void* p = mmap(nullptr, sizeof(qp::SharedEvent), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    std::memset(p, 0xA5, sizeof(qp::SharedEvent));  // whatever its maker put there

    AddressRecord addr("127.0.2.22");
    S_SIXDTRACKER s;
    ASSERT_EQ(s.Init(addr.arg()), 1);
    mustReturnWithin(5000ms, "TckObjectBind", [&] { EXPECT_EQ(s.TckObjectBind(0), 1); });
    qp::Handle ev = Access::trackerEvent(s);
    ASSERT_NE(ev, nullptr);
    EXPECT_FALSE(qp::isNamed(ev)) << "a private event";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Ping(), 1);
    mustReturnWithin(5000ms, "Quit", [&] { EXPECT_EQ(s.Quit(), 1); });
    const auto* bytes = static_cast<const unsigned char*>(p);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < sizeof(qp::SharedEvent); ++i) changed += bytes[i] != 0xA5;
    EXPECT_EQ(changed, 0u) << "never written";
    munmap(p, sizeof(qp::SharedEvent));
    close(fd);
    unlink(path.c_str());
}

// Another user who made the tracker event's name first, wherever such a user
// can write, takes nothing from the user's own programs: the session's
// tracker event is the named one, another program of the user opens it by
// "Event" and the serial number, and sees it signalled.
TEST(SessionTrackerEvent, NamePlantedByAnotherUserStillReachesTheUsersOtherPrograms) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
    qtest::PrivateRuntimeDir runtime;
    ASSERT_TRUE(runtime.made());
    const std::uint32_t serial = 730000000u + static_cast<std::uint32_t>(getpid());
    const std::string name = "Event" + std::to_string(serial);
    qtest::PlantedNames planted;
    qtest::plantAsNobody(qtest::plantingSpots(name, runtime.path()), sizeof(qp::SharedEvent),
                         planted);
    ASSERT_FALSE(planted.made.empty()) << "nobody could not make the name anywhere";

    auto sim = startUdpSim("127.0.2.23");
    sim->withState([&](sim::TrackerState& st) { st.objects.identity.serial = serial; });
    AddressRecord addr("127.0.2.23");
    S_SIXDTRACKER s;
    ASSERT_EQ(s.Init(addr.arg()), 1);
    mustReturnWithin(5000ms, "TckObjectBind", [&] { EXPECT_EQ(s.TckObjectBind(0), 1); });
    EXPECT_TRUE(qp::isNamed(Access::trackerEvent(s)));
    qp::Handle other = qp::openEvent(name.c_str());
    EXPECT_NE(other, nullptr) << "the user's other program cannot open " << name;
    if (other != nullptr) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            qp::resetEvent(other);
            EXPECT_EQ(s.Ping(), 1);
            EXPECT_EQ(qp::waitOne(other, 2000), qp::kWaitObject0) << "signalled by the session";
        }
        qp::closeHandle(other);
    }
    mustReturnWithin(5000ms, "Quit", [&] { EXPECT_EQ(s.Quit(), 1); });
}

}  // namespace
