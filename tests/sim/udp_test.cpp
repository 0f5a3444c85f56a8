// The simulator over UDP against a plain socket that plays the library:
// decoding, the acknowledgement of session commands, replies to the sender,
// injected messages, the log. Loopback addresses 127.0.3.2 to 127.0.3.9.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/frame.h"
#include "sim/simulator.h"
#include "tests/sim/peer.h"

namespace {

using namespace simtest;

// TckServoMoveTo with the vector (1.0, 0.5, 0, 0).
const Bytes kMoveTo =
    hex("80 80 80 80 9A 00 18 FF 00 00 80 3F 00 00 00 3F 00 00 00 00 00 00 00 00 81 81 81 81");

TEST(SimUdp, SessionCommandsAreAcknowledgedWithTheBytesTheLibraryWaitsFor) {
    const char* ip = "127.0.3.2";
    CoreSimulator s(udpAt(ip));
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);

    struct Row {
        const char* what;
        Bytes request;
        Bytes answer;
    };
    const Row rows[] = {
        {"Ping", kPing, kAck},
        {"Close", kClose, kAck},
        {"TckGoHome", hex("80 80 80 80 9A 00 16 FF 81 81 81 81"), kAck},
        {"TckServoMoveTo", kMoveTo, kAck},
        {"SetTckSearchFrequency(2.0)", hex("80 80 80 80 9A 00 52 FF 00 00 00 40 81 81 81 81"),
         kAck},
        {"any extension byte", hex("80 80 80 80 9A 00 0B 02 81 81 81 81"), kAck},
        {"StartReferenceMap(5)", hex("80 80 80 80 A1 00 05 FF 81 81 81 81"), kAck},
        {"ProbeLedCmd", hex("80 80 80 80 9F 00 01 FF 01 00 00 00 81 81 81 81"), kPassThroughAck},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        lib.sendTo(r.request, ip);
        auto d = lib.receive();
        ASSERT_TRUE(d.has_value()) << "no answer";
        EXPECT_EQ(toHex(d->bytes), toHex(r.answer));
        // From the controller's own address and port.
        EXPECT_EQ(d->ip, ipOf(ip));
        EXPECT_EQ(d->port, 40975);
    }
    EXPECT_EQ(s.stats().received(0x9A, 0x0B), 2u);
    EXPECT_EQ(s.stats().sent(0x9A, 48), 7u);
    EXPECT_EQ(s.stats().sent(0x9F, 3), 1u);
    s.withState([](sim::TrackerState& st) {
        EXPECT_EQ(st.pings, 2u);
        EXPECT_EQ(st.hostCloses, 1u);
        EXPECT_FALSE(st.hostClosed);  // commands came after the close
    });
}

TEST(SimUdp, HandlersSeeTheDecodedHeaderAndPayload) {
    const char* ip = "127.0.3.3";
    CoreSimulator s(udpAt(ip));
    struct Seen {
        std::uint8_t cls, index, sub, ext;
        std::vector<std::uint32_t> words;
    };
    std::vector<Seen> seen;  // written by the handler, under the state lock
    s.on(0x9A, 0x18, [&seen](const qwire::Frame& f, sim::Reply&) {
        seen.push_back({f.cls(), f.index(), f.sub(), f.ext(), {f.words, f.words + f.count}});
    });
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);

    // Once whole, once one byte per datagram: the decoder keeps its state
    // across datagrams.
    lib.sendTo(kMoveTo, ip);
    ASSERT_TRUE(s.waitReceived(0x9A, 0x18, 1, 2000ms));
    for (std::uint8_t b : kMoveTo) lib.sendTo(Bytes{b}, ip);
    ASSERT_TRUE(s.waitReceived(0x9A, 0x18, 2, 2000ms));

    s.withState([&](sim::TrackerState&) {
        ASSERT_EQ(seen.size(), 2u);
        for (const Seen& f : seen) {
            EXPECT_EQ(f.cls, 0x9A);
            EXPECT_EQ(f.index, 0);
            EXPECT_EQ(f.sub, 0x18);
            EXPECT_EQ(f.ext, 0xFF);
            EXPECT_EQ(f.words, (std::vector<std::uint32_t>{0x3F800000, 0x3F000000, 0, 0}));
        }
    });
    const auto h = s.history();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[1].header, 0xFF18009Au);
    EXPECT_EQ(h[1].words, (std::vector<std::uint32_t>{0x3F800000, 0x3F000000, 0, 0}));
    // The registered handler replaced the default answer: nothing was sent.
    EXPECT_EQ(s.stats().sentTotal(), 0u);
    EXPECT_EQ(s.stats().link().unitsReceived, 1u + kMoveTo.size());
}

TEST(SimUdp, NoiseTruncatedFramesAndTwoFramesInOneDatagram) {
    const char* ip = "127.0.3.4";
    CoreSimulator s(udpAt(ip));
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);

    // Noise, a frame cut short by the next start marker, a Ping and a Close,
    // and a marker-only frame: exactly the Ping and the Close are handled,
    // in order, each acknowledged once.
    Bytes d = hex("00 11 22 81 81 81 80 80 80 80 9A 00");
    d.insert(d.end(), kPing.begin(), kPing.end());
    d.insert(d.end(), kClose.begin(), kClose.end());
    const Bytes markersOnly = hex("80 80 80 80 81 81 81 81");
    d.insert(d.end(), markersOnly.begin(), markersOnly.end());
    lib.sendTo(d, ip);

    Bytes both = kAck;
    both.insert(both.end(), kAck.begin(), kAck.end());
    EXPECT_EQ(toHex(lib.receiveBytes(24)), toHex(both));
    ASSERT_TRUE(s.waitReceived(0x9A, 0x08, 1, 2000ms));
    const auto h = s.history();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].sub(), 0x0B);
    EXPECT_EQ(h[1].sub(), 0x08);
    EXPECT_TRUE(h[0].words.empty());
    EXPECT_EQ(s.stats().receivedTotal(), 2u);
}

TEST(SimUdp, RepliesGoToTheAddressAndPortOfEachSender) {
    const char* ip = "127.0.3.5";
    CoreSimulator s(udpAt(ip));
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket a(ip), b(ip);
    ASSERT_NE(a.port(), b.port());

    a.sendTo(kPing, ip);
    auto da = a.receive();
    ASSERT_TRUE(da.has_value());
    EXPECT_EQ(toHex(da->bytes), toHex(kAck));
    EXPECT_EQ(s.peer(), (sim::Peer{ipOf(ip), a.port()}));

    b.sendTo(kPing, ip);
    auto db = b.receive();
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(toHex(db->bytes), toHex(kAck));
    EXPECT_EQ(s.peer(), (sim::Peer{ipOf(ip), b.port()}));
    EXPECT_FALSE(a.receive(0ms).has_value());
    EXPECT_EQ(s.stats().sent(0x9A, 48), 2u);
}

TEST(SimUdp, InjectedMessagesArriveExactlyAsBuilt) {
    const char* ip = "127.0.3.6";
    CoreSimulator s(udpAt(ip));
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);

    // Nobody has talked to the controller yet: there is nowhere to send.
    qwire::FrameBuilder early(0x9A, 0, 107);
    EXPECT_FALSE(s.send(early.u32(1)));

    s.setPeer({ipOf(ip), lib.port()});
    qwire::FrameBuilder serial(0x9A, 0, 107);
    ASSERT_TRUE(s.send(serial.u32(0x12345678)));
    auto d = lib.receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(toHex(d->bytes), "80 80 80 80 9A 00 6B FF 78 56 34 12 81 81 81 81");

    qwire::FrameBuilder distance(0x9A, 0, 47);
    ASSERT_TRUE(s.send(distance.f32(1.0f)));
    d = lib.receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(toHex(d->bytes), "80 80 80 80 9A 00 2F FF 00 00 80 3F 81 81 81 81");

    // Raw bytes go out untouched, markers in the middle included.
    const Bytes raw = hex("01 80 80 80 80 02 81 81 81 81 FF");
    ASSERT_TRUE(s.sendRaw(raw.data(), raw.size()));
    d = lib.receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(toHex(d->bytes), toHex(raw));

    // A frame whose payload would forge a marker is refused whole.
    qwire::FrameBuilder forged(0x9A, 0, 107);
    EXPECT_FALSE(s.send(forged.u32(0x81818181)));

    EXPECT_EQ(s.stats().sent(0x9A, 107), 1u);
    EXPECT_EQ(s.stats().sent(0x9A, 47), 1u);
    EXPECT_EQ(s.stats().link().rawSent, 1u);
    EXPECT_EQ(s.stats().link().unitsSent, 3u);
    EXPECT_FALSE(lib.receive(0ms).has_value());
}

TEST(SimUdp, SilentControllerDecodesButAnswersNothing) {
    const char* ip = "127.0.3.7";
    CoreSimulator s(udpAt(ip));
    s.withState([](sim::TrackerState& st) { st.acknowledgeCommands = false; });
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);

    lib.sendTo(kPing, ip);
    // Counted only after its handler has run: nothing can still be on its way.
    ASSERT_TRUE(s.waitReceived(0x9A, 0x0B, 1, 2000ms));
    EXPECT_EQ(s.stats().sentTotal(), 0u);
    EXPECT_EQ(s.stats().link().unitsSent, 0u);

    s.withState([](sim::TrackerState& st) { st.acknowledgeCommands = true; });
    lib.sendTo(kPing, ip);
    auto d = lib.receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(toHex(d->bytes), toHex(kAck));
}

TEST(SimUdp, LogHasOneLinePerMessageWithNameAndPayload) {
    const char* ip = "127.0.3.8";
    std::mutex mu;
    std::vector<std::string> lines;
    sim::Options o = udpAt(ip);
    o.log = [&](std::string_view l) {
        std::lock_guard<std::mutex> g(mu);
        lines.emplace_back(l);
    };
    CoreSimulator s(o);
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);

    lib.sendTo(kPing, ip);
    ASSERT_TRUE(lib.receive().has_value());
    lib.sendTo(kMoveTo, ip);
    ASSERT_TRUE(lib.receive().has_value());
    lib.sendTo(hex("80 80 80 80 9A 03 EE 02 01 00 00 00 81 81 81 81"), ip);
    ASSERT_TRUE(lib.receive().has_value());

    std::lock_guard<std::mutex> g(mu);
    const std::vector<std::string> expected = {
        "rx  9A/11  idx 0   Ping",
        "tx  9A/48  idx 0   Acknowledge",
        "rx  9A/24  idx 0   TckServoMoveTo           3F800000 3F000000 00000000 00000000",
        "tx  9A/48  idx 0   Acknowledge",
        "rx  9A/238 idx 3   ?                        ext 02 00000001",
        "tx  9A/48  idx 0   Acknowledge",
    };
    EXPECT_EQ(lines, expected);
}

TEST(SimUdp, SecondControllerOnTheSameAddressFailsToStart) {
    const char* ip = "127.0.3.9";
    CoreSimulator a(udpAt(ip));
    ASSERT_TRUE(a.start()) << a.error();
    EXPECT_EQ(a.endpoint(), "udp 127.0.3.9:40975");
    CoreSimulator b(udpAt(ip));
    EXPECT_FALSE(b.start());
    EXPECT_NE(b.error().find("bind"), std::string::npos) << b.error();
    EXPECT_FALSE(b.running());

    CoreSimulator bad(udpAt("127.0.3"));
    EXPECT_FALSE(bad.start());
    sim::Options same = udpAt(ip);
    same.foreignAddress = ip;
    CoreSimulator clash(same);
    EXPECT_FALSE(clash.start());

    // The first one is unaffected.
    TestSocket lib(ip);
    lib.sendTo(kPing, ip);
    auto d = lib.receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(toHex(d->bytes), toHex(kAck));
}

}  // namespace

namespace {

using namespace simtest;

// With every extension registered, the link check and the host close are
// still answered with the plain acknowledgement.
TEST(SimUdp, FullControllerAcknowledgesPingAndClose) {
    const char* ip = "127.0.3.30";
    sim::Simulator s(udpAt(ip));
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);
    for (const Bytes* request : {&kPing, &kClose}) {
        lib.sendTo(*request, ip);
        auto d = lib.receive();
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(toHex(d->bytes), toHex(kAck));
    }
    ASSERT_TRUE(s.waitReceived(0x9A, 0x08, 1, 2000ms));
    s.withState([](sim::TrackerState& st) {
        EXPECT_EQ(st.pings, 1u);
        EXPECT_TRUE(st.hostClosed);
    });
}

// A library session on this machine may be given the controller port as its
// ephemeral one (its socket is unbound, with address reuse): the simulator
// still starts on its own address beside it, while a second simulator on that
// same address is still refused.
TEST(SimUdp, StartsBesideAClientHoldingThePortOnTheWildcardAddress) {
    const char* ip = "127.0.3.32";
    // A port of this test's own, held the way an ephemeral client socket holds it.
    int client = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(client, 0);
    int one = 1;
    ASSERT_EQ(::setsockopt(client, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(client, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t len = sizeof any;
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&any), &len), 0);

    sim::Options o = udpAt(ip);
    o.port = ntohs(any.sin_port);
    CoreSimulator a(o);
    ASSERT_TRUE(a.start()) << a.error();
    CoreSimulator b(o);
    EXPECT_FALSE(b.start());

    // Datagrams to the simulator's address reach the simulator.
    TestSocket lib(ip);
    lib.sendTo(kPing, ip, o.port);
    auto d = lib.receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(toHex(d->bytes), toHex(kAck));
    ::close(client);
}

}  // namespace
