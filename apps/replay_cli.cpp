// tracker-cli replay: prints a link capture message by message, played
// through a session on a capture link.
#include "apps/replay_cli.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "apps/new_file.h"
#include "apps/replay_messages.h"
#include "apps/text_escape.h"
#include "replay/replayer.h"

namespace replay {

using textesc::jsonString;

namespace {

// Any direction other than Sent reads as "recv"; both words have four letters, which keeps the
// text columns aligned.
const char* dirText(qcap::Dir d) {
    return d == qcap::Dir::Sent ? "sent" : "recv";
}

// Joins the fields for the text output: elevation 1.5 with unit "deg" and status "ready" with no
// unit give "elevation 1.5 deg, status ready". No fields give an empty string.
std::string joinText(const Fields& fs) {
    std::string s;
    for (const Field& f : fs) {
        if (!s.empty()) s += ", ";
        s += f.name + " " + f.value;
        if (f.unit[0] != '\0') s += std::string(" ") + f.unit;
    }
    return s;
}

// "elevation" with unit "deg" -> "elevation_deg"; spaces become '_'.
std::string key(const Field& f) {
    std::string k = f.name;
    for (char& c : k) {
        if (c == ' ') c = '_';
    }
    // The unit is appended after the spaces are replaced, so only the name is rewritten. A percent
    // sign becomes "pct" to keep the key a plain word: "duty" in "%" gives "duty_pct".
    if (f.unit[0] != '\0') k += std::string("_") + (std::strcmp(f.unit, "%") == 0 ? "pct" : f.unit);
    return k;
}

std::string jsonFields(const Fields& fs) {
    std::string s = "{";
    for (const Field& f : fs) {
        // The opening brace is already there, so a size above 1 means a field has been written and
        // a comma is due.
        if (s.size() > 1) s += ',';
        // A field marked as a number goes out unquoted, so its value text must itself be a valid
        // JSON number; everything else is quoted and escaped by jsonString.
        s += jsonString(key(f)) + ":" + (f.number ? f.value : jsonString(f.value));
    }
    return s + "}";
}

double seconds(std::int64_t ns, std::int64_t t0) {
    // Subtracts as integers first: a double holds whole numbers exactly only up to 2^53, so
    // converting large nanosecond timestamps before the subtraction would lose their low digits.
    // 1500000000 ns after t0 gives 1.5.
    return static_cast<double>(ns - t0) / 1e9;
}

}  // namespace

// Opens the capture, then the CSV if one is asked for, and prints from the two sink callbacks
// while Replayer::run works through the file; the summary follows once run returns. With json set,
// each message, record, drop and the summary is one object on its own line, told apart by "type".
// Returns 0 on success and 1 when a file cannot be opened or the capture turns out damaged.
int runReplay(const ReplayArgs& a) {
    const std::string& file = a.file;
    const std::string& csvPath = a.csv;
    const bool json = a.json;
    Replayer r;
    std::string why;
    if (!r.open(file, &why)) {
        std::fprintf(stderr, "tracker-cli replay: %s\n", why.c_str());
        return 1;
    }
    std::FILE* csv = nullptr;
    // Created after the capture has opened, so a wrong capture path leaves no empty CSV behind,
    // and before the replay, so an existing CSV name is refused before anything is printed.
    if (!csvPath.empty() && (csv = progfiles::createOwnerOnly(csvPath, why)) == nullptr) {
        std::fprintf(stderr, "tracker-cli replay: %s\n", why.c_str());
        return 1;
    }
    bool csvHeader = false;

    Sink sink;
    // Called by run for every message, sent ones included; those come with an empty record list.
    // The callback holds references to r, csv and csvHeader, which all outlive the call to run.
    sink.message = [&](const Message& m, const std::vector<QUORIN::TCKESSENTIALDATA>& recs) {
        // The header travels apart from the words, as run split them, so the size counts the words
        // after the header.
        const qwire::Frame f{m.header, m.words.data(), static_cast<std::uint32_t>(m.words.size())};
        Fields fs;
        messageFields(m.dir, f, fs);
        // Time since the first unit of the capture; run stores that start before it calls a sink,
        // so r.firstTs() is already valid here.
        const double t = seconds(m.tsNs, r.firstTs());
        const std::string name = messageName(m.dir, m.cls(), m.sub());
        if (json) {
            std::printf(
                "{\"type\":\"message\",\"time_s\":%.6f,\"dir\":\"%s\",\"class\":%u,\"index\":%u,"
                "\"sub\":%u,\"name\":%s,\"fields\":%s}\n",
                t, dirText(m.dir), m.cls(), m.index(), m.sub(), jsonString(name).c_str(),
                jsonFields(fs).c_str());
        } else {
            char head[64];
            std::snprintf(head, sizeof head, "%11.6f s  %s  %02X/%-3u ", t, dirText(m.dir), m.cls(),
                          m.sub());
            std::printf("%s %s%s%s\n", head, name.c_str(), fs.empty() ? "" : "  ",
                        joinText(fs).c_str());
        }
        // Records carry the time of the message that yielded them, so several records from one
        // message share the same time_s.
        for (const QUORIN::TCKESSENTIALDATA& rec : recs) {
            Fields rf;
            recordFields(rec, rf);
            if (json) {
                std::printf("{\"type\":\"record\",\"time_s\":%.6f,\"fields\":%s}\n", t,
                            jsonFields(rf).c_str());
            } else {
                std::printf("%30s record  %s\n", "", joinText(rf).c_str());
            }
            if (csv != nullptr) {
                // The column names come from the first record's fields, hence the wait until one
                // arrives; a capture without records leaves the CSV empty. Rows are written by
                // position, so recordFields must give the same fields in the same order for every
                // record.
                if (!csvHeader) {
                    std::fprintf(csv, "time_s");
                    for (const Field& x : rf) std::fprintf(csv, ",%s", key(x).c_str());
                    std::fputc('\n', csv);
                    csvHeader = true;
                }
                std::fprintf(csv, "%.6f", t);
                for (const Field& x : rf) std::fprintf(csv, ",%s", x.value.c_str());
                std::fputc('\n', csv);
            }
        }
    };
    // Reports a gap at the place where it occurred, between the messages before and after it.
    sink.captureDrop = [&](std::int64_t ts, std::uint64_t n) {
        const double t = seconds(ts, r.firstTs());
        if (json) {
            std::printf("{\"type\":\"capture_drop\",\"time_s\":%.6f,\"records\":%llu}\n", t,
                        static_cast<unsigned long long>(n));
        } else {
            std::printf("%11.6f s  the capture lost %llu records here\n", t,
                        static_cast<unsigned long long>(n));
        }
    };
    const Summary s = r.run(sink);
    // Closed before the summary, since no callback writes rows after run has returned.
    if (csv != nullptr) std::fclose(csv);

    std::uint64_t sent = 0;
    for (const auto& [k, n] : s.byKind) {
        // The bits above 16 of a kind's key hold the direction. Each message is counted in exactly
        // one kind, so the sent kinds add up to at most s.messages and the subtraction for the
        // received count cannot wrap.
        if ((k >> 16) == static_cast<std::uint32_t>(qcap::Dir::Sent)) sent += n;
    }
    const qcap::SkipCounts& k = s.skipped;
    if (json) {
        std::string kinds = "[";
        // Here key is the packed number and hides the function key() inside the loop.
        for (const auto& [key, n] : s.byKind) {
            const auto dir = static_cast<qcap::Dir>(key >> 16);
            // The cast to eight bits drops the direction left above the class: 0x10203 >> 8 is
            // 0x102, which becomes class 2.
            const auto cls = static_cast<std::uint8_t>(key >> 8);
            const auto sub = static_cast<std::uint8_t>(key);
            if (kinds.size() > 1) kinds += ',';
            kinds += "{\"dir\":\"" + std::string(dirText(dir)) +
                     "\",\"class\":" + std::to_string(cls) + ",\"sub\":" + std::to_string(sub) +
                     ",\"name\":" + jsonString(messageName(dir, cls, sub)) +
                     ",\"count\":" + std::to_string(n) + "}";
        }
        kinds += "]";
        std::printf(
            "{\"type\":\"summary\",\"file_records\":%llu,\"units\":%llu,\"messages\":%llu,"
            "\"sent\":%llu,\"received\":%llu,\"records\":%llu,\"checksum_failures\":%ld,"
            "\"unrouted\":%llu,\"capture_drops\":%llu,\"skipped\":%llu,\"kinds\":%s}\n",
            static_cast<unsigned long long>(s.fileRecords),
            static_cast<unsigned long long>(s.units), static_cast<unsigned long long>(s.messages),
            static_cast<unsigned long long>(sent),
            static_cast<unsigned long long>(s.messages - sent),
            static_cast<unsigned long long>(s.records), s.checksumFailures,
            static_cast<unsigned long long>(s.unrouted),
            static_cast<unsigned long long>(s.captureDrops),
            static_cast<unsigned long long>(k.total()), kinds.c_str());
    } else {
        std::printf("summary\n");
        std::printf("  file records     %llu (link type %d, %s)\n",
                    static_cast<unsigned long long>(s.fileRecords), s.linkType,
                    s.serial ? "serial" : "udp");
        std::printf("  units replayed   %llu\n", static_cast<unsigned long long>(s.units));
        std::printf("  messages         %llu (sent %llu, received %llu)\n",
                    static_cast<unsigned long long>(s.messages),
                    static_cast<unsigned long long>(sent),
                    static_cast<unsigned long long>(s.messages - sent));
        // Unpacks the keys as the JSON branch does; the rows come in the map's own order, not in
        // the order of the capture.
        for (const auto& [key, n] : s.byKind) {
            const auto dir = static_cast<qcap::Dir>(key >> 16);
            const auto cls = static_cast<std::uint8_t>(key >> 8);
            const auto sub = static_cast<std::uint8_t>(key);
            std::printf("    %s %02X/%-3u %-36s %llu\n", dirText(dir), cls, sub,
                        messageName(dir, cls, sub).c_str(), static_cast<unsigned long long>(n));
        }
        std::printf("  records          %llu\n", static_cast<unsigned long long>(s.records));
        std::printf("  checksum errors  %ld\n", s.checksumFailures);
        std::printf("  unrouted         %llu (received messages the library does not decode)\n",
                    static_cast<unsigned long long>(s.unrouted));
        std::printf("  capture drops    %llu\n", static_cast<unsigned long long>(s.captureDrops));
        std::printf(
            "  skipped          %llu (not IPv4 %llu, not UDP %llu, fragments %llu, truncated "
            "%llu, other port %llu, other peer %llu, unknown %llu)\n",
            static_cast<unsigned long long>(k.total()), static_cast<unsigned long long>(k.notIPv4),
            static_cast<unsigned long long>(k.notUdp), static_cast<unsigned long long>(k.fragments),
            static_cast<unsigned long long>(k.truncated),
            static_cast<unsigned long long>(k.otherPort),
            static_cast<unsigned long long>(k.otherPeer),
            static_cast<unsigned long long>(k.unknownRecord));
    }
    // Pushes out the buffered output before an error goes to stderr, so the message follows the
    // summary when both streams end in the same place.
    std::fflush(stdout);
    if (!s.linkError.empty()) {
        std::fprintf(stderr, "tracker-cli replay: %s: %s\n", file.c_str(), s.linkError.c_str());
        return 1;
    }
    // A damaged record ends in status 1, but only after the messages read before it and the
    // summary have been printed.
    if (!s.readError.empty()) {
        std::fprintf(stderr, "tracker-cli replay: %s: damaged record: %s\n", file.c_str(),
                     s.readError.c_str());
        return 1;
    }
    return 0;
}

}  // namespace replay
