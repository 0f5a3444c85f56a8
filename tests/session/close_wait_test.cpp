// Closing a session ends every call another thread waits in: each blocking
// session command and firmware-object query, waiting on a controller that
// hears it but never answers, is ended by Quit, Close_ComPort and the
// destructor, over UDP and over a pty. The call returns 0 with ERR_NOT_OPEN
// and "the session was closed while waiting" at once (long before its
// 1000 ms time-out), and nothing it touches afterwards is freed memory (ASan
// and TSan watch the same runs).
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <tuple>

#include "tests/session/session_support.h"

namespace {

using namespace sessiontest;
using QUORIN::S_SIXDTRACKER;
using Clock = std::chrono::steady_clock;

struct Call {
    const char* name;
    bool needsBinding;  // a firmware-object query: the proxies must exist
    std::function<int(S_SIXDTRACKER&)> run;
};

const Call kCalls[] = {
    {"Ping", false, [](S_SIXDTRACKER& s) { return s.Ping(); }},
    {"TckHomePos", false,
     [](S_SIXDTRACKER& s) {
         QUORIN::F_VECTOR4 p{};
         return s.TckHomePos(&p);
     }},
    {"TckInitTrackDistance", false,
     [](S_SIXDTRACKER& s) {
         float d = 0;
         return s.TckInitTrackDistance(&d);
     }},
    {"DetectAccessory", false, [](S_SIXDTRACKER& s) { return s.DetectAccessory(); }},
    {"StartRTDataTransmission", false,
     [](S_SIXDTRACKER& s) { return s.StartRTDataTransmission(); }},
    {"SetEnvironmentVariables", false,
     [](S_SIXDTRACKER& s) { return s.SetEnvironmentVariables(755.0f, 21.5f, 40.0f, nullptr); }},
    {"Close", false, [](S_SIXDTRACKER& s) { return s.Close(); }},
    {"TckGetSerialNumber", true,
     [](S_SIXDTRACKER& s) {
         unsigned long sn = 0;
         return s.TckGetSerialNumber(&sn);
     }},
    {"TckClock", true,
     [](S_SIXDTRACKER& s) {
         long t = 0;
         return s.TckClock(&t);
     }},
    {"TckAbsLaser", true,
     [](S_SIXDTRACKER& s) {
         float d = 0;
         return s.TckAbsLaser(&d);
     }},
    {"TckCurPosition", true,
     [](S_SIXDTRACKER& s) {
         QUORIN::F_VECTOR4 p{};
         return s.TckCurPosition(&p);
     }},
    {"TckOpmode", true,
     [](S_SIXDTRACKER& s) {
         QUORIN::TRACKEROPMODE m{};
         return s.TckOpmode(&m);
     }},
};

enum class Closer { Quit, CloseComPort, Destructor };
enum class Link { Udp, Pty };

// What the waiting call saw when it returned.
struct Outcome {
    int result = -1;
    QUORIN::ERRORCODE code = QUORIN::ERR_NONE;
    std::string message;
    Clock::time_point returned;
};

using Param = std::tuple<int, Closer, Link>;

class CloseEndsTheWait : public ::testing::TestWithParam<Param> {};

TEST_P(CloseEndsTheWait, TheCallReturnsAtOnceWithTheReason) {
    const auto [index, closer, link] = GetParam();
    const Call& call = kCalls[index];

    std::unique_ptr<sim::Simulator> sim =
        link == Link::Udp ? startUdpSim("127.0.31.1") : startPtySim();
    ASSERT_TRUE(sim->running());
    const std::string path = sim->slavePath();
    SerialRecord serial = serialRecord(path, 115200);
    AddressRecord udp("127.0.31.1");
    auto s = std::make_unique<S_SIXDTRACKER>(link == Link::Udp ? 1 : 0);
    ASSERT_EQ(s->Init(link == Link::Udp ? udp.arg() : static_cast<void*>(&serial)), 1);
    if (call.needsBinding) {
        ASSERT_EQ(s->TckObjectBind(0), 1) << "the simulator answers the bind";
    }

    // From now on the controller hears everything and answers nothing.
    sim::Faults silent;
    silent.dropSent = 1.0;
    sim->setFaults(silent);
    sim->clearHistory();

    std::promise<Outcome> done;
    std::future<Outcome> outcome = done.get_future();
    S_SIXDTRACKER* const session = s.get();  // `s` itself is reset by this thread
    std::thread caller([&call, session, &done] {
        Outcome o;
        QUORIN::ClearLastError();
        o.result = call.run(*session);
        o.returned = Clock::now();
        const QUORIN::LASTERROR e = QUORIN::LastError();
        o.code = e.code;
        o.message = e.message;
        done.set_value(o);
    });
    // The request reached the controller: the call waits for its answer.
    const bool heard =
        sim->waitUntil([&] { return !sim->history().empty(); }, std::chrono::milliseconds(3000));
    EXPECT_TRUE(heard) << call.name << " was not sent";

    const Clock::time_point closing = Clock::now();
    switch (closer) {
        case Closer::Quit:
            EXPECT_EQ(s->Quit(), 1);
            break;
        case Closer::CloseComPort:
            EXPECT_EQ(s->Close_ComPort(), 1);
            break;
        case Closer::Destructor:
            s.reset();
            break;
    }
    const bool returned = outcome.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    caller.join();
    ASSERT_TRUE(returned);
    const Outcome o = outcome.get();
    EXPECT_EQ(o.result, 0) << call.name;
    EXPECT_EQ(o.code, QUORIN::ERR_NOT_OPEN) << call.name << ": " << o.message;
    EXPECT_EQ(o.message, "the session was closed while waiting") << call.name;
    // The 1000 ms time-out is what an unended wait would show; the close
    // ends it within a few milliseconds (a generous bound for sanitizers).
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(o.returned - closing).count();
    RecordProperty("returned_ms_after_close", static_cast<int>(after));
    EXPECT_LT(after, 250) << call.name << " returned " << after << " ms after the close began";

    // A call that starts after the close is refused as before.
    if (s != nullptr) {
        QUORIN::ClearLastError();
        EXPECT_EQ(call.run(*s), 0);
        EXPECT_EQ(QUORIN::LastError().code, QUORIN::ERR_NOT_OPEN) << QUORIN::LastError().message;
        s->Quit();
    }
}

std::string paramName(const ::testing::TestParamInfo<Param>& info) {
    const auto [index, closer, link] = info.param;
    static const char* const closers[] = {"Quit", "CloseComPort", "Destructor"};
    return std::string(kCalls[index].name) + "_" + closers[static_cast<int>(closer)] +
           (link == Link::Udp ? "_Udp" : "_Pty");
}

INSTANTIATE_TEST_SUITE_P(
    EveryBlockingCall, CloseEndsTheWait,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kCalls))),
                       ::testing::Values(Closer::Quit, Closer::CloseComPort, Closer::Destructor),
                       ::testing::Values(Link::Udp, Link::Pty)),
    paramName);

}  // namespace
