// Arrival stamps: every queued record carries the host time its bytes came,
// read out together with it. Over UDP the kernel's receive time of the
// datagram (the test's own controller socket notes the time around each send),
// shared by the records of one datagram and taken from the datagram that
// ended the record's frame; over a pseudo-terminal the time the reader's read
// returned; in a replay the capture's record times. The record frames are the
// controller's datagrams of the golden stream (tests/data/udp_stream.pcap).
// UDP tests use their own loopback addresses (127.0.83.x).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>
#include <vector>

#include "capture/pcap_source.h"
#include "quorin/comm.h"
#include "quorin/tracker.h"
#include "quorin/transport.h"
#include "tests/support/sim_link.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using QUORIN::RTDATASTAMP;
using QUORIN::S_SIXDTRACKER;
using QUORIN::TCKESSENTIALDATA;

const std::string kGolden = std::string(QUORIN_TEST_DATA) + "/udp_stream.pcap";
constexpr long long kMs = 1000000;

// The controller's datagrams of the golden stream: what comes before the
// first essential-data datagram (9A/54), and the essential-data datagrams.
struct Golden {
    std::vector<Bytes> preamble;
    std::vector<Bytes> data;
    Golden() {
        qcap::PcapSource s;
        std::string why;
        EXPECT_TRUE(s.open(kGolden, &why)) << why;
        qcap::Unit u;
        while (s.next(u)) {
            if (u.dir != qcap::Dir::Received) continue;
            const bool isData = u.bytes.size() > 8 && u.bytes[4] == 0x9A && u.bytes[6] == 54;
            if (isData) {
                data.push_back(u.bytes);
            } else if (data.empty()) {
                preamble.push_back(u.bytes);
            }
        }
    }
};

// The heartbeat of a golden data frame: the first payload word, after the
// four start bytes and the header word.
std::int32_t heartbeatOf(const Bytes& frame) {
    return static_cast<std::int32_t>(frame[8] | frame[9] << 8 | frame[10] << 16 |
                                     static_cast<std::uint32_t>(frame[11]) << 24);
}

RTDATASTAMP now() {
    timespec w{};
    timespec m{};
    ::clock_gettime(CLOCK_REALTIME, &w);
    ::clock_gettime(CLOCK_MONOTONIC, &m);
    return {w.tv_sec * 1000000000LL + w.tv_nsec, m.tv_sec * 1000000000LL + m.tv_nsec};
}

// When the test sent something: both clocks just before and just after.
struct Sent {
    RTDATASTAMP before, after;
};

// `got` lies within [before - slack, after + late] on both clocks.
void expectWithin(const RTDATASTAMP& got, const Sent& s, long long late, const char* what) {
    SCOPED_TRACE(what);
    // The monotonic stamp of a datagram is set from its wall stamp: allow a
    // microsecond of rounding between the two clock reads.
    constexpr long long kSlack = 1000;
    EXPECT_GE(got.wallNs, s.before.wallNs - kSlack);
    EXPECT_LE(got.wallNs, s.after.wallNs + late);
    EXPECT_GE(got.monotonicNs, s.before.monotonicNs - kSlack);
    EXPECT_LE(got.monotonicNs, s.after.monotonicNs + late);
}

// A tracker-only session on the simulator at `ip`, and the test's own
// controller socket on the same address (the session takes datagrams from
// the controller's address, whatever the port) aimed at the session's port.
struct OwnController : qtest::TrackerLink {
    int sock = -1;
    sockaddr_in host{};
    explicit OwnController(const char* ip) : TrackerLink(ip) {
        auto* udp = dynamic_cast<CUdpdrv32Module*>(session.CommModule());
        if (!open || udp == nullptr) return;
        sockaddr_in local{};
        socklen_t n = sizeof local;
        EXPECT_EQ(::getsockname(udp->SocketDescriptor(), reinterpret_cast<sockaddr*>(&local), &n),
                  0);
        host.sin_family = AF_INET;
        host.sin_port = local.sin_port;
        host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        EXPECT_EQ(inet_pton(AF_INET, ip, &me.sin_addr), 1);
        EXPECT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    }
    ~OwnController() {
        if (sock >= 0) ::close(sock);
    }
    Sent send(const Bytes& d) {
        Sent s;
        s.before = now();
        EXPECT_EQ(
            ::sendto(sock, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&host), sizeof host),
            static_cast<ssize_t>(d.size()));
        s.after = now();
        return s;
    }
};

struct Stamped {
    TCKESSENTIALDATA rec;
    RTDATASTAMP stamp;
};

// Takes `n` records with WaitRTDataStamped, each within `ms`.
std::vector<Stamped> take(S_SIXDTRACKER& t, std::size_t n, unsigned long ms = 5000) {
    std::vector<Stamped> out;
    Stamped x{};
    while (out.size() < n && t.WaitRTDataStamped(&x.rec, &x.stamp, ms) == 1) out.push_back(x);
    return out;
}

TEST(ArrivalStamps, UdpRecordsCarryTheirDatagramsKernelStampPairedUnderAStream) {
    const Golden g;
    ASSERT_EQ(g.data.size(), 17u);
    OwnController c("127.0.83.1");
    ASSERT_TRUE(c.open);
    ASSERT_GE(c.sock, 0);
    // Twenty rounds of the golden data datagrams, sent while another thread
    // takes the records as they come: the i-th record is the i-th datagram's
    // and its stamp lies between the clock reads around that datagram's send.
    constexpr std::size_t kRounds = 20;
    const std::size_t n = kRounds * g.data.size();
    auto reader = std::async(std::launch::async, [&] { return take(c.session, n); });
    std::vector<Sent> sent;
    for (std::size_t i = 0; i < n; ++i) sent.push_back(c.send(g.data[i % g.data.size()]));
    const std::vector<Stamped> got = reader.get();
    ASSERT_EQ(got.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(got[i].rec.HeartBeat, heartbeatOf(g.data[i % g.data.size()]));
        // The kernel stamps on loopback are taken inside the send: no time
        // for scheduling is needed beyond the send itself (2 ms of margin).
        expectWithin(got[i].stamp, sent[i], 2 * kMs, "the datagram's kernel stamp");
        if (i > 0) {
            EXPECT_GE(got[i].stamp.monotonicNs, got[i - 1].stamp.monotonicNs) << "monotonic";
        }
    }
}

TEST(ArrivalStamps, ARecordHasTheStampOfTheDatagramThatEndedItsFrame) {
    const Golden g;
    ASSERT_GE(g.data.size(), 3u);
    OwnController c("127.0.83.2");
    ASSERT_TRUE(c.open);
    // A: the first record's frame whole and half of the second's; B: the
    // second's rest and the third whole. The second and third records both
    // end in B and share its stamp; the first has A's.
    const Bytes& f1 = g.data[0];
    const Bytes& f2 = g.data[1];
    const Bytes& f3 = g.data[2];
    const std::size_t half = f2.size() / 2;
    Bytes a(f1);
    a.insert(a.end(), f2.begin(), f2.begin() + static_cast<std::ptrdiff_t>(half));
    Bytes b(f2.begin() + static_cast<std::ptrdiff_t>(half), f2.end());
    b.insert(b.end(), f3.begin(), f3.end());
    const Sent sa = c.send(a);
    const Sent sb = c.send(b);
    const std::vector<Stamped> got = take(c.session, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].rec.HeartBeat, heartbeatOf(f1));
    EXPECT_EQ(got[1].rec.HeartBeat, heartbeatOf(f2));
    EXPECT_EQ(got[2].rec.HeartBeat, heartbeatOf(f3));
    expectWithin(got[0].stamp, sa, 2 * kMs, "first record: datagram A");
    EXPECT_LE(got[0].stamp.wallNs, sb.before.wallNs) << "A's stamp, not B's";
    expectWithin(got[1].stamp, sb, 2 * kMs, "second record: datagram B ended it");
    EXPECT_EQ(got[1].stamp.wallNs, got[2].stamp.wallNs) << "one datagram, one stamp";
    EXPECT_EQ(got[1].stamp.monotonicNs, got[2].stamp.monotonicNs);
}

TEST(ArrivalStamps, SerialRecordsCarryTheTimeTheReadReturnedThem) {
    const Golden g;
    int master = -1;
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    S_SIXDTRACKER t(0);
    S_SIXDTRACKER::SerialPortRecord rec{name, 115200, 8, 0, 0};
    ASSERT_EQ(t.Init(&rec), 1) << QUORIN::LastError().message;
    // What the session sends is left in the pty; the test only writes.
    const auto put = [&](const Bytes& d) {
        Sent s;
        s.before = now();
        EXPECT_EQ(::write(master, d.data(), d.size()), static_cast<ssize_t>(d.size()));
        s.after = now();
        return s;
    };
    // The acknowledgements and the identification make the session queue
    // records; then each data frame is written once the one before has been
    // taken, so that each comes in a read of its own.
    for (const Bytes& d : g.preamble) put(d);
    RTDATASTAMP last{0, 0};
    for (std::size_t i = 0; i < g.data.size(); ++i) {
        SCOPED_TRACE(i);
        const Sent s = put(g.data[i]);
        const std::vector<Stamped> got = take(t, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].rec.HeartBeat, heartbeatOf(g.data[i]));
        // The reader is woken by the bytes and stamps when read returns: a
        // thread's wake-up of delay at most (10 ms of margin).
        expectWithin(got[0].stamp, s, 10 * kMs, "the read that returned the frame");
        EXPECT_GT(got[0].stamp.monotonicNs, last.monotonicNs) << "monotonic";
        last = got[0].stamp;
    }
    EXPECT_EQ(t.Quit(), 1);
    ::close(master);
    ::close(slave);
}

TEST(ArrivalStamps, ReplayedRecordsCarryTheCapturesRecordTimes) {
    // The golden stream's essential-data packet times as tcpdump shows them
    // (tcpdump -r udp_stream.pcap -tt --time-stamp-precision=nano), in ns.
    const long long expected[] = {
        1798198727314007503LL, 1798198727314977909LL, 1798198727315967494LL, 1798198727316971120LL,
        1798198727318122628LL, 1798198727318998663LL, 1798198727319977853LL, 1798198727320975310LL,
        1798198727322012326LL, 1798198727323057088LL, 1798198727323965372LL, 1798198727324954286LL,
        1798198727325994307LL, 1798198727326955299LL, 1798198727327952285LL, 1798198727328954860LL,
        1798198727329999638LL,
    };
    for (CAPTUREPACE pace : {CAPTURE_PACE_FAST, CAPTURE_PACE_RECORDED}) {
        SCOPED_TRACE(static_cast<int>(pace));
        S_SIXDTRACKER t(S_SIXDTRACKER::kCaptureLink);
        CAPTURELINKRECORD rec{kGolden.c_str(), pace};
        ASSERT_EQ(t.Init(&rec), 1) << QUORIN::LastError().message;
        auto* link = dynamic_cast<CCaptureLinkModule*>(t.CommModule());
        ASSERT_NE(link, nullptr);
        ASSERT_EQ(link->WaitReplayEnd(30000), 1);
        std::vector<long long> wall;
        Stamped x{};
        int hb = 0;
        while (t.RetrieveRTDataStamped(&x.rec, &x.stamp) == 1) {
            wall.push_back(x.stamp.wallNs);
            EXPECT_EQ(x.stamp.monotonicNs, x.stamp.wallNs) << "a capture keeps one clock";
            EXPECT_EQ(x.rec.HeartBeat, ++hb);
        }
        EXPECT_EQ(wall, std::vector<long long>(std::begin(expected), std::end(expected)));
        EXPECT_EQ(t.Quit(), 1);
    }
}

TEST(ArrivalStamps, TheStampedReadOutsRefuseANullStampAndLeaveItAloneWhenEmpty) {
    S_SIXDTRACKER t(S_SIXDTRACKER::kCaptureLink);
    TCKESSENTIALDATA r{};
    RTDATASTAMP s{7, 8};
    EXPECT_EQ(t.RetrieveRTDataStamped(&r, nullptr), 0);
    EXPECT_EQ(QUORIN::LastError().code, QUORIN::ERR_BAD_ARGUMENT);
    EXPECT_EQ(t.WaitRTDataStamped(&r, nullptr, 0), 0);
    EXPECT_EQ(QUORIN::LastError().code, QUORIN::ERR_BAD_ARGUMENT);
    EXPECT_EQ(t.RetrieveRTDataStamped(&r, &s), 0);
    EXPECT_EQ(s.wallNs, 7);
    EXPECT_EQ(s.monotonicNs, 8);
}

}  // namespace
