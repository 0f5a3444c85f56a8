// The order in which a published record reaches the application: the record
// queue first, then the data log, then the monitoring feed, for the tracker's
// own records (layout A) and for an accessory's (the probe's sync records).
//
// Each test looks, at the moment the streams hand a record to the log or to
// the feed, at what an application can see of it right then: whether
// RetrieveRTData delivers it, whether the raw log file holds its row, whether
// a monitor reading the feed's segment has it. The moment is caught by a sink
// of the test's own put in front of the session's, which forwards every call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/monitor_reader.h"
#include "tests/streams/accessory_payloads.h"
#include "tests/streams/streams_access.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using payloads::Payload;
using QUORIN::RecordRows;
using QUORIN::RecordSink;
using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKESSENTIALDATA;
using Access = QUORIN::TestAccess<QUORIN::StreamsTestSeam>;
using Read = qdiag::MonitorRing::Read;

// Layout A with heartbeat `hb`: the literal payload, its heartbeat replaced
// and its checksum (bytes 0-59, stored at 60) sealed again.
std::vector<std::uint8_t> layoutA(std::int32_t hb) {
    Payload p(64);
    for (std::size_t i = 0; i < 64; ++i) p.u8(i, payloads::kLayoutA[i]);
    p.i32(0, hb);
    return p.crc(60).bytes();
}

// A probe sync message (argument 0) with the tracker's heartbeat `hb` at
// bytes 92-95 and a trigger counter of its own, so that none is a repeat.
std::vector<std::uint8_t> probeSync(std::int32_t hb) {
    Payload p(120);
    payloads::probeBlock(p, false);
    p.u16(84, static_cast<std::uint16_t>(hb)).i32(92, hb);
    return p.crc(118).bytes();
}

struct Producer {
    const char* name;
    bool trackerOnly;    // the raw file's header, as the producer's session has it
    int rowHeartbeat;    // the raw row's column that holds the heartbeat
    std::int32_t first;  // the heartbeat of the first record; the next ones follow
    std::function<void(S_SIXDTRACKER&, std::int32_t)> deliver;
};

void PrintTo(const Producer& p, std::ostream* os) {
    *os << p.name;
}

const Producer kProducers[] = {
    {"TrackerLayoutA", true, 0, 0x1234,
     [](S_SIXDTRACKER& s, std::int32_t hb) { Access::deliver(s, 54, layoutA(hb)); }},
    {"ProbeSync", false, 1, 5001,
     [](S_SIXDTRACKER& s, std::int32_t hb) { Access::deliver(s, 59, probeSync(hb), 0, 0xFF); }},
};

// Forwards every call to the session's own sink; `beforeRows` and
// `beforeFeed` run as the streams hand the record over, `afterFeed` once the
// feed step is done (still inside the publish).
class Watch final : public RecordSink {
  public:
    explicit Watch(S_SIXDTRACKER& s) : s_(s), real_(Access::recordSink(s)) {
        Access::recordSink(s) = this;
    }
    ~Watch() { Access::recordSink(s_) = real_; }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    bool LoggingOn() const override { return real_->LoggingOn(); }
    void LogChecksumFailureLine(const char* line, std::size_t n) override {
        real_->LogChecksumFailureLine(line, n);
    }
    void LogDataRow(int type, const TCKESSENTIALDATA& rec, bool isTTL) override {
        real_->LogDataRow(type, rec, isTTL);
    }
    void LogRecordRows(const TCKESSENTIALDATA& rec, const RecordRows& rows) override {
        if (beforeRows) beforeRows(rec.HeartBeat);
        real_->LogRecordRows(rec, rows);
    }
    void MonitoringFeedStep(TCKESSENTIALDATA& rec, const QUORIN::HEARTBEATCOUNTS& counts) override {
        if (beforeFeed) beforeFeed(rec.HeartBeat);
        real_->MonitoringFeedStep(rec, counts);
        if (afterFeed) afterFeed(rec.HeartBeat);
    }

    std::function<void(std::int32_t)> beforeRows, beforeFeed, afterFeed;

  private:
    S_SIXDTRACKER& s_;
    RecordSink* const real_;
};

class PublishOrder : public qtest::InTempDir, public ::testing::WithParamInterface<Producer> {
  protected:
    void SetUp() override {
        InTempDir::SetUp();
        name_ = "qtest_publish_" + std::to_string(::getpid());
        Access::setMonitorMemoryName(s_, name_.c_str());
        ASSERT_TRUE(reader_.attach(name_.c_str(), "rtDequeForMonitoringToolFromTckLayerHV2"));
        ASSERT_TRUE(s_.setDataForMonitoring(true));
        Access::setAccessoryState(s_, 1);
        Access::setTrackerOnly(s_, GetParam().trackerOnly);
        s_.startDataLog(true, 1000);
        ASSERT_TRUE(s_.getDataLogFlag());
    }
    void TearDown() override {
        s_.startDataLog(false, 0);
        InTempDir::TearDown();
    }

    std::int32_t heartbeat(int n) const { return GetParam().first + n; }
    void deliver(int n) { GetParam().deliver(s_, heartbeat(n)); }

    // Every record the queue delivers, in its order (taking them).
    std::vector<std::int32_t> take() {
        TCKESSENTIALDATA r;
        while (s_.RetrieveRTData(&r) == 1) taken_.push_back(r.HeartBeat);
        return taken_;
    }
    // The heartbeats of the raw file's rows, in its order.
    std::vector<std::int32_t> logged() {
        Access::flushRawLog(s_);
        std::vector<std::int32_t> out;
        for (const auto& e : fs::directory_iterator(".")) {
            if (e.path().filename().string().rfind("Tck_Raw_", 0) != 0) continue;
            std::ifstream in(e.path());
            for (std::string line; std::getline(in, line);) {
                std::istringstream cols(line);
                std::string col;
                for (int c = 0; c <= GetParam().rowHeartbeat; ++c) std::getline(cols, col, '\t');
                char* end = nullptr;
                const long v = std::strtol(col.c_str(), &end, 10);
                if (!col.empty() && *end == '\0') out.push_back(static_cast<std::int32_t>(v));
            }
        }
        return out;
    }
    // The heartbeats a monitor reads from the feed, in its order.
    std::vector<std::int32_t> fed() const {
        std::vector<std::int32_t> out;
        TCKESSENTIALDATA r;
        for (std::uint64_t n = 0; n < reader_.published(); ++n) {
            if (reader_.ring().read(n, r) == Read::Ok) out.push_back(r.HeartBeat);
        }
        return out;
    }
    static bool holds(const std::vector<std::int32_t>& v, std::int32_t hb) {
        for (std::int32_t x : v) {
            if (x == hb) return true;
        }
        return false;
    }
    static const char* yesNo(bool b) { return b ? "yes" : "no"; }

    S_SIXDTRACKER s_;
    std::string name_;
    qdiag::MonitorFeedReader reader_;
    std::vector<std::int32_t> taken_;
};

TEST_P(PublishOrder, ARecordIsInTheQueueBeforeItsLogRowAndNotYetFed) {
    std::vector<std::string> seen;
    Watch watch(s_);
    watch.beforeRows = [&](std::int32_t hb) {
        seen.push_back(std::to_string(hb) + ": queued " + yesNo(holds(take(), hb)) + ", fed " +
                       yesNo(holds(fed(), hb)));
    };
    for (int n = 0; n < 3; ++n) deliver(n);
    std::vector<std::string> expected;
    for (int n = 0; n < 3; ++n)
        expected.push_back(std::to_string(heartbeat(n)) + ": queued yes, fed no");
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(taken_, (std::vector<std::int32_t>{heartbeat(0), heartbeat(1), heartbeat(2)}));
}

TEST_P(PublishOrder, ARecordIsLoggedBeforeItIsFed) {
    std::vector<std::string> seen;
    Watch watch(s_);
    watch.beforeFeed = [&](std::int32_t hb) {
        seen.push_back(std::to_string(hb) + ": logged " + yesNo(holds(logged(), hb)) + ", fed " +
                       yesNo(holds(fed(), hb)));
    };
    for (int n = 0; n < 3; ++n) deliver(n);
    std::vector<std::string> expected;
    for (int n = 0; n < 3; ++n)
        expected.push_back(std::to_string(heartbeat(n)) + ": logged yes, fed no");
    EXPECT_EQ(seen, expected);
    const std::vector<std::int32_t> all{heartbeat(0), heartbeat(1), heartbeat(2)};
    EXPECT_EQ(logged(), all);
    EXPECT_EQ(fed(), all);
}

// A monitor on another thread that sees a record in the feed finds it in the
// queue: the decoder waits after each feed step until that thread has taken
// one record, so what it takes is exactly what the queue held at the feed.
TEST_P(PublishOrder, WhatTheFeedShowsIsAlreadyInTheQueueForAnotherThread) {
    constexpr int kRecords = 4;
    std::mutex m;
    std::condition_variable cv;
    int handled = 0;
    int feeds = 0;  // decoder thread only
    std::vector<std::int32_t> takenAtFeed;
    Watch watch(s_);
    watch.afterFeed = [&](std::int32_t) {
        ++feeds;
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(3), [&] { return handled >= feeds; }));
    };
    std::thread monitor([&] {
        for (int n = 0; n < kRecords; ++n) {
            const bool shown = qtest::eventually([&] { return fed().size() > std::size_t(n); });
            TCKESSENTIALDATA r;
            const std::int32_t got = shown && s_.RetrieveRTData(&r) == 1 ? r.HeartBeat : -1;
            std::lock_guard<std::mutex> lock(m);
            takenAtFeed.push_back(got);
            ++handled;
            cv.notify_all();
        }
    });
    for (int n = 0; n < kRecords; ++n) deliver(n);
    monitor.join();
    std::vector<std::int32_t> all;
    for (int n = 0; n < kRecords; ++n) all.push_back(heartbeat(n));
    EXPECT_EQ(fed(), all);
    EXPECT_EQ(takenAtFeed, all);
}

INSTANTIATE_TEST_SUITE_P(Producers, PublishOrder, ::testing::ValuesIn(kProducers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
