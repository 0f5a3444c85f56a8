/*
 * Runs one tracker session for the server's fronts. open() opens the link, binds the firmware
 * objects, reads the identity and starts a reader thread, which turns each record into a
 * StreamItem, updates the atomics that status() and health() read, and publishes it to the
 * fan-out. Commands go through argument and lease checks, then run one at a time under commandMu_,
 * which position() and environment() share. The capture state has its own lock, captureMu_.
 * close() must join the reader before it closes the session the reader uses.
 */
#include "apps/server/host.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "apps/accessory_view.h"
#include "quorin/comm.h"
#include "quorin/error.h"
#include "sim/scenario.h"
#include "sim/simulator.h"

namespace server {

using nlohmann::json;

namespace {

long long nowNs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The tracker identifies the accessory a little after acknowledging the
// request (as tracker-cli waits for it).
constexpr double kIdentificationWaitMs = 1000.0;
// How long the reader waits for a record before it looks at its stop flag.
constexpr unsigned long kReadWaitMs = 100;
// The window records per second are counted over.
constexpr long long kRateWindowNs = 1000000000LL;

// A value that is neither open nor faulted reads as "closed".
const char* linkStateName(LINKSTATE s) {
    switch (s) {
        case LINK_OPEN:
            return "open";
        case LINK_FAULTED:
            return "faulted";
        default:
            return "closed";
    }
}

}  // namespace

// lease_ takes its timeout from opts_, as o has been moved from by then. This needs opts_ to be
// declared before lease_, since members are initialised in the order of their declaration.
Host::Host(HostOptions o) : opts_(std::move(o)), lease_(opts_.leaseTimeout) {}

Host::~Host() {
    close();
}

// Each step relies on the ones before it, and the first failure ends the open with its reason in
// `why`. A false return can leave the session open or the reader running; close(), which the
// destructor also calls, undoes both. Do not call it again without close() in between: assigning
// to reader_ while it is joinable ends the program.
bool Host::open(std::string& why) {
    // A scenario is read and checked whole before anything starts.
    sim::Scenario scenario;
    if (!opts_.simScenario.empty()) {
        if (!opts_.link.useSim()) {
            why = "a scenario is played by the simulator only";
            return false;
        }
        if (!sim::loadScenario(opts_.simScenario, scenario, &why)) return false;
    }
    std::FILE* sink = opts_.log;
    std::FILE* devnull = nullptr;
    // The report needs a stream to write to, so without a log its lines go to /dev/null.
    if (sink == nullptr) sink = devnull = std::fopen("/dev/null", "w");
    cli::Report report(sink, sink);
    // Bound below, once the simulator (when it is ours) has its identity.
    const bool opened = session_.open(opts_.link, false, report);
    // From here on `report` may hold a closed stream and must not be used.
    if (devnull != nullptr) std::fclose(devnull);
    if (!opened) {
        why = "the session could not be opened (see the lines above)";
        return false;
    }
    auto& t = session_.tracker();
    if (sim::Simulator* s = session_.simulator()) {
        // Done before the bind and the identity calls below, so that serial_ is read with the
        // chosen serial already in place. An option left at 0 keeps the simulator's own value.
        s->withState([&](sim::TrackerState& st) {
            if (opts_.simSerial != 0) st.objects.identity.serial = opts_.simSerial;
            if (opts_.simRateHz > 0.0) st.stream.rateHz = opts_.simRateHz;
            if (opts_.simFramesPerDatagram != 0) {
                st.stream.framesPerDatagram = opts_.simFramesPerDatagram;
            }
        });
        controller_ = "simulator in this process, " + s->endpoint();
    } else if (!opts_.link.serial.empty()) {
        controller_ = "serial port " + opts_.link.serial;
    } else {
        controller_ = "udp " + opts_.link.address + ":40975";
    }
    // Cleared first so that the message below can only come from this bind and not from an earlier
    // call.
    QUORIN::ClearLastError();
    if (t.TckObjectBind(0) != 1) {
        why =
            std::string("the firmware objects could not be bound: ") + QUORIN::LastError().message;
        return false;
    }
    if (t.TckGetSerialNumber(&serial_) != 1) {
        why = "the sensor identity did not give the serial number";
        return false;
    }
    // Unlike the serial number, a model that cannot be read does not stop the open.
    t.TckGetModelNumber(&model_);
    // Gives mode_ a value before the first record comes; after that the reader sets it from each
    // record.
    refreshMode();
    // Having no accessory is no failure. The poll writes to a local, so accessoryState_ changes
    // only once the tracker has given a state within the wait.
    if (t.DetectAccessory() == 1) {
        int state = -1;
        if (cli::pollFor([&] { return t.GetAccessoryState(&state) == 1; }, kIdentificationWaitMs)) {
            accessoryState_ = state;
        }
    }
    // Must come before the thread starts: a flag still set by an earlier close() would end
    // readLoop at once.
    stop_ = false;
    reader_ = std::thread([this] { readLoop(); });
    open_ = true;
    // The reader already runs here, so it is waiting when the first records arrive.
    if (opts_.startStream) {
        const Outcome o = startStream();
        if (!o.ok()) {
            why = o.body.value("error", std::string("the stream did not start"));
            return false;
        }
    }
    // There are steps only if a scenario was loaded, which the check at the top allows for the
    // simulator alone. They start last, on a session that is bound and, if asked for, streaming.
    if (!scenario.steps.empty()) sim::playScenario(*session_.simulator(), scenario);
    return true;
}

// The order matters: the reader uses the tracker, so it is joined first, which takes up to about
// one read wait (100 ms). A running capture is then stopped while the link still exists, and its
// path moves to lastCapture_ so that captureFile() can still give it. The session goes last.
void Host::close() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (open_) {
        std::lock_guard<std::mutex> g(captureMu_);
        if (capturing_ && session_.tracker().CommModule() != nullptr) {
            session_.tracker().CommModule()->StopCapture();
            capturing_ = false;
            lastCapture_ = capturePath_;
        }
    }
    open_ = false;
    session_.close();
}

void Host::readLoop() {
    auto& t = session_.tracker();
    QUORIN::TCKESSENTIALDATA rec{};
    QUORIN::RTDATASTAMP stamp{};
    while (!stop_.load(std::memory_order_relaxed)) {
        // A timeout and a failure are treated alike: the loop goes round and looks at stop_ again.
        if (t.WaitRTDataStamped(&rec, &stamp, kReadWaitMs) != 1) continue;
        // A new item for each record, since subscribers may still hold the earlier ones. It is
        // filled in completely, line included, before publish() shares it with other threads.
        auto item = std::make_shared<StreamItem>();
        StreamRecord& r = item->record;
        // When the record's bytes reached this host (the kernel's receive
        // time on UDP), not when this thread took it.
        r.wallNs = stamp.wallNs;
        r.monotonicNs = stamp.monotonicNs;
        r.heartbeat = rec.HeartBeat;
        r.mode = rec.OpMode;
        r.elevation = rec.CurPos.x;
        r.azimuth = rec.CurPos.y;
        r.distance = rec.ADMDistance;
        r.status = rec.sysStatus;
        item->line = recordLine(r);
        mode_.store(rec.OpMode, std::memory_order_relaxed);
        countRecord(r.monotonicNs);
        fanout_.publish(item);
    }
}

// Measures the rate over windows of at least one second on the arrival clock. n records span n - 1
// intervals, hence the - 1: with records 1 ms apart, the 1001st comes 1000 ms after the window's
// start and gives 1000 * 1e9 / 1e9 = 1000 a second. That record also opens the next window, so the
// count restarts at 1 and no interval is lost. A start of 0 means no record yet.
void Host::countRecord(long long monoNs) {
    records_.fetch_add(1, std::memory_order_relaxed);
    lastRecordMonoNs_.store(monoNs, std::memory_order_relaxed);
    if (windowStartNs_ == 0) windowStartNs_ = monoNs;
    ++windowCount_;
    const long long span = monoNs - windowStartNs_;
    if (span >= kRateWindowNs) {
        rate_.store(static_cast<double>(windowCount_ - 1) * 1e9 / static_cast<double>(span),
                    std::memory_order_relaxed);
        windowStartNs_ = monoNs;
        windowCount_ = 1;
    }
}

// A failed read leaves the last known mode in place.
void Host::refreshMode() {
    QUORIN::TRACKEROPMODE m{};
    if (session_.tracker().TckOpmode(&m) == 1) mode_.store(m, std::memory_order_relaxed);
}

// Checks go from the request to the session: unknown name 404, bad arguments 400 or 422, no lease
// 409, session not open 503. A malformed request is therefore refused without touching the lease,
// and nothing reaches the tracker until all have passed.
Outcome Host::command(std::string_view name, const std::string& leaseToken, std::string_view body) {
    const CommandRow* row = findCommand(name);
    if (row == nullptr) return refuse(404, "no command \"" + std::string(name) + "\"");
    json args;
    if (auto bad = parseArgs(*row, body, args)) return *bad;
    if (!lease_.use(leaseToken)) {
        return refuse(409, leaseToken.empty()
                               ? "this command needs control: take the lease first"
                               : "this client does not hold control (the lease ended or is "
                                 "another's)");
    }
    if (!open_) return refuse(503, "the session is not open");
    // Held while the row runs, so requests do not mix on the tracker. The mutex is not recursive:
    // a row's run must not call command(), position() or environment(), which would lock it again.
    std::lock_guard<std::mutex> g(commandMu_);
    Outcome o = row->run(*this, args);
    // Added to failures as well as successes. The body a row returns must be a JSON object, as
    // indexing an array or a plain value by name throws.
    o.body["command"] = row->name;
    return o;
}

// Needs no lease, as it only reads. Encoders and distance come from two calls one after the other,
// so they are not from the same instant; if either fails, the whole answer is that failure.
Outcome Host::position() {
    if (!open_) return refuse(503, "the session is not open");
    std::lock_guard<std::mutex> g(commandMu_);
    auto& t = session_.tracker();
    QUORIN::F_VECTOR4 pos{};
    QUORIN::ClearLastError();
    if (t.TckCurPosition(&pos) != 1) return libraryFailure("TckCurPosition");
    float distance = 0.0f;
    QUORIN::ClearLastError();
    if (t.TckAbsLaser(&distance) != 1) return libraryFailure("TckAbsLaser");
    Outcome o;
    // The JSON library makes an object of a list whose members are all pairs starting with a
    // string, and an array of any other list. So "encoders" becomes an array of four numbers
    // inside the object.
    o.body = {{"encoders", {pos.x, pos.y, pos.z, pos.w}},
              {"elevation", pos.x},
              {"azimuth", pos.y},
              {"distance_mm", distance}};
    return o;
}

Outcome Host::environment() {
    if (!open_) return refuse(503, "the session is not open");
    std::lock_guard<std::mutex> g(commandMu_);
    QUORIN::F_VECTOR4 env{}, further{};
    QUORIN::ClearLastError();
    if (session_.tracker().GetEnvironmentVariables(&env, &further) != 1) {
        return libraryFailure("GetEnvironmentVariables");
    }
    Outcome o;
    // The first three values have names of their own; the fourth goes out with the x, y and z of
    // the second vector as "further".
    o.body = {{"temperature_c", env.x},
              {"pressure_mmhg", env.y},
              {"humidity_percent", env.z},
              {"further", {env.w, further.x, further.y, further.z}}};
    return o;
}

// Takes no lock, so it can run while command() holds commandMu_, and open() can call it directly.
// streaming_ is set only on success, because health() expects recent records from then on.
Outcome Host::startStream() {
    auto& t = session_.tracker();
    QUORIN::ClearLastError();
    if (t.StartRTDataTransmission() != 1) return libraryFailure("StartRTDataTransmission");
    streaming_ = true;
    Outcome o;
    o.body = {{"ok", true}, {"call", "StartRTDataTransmission"}, {"streaming", true}};
    return o;
}

Outcome Host::stopStream() {
    auto& t = session_.tracker();
    QUORIN::ClearLastError();
    if (t.StopRTDataTransmission() != 1) return libraryFailure("StopRTDataTransmission");
    // Not reached when the stop fails: the stream still counts as on, and health() goes on asking
    // for records.
    streaming_ = false;
    Outcome o;
    o.body = {{"ok", true}, {"call", "StopRTDataTransmission"}, {"streaming", false}};
    return o;
}

// captureMu_ is held throughout, so two starts cannot both find capturing_ false, and status() and
// captureFile() never see the flag without its path.
Outcome Host::startCapture() {
    std::lock_guard<std::mutex> g(captureMu_);
    if (capturing_) return refuse(409, "a capture runs already: " + capturePath_);
    if (opts_.captureDir.empty()) return refuse(503, "no capture directory was given");
    std::error_code ec;
    // A directory that already exists is no error here. The mode is set at every start, so an
    // older directory also ends up with rights for its owner only.
    std::filesystem::create_directories(opts_.captureDir, ec);
    ::chmod(opts_.captureDir.c_str(), 0700);
    auto* comm = session_.tracker().CommModule();
    if (comm == nullptr) return refuse(503, "the session has no link");
    // A new name each time: StartCapture never overwrites a file.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The sequence number grows with each try, so two captures in the same second get
        // different names, such as capture-1700000000-3.pcap and capture-1700000000-4.pcap. The
        // exists() check below catches names left by an earlier run.
        char name[64];
        std::snprintf(name, sizeof name, "capture-%ld-%u.pcap",
                      static_cast<long>(std::time(nullptr)), ++captureSeq_);
        const std::string path = (std::filesystem::path(opts_.captureDir) / name).string();
        if (std::filesystem::exists(path, ec)) continue;
        QUORIN::ClearLastError();
        // Only a name already in use leads to another try; a failed start ends the loop, with
        // capturing_ still false.
        if (comm->StartCapture(path.c_str()) != 1) return libraryFailure("StartCapture");
        capturing_ = true;
        capturePath_ = path;
        Outcome o;
        o.body = {{"ok", true}, {"call", "StartCapture"}, {"file", name}};
        return o;
    }
    return refuse(503, "no free capture file name in " + opts_.captureDir);
}

Outcome Host::stopCapture() {
    std::lock_guard<std::mutex> g(captureMu_);
    if (!capturing_) return refuse(409, "no capture runs");
    auto* comm = session_.tracker().CommModule();
    if (comm != nullptr) comm->StopCapture();
    // Read after the stop. With no link the counters keep their initial values, and the capture is
    // still marked as finished.
    LINKCAPTURESTATUS cs{};
    if (comm != nullptr) comm->GetCaptureStatus(&cs);
    capturing_ = false;
    lastCapture_ = capturePath_;
    Outcome o;
    o.body = {{"ok", true},
              {"call", "StopCapture"},
              {"file", std::filesystem::path(capturePath_).filename().string()},
              {"records", cs.records},
              {"bytes", cs.bytes},
              {"dropped", cs.dropped}};
    return o;
}

// Gives the path of the last finished capture. While a new one runs, an earlier finished file is
// still given; the "still runs" reason appears only when there is none.
std::optional<std::string> Host::captureFile(std::string& why) const {
    std::lock_guard<std::mutex> g(captureMu_);
    if (lastCapture_.empty()) {
        why = capturing_ ? "the capture still runs: stop it first" : "no capture was made yet";
        return std::nullopt;
    }
    return lastCapture_;
}

// Does not take commandMu_, so a slow command does not hold it up. The values are read one after
// another while the reader goes on, so counts in different sections may be a few records apart.
json Host::status() const {
    if (!open_) return {{"error", "the session is not open"}};
    auto& self = const_cast<Host&>(*this);
    auto& t = self.session_.tracker();
    json s;
    s["identity"] = {{"serial_number", serial_}, {"model", model_}, {"controller", controller_}};
    const int mode = mode_.load(std::memory_order_relaxed);
    s["mode"] = {{"value", mode}, {"name", mode < 0 ? "unknown" : modeName(mode)}};

    LINKHEALTH h{};
    if (t.CommModule() != nullptr) t.CommModule()->GetLinkHealth(&h);
    s["link"] = {{"state", linkStateName(h.state)},
                 {"last_fault", h.lastFaultText != nullptr ? h.lastFaultText : ""},
                 {"last_byte_age_ms", h.lastByteAgeMs},
                 {"faults", h.faults},
                 {"dropped_blocks", h.droppedBlocks},
                 {"dropped_foreign", h.droppedForeign},
                 {"dropped_oversized", h.droppedOversized},
                 {"write_failures", h.writeFailures}};

    const apps::RecordKind kind = apps::recordKindOfState(accessoryState_);
    s["accessory"] = {{"state", accessoryState_},
                      {"kind", accessoryState_ < 0 ? "unknown" : apps::recordKindName(kind)}};

    QUORIN::HEARTBEATCOUNTS hb{};
    t.GetHeartbeatCounts(&hb);
    const long long last = lastRecordMonoNs_.load(std::memory_order_relaxed);
    // rate_ changes only when records arrive, so after the stream stops it would show its last
    // value for good. Once the newest record is two seconds old, 0 is reported instead.
    const bool recent = last != 0 && nowNs(CLOCK_MONOTONIC) - last < 2 * kRateWindowNs;
    s["stream"] = {{"on", streaming_.load()},
                   {"records", records_.load()},
                   {"records_per_second", recent ? rate_.load() : 0.0},
                   {"checksum_failures", t.GetCrcErrNum()},
                   {"library_drops", t.GetRTDataDropCount()},
                   {"heartbeats_missing", hb.missing},
                   {"heartbeats_repeated", hb.repeated},
                   {"heartbeats_backwards", hb.backwards}};

    const Fanout::Counters c = fanout_.counters();
    s["clients"] = {{"streams", c.subscribers},
                    {"full_rate", c.fullRate},
                    {"reduced_rate", c.reducedRate},
                    {"full_rate_dropped", c.fullRateDropped},
                    {"reduced_rate_skipped", c.reducedRateSkipped}};

    const Lease::Snapshot l = lease_.snapshot();
    s["lease"] = {{"held", l.held},
                  {"expires_in_ms", l.expiresInMs},
                  {"timeout_ms", lease_.timeout().count()},
                  {"taken", l.taken},
                  {"expired", l.expired},
                  {"lost", l.lost}};

    // Held to the end, so the flag, both paths and the counters belong to the same capture state.
    std::lock_guard<std::mutex> g(captureMu_);
    LINKCAPTURESTATUS cs{};
    if (t.CommModule() != nullptr) t.CommModule()->GetCaptureStatus(&cs);
    s["capture"] = {
        {"active", capturing_},
        {"file", capturing_ ? std::filesystem::path(capturePath_).filename().string() : ""},
        {"last_file", std::filesystem::path(lastCapture_).filename().string()},
        {"records", cs.records},
        {"bytes", cs.bytes},
        {"dropped", cs.dropped}};
    return s;
}

// The short check: the link must be open and, while the stream is on, a record must have come
// within the last second. With the stream off, silence is fine.
json Host::health() const {
    if (!open_) return {{"ok", false}, {"link", "closed"}};
    auto& t = const_cast<Host&>(*this).session_.tracker();
    LINKHEALTH h{};
    if (t.CommModule() != nullptr) t.CommModule()->GetLinkHealth(&h);
    const long long last = lastRecordMonoNs_.load(std::memory_order_relaxed);
    // Stricter than status(), which allows two seconds. With the last record 1.5 s old, status()
    // still shows the rate, while this shows 0 and, if streaming, is not ok.
    const bool recent = last != 0 && nowNs(CLOCK_MONOTONIC) - last < kRateWindowNs;
    const bool streaming = streaming_.load();
    const bool ok = open_ && h.state == LINK_OPEN && (!streaming || recent);
    return {{"ok", ok},
            {"link", linkStateName(h.state)},
            {"last_byte_age_ms", h.lastByteAgeMs},
            {"streaming", streaming},
            {"records_per_second", recent ? rate_.load() : 0.0}};
}

}  // namespace server
