// The accessory streams of the simulator: what message n carries (trigger and
// camera frame counters, corruption, marker runs), the kinds and their codes,
// and the streaming itself over UDP: each kind's messages between the
// commands that start and stop them, in order, one number after the other.
// Loopback addresses 127.0.97.x.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "codec/wire.h"
#include "sim/accessory.h"
#include "sim/state.h"
#include "sim/stream.h"
#include "tests/sim/peer.h"

namespace {

using namespace simtest;
using M = sim::AccessoryMessage;
using K = sim::AccessoryKind;

// Builds a setup directly, without a tracker state. The dual level flag has to follow the kind
// here, because accessorySetup, which takes it from the state, is not involved. All other options
// stay at their defaults until a test sets them.
sim::AccessorySetup setupOf(K kind, bool sync = false) {
    sim::AccessorySetup s;
    s.kind = kind;
    s.sync = sync;
    s.dualLevel = kind == K::HandProbeDual;
    return s;
}

// ---- the kinds ------------------------------------------------------------------------

TEST(AccessoryKinds, NamesCodesAndTheStateTheyConfigure) {
    // The two hand probes share code 400, so the code alone does not identify a kind; the dual
    // level flag tells them apart. Only the external sync turns the TTL trigger on.
    const struct {
        K kind;
        const char* name;
        std::int32_t code;
        bool dual, ttl;
    } rows[] = {
        {K::Probe, "probe", 360, false, false},
        {K::HandProbe, "handprobe", 400, false, false},
        {K::HandProbeDual, "handprobe-dual", 400, true, false},
        {K::Scanner, "scanner", 390, false, false},
        {K::SixDof, "6dof", 380, false, false},
        {K::SixDofOld, "6dof-old", 340, false, false},
        {K::ExternalSync, "extsync", 320, false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Starts as None, which no row expects, so a parser that reports success without writing
        // its result is caught.
        K parsed = K::None;
        ASSERT_TRUE(sim::parseAccessory(r.name, parsed));
        EXPECT_EQ(parsed, r.kind);
        EXPECT_STREQ(sim::accessoryName(r.kind), r.name);
        sim::TrackerState st;
        st.commands.ttlMode = r.ttl ? 0 : 1;  // applyAccessory sets it either way
        sim::applyAccessory(st, r.kind);
        EXPECT_EQ(st.commands.accessoryCode, r.code);
        EXPECT_EQ(st.objects.identity.model, static_cast<std::uint32_t>(r.code));
        EXPECT_EQ(st.commands.dualLevel, r.dual);
        EXPECT_EQ(st.commands.ttlMode, r.ttl ? 1 : 0);
        // The way back: the kind is worked out again from the configured state. For code 400 this
        // succeeds only if the dual level flag was stored too.
        EXPECT_EQ(sim::accessorySetup(st).kind, r.kind);
    }
    // Preset to a real kind to show that a failed parse leaves the caller's variable alone.
    K k = K::Probe;
    EXPECT_FALSE(sim::parseAccessory("laser", k));
    EXPECT_EQ(k, K::Probe);
    // None leaves the tracker as configured; with the TTL trigger on, the
    // tracker alone sends external sync.
    sim::TrackerState st;
    sim::applyAccessory(st, K::None);
    EXPECT_EQ(st.commands.accessoryCode, 320);
    EXPECT_EQ(st.objects.identity.model, 390u);
    // 320 is also the code the external sync configures, yet with both flags off it means no
    // accessory. In the last case the trigger flag is on, and code 390 still gives the scanner.
    EXPECT_EQ(sim::accessoryKindOf(320, false, false), K::None);
    EXPECT_EQ(sim::accessoryKindOf(331, true, true), K::ExternalSync);
    EXPECT_EQ(sim::accessoryKindOf(390, false, true), K::Scanner);
}

// ---- message n -------------------------------------------------------------------------

TEST(AccessorySamples, TriggerCountersStepByOneUnlessAskedAndCameraCountersSitAboveTheirBase) {
    sim::AccessorySetup s = setupOf(K::Probe, true);
    for (std::int32_t n = 2; n < 40000; ++n) {
        const auto a = sim::accessorySample(s, n - 1), b = sim::accessorySample(s, n);
        // The counter wraps at 0x4000, so the step is taken modulo that. From 0x3FFF to 0 the
        // difference is 0xC001 in 16 bits, and 0xC001 % 0x4000 is 1. The loop passes two such
        // wraps, at n = 16384 and n = 32768.
        ASSERT_EQ(static_cast<std::uint16_t>(b.probeTrigger - a.probeTrigger) % 0x4000, 1u) << n;
        ASSERT_EQ(b.trackerTrigger, b.probeTrigger);
        ASSERT_FALSE(b.repeatsTrigger);
        ASSERT_EQ(b.picStatus, 3);
    }
    // The camera frame counter: 0x4000, 0x8000, 0xC000, 0, 0x4000 ... plus the
    // trigger counter, which counts modulo 0x4000.
    const struct {
        std::int32_t n;
        std::uint16_t trigger, camera;
    } cam[] = {{1, 1, 0x4001},      {24, 24, 0x4018},    {0x3FFF, 0x3FFF, 0x7FFF},
               {0x4000, 0, 0x8000}, {0x4005, 5, 0x8005}, {0x8003, 3, 0xC003},
               {0xC002, 2, 0x0002}, {0x10002, 2, 0x4002}};
    // The base moves up by 0x4000 each time the trigger counter wraps, and itself wraps at 16
    // bits. For n = 0x4005 the counter has wrapped once: trigger 5, base 0x8000, camera 0x8005.
    // For n = 0xC002 it has wrapped three times and the base is back at 0, and at 0x10002 the
    // cycle starts over with 0x4000.
    for (const auto& c : cam) {
        const auto v = sim::accessorySample(s, c.n);
        EXPECT_EQ(v.probeTrigger, c.trigger) << c.n;
        EXPECT_EQ(v.camFrameCounter, c.camera) << c.n;
    }
    // Repeated counters, gaps, and the PIC status that lets the library fill
    // the gaps.
    s.options.duplicateTriggerEvery = 10;
    s.options.triggerGapEvery = 7;
    s.options.triggerGapSize = 2;
    s.options.picStatus5 = true;
    // Message 7 skipped two numbers and nothing has repeated yet, so message 9 carries 11.
    EXPECT_EQ(sim::accessorySample(s, 9).probeTrigger, 9 + 2);
    EXPECT_EQ(sim::accessorySample(s, 10).probeTrigger, 9 + 2);  // repeated
    EXPECT_TRUE(sim::accessorySample(s, 10).repeatsTrigger);
    EXPECT_EQ(sim::accessorySample(s, 14).probeTrigger - sim::accessorySample(s, 13).probeTrigger,
              3);  // a gap of two
    // 70 is a multiple of both 10 and 7. Counting repeats and gaps separately would give 81 for
    // message 69 and 83 for message 70, so the repeat has to win over the gap here.
    EXPECT_EQ(sim::accessorySample(s, 70).probeTrigger,
              sim::accessorySample(s, 69).probeTrigger);  // both: repeated
    // Messages 10 and 20 repeated, which takes two off; the gaps at 7, 14 and 21 add two each: 25
    // - 2 + 6 = 29.
    EXPECT_EQ(sim::accessorySample(s, 25).probeTrigger, 25 - 2 + 3 * 2);
    EXPECT_EQ(sim::accessorySample(s, 25).picStatus, 5);
}

// The choice depends on seed, share, message and number alone. That keeps these counts the same on
// every run, and it lets the streaming test below predict which frames arrive corrupted.
TEST(AccessorySamples, CorruptionIsASeededChoicePerMessageWithTheShareAsked) {
    const M messages[] = {M::ProbeData, M::ScannerSync, M::ExternalSync, M::Essential};
    for (M m : messages) {
        int bad = 0;
        for (std::int32_t n = 1; n <= 20000; ++n) bad += sim::messageCorrupted(7, 0.1, m, n);
        // 2000 expected; five standard deviations (42) either way.
        EXPECT_GT(bad, 1790);
        EXPECT_LT(bad, 2210);
    }
    int same = 0, differs = 0;
    for (std::int32_t n = 1; n <= 2000; ++n) {
        const bool a = sim::messageCorrupted(7, 0.5, M::ProbeData, n);
        same += a == sim::messageCorrupted(7, 0.5, M::ProbeData, n);
        // With a share of one half, two unrelated seeds disagree on about 1000 of the 2000
        // messages, give or take 22. The limit of 800 fails only if the seed hardly matters.
        differs += a != sim::messageCorrupted(8, 0.5, M::ProbeData, n);
        // The ends of the range have to be exact: a share of 0 corrupts nothing and a share of 1
        // everything that has a checksum.
        EXPECT_FALSE(sim::messageCorrupted(7, 0.0, M::ProbeData, n));
        EXPECT_TRUE(sim::messageCorrupted(7, 1.0, M::ProbeData, n));
        EXPECT_FALSE(sim::messageCorrupted(7, 1.0, M::ScannerPackedSync, n));  // no checksum
    }
    EXPECT_EQ(same, 2000);
    EXPECT_GT(differs, 800);
    sim::AccessorySetup s = setupOf(K::Scanner);
    s.corruptShare = 0.25;
    s.seed = 3;
    for (std::int32_t n = 1; n < 200; ++n) {
        // A scanner without sync sends ScannerData, so that is the message to ask about: the
        // sample must make the same choice as the direct call with the setup's seed and share.
        EXPECT_EQ(sim::accessorySample(s, n).corrupted,
                  sim::messageCorrupted(3, 0.25, M::ScannerData, n));
    }
}

// Every kind and variant, many message numbers: every frame is sendable, holds
// no marker run and carries the values accessorySample reports.
TEST(AccessorySamples, EveryStreamFrameIsSendableAndCarriesItsSample) {
    struct Row {
        K kind;
        bool sync;
        std::uint8_t argument;
        bool packed;
        std::size_t hbAt;  // where the tracker's heartbeat n travels
        // Payload offset of the laser value, 21 except in the packed scanner sync, where it is
        // 140. In the sync rows hbAt points at the heartbeat in the tail of the message; argument
        // 1 moves it from 60 to 68 in the external sync.
        std::size_t laserAt;
    };
    const Row rows[] = {
        {K::Probe, false, 0, false, 0, 21},          {K::Probe, true, 0, false, 92, 21},
        {K::Probe, true, 1, false, 92, 21},          {K::HandProbe, false, 0, false, 0, 21},
        {K::HandProbeDual, true, 0, false, 110, 21}, {K::Scanner, false, 0, false, 0, 21},
        {K::Scanner, true, 0, false, 156, 21},       {K::Scanner, true, 1, true, 132, 140},
        {K::SixDof, false, 0, false, 0, 21},         {K::SixDof, true, 0, false, 95, 21},
        {K::ExternalSync, true, 0, false, 60, 21},   {K::ExternalSync, true, 1, false, 68, 21},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(sim::accessoryName(r.kind));
        sim::AccessorySetup s = setupOf(r.kind, r.sync);
        s.options.argument = r.argument;
        s.options.scannerPackedSync = r.packed;
        s.corruptShare = 0.05;
        // The setup decides which message is streamed. Argument and options must therefore be in
        // place before this call.
        const M m = sim::streamMessage(s);
        const sim::MessageShape shape = sim::messageShape(m, r.argument, s.dualLevel);
        for (std::int32_t n = 1; n <= 3000; ++n) {
            qwire::FrameBuilder fb(0, 0, 0);
            ASSERT_TRUE(sim::buildStreamFrame(s, m, n, fb)) << n;
            const auto* p = reinterpret_cast<const std::uint8_t*>(fb.data());
            ASSERT_EQ(fb.size(), 12 + 4 * shape.words);
            // The range leaves out the frame's own markers at both ends, but takes in the header.
            ASSERT_FALSE(qwire::containsMarkerRun(p + 4, fb.size() - 8)) << n;
            // Computed anew from the setup and n, apart from the frame. A laser value changed to
            // keep a marker run out must therefore come out the same both ways.
            const sim::AccessorySample v = sim::accessorySample(s, n);
            ASSERT_EQ(qwire::loadU32(p + 8, r.hbAt), static_cast<std::uint32_t>(n));
            ASSERT_EQ(qwire::loadF32(p + 8, r.laserAt), v.laser);
        }
    }
    // The old-type sensor's message and the essential data beside it.
    const sim::AccessorySetup old = setupOf(K::SixDofOld);
    for (std::int32_t n = 1; n <= 3000; ++n) {
        qwire::FrameBuilder fb(0, 0, 0);
        ASSERT_TRUE(sim::buildStreamFrame(old, M::SixDofOld, n, fb));
        const sim::AccessorySample v = sim::accessorySample(old, n);
        ASSERT_EQ(qwire::loadF32(fb.data() + 8, 0), v.curPosZ);
        ASSERT_EQ(qwire::loadF32(fb.data() + 8, 12), v.mrvValue);
        // Both messages are built for the same n. The message is named explicitly for the
        // essential data, also in the accessorySample call below, since it is not the sensor's
        // own.
        ASSERT_TRUE(sim::buildStreamFrame(old, M::Essential, n, fb));
        ASSERT_EQ(qwire::loadI32(fb.data() + 8, 0), n);
        ASSERT_EQ(qwire::loadF32(fb.data() + 8, 21),
                  sim::accessorySample(old, M::Essential, n).laser);
    }
}

// ---- streaming over UDP ----------------------------------------------------------------

struct Parsed {
    // Frame bytes 4 to 7 in the order they arrive. framesIn fills the struct by position, so the
    // order of the members matters.
    std::uint8_t cls, index, sub, ext;
    Bytes payload;
};

// The frames of a datagram, word by word (the stream's payloads never hold a
// marker run; a last payload byte 0x81 may touch the end marker).
std::vector<Parsed> framesIn(const Bytes& d) {
    std::vector<Parsed> out;
    std::size_t i = 0;
    while (i + 12 <= d.size()) {
        // Anything that is not a start marker is skipped one byte at a time, so a frame is found
        // at any position in the datagram.
        if (d[i] != 0x80 || d[i + 1] != 0x80 || d[i + 2] != 0x80 || d[i + 3] != 0x80) {
            ++i;
            continue;
        }
        std::size_t end = i + 8;
        while (end + 4 <= d.size() && !(d[end] == 0x81 && d[end + 1] == 0x81 &&
                                        d[end + 2] == 0x81 && d[end + 3] == 0x81)) {
            // Steps by whole words from the start of the payload. Searching byte by byte, a
            // payload that ends in 81 would seem to end one byte early, because that byte and the
            // first three of the marker already make a run of four.
            end += 4;
        }
        // No end marker before the end of the datagram: the incomplete frame is dropped and the
        // frames found before it are kept.
        if (end + 4 > d.size()) break;
        out.push_back({d[i + 4], d[i + 5], d[i + 6], d[i + 7],
                       Bytes(d.begin() + static_cast<std::ptrdiff_t>(i + 8),
                             d.begin() + static_cast<std::ptrdiff_t>(end))});
        i = end + 4;
    }
    return out;
}

// Tells stream data from acknowledgements and other replies. The sub-codes are the third header
// bytes in accessory_frames_test.cpp written in decimal: 54 is 0x36, 57 to 59 are 0x39 to 0x3B, 66
// is 0x42, 103 is 0x67 and 111 is 0x6F. A new stream message has to be added here, or command()
// passes over it.
bool isStreamMessage(const Parsed& f) {
    if (f.cls != 0x9A) return false;
    switch (f.sub) {
        case 54:
        case 57:
        case 58:
        case 59:
        case 66:
        case 103:
        case 111:
            return true;
        default:
            return false;
    }
}

// The commands are bare frames of 12 bytes without payload: start marker, class, index, sub-code,
// extension and end marker. The real-time stream uses class 9A, scan and probe diagnosis use 9F.
const Bytes kStartRt = hex("80 80 80 80 9A 01 37 FF 81 81 81 81");
const Bytes kStopRt = hex("80 80 80 80 9A 00 38 FF 81 81 81 81");
const Bytes kStartScan = hex("80 80 80 80 9F 00 0A FF 81 81 81 81");
const Bytes kStopScan = hex("80 80 80 80 9F 00 0B FF 81 81 81 81");
const Bytes kStartProbeDiagnosis = hex("80 80 80 80 9F 00 0C FF 81 81 81 81");

// The library's end: sends commands, collects the stream's frames.
struct StreamPeer {
    const char* ip;
    TestSocket sock;
    explicit StreamPeer(const char* a) : ip(a), sock(a) {}

    // Sends `cmd` and collects stream frames until `count` have come (or 3 s).
    // Sends `cmd` and takes the first `count` stream messages sent after its
    // acknowledgement (what was already on its way before the command took
    // effect is passed over: the simulator changes the stream under the
    // same lock it acknowledges under).
    std::vector<Parsed> command(const Bytes& cmd, std::size_t count) {
        sock.sendTo(cmd, ip);
        std::vector<Parsed> got;
        bool acknowledged = false;
        const auto until = std::chrono::steady_clock::now() + 3s;
        // With a count of 0 the loop does not run, and the call returns right after sending,
        // before any acknowledgement. The stops are sent that way, so a caller that needs a quiet
        // link calls drain() next.
        while (got.size() < count && std::chrono::steady_clock::now() < until) {
            // Waits in short slices so that the overall limit is still checked when nothing
            // arrives.
            auto d = sock.receive(200ms);
            if (!d) continue;
            for (Parsed& f : framesIn(d->bytes)) {
                if (!acknowledged) {
                    // The acknowledgement itself is not collected, but frames behind it in the
                    // same datagram are.
                    acknowledged = (f.cls == 0x9A && f.sub >= 48 && f.sub <= 51) ||
                                   (f.cls == 0x9F && f.sub == 3);
                    continue;
                }
                // There is no check of `count` inside a datagram, so with several frames in each
                // the result can be longer than asked for. The tests therefore compare its size
                // with "at least".
                if (isStreamMessage(f)) got.push_back(std::move(f));
            }
        }
        return got;
    }
    // Takes everything until the link has been quiet for 50 ms (at most 2 s).
    std::size_t drain() {
        // Counts frames of every sort, acknowledgements included, not just stream messages.
        std::size_t n = 0;
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < until) {
            auto d = sock.receive(50ms);
            if (!d) break;
            n += framesIn(d->bytes).size();
        }
        return n;
    }
};

// One simulator serves all rows, reconfigured between a stop and the next start. Its heartbeat
// runs on from row to row, so each row first reads where the numbering stands.
TEST(AccessoryStream, EachKindStreamsItsMessagesBetweenItsStartAndStop) {
    const char* ip = "127.0.97.2";
    sim::Simulator s(udpAt(ip));
    ASSERT_TRUE(s.start()) << s.error();
    StreamPeer lib(ip);
    struct Row {
        K kind;
        bool ttl;
        std::uint8_t argument;
        bool packed;
        const Bytes* start;
        const Bytes* stop;
        std::uint8_t sub, ext, index;
        std::size_t words;
    };
    const Row rows[] = {
        {K::Probe, false, 0, false, &kStartRt, &kStopRt, 57, 0x01, 0, 24},
        {K::Probe, true, 0, false, &kStartRt, &kStopRt, 59, 0x01, 0, 30},
        {K::Probe, true, 1, false, &kStartRt, &kStopRt, 59, 0x01, 1, 32},
        {K::HandProbe, false, 0, false, &kStartRt, &kStopRt, 57, 0x02, 0, 28},
        {K::HandProbeDual, false, 0, false, &kStartRt, &kStopRt, 57, 0x02, 0, 30},
        {K::HandProbe, true, 0, false, &kStartRt, &kStopRt, 59, 0x02, 0, 35},
        {K::HandProbeDual, true, 0, false, &kStartRt, &kStopRt, 59, 0x02, 0, 37},
        {K::Scanner, false, 0, false, &kStartScan, &kStopScan, 57, 0x04, 0, 40},
        {K::Scanner, true, 0, false, &kStartScan, &kStopScan, 59, 0x04, 0, 46},
        {K::Scanner, true, 1, true, &kStartScan, &kStopScan, 66, 0xFF, 1, 41},
        {K::SixDof, false, 0, false, &kStartRt, &kStopRt, 57, 0x03, 0, 25},
        {K::SixDof, true, 0, false, &kStartRt, &kStopRt, 59, 0x03, 0, 31},
        {K::ExternalSync, true, 0, false, &kStartRt, &kStopRt, 111, 0xFF, 0, 22},
        {K::ExternalSync, true, 1, false, &kStartRt, &kStopRt, 111, 0xFF, 1, 24},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(sim::accessoryName(r.kind)) + (r.ttl ? " sync" : "") +
                     " argument " + std::to_string(r.argument));
        const auto [first, setup] = s.withState([&](sim::TrackerState& st) {
            // Has to come before the lines below: applyAccessory writes ttlMode itself and would
            // undo the row's choice. The setup is taken last, so it holds everything set here.
            sim::applyAccessory(st, r.kind);
            st.commands.ttlMode = r.ttl ? 1 : 0;
            st.stream.rateHz = 2000.0;
            st.stream.externalSyncRateHz = 2000.0;
            st.stream.accessory.argument = r.argument;
            st.stream.accessory.scannerPackedSync = r.packed;
            st.stream.corruptShare = 0.2;
            // Read while nothing is streaming, so this is the number the first message after the
            // start will carry.
            return std::make_pair(st.stream.nextHeartBeat, sim::accessorySetup(st));
        });
        const M m = sim::streamMessage(setup);
        const std::vector<Parsed> got = lib.command(*r.start, 30);
        ASSERT_GE(got.size(), 30u);
        for (std::size_t k = 0; k < got.size(); ++k) {
            const Parsed& f = got[k];
            ASSERT_EQ(f.sub, r.sub) << k;
            ASSERT_EQ(f.ext, r.ext);
            ASSERT_EQ(f.index, r.index);
            ASSERT_EQ(f.payload.size(), 4 * r.words);
            // One number after the other from where the stream stood, each
            // frame exactly the one of its number.
            const auto n = static_cast<std::int32_t>(first + static_cast<std::int32_t>(k));
            qwire::FrameBuilder want(0, 0, 0);
            ASSERT_TRUE(sim::buildStreamFrame(setup, m, n, want));
            // Compares whole payloads, checksum included. This works for the corrupted fifth of
            // the messages too, because rebuilding the frame from the same setup and number
            // repeats the corruption.
            ASSERT_EQ(toHex(f.payload),
                      toHex(Bytes(want.data() + 8, want.data() + want.size() - 4)))
                << "message " << n;
        }
        lib.command(*r.stop, 0);
        // Clears what was still on its way after the stop, so that the next row does not begin
        // with old frames.
        lib.drain();
        const auto sent = [&] {
            return s.withState(
                [](sim::TrackerState& st) { return st.stream.sentGood + st.stream.sentCorrupted; });
        };
        // The count is taken after the link has gone quiet. At 2000 messages a second, a stream
        // still running would add about 60 in the 30 ms watched.
        const std::uint64_t after = sent();
        EXPECT_FALSE(eventually([&] { return sent() != after; }, 30ms)) << "still streaming";
    }
    s.withState([](sim::TrackerState& st) {
        EXPECT_GT(st.stream.sentCorrupted, 0u);
        EXPECT_EQ(st.stream.sendFailures, 0u);
    });
}

TEST(AccessoryStream, OldTypeSensorValuesTravelBesideTheEssentialDataInPackedDatagrams) {
    const char* ip = "127.0.97.3";
    sim::Options o = udpAt(ip);
    o.accessory = K::SixDofOld;
    sim::Simulator s(o);
    ASSERT_TRUE(s.start()) << s.error();
    StreamPeer lib(ip);
    s.withState([](sim::TrackerState& st) {
        st.stream.rateHz = 4000.0;
        st.stream.framesPerDatagram = 48;
        return 0;
    });
    const std::vector<Parsed> got = lib.command(kStartRt, 200);
    lib.command(kStopRt, 0);
    ASSERT_GE(got.size(), 200u);
    // Each heartbeat gives two frames, the sensor's message first and the essential data second.
    // The condition ignores a last frame without its partner.
    for (std::size_t k = 0; k + 1 < got.size(); k += 2) {
        ASSERT_EQ(got[k].sub, 103) << k;
        ASSERT_EQ(got[k].payload.size(), 20u);
        ASSERT_EQ(got[k + 1].sub, 54);
        ASSERT_EQ(got[k + 1].payload.size(), 64u);
        // A new simulator starts at 1, and both frames of a pair count as one number: k = 0 gives
        // 1 and k = 198 gives 100.
        ASSERT_EQ(qwire::loadI32(got[k + 1].payload.data(), 0),
                  static_cast<std::int32_t>(1 + k / 2));
    }
}

TEST(AccessoryStream, LongestMessagesArePackedIntoDatagramsTheLibraryTakes) {
    const char* ip = "127.0.97.4";
    sim::Options o = udpAt(ip);
    o.accessory = K::Scanner;
    sim::Simulator s(o);
    ASSERT_TRUE(s.start()) << s.error();
    TestSocket lib(ip);
    s.withState([](sim::TrackerState& st) {
        st.commands.ttlMode = 1;  // scanner data with sync, 46 words
        st.stream.rateHz = 5000.0;
        // More than can fit: a frame of 46 words is 12 + 184 = 196 bytes, and 20 of them take 3920
        // bytes while 21 would take 4116. The limit of 4096 bytes has to cut the datagram short
        // before 48 frames are reached.
        st.stream.framesPerDatagram = 48;
        return 0;
    });
    lib.sendTo(kStartScan, ip);
    std::size_t frames = 0, full = 0;
    // Runs on across datagrams, so a message lost, doubled or out of order at a datagram boundary
    // fails the comparison below.
    std::int32_t next = 1;
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (frames < 200 && std::chrono::steady_clock::now() < until) {
        auto d = lib.receive(200ms);
        if (!d) continue;
        ASSERT_LE(d->bytes.size(), 4096u);
        std::size_t inThis = 0;
        for (const Parsed& f : framesIn(d->bytes)) {
            // Passes over the acknowledgement and whatever else is not scanner sync data.
            if (f.sub != 59) continue;
            ASSERT_EQ(f.payload.size(), 184u);
            ASSERT_EQ(qwire::loadU32(f.payload.data(), 156), static_cast<std::uint32_t>(next++));
            ++inThis;
        }
        frames += inThis;
        if (inThis == 4096 / 196) ++full;
    }
    lib.sendTo(kStopScan, ip);
    EXPECT_GE(frames, 200u);
    EXPECT_GT(full, 0u);  // 20 of them fill a datagram
}

TEST(AccessoryStream, ScannerScansBetweenItsCommandsAndTheTrackerStreamsOtherwise) {
    const char* ip = "127.0.97.5";
    sim::Options o = udpAt(ip);
    o.accessory = K::Scanner;
    sim::Simulator s(o);
    ASSERT_TRUE(s.start()) << s.error();
    StreamPeer lib(ip);
    s.withState([](sim::TrackerState& st) { return st.stream.rateHz = 2000.0; });
    // The real-time stream alone: the tracker's essential data.
    auto got = lib.command(kStartRt, 10);
    ASSERT_GE(got.size(), 10u);
    for (const Parsed& f : got) EXPECT_EQ(f.sub, 54);
    // Scanning: the scanner's data instead, until the scan stops.
    got = lib.command(kStartScan, 40);
    ASSERT_GE(got.size(), 40u);
    EXPECT_EQ(got.back().sub, 57);
    EXPECT_EQ(got.back().ext, 0x04);
    // No new start is sent: the essential data must come back by itself, because the real-time
    // stream was on throughout the scan.
    got = lib.command(kStopScan, 40);
    ASSERT_GE(got.size(), 40u);
    EXPECT_EQ(got.back().sub, 54);
    lib.command(kStopRt, 0);
    // A scan without the real-time stream.
    lib.drain();
    got = lib.command(kStartScan, 10);
    ASSERT_GE(got.size(), 10u);
    for (const Parsed& f : got) EXPECT_EQ(f.sub, 57);
    lib.command(kStopScan, 0);
    // One start during the real-time stream and one without it.
    s.withState([](sim::TrackerState& st) { EXPECT_EQ(st.stream.scanStarts, 2u); });
}

// The real-time stream is not started here: the diagnosis has to flow on its own command and at
// its own rate.
TEST(AccessoryStream, ProbeDiagnosisFlowsBetweenItsStartAndTheStop) {
    const char* ip = "127.0.97.6";
    sim::Options o = udpAt(ip);
    o.accessory = K::Probe;
    sim::Simulator s(o);
    ASSERT_TRUE(s.start()) << s.error();
    StreamPeer lib(ip);
    const sim::AccessorySetup setup = s.withState([](sim::TrackerState& st) {
        st.stream.probeDiagnosisRateHz = 500.0;
        return sim::accessorySetup(st);
    });
    const auto got = lib.command(kStartProbeDiagnosis, 10);
    ASSERT_GE(got.size(), 10u);
    for (std::size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].sub, 58);
        ASSERT_EQ(got[k].payload.size(), 84u);
        qwire::FrameBuilder want(0, 0, 0);
        // The message is named directly, since the setup's own stream message for a probe is the
        // probe data. Numbering starts at 1 in a new simulator.
        ASSERT_TRUE(sim::buildStreamFrame(setup, M::ProbeDiagnosis,
                                          static_cast<std::int32_t>(1 + k), want));
        ASSERT_EQ(toHex(got[k].payload),
                  toHex(Bytes(want.data() + 8, want.data() + want.size() - 4)));
    }
    lib.command(kStopScan, 0);  // the stop shares the scan stop's sub-code
    lib.drain();
    EXPECT_FALSE(s.withState([](sim::TrackerState& st) { return st.stream.probeDiagnosis; }));
    // The first drain took what was in flight. At 500 messages a second, a diagnosis still running
    // would show up within the 50 ms this one waits.
    EXPECT_EQ(lib.drain(), 0u);
}

}  // namespace
