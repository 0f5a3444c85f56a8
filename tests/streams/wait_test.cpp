// Waiting for records without polling: the queue's descriptor is readable
// exactly while records wait; WaitRTData returns as soon as a record is
// queued, at its time-out when none comes, and when the session closes.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "streams/rt_queue.h"
#include "tests/streams/payloads.h"
#include "tests/streams/streams_access.h"
#include "tests/support/fake_comm.h"

namespace {

using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKESSENTIALDATA;
using Access = QUORIN::TestAccess<QUORIN::StreamsTestSeam>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Sub-code of the essential-data frames. deliverRecord sends one through the session's routes,
// which queue a record; that makes the descriptor readable and wakes the WaitRTData call that
// waitOn runs on a thread of its own.
constexpr std::uint8_t kEssential = 54;

// A time-out of 0 makes poll look once and return. POLLIN is tested as well, because poll also
// returns 1 when only an error or hang-up is reported.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(RecordQueueReadiness, TheDescriptorIsReadableExactlyWhileRecordsWait) {
    qstream::RtRecordQueue q;
    TCKESSENTIALDATA r = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
    q.append(r, false);
    // Made while a record waits: readable from the start.
    const int fd = q.descriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(q.descriptor(), fd) << "one descriptor for the queue's life";
    // One step appends, then takes, then clears, in that order, and readable is what must hold
    // afterwards.
    struct Step {
        const char* what;
        int append;  // records appended
        int take;    // records taken
        bool clear;
        bool readable;
    };
    // The steps build on each other, starting from the one record appended above. The number
    // waiting after each is 1, 3, 1, 0, 1, 0, 0, 0, 1, and the descriptor is expected to be
    // readable exactly where that is not 0.
    const Step steps[] = {
        {"one waits", 0, 0, false, true},          {"two more", 2, 0, false, true},
        {"two of three taken", 0, 2, false, true}, {"the last taken", 0, 1, false, false},
        {"a new one at once", 1, 0, false, true},  {"taken again", 0, 1, false, false},
        {"taking from empty", 0, 1, false, false}, {"three, then cleared", 3, 0, true, false},
        {"after the clear", 1, 0, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        for (int i = 0; i < s.append; ++i) q.append(r, false);
        // The result of take is ignored, so that taking from an empty queue can be a step too.
        for (int i = 0; i < s.take; ++i) q.take(r);
        if (s.clear) q.clear();
        EXPECT_EQ(readable(fd), s.readable);
        // The queue's event must agree with its descriptor after each step.
        EXPECT_EQ(qp::waitOne(q.readyEvent(), 0) == qp::kWaitObject0, s.readable);
    }
}

// A session with an open link and no port. comm is declared after s and so is destroyed first; the
// destructor therefore detaches it before either goes.
struct OpenSession {
    S_SIXDTRACKER s;
    qtest::PortlessComm comm;
    OpenSession() {
        Access::setAccessoryState(s, 1);
        Access::attachComm(s, &comm);
    }
    ~OpenSession() { Access::attachComm(s, nullptr); }
    void deliverRecord() {
        ASSERT_TRUE(Access::deliver(s, kEssential, payloads::bytes(payloads::kLayoutA)));
    }
};

// What one WaitRTData call left behind, with the time stamped on the waiting thread, so a late
// get() does not add to it.
struct Waited {
    int result;
    QUORIN::ERRORCODE code;
    std::string message;
    Clock::time_point returned;
    int heartbeat;
};

// The error is cleared before the call and read right after it on the same thread, so it belongs
// to this wait. The session is captured by reference and must outlive the future, whose destructor
// blocks until the wait has ended.
std::future<Waited> waitOn(S_SIXDTRACKER& s, unsigned long ms) {
    return std::async(std::launch::async, [&s, ms] {
        TCKESSENTIALDATA r = QUORIN::ZeroRecord<TCKESSENTIALDATA>();
        QUORIN::ClearLastError();
        const int result = s.WaitRTData(&r, ms);
        const QUORIN::LASTERROR e = QUORIN::LastError();
        return Waited{result, e.code, e.message, Clock::now(), r.HeartBeat};
    });
}

TEST(WaitRTData, ReturnsAsSoonAsARecordIsQueued) {
    OpenSession o;
    auto w = waitOn(o.s, 5000);
    EXPECT_EQ(w.wait_for(20ms), std::future_status::timeout) << "nothing queued yet";
    // Stamped before the delivery, so the measured time includes dispatching the frame and can
    // only come out too long, not too short.
    const Clock::time_point queued = Clock::now();
    o.deliverRecord();
    ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
    const Waited r = w.get();
    EXPECT_EQ(r.result, 1) << r.message;
    EXPECT_EQ(r.heartbeat, 0x1234);
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(r.returned - queued).count();
    RecordProperty("returned_ms_after_queued", static_cast<int>(after));
    EXPECT_LT(after, 250) << "far from the 5000 ms time-out";
    const int fd = o.s.RTDataDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd)) << "the record was taken";
    // This record is left in the queue, so the descriptor turns readable again.
    o.deliverRecord();
    EXPECT_TRUE(readable(fd));
}

TEST(WaitRTData, TimesOutWhenNoRecordComes) {
    OpenSession o;
    // Taken before the thread starts, so the time measured covers the full 40 ms wait.
    const Clock::time_point start = Clock::now();
    const Waited r = waitOn(o.s, 40).get();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.code, QUORIN::ERR_TIMEOUT);
    EXPECT_EQ(r.message, "no record within 40 ms");
    EXPECT_GE(r.returned - start, 40ms);
    // 0: just look.
    EXPECT_EQ(waitOn(o.s, 0).get().code, QUORIN::ERR_TIMEOUT);
}

TEST(WaitRTData, ClosingEndsTheWaitAndLeavesQueuedRecordsToTake) {
    OpenSession o;
    // This time-out is far longer than the test waits, so only the closing can end the call in
    // time.
    auto w = waitOn(o.s, 0xFFFFFFFFul);
    EXPECT_EQ(w.wait_for(20ms), std::future_status::timeout);
    Access::attachComm(o.s, nullptr);  // closes the link
    ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
    const Waited r = w.get();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.code, QUORIN::ERR_NOT_OPEN);
    EXPECT_EQ(r.message, "the session was closed while waiting");

    // Not open: a queued record is still handed out, then the reason.
    o.deliverRecord();
    EXPECT_EQ(waitOn(o.s, 1000).get().result, 1);
    const Waited none = waitOn(o.s, 1000).get();
    EXPECT_EQ(none.code, QUORIN::ERR_NOT_OPEN);
    EXPECT_EQ(none.message, "the session is not open");
}

}  // namespace
