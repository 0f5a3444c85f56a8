// Link captures read from Python: a capture file (the library's own or one
// of tcpdump's) replayed offline through the library's own decoder and routes
// (apps/replay.h), its records as one array of quorin.ESSENTIAL_DTYPE.
#include <algorithm>
#include <string>
#include <vector>

#include "binding.h"
#include "replay/replayer.h"

namespace qpy {

namespace {

// The data messages: each that the routes took and that left no record was
// rejected (a failed checksum; for a probe sync also a repeated trigger).
bool isDataMessage(const replay::Message& m) {
    // A sent message never counts, whatever its class and sub-code; the sub-codes below are
    // compared only for received messages of class 0x9A.
    if (m.dir != qcap::Dir::Received || m.cls() != 0x9A) return false;
    switch (m.sub()) {
        case 54:
        case 57:
        case 59:
        case 111:
            return true;
        default:
            return false;
    }
}

}  // namespace

void bindCapture(py::module_& m) {
    m.def(
        "read_capture",
        [](const std::string& path) {
            refuseNul(path, "read_capture", "path");
            // The records go straight into the array's own memory, grown in
            // place (RecordBuffer): held once, however long the capture.
            RecordBuffer records;
            std::size_t n = 0;
            std::vector<std::int64_t> marks;
            std::vector<QUORIN::RTDATASTAMP> stamps;
            std::int64_t rejected = 0;
            replay::Summary summary;
            std::string why;
            bool opened = false;
            {
                py::gil_scoped_release nogil;
                replay::Replayer r;
                opened = r.open(path, &why);
                if (opened) {
                    replay::Sink sink;
                    sink.message = [&](const replay::Message& msg,
                                       const std::vector<QUORIN::TCKESSENTIALDATA>& rs) {
                        for (const QUORIN::TCKESSENTIALDATA& rec : rs) *records.slot(n++) = rec;
                        stamps.insert(stamps.end(), msg.stamps.begin(), msg.stamps.end());
                        if (msg.routed && rs.empty() && isDataMessage(msg)) {
                            ++rejected;
                            marks.push_back(static_cast<std::int64_t>(n));
                            marks.push_back(rejected);
                        }
                    };
                    summary = r.run(sink);
                }
            }
            if (!opened) fail("read_capture", QUORIN::ERR_BAD_ARGUMENT, why);
            if (!summary.readError.empty()) {
                // As tracker-cli replay says it; what came before the damage
                // is not returned as if it were the whole capture.
                fail("read_capture", QUORIN::ERR_BAD_ARGUMENT,
                     path + ": damaged record after " + std::to_string(summary.fileRecords) +
                         " intact records: " + summary.readError);
            }
            py::array_t<std::int64_t> a(
                {static_cast<py::ssize_t>(marks.size() / 2), py::ssize_t{2}});
            std::copy(marks.begin(), marks.end(), a.mutable_data());
            py::dict d;
            d["records"] = records.release(n);
            d["stamps"] = stampArray(stamps);
            d["checksum_marks"] = a;
            d["crc_errors"] = summary.checksumFailures;
            d["messages"] = summary.messages;
            d["capture_drops"] = summary.captureDrops;
            return d;
        },
        py::arg("path"),
        R"(Replays a link capture (a pcap file of the library's, or tcpdump's of a
controller's UDP port 40975) offline through a session on the library's
capture link, as tracker-cli replay does, without a network. Returns a dict:
records (an array of ESSENTIAL_DTYPE, the records a session would have
delivered, in order), stamps (an array of STAMP_DTYPE as long as records:
each record's arrival stamp, the capture's time of the packet that ended
its frame, in ns since the epoch in both fields), checksum_marks (rows
of (records so far, rejected data messages so far) at each data message that
left no record), crc_errors (the tracker-data checksum failures the routes
counted), messages and capture_drops. Raises quorin.Error (BAD_ARGUMENT) when
the file cannot be read as a capture, when the path holds a NUL character,
and when the file is damaged (cut inside a record, e.g. by a writer that was
killed): the message names the path, the intact records before the damage
and libpcap's reason, as tracker-cli replay reports it; nothing is returned
then. A capture that ends between two records is read whole. The records
are held once while they are read (the array grows in place). Each call
reads with a replay of its own and the GIL released: calls from several
threads at once are independent.)");
}

}  // namespace qpy
