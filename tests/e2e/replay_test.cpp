// Capture and replay end to end: a session against the simulator recording
// its link, the offline replay of that capture (in-process, and as tcpdump or
// another link layer would have written it), the live replay of a capture to
// a new session, and the programs: tracker-cli --capture and replay (golden
// captures of tests/data against their recorded output, --csv, --json, the
// command-line errors), tracker-sim --replay and --capture. Loopback
// addresses 127.0.12.60 and up.
#include <pcap/pcap.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apps/replay_messages.h"
#include "quorin/comm.h"
#include "quorin/tracker.h"
#include "replay/replayer.h"
#include "sim/replay.h"
#include "sim/simulator.h"
#include "tests/support/program_run.h"
#include "tests/support/sim_link.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using qtest::ProgramRun;

// QUORIN_TEST_DATA has to come from the build as a string literal. Paths below append "/" and a
// file name to it.
const std::string kData = QUORIN_TEST_DATA;
constexpr auto kRunTimeout = 30s;

// Owns one scratch directory per test. Tests declare it before the links and programs that write
// into it, so it is destroyed, and the directory removed, after them.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/quorin-replay-XXXXXX";
        // An empty path_ marks a directory that could not be made; the destructor then removes
        // nothing.
        path_ = ::mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Flattens a record to "name=value;" pairs through the replay's own field decoder. Live and
// replayed records both pass through here, so two records count as equal when every decoded field
// has the same text.
std::string recordText(const QUORIN::TCKESSENTIALDATA& r) {
    replay::Fields fs;
    replay::recordFields(r, fs);
    std::string s;
    for (const replay::Field& f : fs) s += f.name + "=" + f.value + ";";
    return s;
}

// What a replay gives: the records in order, the headers of the frames the
// host sent, and the summary.
struct Replayed {
    std::vector<std::string> records;
    std::vector<std::uint32_t> sentHeaders;
    replay::Summary summary;
};

// Runs the offline replay over one capture and keeps what the tests compare. Headers are taken
// only from messages the host sent, while records are taken from whichever message carries them,
// in the order the replay reports them.
Replayed replayFile(const std::string& path) {
    Replayed out;
    replay::Replayer r;
    std::string why;
    EXPECT_TRUE(r.open(path, &why)) << why;
    replay::Sink sink;
    sink.message = [&](const replay::Message& m,
                       const std::vector<QUORIN::TCKESSENTIALDATA>& recs) {
        if (m.dir == qcap::Dir::Sent) out.sentHeaders.push_back(m.header);
        for (const auto& rec : recs) out.records.push_back(recordText(rec));
    };
    out.summary = r.run(sink);
    return out;
}

// A session as tracker-cli stream runs it: link check, accessory
// identification, the stream until `want` records (or, with want 0, until
// `until` says so), stop, close. Returns the records it took, in order.
std::vector<std::string> streamSession(QUORIN::S_SIXDTRACKER& t, std::size_t want) {
    std::vector<std::string> got;
    EXPECT_EQ(t.Ping(), 1);
    EXPECT_EQ(t.DetectAccessory(), 1);
    // Starts at -1 so that the check for 1 below cannot pass on a value GetAccessoryState never
    // wrote.
    int state = -1;
    // DetectAccessory returning 1 is not yet the result: the state is polled until the call itself
    // reports 1.
    EXPECT_TRUE(qtest::eventually([&] { return t.GetAccessoryState(&state) == 1; }));
    EXPECT_EQ(state, 1);
    EXPECT_EQ(t.StartRTDataTransmission(), 1);
    // Empties the session's record queue. It is called repeatedly, since records keep coming in
    // while the stream runs.
    auto take = [&] {
        QUORIN::TCKESSENTIALDATA rec;
        while (t.RetrieveRTData(&rec) == 1) got.push_back(recordText(rec));
    };
    // Each poll drains first and counts afterwards, so `got` may end up with more than `want`
    // records. Callers compare whole sequences or check for at least `want`.
    EXPECT_TRUE(qtest::eventually([&] {
        take();
        return got.size() >= want;
    }));
    EXPECT_EQ(t.StopRTDataTransmission(), 1);
    // Records can arrive between the last poll and the end of the stream. A capture holds them
    // too, so without this second drain the session's list would be shorter than the replayed one.
    take();
    return got;
}

// Keeps the order of arrival, so the result can be compared directly with Replayed::sentHeaders.
std::vector<std::uint32_t> headersOf(const std::vector<sim::ReceivedFrame>& h) {
    std::vector<std::uint32_t> out;
    for (const auto& f : h) out.push_back(f.header);
    return out;
}

// A capture of the library's (IPv4 link type) rewritten with another link
// layer in front of every packet, as tcpdump writes it on other interfaces.
void relink(const std::string& from, const std::string& to, int linkType,
            const std::vector<std::uint8_t>& layer) {
    char err[PCAP_ERRBUF_SIZE];
    pcap_t* in = pcap_open_offline(from.c_str(), err);
    ASSERT_NE(in, nullptr) << err;
    // No device is behind this handle; it only supplies the link type and snapshot length for the
    // new file's header.
    pcap_t* dead = pcap_open_dead(linkType, 65535);
    pcap_dumper_t* d = pcap_dump_open(dead, to.c_str());
    ASSERT_NE(d, nullptr);
    pcap_pkthdr* h;
    const u_char* data;
    // Only a return of 1 delivers a packet, so the end of the file and a read error both end the
    // loop.
    while (pcap_next_ex(in, &h, &data) == 1) {
        std::vector<std::uint8_t> rec(layer);
        rec.insert(rec.end(), data, data + h->caplen);
        // Copying the header keeps the packet's timestamp; only the lengths change.
        pcap_pkthdr nh = *h;
        // Both lengths must cover the added layer: a 60-byte packet behind a 14-byte Ethernet
        // header becomes 74. With the old caplen, the end of the packet would be cut off.
        nh.caplen = nh.len = static_cast<bpf_u_int32>(rec.size());
        pcap_dump(reinterpret_cast<u_char*>(d), &nh, rec.data());
    }
    // Closing the dumper writes out what is still buffered; the caller reads the new file right
    // after this function.
    pcap_dump_close(d);
    pcap_close(dead);
    pcap_close(in);
}

// ---- in-process ---------------------------------------------------------------------------

TEST(Replay, ACapturedSessionReplaysToTheMessagesAndRecordsItSaw) {
    // One session gives three independent views: the records the client took, the frames the
    // simulator received and the capture file. The replay of the file must agree with the other
    // two.
    TempDir dir;
    const std::string path = dir.file("session.pcap");
    std::vector<std::string> seen;
    std::vector<std::uint32_t> simReceived;
    long crc = 0;
    {
        qtest::SimLink link("127.0.12.60");
        ASSERT_TRUE(link.open);
        // The capture has to start before the first command and stop after Close. A frame sent
        // outside that span would be in the simulator's history but not in the file, and the
        // header lists would differ.
        ASSERT_EQ(link.session.CommModule()->StartCapture(path.c_str()), 1);
        seen = streamSession(link.session, 40);
        EXPECT_EQ(link.session.Close(), 1);
        // Read while the session object still exists; the link goes away at the end of this block.
        crc = link.session.GetCrcErrNum();
        ASSERT_EQ(link.session.CommModule()->StopCapture(), 1);
        simReceived = headersOf(link.sim->history());
    }
    ASSERT_GE(seen.size(), 40u);

    const Replayed r = replayFile(path);
    EXPECT_EQ(r.records, seen);
    EXPECT_EQ(r.sentHeaders, simReceived) << "the frames the controller received";
    EXPECT_EQ(r.summary.checksumFailures, crc);
    EXPECT_EQ(r.summary.captureDrops, 0u);
    EXPECT_EQ(r.summary.skipped.total(), 0u);
    EXPECT_EQ(r.summary.unrouted, 0u);
    // The key holds the message class in bits 8 to 15 and the subclass in the low byte, with 0
    // above them: 0x9A and 54 (0x36) give 0x9A36, the EssentialData message. Its count equals the
    // number of records, so each of these messages carried exactly one.
    EXPECT_EQ(r.summary.byKind.at((0u << 16) | (0x9A << 8) | 54), seen.size());

    // The same capture under the link layers tcpdump writes on other
    // interfaces (Ethernet, Linux cooked) replays the same.
    const std::vector<std::pair<int, std::vector<std::uint8_t>>> layers = {
        {DLT_EN10MB, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00}},
        {DLT_LINUX_SLL, {0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00}},
    };
    // Both layers end in 08 00, the EtherType of IPv4, so the packet behind them is still
    // recognised. The Ethernet header is 14 bytes long, the cooked one 16.
    for (const auto& [type, layer] : layers) {
        SCOPED_TRACE(type);
        const std::string other = dir.file("relinked-" + std::to_string(type) + ".pcap");
        relink(path, other, type, layer);
        const Replayed o = replayFile(other);
        EXPECT_EQ(o.records, seen);
        EXPECT_EQ(o.sentHeaders, simReceived);
    }
}

TEST(Replay, ATcpdumpCaptureOfTheSimulatorsTrafficReplaysTheSame) {
    // Stays null unless one of the two paths can be executed; if both can, the later one is used.
    const char* tcpdump = nullptr;
    for (const char* p : {"/usr/bin/tcpdump", "/usr/sbin/tcpdump"}) {
        if (::access(p, X_OK) == 0) tcpdump = p;
    }
    if (tcpdump == nullptr || ::geteuid() != 0) {
        GTEST_SKIP() << "tcpdump cannot capture here (not installed, or not root); the "
                        "Ethernet rewrite of the previous test stands in for it";
    }
    TempDir dir;
    const std::string own = dir.file("own.pcap");
    const std::string theirs = dir.file("tcpdump.pcap");
    // -U and --immediate-mode get each packet into the file without waiting for a full buffer,
    // which the polling below relies on. -Z root keeps tcpdump from changing to another user, who
    // could not write into the owner-only directory mkdtemp makes.
    ProgramRun td(tcpdump, {"-i", "lo", "--immediate-mode", "-U", "-Z", "root", "-w", theirs,
                            "udp and host 127.0.12.61"});
    ASSERT_TRUE(td.started());
    // The session may start only once tcpdump is listening, or its first packets would be missing
    // from the file.
    const bool listening = td.readUntil(
        [](const std::string&, const std::string& err) {
            return err.find("listening on") != std::string::npos;
        },
        10s);
    if (!listening || td.err().find("listening on") == std::string::npos) {
        GTEST_SKIP() << "tcpdump cannot capture on the loopback interface here: " << td.err();
    }
    std::vector<std::string> seen;
    {
        qtest::SimLink link("127.0.12.61");
        ASSERT_TRUE(link.open);
        ASSERT_EQ(link.session.CommModule()->StartCapture(own.c_str()), 1);
        seen = streamSession(link.session, 30);
        EXPECT_EQ(link.session.Close(), 1);
        ASSERT_EQ(link.session.CommModule()->StopCapture(), 1);
    }
    const Replayed mine = replayFile(own);
    EXPECT_EQ(mine.records, seen);
    // tcpdump writes each packet as it takes it: wait until it has them all.
    EXPECT_TRUE(qtest::eventually(
        [&] {
            // Each poll opens the file afresh and counts from the start. A file that cannot be
            // opened yet counts as not ready rather than as a failure.
            qcap::PcapSource s;
            if (!s.open(theirs, nullptr)) return false;
            qcap::Unit u;
            std::uint64_t n = 0;
            while (s.next(u)) ++n;
            // The session's own capture sets the number to wait for. Signalling tcpdump earlier
            // could lose the last packets.
            return n >= mine.summary.units;
        },
        10s));
    td.signal(SIGINT);
    // Only the fact that tcpdump ended is required here; its exit status is not checked.
    ASSERT_TRUE(td.finish(kRunTimeout).has_value());
    const Replayed r = replayFile(theirs);
    EXPECT_EQ(r.summary.linkType, DLT_EN10MB);
    EXPECT_EQ(r.records, seen);
    EXPECT_EQ(r.sentHeaders, mine.sentHeaders);
}

// The capture plays the controller's part: a new session runs the same sequence of commands
// against it, and must receive the same records and send the same frame headers as the recorded
// host.
TEST(LiveReplay, AGoldenCapturePlayedBackGivesANewSessionItsRecords) {
    const std::string golden = kData + "/udp_stream.pcap";
    const Replayed expected = replayFile(golden);
    ASSERT_GT(expected.records.size(), 10u);

    sim::ReplayScript script;
    std::string why;
    ASSERT_TRUE(sim::loadReplay(golden, script, &why)) << why;
    // Checked before the script is moved into installReplay below.
    EXPECT_EQ(script.hostFrames, expected.sentHeaders.size());
    sim::Options o;
    o.address = "127.0.12.62";
    // The answers are to come from the script installed below, not from the simulator's standard
    // handlers.
    o.standardHandlers = false;
    sim::Simulator s(o);
    // Atomic because the replay's callback sets it while this thread polls it.
    std::atomic<bool> finished{false};
    sim::installReplay(s, std::move(script), true, [&](const std::string&) { finished = true; });
    ASSERT_TRUE(s.start()) << s.error();
    QUORIN::S_SIXDTRACKER t;
    qtest::AddressRecord rec("127.0.12.62");
    ASSERT_EQ(t.Init(rec.arg()), 1);
    // Asking for exactly as many records as the capture holds keeps the session streaming until
    // the whole recording has been delivered.
    const std::vector<std::string> got = streamSession(t, expected.records.size());
    EXPECT_EQ(t.Close(), 1);
    // The callback refers to `finished`, and the history is compared after the stop, so the script
    // is given time to run to its end first.
    EXPECT_TRUE(qtest::eventually([&] { return finished.load(); }));
    t.Quit();
    s.stop();
    EXPECT_EQ(got, expected.records);
    EXPECT_EQ(headersOf(s.history()), expected.sentHeaders);
}

// ---- the programs -----------------------------------------------------------------------

std::string cli() {
    return qtest::cliProgram();
}
using qtest::simProgram;

#define SKIP_WITHOUT_PROGRAMS() QTEST_SKIP_WITHOUT_PROGRAMS()

int runToEnd(ProgramRun& r) {
    return qtest::runToEnd(r, kRunTimeout);
}

// A file that cannot be opened reads as an empty string, so callers that need the file must check
// for that.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A final newline adds no empty entry: "a\nb\n" gives two lines. The CSV row count below depends
// on this.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

TEST(ReplayProgram, GoldenCapturesDecodeToTheirRecordedOutput) {
    SKIP_WITHOUT_PROGRAMS();
    // Made with the simulator (tests/data/README.md says how): UDP and
    // serial streams, status queries, a stream with corrupted bytes, and
    // tcpdump's Ethernet capture of a stream on the loopback interface.
    for (const char* name :
         {"udp_stream", "serial_stream", "udp_status", "udp_corrupt", "tcpdump_stream"}) {
        SCOPED_TRACE(name);
        ProgramRun r(cli(), {"replay", kData + "/" + name + ".pcap"});
        ASSERT_EQ(runToEnd(r), 0) << r.err();
        const std::string expected = readFile(kData + "/" + name + ".txt");
        // Catches a missing or empty expected-output file before the comparison, where it would
        // look like a decoding difference.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(r.out(), expected);
    }
}

TEST(ReplayProgram, CsvAndJsonCarryEveryRecordTheSessionSaw) {
    SKIP_WITHOUT_PROGRAMS();
    TempDir dir;
    const std::string cap = dir.file("cli.pcap");
    ProgramRun s(cli(),
                 {"--sim-address", "127.0.12.63", "--capture", cap, "stream", "--seconds", "0.1"});
    ASSERT_EQ(runToEnd(s), 0) << s.out() << s.err();
    unsigned long records = 0;
    ASSERT_NE(s.out().find("records  "), std::string::npos) << s.out();
    // "records  " is nine characters long, so adding 8 lands on its second space; the leading
    // blank in the format skips that and any further padding before the number.
    ASSERT_EQ(std::sscanf(s.out().c_str() + s.out().find("records  ") + 8, " %lu", &records), 1);
    ASSERT_GT(records, 0u);
    EXPECT_NE(s.out().find(" 0 dropped, in " + cap), std::string::npos) << s.out();

    const std::string csv = dir.file("records.csv");
    // Both outputs come from one run: the rows go to the CSV file and the JSON objects to standard
    // output.
    ProgramRun r(cli(), {"replay", cap, "--csv", csv, "--json"});
    ASSERT_EQ(runToEnd(r), 0) << r.err();
    const std::vector<std::string> csvLines = lines(readFile(csv));
    // The header line plus one row for each record the live session counted.
    ASSERT_EQ(csvLines.size(), records + 1);
    EXPECT_EQ(csvLines[0].rfind("time_s,heartbeat,mode,elevation_deg,azimuth_deg,", 0), 0u)
        << csvLines[0];

    // One object per line, each with its type; the summary agrees with the
    // record lines and with what the session counted.
    std::map<std::string, unsigned long> types;
    std::string summary;
    for (const std::string& l : lines(r.out())) {
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(l.front(), '{');
        EXPECT_EQ(l.back(), '}');
        const std::size_t at = l.find("\"type\":\"");
        ASSERT_NE(at, std::string::npos) << l;
        // The pattern "type":" is 8 characters long, so the value starts at at + 8 and runs to the
        // next quote. With at = 1 and the value record, the quote is at 15 and the length is 15 -
        // 8 - 1 = 6.
        const std::string type = l.substr(at + 8, l.find('"', at + 8) - at - 8);
        ++types[type];
        if (type == "summary") summary = l;
        int depth = 0;
        bool inString = false;
        // Brackets count only outside strings, and a backslash inside a string skips the next
        // character, so an escaped quote does not end the string.
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (inString) {
                if (l[i] == '\\')
                    ++i;
                else if (l[i] == '"')
                    inString = false;
            } else if (l[i] == '"') {
                inString = true;
            } else if (l[i] == '{' || l[i] == '[') {
                ++depth;
            } else if (l[i] == '}' || l[i] == ']') {
                --depth;
                EXPECT_GE(depth, 0) << l;
            }
        }
        EXPECT_EQ(depth, 0) << l;
        EXPECT_FALSE(inString) << l;
    }
    EXPECT_EQ(types["record"], records);
    EXPECT_EQ(types["summary"], 1u);
    // The trailing comma makes the number match whole: 12 would otherwise also be found in 120.
    EXPECT_NE(summary.find("\"records\":" + std::to_string(records) + ","), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\"checksum_failures\":0,"), std::string::npos) << summary;
}

TEST(ReplayProgram, CommandLineErrorsAndFilesThatMustNotBeTouched) {
    SKIP_WITHOUT_PROGRAMS();
    TempDir dir;
    const std::string existing = dir.file("existing");
    // The temporary stream closes at the end of this statement, so the text is on disk before any
    // program runs.
    std::ofstream(existing) << "keep";
    const std::string golden = kData + "/udp_stream.pcap";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 2 stands for a malformed command line, status 1 for a well-formed one whose file
    // cannot be used. `existing` is tried as the replay input, the CSV target and the capture
    // target.
    const std::vector<Case> cases = {
        {{"replay"}, 2},
        {{"replay", golden, golden}, 2},
        {{"replay", golden, "--bogus"}, 2},
        {{"replay", golden, "--csv"}, 2},
        {{"replay", dir.file("missing.pcap")}, 1},
        {{"replay", existing}, 1},                   // not a capture
        {{"replay", golden, "--csv", existing}, 1},  // never overwritten
        {{"--sim-address", "127.0.12.64", "--capture", existing, "ping"}, 1},
        {{"--capture"}, 2},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        ProgramRun r(cli(), c.args);
        EXPECT_EQ(runToEnd(r), c.status) << r.out() << r.err();
        EXPECT_FALSE(r.err().empty());
    }
    // Checked once after all the cases, so a change made by any of them shows here.
    EXPECT_EQ(readFile(existing), "keep");
}

TEST(ReplayProgram, TrackerSimReplaysACaptureToTheFieldToolAndCapturesItsOwnSide) {
    SKIP_WITHOUT_PROGRAMS();
    TempDir dir;
    const std::string golden = kData + "/udp_stream.pcap";
    const std::string simSide = dir.file("sim.pcap");
    const std::string cliSide = dir.file("cli.pcap");
    const Replayed expected = replayFile(golden);
    ProgramRun sim(simProgram(), {"--address", "127.0.12.65", "--replay", golden, "--capture",
                                  simSide, "--quiet"});
    // The client may start only after the simulator has printed its address and port; before that
    // there may be nothing to answer it.
    ASSERT_TRUE(sim.readUntil(
        [](const std::string& out, const std::string&) {
            return out.find("127.0.12.65:40975") != std::string::npos;
        },
        10s))
        << sim.err();
    ProgramRun c(cli(),
                 {"--address", "127.0.12.65", "--capture", cliSide, "stream", "--seconds", "0.1"});
    EXPECT_EQ(runToEnd(c), 0) << c.out() << c.err();
    // Waiting for this line ensures that the signal does not cut the script short.
    EXPECT_TRUE(sim.readUntil(
        [](const std::string&, const std::string& err) {
            return err.find("replay finished") != std::string::npos;
        },
        10s))
        << sim.err();
    sim.signal(SIGINT);
    // The simulator must have exited before its capture is read below. Unlike an interrupted
    // tracker-cli command, it ends with status 0 on the signal.
    EXPECT_EQ(runToEnd(sim), 0) << sim.err();
    // Both ends recorded the same session, and it is the golden one's.
    const Replayed fromCli = replayFile(cliSide);
    const Replayed fromSim = replayFile(simSide);
    EXPECT_EQ(fromCli.records, expected.records);
    EXPECT_EQ(fromSim.records, expected.records);
    // Sent means sent by the host in both files. The simulator's capture marks the frames it
    // received that way too, or the two lists could not match.
    EXPECT_EQ(fromSim.sentHeaders, fromCli.sentHeaders);
}

}  // namespace
