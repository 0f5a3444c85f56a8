// The session host of tracker-server: the control lease, the record fan-out,
// the command table's argument checks, and the host on the simulator (what
// reaches the tracker and what does not).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "apps/server/commands.h"
#include "apps/server/fanout.h"
#include "apps/server/host.h"
#include "apps/server/lease.h"
#include "sim/simulator.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- lease -----------------------------------------------------------------------

struct FakeClock {
    // Time stands still unless a test adds to it, so the time-out checks need no sleeping. The
    // start an hour in keeps it distinct from a default time point.
    Clock::time_point now = Clock::time_point{} + 1h;
    // The returned function keeps a pointer to this object and reads now at each call. The
    // FakeClock therefore has to outlive the lease built on it and must not be moved.
    server::Lease::Clock fn() {
        return [this] { return now; };
    }
};

// Follows one lease object through each way of ending: time-out, owner gone and release. The
// counters read along the way add up over the whole test, so inserting a take or an expiry in the
// middle changes the numbers expected further down.
TEST(ServerLease, OneHolderAtATimeUntilReleaseTimeOutOrItsConnectionGoes) {
    FakeClock clock;
    server::Lease lease(1000ms, clock.fn());

    const auto a = lease.take("ws-1");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.token.size(), 32u);
    const auto b = lease.take("ws-2");
    EXPECT_FALSE(b.ok);
    EXPECT_FALSE(b.error.empty());
    EXPECT_FALSE(lease.take("").ok) << "an owner-less taker is refused too";
    // The same connection asking again keeps its token.
    const auto again = lease.take("ws-1");
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.token, a.token);

    EXPECT_FALSE(lease.use("not-the-token"));
    EXPECT_FALSE(lease.use(""));
    // b is the refused take, so its token must not end the lease that ws-1 holds. The successful
    // use below shows that the lease survived this attempt.
    EXPECT_FALSE(lease.release(b.token));

    // Every use renews: 600 + 600 ms with a use between stays held.
    clock.now += 600ms;
    EXPECT_TRUE(lease.use(a.token));
    // This is 1200 ms after the take but only 600 ms after the last use; with a limit of 1000 ms,
    // only counting from the use leaves it held.
    clock.now += 600ms;
    EXPECT_TRUE(lease.holds(a.token));
    // Unused for the time-out: ended, counted, and another may take it.
    clock.now += 1000ms;
    // By now 1600 ms have passed since the last use, which is over the limit.
    EXPECT_FALSE(lease.holds(a.token));
    EXPECT_EQ(lease.snapshot().expired, 1u);
    const auto c = lease.take("ws-2");
    ASSERT_TRUE(c.ok);
    EXPECT_NE(c.token, a.token);
    EXPECT_FALSE(lease.use(a.token)) << "an old token never comes back";

    // Another connection going changes nothing; its own connection going ends it.
    lease.ownerGone("ws-1");
    EXPECT_TRUE(lease.holds(c.token));
    lease.ownerGone("ws-2");
    EXPECT_FALSE(lease.holds(c.token));
    // A lease ended by its connection is counted as lost, separately from the one counted as
    // expired above.
    EXPECT_EQ(lease.snapshot().lost, 1u);

    // An owner-less lease lives until released.
    const auto d = lease.take("");
    ASSERT_TRUE(d.ok);
    // The empty name equals this lease's own owner string, so a plain comparison of names would
    // end it here. An empty owner has to mean that no connection is tied to the lease.
    lease.ownerGone("");
    EXPECT_TRUE(lease.holds(d.token));
    EXPECT_TRUE(lease.release(d.token));
    EXPECT_FALSE(lease.release(d.token));
    EXPECT_FALSE(lease.snapshot().held);
    // Only new grants count: ws-1, ws-2 and the owner-less one. The repeated take by ws-1 and the
    // refused takes add nothing.
    EXPECT_EQ(lease.snapshot().taken, 3u);
}

// ---- fan-out ---------------------------------------------------------------------

server::StreamItemPtr item(int heartbeat, long long monoNs) {
    auto it = std::make_shared<server::StreamItem>();
    it->record.heartbeat = heartbeat;
    it->record.monotonicNs = monoNs;
    // The line is rendered from the record, so the fields have to be set first.
    it->line = server::recordLine(it->record);
    return it;
}

// Both subscribers have room for four records. One is emptied after every publish and the other
// never, so the fifth record overflows only the second.
TEST(ServerFanout, FullRateGetsEverythingUntilItFallsBehindThenIsDroppedAndCounted) {
    server::Fanout f;
    int wakes = 0;
    // The three values are the rate in Hz, the queue capacity and the wake callback. A rate of 0
    // means every record, and the callback may be left empty.
    auto fast = f.subscribe({0.0, 4, {}});
    auto slow = f.subscribe({0.0, 4, [&] { ++wakes; }});
    for (int i = 0; i < 4; ++i) {
        f.publish(item(i, i * 1000000LL));
        std::vector<server::StreamItemPtr> got;
        ASSERT_EQ(fast->take(got, 16), 1u);
        EXPECT_EQ(got[0]->record.heartbeat, i);
    }
    // Only record 0 found the queue empty; records 1 to 3 joined others already waiting and caused
    // no wake.
    EXPECT_EQ(wakes, 1) << "woken when its queue stopped being empty, not per record";
    EXPECT_FALSE(slow->overflowed());
    f.publish(item(4, 4000000LL));  // the fifth into a queue of four
    EXPECT_TRUE(slow->overflowed());
    EXPECT_EQ(wakes, 2) << "woken to tell its client";
    std::vector<server::StreamItemPtr> got;
    // The four records queued before the overflow are gone as well, so a client never sees a
    // stream with a silent gap in it.
    EXPECT_EQ(slow->take(got, 16), 0u) << "an overflowed subscriber gets nothing more";
    f.publish(item(5, 5000000LL));
    EXPECT_EQ(slow->take(got, 16), 0u);
    // These are records 4 and 5, published since its last take.
    EXPECT_EQ(fast->take(got, 16), 2u) << "the others go on";
    // Counts the overflow once, not each record missed: record 5 was also lost to the slow
    // subscriber and the count stays at 1.
    EXPECT_EQ(f.counters().fullRateDropped, 1u);
    // Counts calls of publish, whatever the number of subscribers.
    EXPECT_EQ(f.counters().published, 6u);
}

// Whether a record is due follows from its own monotonicNs, not from real time, so the loops may
// run at full speed. With i in milliseconds, 10 Hz makes i = 0, 100, 200 and so on due.
TEST(ServerFanout, ReducedRateTakesOneRecordPerPeriodAndSkipsWhenFull) {
    server::Fanout f;
    auto s = f.subscribe({10.0, 2, {}});  // 10 Hz: one record per 100 ms
    // 1 kHz for 500 ms: records at 0, 100, 200, ... ms are taken.
    for (int i = 0; i < 500; ++i) {
        f.publish(item(i, i * 1000000LL));
        // Emptying the queue as soon as it is full leaves room for the next due record, so nothing
        // is skipped in this phase.
        if (s->queued() == 2) {
            std::vector<server::StreamItemPtr> got;
            s->take(got, 2);
        }
    }
    // Records 0, 100, 200, 300 and 400. The last is still queued, since only two pairs have been
    // taken, so delivered counts a record when it enters the queue.
    EXPECT_EQ(s->delivered(), 5u);
    EXPECT_EQ(s->skipped(), 0u);
    // Nobody takes now: two fit, the next due ones are skipped, never dropped.
    std::vector<server::StreamItemPtr> drain;
    // Removes record 400, so the next phase starts with an empty queue.
    s->take(drain, 16);
    for (int i = 500; i < 1000; ++i) f.publish(item(i, i * 1000000LL));
    EXPECT_EQ(s->queued(), 2u);
    EXPECT_FALSE(s->overflowed());
    // Records 500 and 600 fill the queue; 700, 800 and 900 are due and find it full. A skipped
    // record still uses up its period: otherwise 701, 702 and the rest would be tried and counted
    // too.
    EXPECT_EQ(s->skipped(), 3u);
    EXPECT_EQ(f.counters().reducedRateSkipped, 3u);
    EXPECT_EQ(f.counters().fullRateDropped, 0u);
    std::vector<server::StreamItemPtr> got;
    s->take(got, 2);
    ASSERT_EQ(got.size(), 2u);
    // A full queue keeps its older records and passes over the newer ones.
    EXPECT_EQ(got[0]->record.heartbeat, 500);
    EXPECT_EQ(got[1]->record.heartbeat, 600);
}

TEST(ServerFanout, RecordLineIsOneJsonObject) {
    server::StreamRecord r;
    r.wallNs = 1700000000123456789LL;
    r.monotonicNs = 42;
    r.heartbeat = 7;
    r.mode = 2;
    r.elevation = 12.5;
    r.azimuth = -3.25;
    r.distance = 1500.0;
    r.status = 1;
    const auto j = nlohmann::json::parse(server::recordLine(r));
    // Read back as an integer on purpose: this value is above 2^53, so passing through a double
    // would lose its last digits.
    EXPECT_EQ(j["wall_ns"].get<long long>(), 1700000000123456789LL);
    EXPECT_EQ(j["heartbeat"], 7);
    EXPECT_EQ(j["mode"], 2);
    EXPECT_DOUBLE_EQ(j["elevation"].get<double>(), 12.5);
    EXPECT_DOUBLE_EQ(j["azimuth"].get<double>(), -3.25);
    EXPECT_DOUBLE_EQ(j["distance"].get<double>(), 1500.0);
    // JSON has no notation for NaN. The key must stay, with null as its value, so that the line
    // still parses.
    r.distance = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(nlohmann::json::parse(server::recordLine(r))["distance"].is_null());
}

// ---- arguments -------------------------------------------------------------------

TEST(ServerCommands, BadArgumentsAreRefusedWithTheirReason) {
    // One request body and its expected outcome; says is a piece of text the error must contain.
    // Status 400 is for a body of the wrong shape (syntax, names, types), 422 for a well-formed
    // value that is not allowed, 413 for size.
    struct Case {
        const char* command;
        std::string body;
        int status;  // 0: accepted
        const char* says;
    };
    // Each refused row has one thing wrong, so its status can have only one cause. A blank body
    // counts as an empty object, which is why the last row matters: it is all spaces, and only a
    // size check made before that rule can refuse it.
    const Case cases[] = {
        {"move-to", R"({"elevation": 10, "azimuth": -20.5})", 0, ""},
        {"home", "", 0, ""},
        {"home", "  \n", 0, ""},
        {"home", "{}", 0, ""},
        {"laser", R"({"on": false})", 0, ""},
        {"mode", R"({"mode": "track"})", 0, ""},
        {"move-to", R"({"elevation": 10, "azimuth": )", 400, "not JSON"},
        {"move-to", "[1, 2]", 400, "JSON object"},
        {"move-to", R"({"elevation": 10})", 400, "missing argument \"azimuth\""},
        {"move-to", R"({"elevation": "10", "azimuth": 0})", 400, "must be a number"},
        {"move-to", R"({"elevation": true, "azimuth": 0})", 400, "must be a number"},
        {"move-to", R"({"elevation": 10, "azimuth": 0, "speed": 3})", 400, "no argument \"speed\""},
        {"move-to", R"({"elevation": 360.5, "azimuth": 0})", 422, "out of range"},
        {"move-by", R"({"elevation": 0, "azimuth": -1e300})", 422, "out of range"},
        {"environment-set", R"({"temperature": 20, "pressure": 760, "humidity": 101})", 422,
         "humidity"},
        {"laser", R"({"on": 1})", 400, "must be a boolean"},
        {"mode", R"({"mode": "sleep"})", 422, "one of"},
        {"mode", R"({"mode": 2})", 400, "must be a string"},
        {"home", R"({"now": true})", 400, "no argument"},
        {"home", std::string(server::kMaxBodyBytes + 1, ' '), 413, "more than"},
    };
    for (const Case& c : cases) {
        // The body is cut to 60 characters because the last row's is longer than kMaxBodyBytes.
        SCOPED_TRACE(std::string(c.command) + " " + c.body.substr(0, 60));
        const server::CommandRow* row = server::findCommand(c.command);
        ASSERT_NE(row, nullptr);
        nlohmann::json args;
        const auto bad = server::parseArgs(*row, c.body, args);
        if (c.status == 0) {
            EXPECT_FALSE(bad.has_value()) << (bad ? bad->body.dump() : "");
            // args starts as null in each round, so this shows that parseArgs turned even an empty
            // body into an object.
            EXPECT_TRUE(args.is_object());
        } else {
            ASSERT_TRUE(bad.has_value());
            EXPECT_EQ(bad->status, c.status);
            EXPECT_NE(bad->body["error"].get<std::string>().find(c.says), std::string::npos)
                << bad->body.dump();
        }
    }
    EXPECT_EQ(server::findCommand("self-destruct"), nullptr);
}

// The schema has to agree with parseArgs: additionalProperties is false because an unknown
// argument is refused there.
TEST(ServerCommands, EveryRowHasASchemaNamingItsArguments) {
    for (const server::CommandRow& row : server::commandRows()) {
        SCOPED_TRACE(row.name);
        const nlohmann::json s = server::argSchema(row);
        EXPECT_EQ(s["type"], "object");
        EXPECT_EQ(s["additionalProperties"], false);
        // The equal count, together with the name check below, rules out a property that is no
        // argument of the row.
        EXPECT_EQ(s["properties"].size(), row.args.size());
        for (const server::ArgSpec& a : row.args) EXPECT_TRUE(s["properties"].contains(a.name));
    }
}

// ---- the host on the simulator ---------------------------------------------------

// The frames of (0x9A, sub) the simulator received.
std::size_t heard(sim::Simulator& s, std::uint8_t sub) {
    // Counts over the whole history, so a test that wants only its own frames takes a count first
    // and compares with it.
    std::size_t n = 0;
    for (const auto& f : s.history()) n += (f.cls() == 0x9A && f.sub() == sub) ? 1 : 0;
    return n;
}

// Gives each test its own open host with a simulator behind it and a fresh capture directory. No
// lease is held at the start; a test that sends commands takes one itself.
class ServerHost : public ::testing::Test {
  protected:
    void SetUp() override {
        server::HostOptions o;
        o.link.simAddress = "127.0.27.11";
        o.simSerial = 4242;
        o.log = nullptr;
        // Far longer than the waits in these tests, so a lease taken at the start does not lapse
        // midway.
        o.leaseTimeout = 30000ms;
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal. The unique result keeps parallel runs apart.
        char dir[] = "/tmp/quorin-server-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        captureDir_ = dir;
        o.captureDir = captureDir_ + "/captures";
        host_ = std::make_unique<server::Host>(o);
        std::string why;
        ASSERT_TRUE(host_->open(why)) << why;
        ASSERT_NE(host_->simulator(), nullptr);
    }
    void TearDown() override {
        // TearDown runs even when an ASSERT in SetUp failed, so host_ may still be null. Closing
        // comes before the directory is removed, so that no capture is still writing there.
        if (host_) host_->close();
        std::error_code ec;
        std::filesystem::remove_all(captureDir_, ec);
    }
    std::unique_ptr<server::Host> host_;
    std::string captureDir_;
};

TEST_F(ServerHost, StatusNamesTheTrackerAndRecordsFlowToSubscribers) {
    const auto s = host_->status();
    EXPECT_EQ(s["identity"]["serial_number"], 4242);
    EXPECT_EQ(s["link"]["state"], "open");
    EXPECT_TRUE(s["stream"]["on"].get<bool>());
    // Full rate with a very large queue: a smaller one could overflow between two polls, after
    // which take returns nothing and the wait would fail.
    auto sub = host_->fanout().subscribe({0.0, 100000, {}});
    std::vector<server::StreamItemPtr> got;
    ASSERT_TRUE(qtest::eventually([&] {
        sub->take(got, 100000);
        return got.size() >= 200;
    }));
    // In order, one heartbeat after the other on a clean link.
    for (std::size_t i = 1; i < got.size(); ++i) {
        // Heartbeats must strictly rise, so a repeat such as 7, 7 fails; a gap such as 7, 9 would
        // pass. Two records may share a monotonic time.
        EXPECT_GT(got[i]->record.heartbeat, got[i - 1]->record.heartbeat);
        EXPECT_GE(got[i]->record.monotonicNs, got[i - 1]->record.monotonicNs);
    }
    ASSERT_TRUE(qtest::eventually(
        [&] { return host_->status()["stream"]["records_per_second"].get<double>() > 100.0; }));
    EXPECT_TRUE(host_->health()["ok"].get<bool>());
    host_->fanout().unsubscribe(sub);
}

TEST_F(ServerHost, ACommandWithoutTheLeaseIsRefusedAndNeverReachesTheTracker) {
    sim::Simulator& s = *host_->simulator();
    constexpr std::uint8_t kGoHome = 0x16;  // 0x9A/0x16
    // The baseline is taken before the refused attempts, so the final comparison covers them too.
    const auto before = heard(s, kGoHome);
    struct Attempt {
        std::string token;
        std::string body;
        int status;
    };
    const auto other = host_->lease().take("ws-other");
    ASSERT_TRUE(other.ok);
    // The first two rows pair a good body with a bad token, the last two a good token with a bad
    // body, which ties 409 to the lease and 400 to the arguments.
    const Attempt refused[] = {
        {"", "{}", 409},                   // no lease at all
        {"0123456789abcdef", "{}", 409},   // a token that holds nothing
        {other.token, R"({"x":1})", 400},  // the holder, a bad body
        {other.token, "{not json", 400},
    };
    for (const Attempt& a : refused) {
        const auto o = host_->command("home", a.token, a.body);
        EXPECT_EQ(o.status, a.status) << o.body.dump();
        EXPECT_TRUE(o.body.contains("error"));
    }
    EXPECT_EQ(host_->command("no-such", other.token, "{}").status, 404);
    // Then the holder's good command goes out: the simulator hears exactly it.
    const auto done = host_->command("home", other.token, "{}");
    EXPECT_EQ(done.status, 200) << done.body.dump();
    ASSERT_TRUE(s.waitReceived(0x9A, kGoHome, 1, 3000ms));
    // One more than the baseline: had any refused attempt been sent as well, the count would be
    // higher.
    EXPECT_EQ(heard(s, kGoHome), before + 1);
}

TEST_F(ServerHost, AModeCommandChangesTheModeTheStatusShows) {
    const auto lease = host_->lease().take("");
    ASSERT_TRUE(lease.ok);
    for (const char* mode : {"servo", "idle"}) {
        // The string serves both as the command and as the mode name expected in the status. The
        // empty body is accepted because blank means no arguments.
        const auto o = host_->command(mode, lease.token, "");
        ASSERT_EQ(o.status, 200) << o.body.dump();
        // Polled, because the status may show the new mode only some time after the command has
        // returned 200.
        ASSERT_TRUE(qtest::eventually([&] { return host_->status()["mode"]["name"] == mode; }))
            << host_->status()["mode"].dump();
    }
}

TEST_F(ServerHost, ACommandTheTrackerDoesNotAnswerGivesTheLibrarysReason) {
    const auto lease = host_->lease().take("");
    // The simulator keeps running and only withholds its acknowledgements, so the command ends by
    // time-out and not by a broken link.
    host_->simulator()->withState([](sim::TrackerState& st) { st.acknowledgeCommands = false; });
    const auto o = host_->command("home", lease.token, "{}");
    EXPECT_EQ(o.status, 504) << o.body.dump();
    EXPECT_EQ(o.body["code"], "TIMEOUT");
    EXPECT_EQ(o.body["call"], "TckGoHome");
    EXPECT_EQ(o.body["command"], "home");
    // The library's message, naming the address and the time-out.
    const std::string why = o.body["error"];
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(why.rfind("TckGoHome: ", 0), 0u) << why;
    EXPECT_NE(why.find("127.0.27.11"), std::string::npos) << why;
    host_->simulator()->withState([](sim::TrackerState& st) { st.acknowledgeCommands = true; });
    // The same host and the same lease work again: a time-out ends neither the link nor the lease.
    EXPECT_EQ(host_->command("home", lease.token, "{}").status, 200);
}

// The order of steps is the test: stop before start, start twice, and asking for the file before,
// during and after the capture each have their own expected answer.
TEST_F(ServerHost, ACaptureIsMadeAndHandedOutOnceStopped) {
    const auto lease = host_->lease().take("");
    std::string why;
    EXPECT_FALSE(host_->captureFile(why).has_value());
    EXPECT_NE(why.find("no capture"), std::string::npos);
    // The lease is held, so this 409 comes from the capture's state: there is nothing to stop. The
    // second start below is refused in the same way.
    ASSERT_EQ(host_->command("capture-stop", lease.token, "").status, 409);
    const auto started = host_->command("capture-start", lease.token, "");
    ASSERT_EQ(started.status, 200) << started.body.dump();
    EXPECT_TRUE(host_->status()["capture"]["active"].get<bool>());
    EXPECT_EQ(host_->command("capture-start", lease.token, "").status, 409);
    EXPECT_FALSE(host_->captureFile(why).has_value()) << "not while it runs";
    // Some traffic into it: the stream runs, and a ping-like command.
    ASSERT_TRUE(qtest::eventually(
        [&] { return host_->status()["capture"]["records"].get<unsigned long long>() > 10; }));
    const auto stopped = host_->command("capture-stop", lease.token, "");
    ASSERT_EQ(stopped.status, 200) << stopped.body.dump();
    const auto file = host_->captureFile(why);
    ASSERT_TRUE(file.has_value()) << why;
    // The reply carries only the file name, while captureFile gives a path, so the two are
    // compared by name.
    EXPECT_EQ(std::filesystem::path(*file).filename().string(), stopped.body["file"]);
    // A pcap file: its magic number first (little-endian 0xA1B2C3D4 or the
    // nanosecond 0xA1B23C4D).
    std::FILE* f = std::fopen(file->c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char magic[4] = {};
    ASSERT_EQ(std::fread(magic, 1, 4, f), 4u);
    std::fclose(f);
    // On disk the number starts with its lowest byte: D4 C3 B2 A1, or 4D 3C B2 A1 for nanoseconds.
    // The last two bytes are common to both, so checking just these accepts either form.
    EXPECT_EQ(magic[3], 0xA1);
    EXPECT_EQ(magic[2], 0xB2);
    // The pcap file header takes 24 bytes, so a larger file holds something beyond it.
    EXPECT_GT(std::filesystem::file_size(*file), 24u);
}

}  // namespace
