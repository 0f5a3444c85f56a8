// The tracker controller simulator: plays the controller's end of the link on
// a UDP address (port 40975) or on a pseudo-terminal, cuts what it receives
// into frames with the library's own byte decoder, hands each frame to the
// handler registered for its (class code, sub-code), and sends whatever the
// handlers, the extensions and the tests ask for, through the fault injectors.
//
// It talks to the library only through the wire.
//
// Threads (all started by start(), all stopped and joined by stop()):
//  - the I/O thread sleeps until the link has input or stop() wakes it;
//    it decodes, dispatches and runs the handlers;
//  - the timer thread runs scheduled work (delayed sends, schedule());
//  - on a paced pseudo-terminal, the line's thread carries the units sent
//    onto the terminal at the line's pace (sim/line.h);
//  - one thread per addThread() body.
// stop() wakes every one of them at once; none polls for its stop.
//
// Threading contract:
//  - on(), onClass(), name() may be called at any time from any thread;
//    handlers registered later replace earlier ones for the same key.
//  - send(), sendRaw(), setFaults(), withState(), stats() and history() may
//    be called from any thread, handlers included; the wait functions from
//    any thread but a handler's.
//  - A handler runs on the I/O thread with the state lock held (it has the
//    state through Reply::state()): it must not block or wait for traffic.
//    To answer later it keeps Reply::peer() and uses schedule() and sendTo().
//  - start() and stop() are called by the owner, not from a handler.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codec/decoder.h"
#include "codec/dispatch.h"
#include "codec/frame.h"
#include "sim/accessory.h"
#include "sim/faults.h"
#include "sim/line.h"
#include "sim/link.h"
#include "sim/state.h"
#include "sim/stats.h"

namespace sim {

constexpr std::uint16_t kControllerPort = 40975;

enum class Direction { Received, Sent };

struct Options {
    enum class Transport { Udp, Pty };
    Transport transport = Transport::Udp;
    // UDP: the controller's address; the simulator binds it with `port`.
    std::string address = "127.0.0.1";
    std::uint16_t port = kControllerPort;
    // Where the foreign socket is bound (any port). Empty: `address` with the
    // top bit of its last number flipped (127.0.3.7 -> 127.0.3.135).
    std::string foreignAddress;
    // Seed of the fault injectors' random choices.
    std::uint64_t seed = 1;
    Faults faults;
    // The accessory attached to the simulated tracker (sim/accessory.h): sets
    // the identification code, model number, dual level and TTL mode it
    // needs. None: the defaults of TrackerState (the tracker alone).
    AccessoryKind accessory = AccessoryKind::None;
    // The physical tracker's rates and limits (sim/model.h): slew rate,
    // tracking limits, search reach and time.
    ModelOptions model;
    // Register the core handlers and every extension (objects, commands,
    // stream). Off: an empty registry, for tests that install their own.
    bool standardHandlers = true;
    // One line per message received and sent (and per fault that struck);
    // empty: no log. Called from the simulator's threads and from senders,
    // one call at a time.
    std::function<void(std::string_view)> log;
    // Pseudo-terminal only. Paced: bytes cross the terminal no faster than
    // they would cross a serial line at `baud` with `format`, both ways: a
    // sent unit waits in the send queue, and a received byte reaches the
    // decoder once its character time has passed. Off: as fast as the
    // terminal takes them (for tests that stream more than a line carries).
    bool paced = true;
    // Bits per second. 0: the rate the terminal is set to, which is the rate
    // the library opened it at (looked up again at every hand-over).
    std::uint32_t baud = 0;
    // The character frame. Unset: 8 data bits, no parity (all a terminal
    // keeps of what its far end set) and the terminal's stop bits.
    std::optional<LineFormat> format;
    // Bytes the send queue of a paced terminal holds. A unit that does not
    // fit pushes the oldest waiting units out (LinkCounters::unitsOverflowed,
    // logged).
    std::size_t sendQueueBytes = 16384;
    // Received frames kept for history() (oldest dropped first).
    std::size_t historyCapacity = 4096;
    // Sees every unit that crosses the link, as it crosses it: each unit
    // received (before any fault acts on it) and each unit handed to the
    // link (after the faults have split or corrupted it; units sent from the
    // foreign socket are not the link's and are not shown; on a paced
    // terminal, each unit once it has crossed the line, and none that the
    // full queue pushed out). `peer` is the other end (UDP). Called on the
    // I/O thread and on senders' threads, under the simulator's send lock
    // for sent units (on the line's thread on a paced terminal); it must not
    // block (the link capture only copies into its buffer).
    std::function<void(Direction d, const std::uint8_t* p, std::size_t n, const Peer& peer)> tap;
};

// How one message leaves.
struct SendOptions {
    // From the foreign socket (UDP), whatever Faults::foreignSender says.
    bool foreign = false;
    // Exactly as given: no delay, no drop, no corruption, no splitting.
    bool bypassFaults = false;
};

// A frame the simulator decoded, as kept in the history.
struct ReceivedFrame {
    std::uint32_t header = 0;
    std::vector<std::uint32_t> words;
    std::chrono::steady_clock::time_point when;
    std::uint8_t cls() const { return static_cast<std::uint8_t>(header); }
    std::uint8_t index() const { return static_cast<std::uint8_t>(header >> 8); }
    std::uint8_t sub() const { return static_cast<std::uint8_t>(header >> 16); }
    std::uint8_t ext() const { return static_cast<std::uint8_t>(header >> 24); }
};

class Simulator;

// What a handler gets besides the frame: the state (lock held) and the way
// back to the sender.
class Reply {
  public:
    // Finishes `fb` and sends it to the peer that sent the frame being
    // handled, through the fault injectors. False when the frame is invalid
    // (see FrameBuilder::finish) or could not be handed to the link.
    bool reply(qwire::FrameBuilder& fb, SendOptions o = {});
    bool replyRaw(const void* data, std::size_t n, SendOptions o = {});
    TrackerState& state() { return state_; }
    Simulator& sim() { return sim_; }
    const Peer& peer() const { return peer_; }

  private:
    friend class Simulator;
    Reply(Simulator& s, TrackerState& st, const Peer& p) : sim_(s), state_(st), peer_(p) {}
    Simulator& sim_;
    TrackerState& state_;
    Peer peer_;
};

using Handler = std::function<void(const qwire::Frame&, Reply&)>;

// Handed to addThread() bodies: they return once stopRequested().
class StopSignal {
  public:
    bool stopRequested() const;
    // Waits up to `d`; true when the stop was requested (at once, not at the
    // end of `d`).
    bool waitFor(std::chrono::nanoseconds d) const;

  private:
    friend class Simulator;
    explicit StopSignal(Simulator& s) : sim_(s) {}
    Simulator& sim_;
};

class Simulator {
  public:
    explicit Simulator(Options o = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens the link and starts the threads. False (see error()) when the
    // address cannot be bound or the pty cannot be created, or when already
    // started.
    bool start();
    // Stops and joins every thread and closes the link; idempotent. Sends
    // still scheduled are dropped.
    void stop();
    bool running() const;
    const std::string& error() const { return error_; }
    const Options& options() const { return opts_; }

    // "udp 127.0.0.1:40975" or "pty /dev/pts/N" once started.
    std::string endpoint() const;
    // The pty slave for the library to open (empty for UDP).
    std::string slavePath() const;
    // The serial line the simulator paces to: the terminal's settings with
    // the options' overrides. Baud 0 when not started or not on a terminal.
    LineSettings line() const;

    // ---- the other end ---------------------------------------------------------
    // UDP: the sender of the latest datagram accepted (replies and send() go
    // there); setPeer() names it before anything has arrived.
    Peer peer() const;
    void setPeer(const Peer& p);

    // ---- handlers ----------------------------------------------------------------
    void on(std::uint8_t cls, std::uint8_t sub, Handler h);
    // Fallback for the sub-codes of `cls` that have no handler of their own.
    void onClass(std::uint8_t cls, Handler h);
    // True when (cls, sub) has a handler of its own (a class fallback does not
    // count).
    bool handles(std::uint8_t cls, std::uint8_t sub) const;
    // Removes the handler of (cls, sub); the class fallback then applies.
    void off(std::uint8_t cls, std::uint8_t sub);
    // The name the log prints for a message in one direction ("Ping" for a
    // received 0x9A/11, "Acknowledge" for a sent 0x9A/48).
    void name(Direction d, std::uint8_t cls, std::uint8_t sub, std::string text);
    std::string nameOf(Direction d, std::uint8_t cls, std::uint8_t sub) const;

    // ---- sending -------------------------------------------------------------------
    // Finishes `fb` and sends it to the peer. False when the frame is invalid,
    // there is no peer yet (UDP) or the simulator is not running. Counted per
    // message and logged; faults apply unless bypassed.
    bool send(qwire::FrameBuilder& fb, SendOptions o = {});
    // Any bytes at all (a broken frame, several frames, noise). Logged as raw,
    // counted in LinkCounters::rawSent.
    bool sendRaw(const void* data, std::size_t n, SendOptions o = {});
    bool sendTo(const Peer& to, qwire::FrameBuilder& fb, SendOptions o = {});
    bool sendRawTo(const Peer& to, const void* data, std::size_t n, SendOptions o = {});

    // ---- faults --------------------------------------------------------------------
    void setFaults(const Faults& f);
    Faults faults() const;

    // ---- state, statistics, history --------------------------------------------------
    // Runs `fn` with the state lock held (re-entrant, so a handler's helper
    // may use it too).
    template <class Fn>
    auto withState(Fn&& fn) {
        std::lock_guard<std::recursive_mutex> g(stateMu_);
        return fn(state_);
    }
    const Stats& stats() const { return stats_; }
    std::vector<ReceivedFrame> history() const;
    void clearHistory();

    // Waits until `pred()` holds, re-checking it after every frame received
    // and every unit sent; false at the deadline. `pred` runs without the
    // state lock (use withState inside it when needed).
    bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
    // Waits until `count` frames of (cls, sub) have been received (and their
    // handlers have run).
    bool waitReceived(std::uint8_t cls, std::uint8_t sub, std::uint64_t count,
                      std::chrono::milliseconds timeout);

    // ---- extension services ---------------------------------------------------------
    // Runs `fn` on the timer thread after `delay`. Dropped at stop().
    void schedule(std::chrono::nanoseconds delay, std::function<void()> fn);
    // A thread of an extension (a data streamer): started by start() (at once
    // when already running), stopped by stop(); `body` returns when its
    // StopSignal says so.
    void addThread(std::function<void(const StopSignal&)> body);

  private:
    friend class Reply;
    friend class StopSignal;
    struct Registry;
    // Delayed sends waiting at most; more fail (counted in unitsFailed), so a
    // flood under a long delay cannot grow memory without bound.
    static constexpr std::size_t kMaxPendingTasks = 1 << 16;
    struct Task {
        std::chrono::steady_clock::time_point due;
        std::uint64_t seq;
        std::function<void()> fn;
        bool operator>(const Task& o) const { return due != o.due ? due > o.due : seq > o.seq; }
    };
    struct Sink {
        Simulator& s;
        void onFrameEnd() { s.onFrameEnd(); }
    };

    void ioLoop();
    // Feeds a unit read from a paced terminal to onUnit() as its bytes cross
    // the line; false when stop() came first.
    bool receivePaced(const std::uint8_t* p, std::size_t n);
    PacedSender::Hooks lineHooks();
    void timerLoop();
    void onUnit(const std::uint8_t* p, std::size_t n, const Peer& from);
    void onFrameEnd();
    void dispatch(const qwire::Frame& f);
    bool canSend(const Peer& to);
    std::string sendNote(SendOptions o) const;  // what the log adds to a sent message
    bool submit(const Peer& to, const std::uint8_t* p, std::size_t n, SendOptions o);
    void emit(const Peer& to, const std::uint8_t* bytes, std::size_t n, SendOptions o);
    // One unit onto the link, counted (sendMu_ held).
    void transmitLocked(const Peer& to, const std::uint8_t* unit, std::size_t len, bool foreign);
    // Sends the unit the reorder fault holds back, if it is still `generation`.
    void releaseHeld(std::uint64_t generation);
    void logFrame(Direction d, std::uint32_t header, const std::uint32_t* words, std::size_t count,
                  const char* note = nullptr);
    void logLine(const std::string& line);
    void notifyActivity();
    void startThread(std::function<void(const StopSignal&)>& body);
    bool chanceLocked(double share);  // faultMu_ held
    // The recode fault on the whole frames in `b`; how many it struck
    // (faultMu_ held).
    std::size_t recodeLocked(std::vector<std::uint8_t>& b, const Faults& f);

    Options opts_;
    std::string error_;
    std::unique_ptr<Link> link_;
    // The paced terminal's sender (null otherwise); lives from start() to
    // stop(), used under sendMu_.
    std::unique_ptr<PacedSender> paced_;
    LineClock rxClock_;  // I/O thread only
    std::uint32_t foreignIp_ = 0;

    // Run state. stopMu_ guards the flag that stop() raises and the timer
    // queue; stopCv_ wakes the timer thread and the extension threads.
    mutable std::mutex stopMu_;
    std::condition_variable stopCv_;   // extension threads
    std::condition_variable timerCv_;  // the timer thread
    bool started_ = false;
    bool stopping_ = false;
    std::vector<Task> tasks_;  // min-heap on (due, seq)
    std::uint64_t taskSeq_ = 0;
    std::chrono::steady_clock::time_point lastDelayedDue_{};
    std::unique_ptr<Waiter> waiter_;
    std::thread io_;
    std::thread timer_;
    std::vector<std::thread> extra_;
    std::deque<std::function<void(const StopSignal&)>> extraBodies_;  // stable addresses

    // Receive side, I/O thread only.
    qwire::ByteDecoder decoder_;
    qwire::ByteDecoder::WordQueue words_;
    Peer unitPeer_;

    mutable std::mutex peerMu_;
    Peer peer_;

    std::unique_ptr<Registry> registry_;

    std::recursive_mutex stateMu_;  // re-entrant: a handler may call withState()
    TrackerState state_;

    mutable std::mutex faultMu_;  // faults_ and rng_
    Faults faults_;
    std::mt19937_64 rng_;

    std::mutex sendMu_;  // one unit on the link at a time, in order
    // The unit the reorder fault holds back (under sendMu_).
    struct HeldUnit {
        bool present = false;
        std::vector<std::uint8_t> bytes;
        Peer to;
        bool foreign = false;
        std::uint64_t generation = 0;
    } held_;
    std::mutex logMu_;

    Stats stats_;

    mutable std::mutex historyMu_;
    std::deque<ReceivedFrame> history_;

    mutable std::mutex activityMu_;
    std::condition_variable activityCv_;
    std::uint64_t activity_ = 0;
};

// Registration functions of the parts of the simulated controller, each in its
// own file; the Simulator calls them in this order when standardHandlers is on.
void registerCore(Simulator& s);      // core.cpp: acknowledgement of session commands
void registerObjects(Simulator& s);   // objects.cpp: firmware objects
void registerCommands(Simulator& s);  // commands.cpp: session commands and replies
void registerStream(Simulator& s);    // stream.cpp: real-time data streaming

}  // namespace sim
