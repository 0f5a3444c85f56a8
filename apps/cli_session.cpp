/*
 * Brings up a tracker link in stages and takes it down in reverse. Opening optionally starts an
 * in-process simulator, initialises the tracker over UDP or serial, starts a capture, pings and
 * then binds; the first stage that fails is reported and ends the attempt. What was already
 * created stays in the members, so closing or destroying the session cleans up after a partial
 * opening too. Two small helpers parse IPv4 addresses and list data logs.
 */
#include "apps/cli_session.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "quorin/error.h"
#include "sim/simulator.h"

namespace cli {

bool parseIPv4(const std::string& text, unsigned char out[4]) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    out[0] = static_cast<unsigned char>(a);
    out[1] = static_cast<unsigned char>(b);
    out[2] = static_cast<unsigned char>(c);
    out[3] = static_cast<unsigned char>(d);
    return true;
}

// Constructor and destructor are defined here because the header only forward-declares
// sim::Simulator, and unique_ptr needs the complete type to delete it.
Session::Session() = default;

Session::~Session() {
    close();
}

bool Session::open(const LinkOptions& o, bool bind, Report& r) {
    // A simulator on a pseudo-terminal counts as serial too, so the code below treats it like a
    // real port.
    const bool serial = !o.serial.empty() || (o.useSim() && o.simPty);
    std::string port = o.serial;
    if (o.useSim()) {
        sim::Options so;
        so.transport = o.simPty ? sim::Options::Transport::Pty : sim::Options::Transport::Udp;
        so.address = o.simAddress;
        so.faults.delayMs = o.simDelayMs;
        so.accessory = o.simAccessory;
        if (o.simLog) {
            so.log = [](std::string_view line) {
                std::fprintf(stderr, "sim  %.*s\n", static_cast<int>(line.size()), line.data());
            };
        }
        sim_ = std::make_unique<sim::Simulator>(so);
        if (!sim_->start()) {
            r.fail("controller", "the simulator could not start: %s", sim_->error().c_str());
            return false;
        }
        r.row("controller", "simulator in this process, %s", sim_->endpoint().c_str());
        // Only the serial branch below reads `port`, so this matters just for the pseudo-terminal.
        port = sim_->slavePath();
    } else if (serial) {
        r.row("controller", "serial port %s at %lu baud", o.serial.c_str(), o.baud);
    } else {
        r.row("controller", "udp %s:40975", o.address.c_str());
    }

    tracker_ = std::make_unique<QUORIN::S_SIXDTRACKER>(serial ? 0 : 1);
    void* arg = nullptr;
    if (serial) {
        // serialRecord_ keeps a pointer into portName_, so the name is stored in the member first
        // and must not change while the record is in use.
        portName_ = port;
        serialRecord_ = {portName_.c_str(), static_cast<std::uint32_t>(o.baud), 8, 0, 0};
        arg = &serialRecord_;
    } else {
        if (!parseIPv4(o.useSim() ? o.simAddress : o.address, addressRecord_)) {
            r.fail("open", "not an IPv4 address");
            return false;
        }
        addressRecord_[4] = 1;  // the system picks the local port
        arg = addressRecord_;
    }
    // Emptied so that the reason read after a failure belongs to Init and not to an earlier call.
    QUORIN::ClearLastError();
    if (tracker_->Init(arg) != 1) {
        const QUORIN::LASTERROR e = QUORIN::LastError();
        if (serial) {
            r.fail("open", "the serial port %s could not be opened at %lu baud: %s",
                   portName_.c_str(), o.baud, e.message);
        } else {
            r.fail("open", "the UDP socket could not be opened: %s", e.message);
        }
        return false;
    }
    if (!o.capture.empty()) {
        // Before the first frame, so the capture holds the whole session.
        capturing_ = tracker_->CommModule()->StartCapture(o.capture.c_str()) == 1;
        if (!capturing_) {
            r.fail("capture", "%s could not be created (it must not exist yet)", o.capture.c_str());
            return false;
        }
        r.row("capture", "%s", o.capture.c_str());
    }
    if (tracker_->IsLowSpeedLink()) {
        r.row("link", "19200 baud: the library never asks for the environment on this link");
    }
    QUORIN::ClearLastError();
    // The result is kept because closeTracker() sends Close only to a tracker that has answered.
    answered_ = tracker_->Ping() == 1;
    if (!answered_) {
        const QUORIN::LASTERROR e = QUORIN::LastError();
        if (e.code == QUORIN::ERR_TIMEOUT) {
            r.fail("link", "%s", e.message);
        } else if (e.code == QUORIN::ERR_NONE) {
            r.fail("link", "no answer to a ping within %d ms", kPingTimeoutMs);
        } else {
            r.fail("link", "the ping could not be sent: %s", e.message);
        }
        return false;
    }
    QUORIN::ClearLastError();
    bool bound = true;
    if (bind) {
        // The inner scope ends the progress line before a bind failure is reported, so the two do
        // not mix on a terminal.
        Progress progress("binding the firmware objects");
        bound = tracker_->TckObjectBind(0) == 1;
    }
    if (!bound) {
        r.fail("bind", "the firmware objects could not be bound: %s", QUORIN::LastError().message);
        return false;
    }
    return true;
}

// The order matters: Close needs the link still open, the capture stops after it, and Quit comes
// last. A second call finds no tracker and returns both flags false.
Session::Closed Session::closeTracker() {
    Closed c;
    if (tracker_) {
        if (answered_) c.told = tracker_->Close() == 1;
        if (capturing_ && tracker_->CommModule() != nullptr) {
            // The Close frame is in the capture; what is buffered is written.
            tracker_->CommModule()->StopCapture();
            // Copied now because the module is reached through the tracker, which is destroyed
            // below.
            tracker_->CommModule()->GetCaptureStatus(&captureStatus_);
        }
        c.released = tracker_->Quit() == 1;
        tracker_.reset();
        answered_ = false;
    }
    return c;
}

void Session::close() {
    // The tracker goes first, so that a simulator is still running to answer its Close.
    closeTracker();
    if (sim_) {
        sim_->stop();
        sim_.reset();
    }
}

std::set<std::string> dataLogFiles() {
    std::set<std::string> out;
    std::error_code ec;
    // With the error_code overload, a directory that cannot be opened gives an empty set instead
    // of an exception.
    for (const auto& e : std::filesystem::directory_iterator(".", ec)) {
        const std::string n = e.path().filename().string();
        // "Tck_.dat" is exactly 8 characters, so the size test demands at least one character
        // between prefix and suffix: "Tck_1.dat" passes.
        if (n.rfind("Tck_", 0) == 0 && n.size() > 8 && n.compare(n.size() - 4, 4, ".dat") == 0) {
            out.insert(n);
        }
    }
    return out;
}

}  // namespace cli
