// A session on a capture link: the capture's received bytes through the
// session's FIFO, decoder and decoder thread, at the recorded pace, as fast as
// the decoder takes them, or in steps; the end of the capture and a damaged
// capture as the application learns of them. The captures are the golden
// stream of tests/data and small ones made from its datagrams. No network.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/pcap_source.h"
#include "quorin/comm.h"
#include "quorin/tracker.h"
#include "quorin/transport.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using QUORIN::S_SIXDTRACKER;

const std::string kGolden = std::string(QUORIN_TEST_DATA) + "/udp_stream.pcap";
constexpr std::uint32_t kWaitMs = 30000;

// The heartbeats of the records tracker-cli replay printed for the golden
// stream (its recorded output).
std::vector<int> goldenHeartbeats() {
    std::ifstream in(std::string(QUORIN_TEST_DATA) + "/udp_stream.txt");
    std::vector<int> out;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t at = line.find(" record  heartbeat ");
        if (at != std::string::npos) out.push_back(std::stoi(line.substr(at + 19)));
    }
    return out;
}

// What the controller sent in the golden stream, as recorded, up to its
// second essential-data datagram (9A/54): the acknowledgements and the
// accessory identification the session needs before it queues records, the
// first data datagram, and, last, the second.
std::vector<Bytes> goldenDatagrams() {
    qcap::PcapSource s;
    std::string why;
    EXPECT_TRUE(s.open(kGolden, &why)) << why;
    std::vector<Bytes> out;
    int data = 0;
    qcap::Unit u;
    while (data < 2 && s.next(u)) {
        if (u.dir != qcap::Dir::Received) continue;
        out.push_back(u.bytes);
        if (u.bytes.size() > 8 && u.bytes[4] == 0x9A && u.bytes[6] == 54) ++data;
    }
    EXPECT_EQ(data, 2);
    return out;
}

class CaptureLink : public qtest::InTempDir {
  protected:
    std::string file(const char* name) const { return (dir_ / name).string(); }

    // A capture of `datagrams` from the controller, a microsecond apart but
    // for the last, which comes `gap` after the one before it.
    std::string writeCapture(const char* name, const std::vector<Bytes>& datagrams,
                             std::chrono::nanoseconds gap) {
        const std::string path = file(name);
        qcap::Capture c;
        std::string why;
        EXPECT_TRUE(c.start(path, qcap::LinkKind::Udp, &why)) << why;
        const qcap::Endpoint ctl{0x7F000C02, 40975}, host{0x7F000001, 50000};
        std::int64_t ts = qcap::Capture::nowNs();
        for (std::size_t k = 0; k < datagrams.size(); ++k) {
            ts += k + 1 == datagrams.size() ? gap.count() : 1000;
            c.recordAt(ts, qcap::Dir::Received, datagrams[k].data(), datagrams[k].size(), ctl,
                       host);
        }
        EXPECT_EQ(c.stop().records, datagrams.size());
        return path;
    }

    // Opens `t` on a capture link to `path`; the link, null on failure.
    CCaptureLinkModule* open(S_SIXDTRACKER& t, const std::string& path, CAPTUREPACE pace) {
        CAPTURELINKRECORD rec{path.c_str(), pace};
        if (t.Init(&rec) != 1) {
            ADD_FAILURE() << QUORIN::LastError().message;
            return nullptr;
        }
        auto* link = dynamic_cast<CCaptureLinkModule*>(t.CommModule());
        EXPECT_NE(link, nullptr);
        return link;
    }

    static std::vector<int> heartbeats(S_SIXDTRACKER& t) {
        std::vector<int> out;
        QUORIN::TCKESSENTIALDATA r;
        while (t.RetrieveRTData(&r) == 1) out.push_back(r.HeartBeat);
        return out;
    }
};

TEST_F(CaptureLink, TheGoldenStreamGivesItsRecordsAndTheEndComesOnceTheyAreQueued) {
    const std::vector<int> expected = goldenHeartbeats();
    ASSERT_EQ(expected.size(), 17u);
    S_SIXDTRACKER t(S_SIXDTRACKER::kCaptureLink);
    CCaptureLinkModule* link = open(t, kGolden, CAPTURE_PACE_FAST);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(t.TransportKind(), S_SIXDTRACKER::kCaptureLink);
    ASSERT_EQ(link->WaitReplayEnd(kWaitMs), 1);
    // The end is reported only once the decoder has handled every byte: the
    // records are all queued by then.
    EXPECT_EQ(heartbeats(t), expected);
    CAPTUREREPLAYSTATUS st{};
    link->GetReplayStatus(&st);
    EXPECT_EQ(st.state, CAPTURE_REPLAY_ENDED);
    EXPECT_STREQ(st.reason, "");
    // 28 records in the file: the host's 5 frames are not played.
    EXPECT_EQ(st.unitsPlayed, 23u);
    EXPECT_EQ(st.unitsSkipped, 5u);
    LINKHEALTH h{};
    link->GetLinkHealth(&h);
    EXPECT_EQ(h.state, LINK_OPEN);
    EXPECT_EQ(h.lastFault, COMM_NONE);

    // What the session sends is taken and discarded.
    char ping[] = {'\x80', '\x80', '\x80', '\x80', '\x9A', '\x00',
                   '\x0B', '\xFF', '\x81', '\x81', '\x81', '\x81'};
    EXPECT_EQ(link->WriterSend(ping, sizeof ping), 1);
    link->GetReplayStatus(&st);
    EXPECT_EQ(st.sends, 1u);
    EXPECT_EQ(st.sentBytes, sizeof ping);
    EXPECT_EQ(t.Quit(), 1);
}

TEST_F(CaptureLink, TheRecordedPaceTakesAQuietGapAndTheFastOneDoesNot) {
    const std::vector<Bytes> data = goldenDatagrams();
    const std::vector<int> hb = goldenHeartbeats();
    ASSERT_GE(hb.size(), 2u);
    const std::vector<int> expected(hb.begin(), hb.begin() + 2);
    struct Case {
        const char* name;
        CAPTUREPACE pace;
        std::chrono::nanoseconds gap;
        bool takesTheGap;
    };
    // The fast replay's gap is an hour: it ends within the wait only if it
    // does not take it.
    const Case cases[] = {
        {"recorded.pcap", CAPTURE_PACE_RECORDED, 300ms, true},
        {"fast.pcap", CAPTURE_PACE_FAST, 1h, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeCapture(c.name, data, c.gap);
        S_SIXDTRACKER t(S_SIXDTRACKER::kCaptureLink);
        const Clock::time_point start = Clock::now();
        CCaptureLinkModule* link = open(t, path, c.pace);
        ASSERT_NE(link, nullptr);
        ASSERT_EQ(link->WaitReplayEnd(kWaitMs), 1);
        if (c.takesTheGap) {
            EXPECT_GE(Clock::now() - start, c.gap);
        }
        EXPECT_EQ(heartbeats(t), expected);
        EXPECT_EQ(t.Quit(), 1);
    }
}

TEST_F(CaptureLink, AStopIsSeenWhileTheRecordedPaceWaitsOutAGap) {
    const std::string path = writeCapture("gap.pcap", goldenDatagrams(), 1h);
    S_SIXDTRACKER t(S_SIXDTRACKER::kCaptureLink);
    CCaptureLinkModule* link = open(t, path, CAPTURE_PACE_RECORDED);
    ASSERT_NE(link, nullptr);
    std::vector<int> got;
    ASSERT_TRUE(qtest::eventually([&] {
        for (int hb : heartbeats(t)) got.push_back(hb);
        return !got.empty();
    }));
    EXPECT_EQ(got, std::vector<int>{goldenHeartbeats().front()});
    CAPTUREREPLAYSTATUS st{};
    link->GetReplayStatus(&st);
    EXPECT_EQ(st.state, CAPTURE_REPLAY_PLAYING);
    EXPECT_EQ(link->WaitReplayEnd(0), 0);
    // The reader waits on its stop signal: the close does not wait the hour.
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(t.Quit(), 1);
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(CaptureLink, ASteppedReplayHasHandledEachStepWhenPlayStepReturns) {
    const std::vector<Bytes> data = goldenDatagrams();
    ASSERT_GE(data.size(), 3u);
    const std::vector<int> hb = goldenHeartbeats();
    const std::string path = writeCapture("stepped.pcap", data, 1ms);
    S_SIXDTRACKER t(S_SIXDTRACKER::kCaptureLink);
    CCaptureLinkModule* link = open(t, path, CAPTURE_PACE_STEPPED);
    ASSERT_NE(link, nullptr);
    std::size_t total = 0;
    for (const Bytes& d : data) total += d.size();
    const std::size_t last = data.back().size();
    // Everything before the first data frame's last byte: no record yet.
    const long upToFirst = static_cast<long>(total - last - 1);
    EXPECT_EQ(link->PlayStep(upToFirst, kWaitMs), upToFirst);
    EXPECT_EQ(heartbeats(t), std::vector<int>{});
    // Its last byte and the second data frame but for its last byte: exactly
    // the first record is queued when the step returns.
    EXPECT_EQ(link->PlayStep(last, kWaitMs), static_cast<long>(last));
    EXPECT_EQ(heartbeats(t), std::vector<int>{hb[0]});
    EXPECT_EQ(link->PlayStep(1, kWaitMs), 1);
    EXPECT_EQ(heartbeats(t), std::vector<int>{hb[1]});
    // Nothing is left: the step ends with the capture.
    EXPECT_EQ(link->PlayStep(100, kWaitMs), 0);
    CAPTUREREPLAYSTATUS st{};
    link->GetReplayStatus(&st);
    EXPECT_EQ(st.state, CAPTURE_REPLAY_ENDED);
    EXPECT_EQ(st.bytesPlayed, total);
    EXPECT_EQ(link->WaitReplayEnd(0), 1);
    EXPECT_EQ(t.Quit(), 1);
}

TEST_F(CaptureLink, ATruncatedCaptureIsReportedWithItsReasonAfterWhatCameBefore) {
    // The golden stream cut in the middle of its last record.
    std::ifstream in(kGolden, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string whole = ss.str();
    const std::string path = file("truncated.pcap");
    std::ofstream(path, std::ios::binary) << whole.substr(0, whole.size() - 20);

    S_SIXDTRACKER t(S_SIXDTRACKER::kCaptureLink);
    CCaptureLinkModule* link = open(t, path, CAPTURE_PACE_FAST);
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(link->WaitReplayEnd(kWaitMs), 1);
    CAPTUREREPLAYSTATUS st{};
    link->GetReplayStatus(&st);
    EXPECT_EQ(st.state, CAPTURE_REPLAY_DAMAGED);
    EXPECT_NE(std::string(st.reason).find("truncated"), std::string::npos) << st.reason;
    LINKHEALTH h{};
    link->GetLinkHealth(&h);
    EXPECT_EQ(h.state, LINK_FAULTED);
    EXPECT_EQ(h.lastFault, COMM_READ_FAILED);
    // The damaged record is the acknowledgement of the host's Close: every
    // record of the stream came before it.
    EXPECT_EQ(heartbeats(t), goldenHeartbeats());
    EXPECT_EQ(t.Quit(), 1);
}

TEST_F(CaptureLink, AFileThatIsNoCaptureDoesNotOpen) {
    const std::string path = file("not-a-capture");
    std::ofstream(path) << "no capture";
    S_SIXDTRACKER t(S_SIXDTRACKER::kCaptureLink);
    CAPTURELINKRECORD rec{path.c_str(), CAPTURE_PACE_FAST};
    EXPECT_EQ(t.Init(&rec), 0);
    EXPECT_EQ(QUORIN::LastError().code, QUORIN::ERR_LINK);
    EXPECT_NE(std::string(QUORIN::LastError().message).find(path), std::string::npos)
        << QUORIN::LastError().message;
    EXPECT_FALSE(t.IsOpen());
}

}  // namespace
