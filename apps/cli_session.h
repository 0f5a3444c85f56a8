// How tracker-cli and tracker-demo reach a tracker: the one place that starts
// the simulator, opens the session on UDP or a serial port, checks the link
// and binds the firmware objects, and the one place that closes it all again.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "apps/cli_report.h"
#include "quorin/comm.h"
#include "quorin/tracker.h"
#include "sim/accessory.h"

namespace sim {
class Simulator;
}

namespace cli {

// Where the controller is. Neither an address nor a serial port: the
// simulator, started in this process.
struct LinkOptions {
    std::string address;  // a controller over UDP (port 40975)
    std::string serial;   // a controller on a serial port
    unsigned long baud = 115200;
    std::string simAddress = "127.0.0.78";  // loopback only
    bool simPty = false;      // the simulator on a pseudo-terminal, opened as a serial port
    bool simLog = false;      // the simulator's line per message, on standard error
    unsigned simDelayMs = 0;  // every answer of the simulator leaves this late (a slow link)
    // The accessory the simulator has attached (--sim-accessory KIND).
    sim::AccessoryKind simAccessory = sim::AccessoryKind::None;
    std::string capture;  // record the link into this new pcap file
    bool useSim() const { return address.empty() && serial.empty(); }
};

// A dotted IPv4 address into four bytes (network order); false when `text`
// is not one.
bool parseIPv4(const std::string& text, unsigned char out[4]);

// The time one ping waits for its answer (the library's command time-out).
constexpr int kPingTimeoutMs = 1000;

class Session {
  public:
    Session();
    // close().
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the simulator when the options name no controller, opens the
    // session (Init), checks the link with one ping and, when `bind`, binds
    // the firmware objects. Reports the controller as a row and any step that
    // fails as a failure row; false when the subcommand cannot run. The
    // ping bounds the time a run against a silent address takes.
    bool open(const LinkOptions& o, bool bind, Report& r);
    // What closing the session came to.
    struct Closed {
        bool told = false;      // the tracker acknowledged that the host closes
        bool released = false;  // the link was closed and the session released
    };
    // Tells the tracker that the host closes (when it answered the link
    // check) and releases the session; the simulator keeps running, so that
    // its counts can still be read. Idempotent.
    Closed closeTracker();
    // closeTracker(), then stops the simulator. Idempotent.
    void close();

    QUORIN::S_SIXDTRACKER& tracker() { return *tracker_; }
    // The simulator started in this process; null for a real controller.
    sim::Simulator* simulator() { return sim_.get(); }
    // The link capture's counters as close() left them (all 0 without one).
    const LINKCAPTURESTATUS& captureStatus() const { return captureStatus_; }
    bool capturing() const { return capturing_; }

  private:
    std::unique_ptr<sim::Simulator> sim_;
    std::unique_ptr<QUORIN::S_SIXDTRACKER> tracker_;
    // What Init is given must outlive the session's opening.
    unsigned char addressRecord_[5] = {};
    std::string portName_;
    QUORIN::S_SIXDTRACKER::SerialPortRecord serialRecord_{};
    bool answered_ = false;
    bool capturing_ = false;
    LINKCAPTURESTATUS captureStatus_{};
};

// Polls `done` every 2 ms until it holds or `ms` have passed; true when it
// held. For results that arrive on their own after a command has returned.
template <class Pred>
bool pollFor(Pred done, double ms) {
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        if (done()) return true;
        if (std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count() >= ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The data log files (Tck_*.dat) in the current directory.
std::set<std::string> dataLogFiles();

}  // namespace cli
