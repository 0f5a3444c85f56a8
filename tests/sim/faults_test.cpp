// The fault injectors, each against a plain socket that plays the library.
// Loopback addresses 127.0.3.10 to 127.0.3.19.
#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "codec/frame.h"
#include "sim/simulator.h"
#include "tests/sim/peer.h"

namespace {

using namespace simtest;
using Clock = std::chrono::steady_clock;

// A Ping that carries a sequence number, and a controller that answers each
// with the number (as a target-serial-number message), so that a test can
// tell which answers arrived.
Bytes numberedPing(std::uint32_t n) {
    // Four start bytes, four header bytes, the number and four end bytes make 16 bytes. That is
    // the size numberOf() expects of an answer, which has the same layout.
    Bytes b = hex("80 80 80 80 9A 00 0B FF");
    // Lowest byte first, the order numberOf() reads back: n = 0x0102 goes out as 02 01 00 00.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    const Bytes end = hex("81 81 81 81");
    b.insert(b.end(), end.begin(), end.end());
    return b;
}

void echoNumbers(sim::Simulator& s) {
    // This handler takes the place of the plain acknowledgement that CoreSimulator otherwise gives
    // a ping. word(0) is the first payload word, so the number comes back unchanged.
    s.on(0x9A, 0x0B, [](const qwire::Frame& f, sim::Reply& r) {
        qwire::FrameBuilder fb(0x9A, 0, 107);
        r.reply(fb.u32(f.word(0)));
    });
}

// Returns 0 for an answer of any other length, such as a 12-byte acknowledgement. The tests
// therefore number their pings from 1, and 0 never stands for a real one.
std::uint32_t numberOf(const Bytes& answer) {
    if (answer.size() != 16) return 0;
    // The top byte is cast before the shift because a promoted int would overflow into its sign
    // bit from 0x80 up.
    return answer[8] | answer[9] << 8 | answer[10] << 16 |
           static_cast<std::uint32_t>(answer[11]) << 24;
}

// Which of `count` numbered pings are answered with the given send-drop share
// and seed.
std::set<std::uint32_t> answeredWithDrop(const char* ip, double share, std::uint64_t seed,
                                         std::uint32_t count) {
    sim::Options o = udpAt(ip);
    o.seed = seed;
    o.faults.dropSent = share;
    CoreSimulator s(o);
    echoNumbers(s);
    EXPECT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);
    for (std::uint32_t i = 1; i <= count; ++i) lib.sendTo(numberedPing(i), ip);
    // Each ping ends up either sent or dropped on the way out. Once the two counters add up to
    // `count`, no answer is pending, so unitsSent is final and can bound the read loop below.
    EXPECT_TRUE(s.waitUntil(
        [&] {
            const auto l = s.stats().link();
            return l.unitsSent + l.unitsDroppedOut == count;
        },
        5000ms));
    const auto l = s.stats().link();
    std::set<std::uint32_t> got;
    for (std::uint64_t i = 0; i < l.unitsSent; ++i) {
        auto d = lib.receive();
        if (!d) break;
        got.insert(numberOf(d->bytes));
    }
    // A set merges equal values, so this fails on a lost answer, on a repeated one, and on several
    // malformed ones that all read as 0.
    EXPECT_EQ(got.size(), l.unitsSent);
    // A zero timeout looks at the queue once: nothing may have arrived beyond what unitsSent
    // counted.
    EXPECT_FALSE(lib.receive(0ms).has_value());
    return got;
}

TEST(SimFaults, SendDropShareIsReproducibleFromTheSeed) {
    const char* ip = "127.0.3.10";
    constexpr std::uint32_t kCount = 200;
    // Each call builds and destroys its own simulator and socket, so the three runs can share one
    // address and each starts its random sequence afresh from the seed.
    const auto a = answeredWithDrop(ip, 0.5, 7, kCount);
    const auto b = answeredWithDrop(ip, 0.5, 7, kCount);
    const auto c = answeredWithDrop(ip, 0.5, 8, kCount);
    // The sets hold the numbers themselves, so this asks for the same pings to be answered, not
    // merely the same count of them.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // A fair share: 100 expected, this bound fails with odds far below 1e-6.
    EXPECT_GT(a.size(), 60u);
    // With 200 draws at 0.5 the standard deviation is about 7, so a distance of 40 from the mean
    // is more than five deviations.
    EXPECT_LT(a.size(), 140u);
    EXPECT_EQ(answeredWithDrop(ip, 0.0, 7, 50).size(), 50u);
    // With everything dropped, the wait in the helper ends on unitsDroppedOut alone and the read
    // loop never runs.
    EXPECT_EQ(answeredWithDrop(ip, 1.0, 7, 50).size(), 0u);
}

TEST(SimFaults, ReceiveDropDiscardsDatagramsBeforeTheyAreDecoded) {
    const char* ip = "127.0.3.11";
    // echoNumbers() is left out on purpose here: the core's own acknowledgement (0x9A, 48) is what
    // gets counted below, and the numbers are read from the simulator's history instead of from
    // answers.
    auto run = [ip](double share, std::uint64_t seed, std::uint32_t count) {
        sim::Options o = udpAt(ip);
        o.seed = seed;
        o.faults.dropReceived = share;
        CoreSimulator s(o);
        EXPECT_TRUE(s.start()) << s.error();
        TestSocket lib(ip);
        for (std::uint32_t i = 1; i <= count; ++i) lib.sendTo(numberedPing(i), ip);
        // unitsReceived also counts units that are then dropped, so it reaches `count` whatever
        // the share is.
        EXPECT_TRUE(s.waitUntil([&] { return s.stats().link().unitsReceived == count; }, 5000ms));
        // Every unit taken from the socket is either dropped or decoded.
        EXPECT_TRUE(s.waitUntil(
            [&] { return s.stats().link().unitsDroppedIn + s.stats().receivedTotal() == count; },
            5000ms));
        std::set<std::uint32_t> handled;
        // The history holds decoded frames, and word 0 of each is its sequence number. A dropped
        // ping leaves a gap in the set.
        for (const auto& f : s.history()) handled.insert(f.words.at(0));
        // Only what was decoded was answered.
        EXPECT_EQ(s.stats().sent(0x9A, 48), handled.size());
        return handled;
    };
    EXPECT_TRUE(run(1.0, 1, 20).empty());
    const auto a = run(0.25, 5, 400);
    EXPECT_EQ(a, run(0.25, 5, 400));
    // 400 pings with a quarter dropped leave 300, with a standard deviation of about 8.7, so both
    // bounds lie more than five deviations out.
    EXPECT_GT(a.size(), 250u);  // about 300 expected
    EXPECT_LT(a.size(), 350u);
}

TEST(SimFaults, DelayHoldsEveryAnswerAndKeepsTheirOrder) {
    const char* ip = "127.0.3.12";
    sim::Options o = udpAt(ip);
    o.faults.delayMs = 300;
    CoreSimulator s(o);
    echoNumbers(s);
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);

    // Taken before the first send, so the time measured for an answer is never shorter than its
    // real delay, and the lower bound of 300 ms below holds for each of the five.
    const auto t0 = Clock::now();
    for (std::uint32_t i = 1; i <= 5; ++i) lib.sendTo(numberedPing(i), ip);
    // All five pings must be in before the urgent message goes out; otherwise its early arrival
    // would not show that it overtook anything. The pings also tell the simulator where to send
    // it.
    ASSERT_TRUE(s.waitReceived(0x9A, 0x0B, 5, 2000ms));
    // A message that bypasses the faults overtakes the delayed answers.
    const Bytes urgent = hex("01 02 03");
    ASSERT_TRUE(s.sendRaw(urgent.data(), urgent.size(), {.bypassFaults = true}));
    auto first = lib.receive();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(toHex(first->bytes), toHex(urgent));
    EXPECT_LT(Clock::now() - t0, 300ms);

    for (std::uint32_t i = 1; i <= 5; ++i) {
        auto d = lib.receive(3000ms);
        ASSERT_TRUE(d.has_value()) << "answer " << i;
        EXPECT_EQ(numberOf(d->bytes), i);
        EXPECT_GE(Clock::now() - t0, 300ms);
    }
}

TEST(SimFaults, ForeignSenderAnswersFromAnotherAddress) {
    const char* ip = "127.0.3.13";
    sim::Options o = udpAt(ip);
    o.faults.foreignSender = true;
    CoreSimulator s(o);
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);

    lib.sendTo(kPing, ip);
    auto d = lib.receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(toHex(d->bytes), toHex(kAck));
    // For this address, 13 is 0x0D, and flipping 0x80 gives 0x8D, which is 141.
    EXPECT_EQ(d->ip, ipOf("127.0.3.141"));  // the last number with its top bit flipped
    EXPECT_EQ(s.stats().link().unitsForeign, 1u);

    // Starts from the faults in force and changes one field, because setFaults() takes the whole
    // set.
    sim::Faults f = s.faults();
    f.foreignSender = false;
    s.setFaults(f);
    lib.sendTo(kPing, ip);
    d = lib.receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->ip, ipOf(ip));
    EXPECT_EQ(d->port, 40975);

    // One message from the foreign side, on request.
    qwire::FrameBuilder fb(0x9A, 0, 48);
    // The fault is off by now, so the option on this single send is what selects the foreign
    // address.
    ASSERT_TRUE(s.send(fb, {.foreign = true}));
    d = lib.receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(toHex(d->bytes), toHex(kAck));
    EXPECT_EQ(d->ip, ipOf("127.0.3.141"));
}

TEST(SimFaults, ForeignAddressCanBeChosen) {
    const char* ip = "127.0.3.14";
    sim::Options o = udpAt(ip);
    // Without this the address would be derived by flipping the top bit of the last number, giving
    // 127.0.3.142.
    o.foreignAddress = "127.0.3.200";
    CoreSimulator s(o);
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);
    // No ping is sent in this test, so the simulator has not learned a destination and must be
    // given one.
    s.setPeer({ipOf(ip), lib.port()});
    qwire::FrameBuilder fb(0x9A, 0, 48);
    ASSERT_TRUE(s.send(fb, {.foreign = true}));
    auto d = lib.receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->ip, ipOf("127.0.3.200"));
}

TEST(SimFaults, CorruptionChangesTheCountedShareOfBytes) {
    const char* ip = "127.0.3.15";
    sim::Options o = udpAt(ip);
    o.faults.corrupt = 1.0;
    CoreSimulator s(o);
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);

    lib.sendTo(kPing, ip);
    auto d = lib.receive();
    ASSERT_TRUE(d.has_value());
    ASSERT_EQ(d->bytes.size(), kAck.size());
    // At a share of 1.0 every byte must change, markers included, while the length stays the same.
    // A corruption that could pick the old value again would fail here.
    for (std::size_t i = 0; i < kAck.size(); ++i) EXPECT_NE(d->bytes[i], kAck[i]) << "byte " << i;
    EXPECT_EQ(s.stats().link().bytesCorrupted, kAck.size());

    sim::Faults f;
    f.corrupt = 0.25;
    s.setFaults(f);
    std::uint64_t differing = 0;
    constexpr int kAnswers = 100;
    for (int i = 0; i < kAnswers; ++i) {
        // One ping per answer, in lockstep, so each datagram can be compared with kAck byte by
        // byte.
        lib.sendTo(kPing, ip);
        d = lib.receive();
        ASSERT_TRUE(d.has_value());
        ASSERT_EQ(d->bytes.size(), kAck.size());
        for (std::size_t k = 0; k < kAck.size(); ++k) differing += d->bytes[k] != kAck[k];
    }
    // Every corrupted byte really differs, and only those differ.
    EXPECT_EQ(differing, s.stats().link().bytesCorrupted - kAck.size());
    // 100 answers of 12 bytes are 1200 draws, about 300 of them corrupted. The share's standard
    // deviation is 0.0125, so the bounds sit more than five deviations away.
    const double share = static_cast<double>(differing) / (kAnswers * kAck.size());
    EXPECT_GT(share, 0.18);
    EXPECT_LT(share, 0.32);
}

TEST(SimFaults, SplitSendsEveryMessageInPieces) {
    const char* ip = "127.0.3.16";
    CoreSimulator s(udpAt(ip));
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);

    struct Row {
        std::size_t piece;
        std::vector<std::size_t> sizes;
    };
    // The acknowledgement has 12 bytes: pieces of 5 give 5, 5 and 2, a piece as long as the
    // message or longer leaves it whole, and 0 turns splitting off. The first row needs
    // parentheses, since braces would make a list of the two values 12 and 1.
    const Row rows[] = {
        {1, std::vector<std::size_t>(12, 1)}, {5, {5, 5, 2}}, {12, {12}}, {100, {12}}, {0, {12}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.piece);
        sim::Faults f;
        f.pieceBytes = r.piece;
        s.setFaults(f);
        lib.sendTo(kPing, ip);
        std::vector<std::size_t> sizes;
        EXPECT_EQ(toHex(lib.receiveBytes(kAck.size(), 2000ms, &sizes)), toHex(kAck));
        EXPECT_EQ(sizes, r.sizes);
    }
}

// Duplication sends a unit twice, right after itself; every copy is counted.
TEST(SimFaults, DuplicateSendsUnitsTwiceAndCountsThem) {
    const char* ip = "127.0.3.17";
    sim::Options o = udpAt(ip);
    o.faults.duplicate = 1.0;
    CoreSimulator s(o);
    echoNumbers(s);
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);
    for (std::uint32_t i = 1; i <= 3; ++i) lib.sendTo(numberedPing(i), ip);
    std::vector<std::uint32_t> got;
    for (int k = 0; k < 6; ++k) {
        auto d = lib.receive();
        ASSERT_TRUE(d.has_value()) << k;
        got.push_back(numberOf(d->bytes));
    }
    EXPECT_EQ(got, (std::vector<std::uint32_t>{1, 1, 2, 2, 3, 3}));
    // Waits a little, so that a seventh copy arriving late would still be caught.
    EXPECT_FALSE(lib.receive(50ms).has_value());
    EXPECT_EQ(s.stats().link().unitsDuplicated, 3u);
    EXPECT_EQ(s.stats().link().unitsSent, 6u);
}

// Reordering holds a unit back until the next one has left, or sends it on
// its own after a short hold when nothing follows.
TEST(SimFaults, ReorderSendsAUnitAfterTheNextOne) {
    const char* ip = "127.0.3.18";
    sim::Options o = udpAt(ip);
    o.faults.reorder = 1.0;
    CoreSimulator s(o);
    echoNumbers(s);
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);
    // One at a time, each answer arrives on its own: the hold ends.
    lib.sendTo(numberedPing(9), ip);
    auto alone = lib.receive();
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(numberOf(alone->bytes), 9u);
    // Four in one burst: each held answer leaves after the next one.
    Bytes burst;
    for (std::uint32_t i = 1; i <= 4; ++i) {
        const Bytes b = numberedPing(i);
        burst.insert(burst.end(), b.begin(), b.end());
    }
    // All four pings travel in one datagram, so their answers follow each other closely and the
    // next one comes before a hold runs out.
    lib.sendTo(burst, ip);
    std::vector<std::uint32_t> got;
    for (int k = 0; k < 4; ++k) {
        auto d = lib.receive();
        ASSERT_TRUE(d.has_value()) << k;
        got.push_back(numberOf(d->bytes));
    }
    // 1 is held, 2 leaves and releases 1; then 3 is held, 4 leaves and releases 3.
    EXPECT_EQ(got, (std::vector<std::uint32_t>{2, 1, 4, 3}));
    // The three are the held units: 9, which went out alone, then 1 and 3.
    EXPECT_EQ(s.stats().link().unitsReordered, 3u);
}

// Recoding strikes the sub-code of the matching frames, and only that byte,
// also in a block of several frames and before the block is cut into pieces.
TEST(SimFaults, RecodeStrikesTheSubCodeOfMatchingFramesOnly) {
    const char* ip = "127.0.3.19";
    sim::Options o = udpAt(ip);
    o.faults.recode = 1.0;
    o.faults.recodeFrom = 48;  // the acknowledgement
    o.faults.recodeTo = 49;
    CoreSimulator s(o);
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);

    lib.sendTo(kPing, ip);
    auto d = lib.receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(toHex(d->bytes), "80 80 80 80 9A 00 31 FF 81 81 81 81");
    EXPECT_EQ(s.stats().link().framesRecoded, 1u);
    EXPECT_EQ(s.stats().sent(0x9A, 48), 1u);  // counted as what the controller sent

    // A block of three frames, the middle one of another sub-code; a payload
    // byte equal to the sub-code is left alone. Sent in pieces of 5 bytes.
    const Bytes block =
        hex("80 80 80 80 9A 00 30 FF 30 30 30 30 81 81 81 81 "
            "80 80 80 80 9A 00 36 FF 81 81 81 81 "
            "80 80 80 80 A1 00 30 FF 81 81 81 81");
    sim::Faults f = s.faults();
    f.pieceBytes = 5;
    s.setFaults(f);
    ASSERT_TRUE(s.sendRaw(block.data(), block.size()));
    EXPECT_EQ(toHex(lib.receiveBytes(block.size())),
              "80 80 80 80 9A 00 31 FF 30 30 30 30 81 81 81 81 "
              "80 80 80 80 9A 00 36 FF 81 81 81 81 "
              "80 80 80 80 A1 00 31 FF 81 81 81 81");
    EXPECT_EQ(s.stats().link().framesRecoded, 3u);

    // Bypassing the faults, or a share of 0, sends the frame as built.
    ASSERT_TRUE(s.sendRaw(kAck.data(), kAck.size(), {.bypassFaults = true}));
    EXPECT_EQ(toHex(lib.receiveBytes(kAck.size())), toHex(kAck));
    f.recode = 0.0;
    s.setFaults(f);
    lib.sendTo(kPing, ip);
    EXPECT_EQ(toHex(lib.receiveBytes(kAck.size())), toHex(kAck));
    EXPECT_EQ(s.stats().link().framesRecoded, 3u);
}

}  // namespace
