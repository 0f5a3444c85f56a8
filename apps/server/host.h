// The session host of tracker-server: the one library session the server
// keeps for all its clients, whatever front they come through (HTTP and
// WebSocket, or another).
//
// It owns:
//  - the session: opened as tracker-cli opens it (apps/cli_session.h: UDP,
//    serial port, or the simulator started in this process), bound, the
//    accessory detected, the stream started;
//  - a reader thread that takes every record with its arrival stamp
//    (WaitRTDataStamped, 100 ms at a time, so it notices close() within
//    that) and hands it to the fan-out (apps/server/fanout.h: a bounded queue per subscriber);
//  - the control lease (apps/server/lease.h): only its holder's commands
//    reach the tracker;
//  - the command table (apps/server/commands.h) and the snapshots of status
//    and health as JSON.
//
// A front uses only this:
//   Host host(options);  if (!host.open(why)) ...
//   host.lease().take(owner) / release(token) / ownerGone(owner)
//   host.command(name, leaseToken, bodyText)   -> Outcome (status + JSON)
//   host.position(), host.environment()        -> Outcome (no lease needed)
//   host.status(), host.health()               -> JSON snapshots
//   host.fanout().subscribe({rateHz, capacity, wake}) -> records
//   host.captureFile(why)                      -> the last finished capture
//   host.close()
//
// Threading: open() and close() belong to one thread (the owner's); every
// other member may be called from any thread at any time between them.
// command(), position() and environment() block the calling thread while the
// library waits for the tracker (at most its time-out, 1000 ms, per call);
// commands run one at a time (a second caller waits for the first), so a
// front should call them off its event loop. status(), health(), lease() and
// fanout() never talk to the tracker and never block for long.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "apps/cli_session.h"
#include "apps/server/commands.h"
#include "apps/server/fanout.h"
#include "apps/server/lease.h"

namespace server {

struct HostOptions {
    // Where the tracker is (tracker-cli's link options: --address, --serial,
    // --baud, or the simulator in this process).
    cli::LinkOptions link;
    // The simulator in this process, before it is bound: its serial number
    // (0: its own), its stream rate (0: its own, 1000 Hz) and the records
    // per datagram (0: its own, 1).
    unsigned long simSerial = 0;
    double simRateHz = 0.0;
    unsigned simFramesPerDatagram = 0;
    // A scenario file (sim/README.md) the simulator plays from the moment
    // the stream starts: target paths, beam breaks, mode changes. "": none.
    std::string simScenario;
    // Start the real-time stream once the session is open.
    bool startStream = true;
    // A lease not used for this long ends.
    std::chrono::milliseconds leaseTimeout{30000};
    // Where capture-start writes its files (made when missing, mode 0700).
    std::string captureDir;
    // Where the opening's progress lines go (null: nowhere).
    std::FILE* log = stderr;
};

// The most a command body may hold (the fronts refuse more before reading it).
constexpr std::size_t kMaxBodyBytes = 16 * 1024;

class Host {
  public:
    explicit Host(HostOptions o);
    ~Host();  // close()
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Opens, binds, detects the accessory, starts the stream and the reader.
    // False with the reason in `why`.
    bool open(std::string& why);
    // Stops the reader, any capture, and closes the session (and the
    // simulator). Idempotent.
    void close();

    Lease& lease() { return lease_; }
    Fanout& fanout() { return fanout_; }

    // Runs the command `name` for the holder of `leaseToken` with the JSON
    // `body`: 404 for an unknown command, 400/413/422 for a bad body, 409
    // when `leaseToken` does not hold the lease (nothing is sent to the
    // tracker in all of these), else the command's outcome.
    Outcome command(std::string_view name, const std::string& leaseToken, std::string_view body);
    // The four encoder angles and the ADM distance; the environment values.
    Outcome position();
    Outcome environment();

    // {"identity":{..},"mode":{..},"link":{..},"accessory":{..},"stream":{..},
    //  "clients":{..},"lease":{..},"capture":{..}}
    nlohmann::json status() const;
    // {"ok":bool,"link":"open|faulted|closed","last_byte_age_ms":..,"streaming":bool,
    //  "records_per_second":..}: ok while the link is open and, when the
    //  stream is on, records arrived within the last second.
    nlohmann::json health() const;

    // The file of the last capture that was stopped; nullopt (why) when none.
    std::optional<std::string> captureFile(std::string& why) const;

    // ---- for the command rows --------------------------------------------------
    QUORIN::S_SIXDTRACKER& tracker() { return session_.tracker(); }
    // The simulator started in this process (null for a real tracker).
    sim::Simulator* simulator() { return session_.simulator(); }
    Outcome startStream();
    Outcome stopStream();
    Outcome startCapture();
    Outcome stopCapture();
    // The mode the tracker reports now (TckOpmode), kept for status().
    void refreshMode();

  private:
    void readLoop();
    void countRecord(long long monoNs);

    HostOptions opts_;
    cli::Session session_;
    Lease lease_;
    Fanout fanout_;
    std::atomic<bool> open_{false};

    std::mutex commandMu_;  // one command on the tracker at a time

    // Identity, read once at open().
    unsigned long serial_ = 0;
    unsigned long model_ = 0;
    std::string controller_;
    int accessoryState_ = -1;

    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::atomic<bool> streaming_{false};
    std::atomic<int> mode_{-1};
    std::atomic<unsigned long long> records_{0};
    std::atomic<long long> lastRecordMonoNs_{0};
    // Records per second over the last full window (reader thread writes).
    std::atomic<double> rate_{0.0};
    long long windowStartNs_ = 0;
    unsigned long long windowCount_ = 0;

    mutable std::mutex captureMu_;
    bool capturing_ = false;
    std::string capturePath_;
    std::string lastCapture_;
    unsigned captureSeq_ = 0;
};

}  // namespace server
