/*
 * Carries bytes from a link to registered handlers and from senders back to the link, striking
 * them with configurable faults on the way. Received units pass from ioLoop() through onUnit() and
 * the decoder to onFrameEnd() and dispatch(), which runs the handler under the state lock.
 * Messages pass from sendTo() or sendRawTo() to submit(), which may park them in the timer heap,
 * then to emit(), where faults act, and transmitLocked(). start() builds the link, waiter and
 * paced sender before it creates the threads that use them, and stop() joins those threads before
 * tearing them down. Where locks nest, stateMu_ comes before sendMu_, and sendMu_ before stopMu_
 * or faultMu_.
 */
#include "sim/simulator.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "sim/log.h"

namespace sim {

using Clock = std::chrono::steady_clock;

// Handlers sit behind shared pointers so that find() can hand one out and release mu: a handler
// replaced or removed while it runs lives on until dispatch() lets go of it.
struct Simulator::Registry {
    struct Class {
        std::array<std::shared_ptr<const Handler>, 256> bySub{};
        std::shared_ptr<const Handler> any;
    };
    mutable std::mutex mu;
    // An entry stays null until the first registration for its class, so lookups must test it.
    std::array<std::unique_ptr<Class>, 256> classes{};
    std::array<std::map<std::uint16_t, std::string>, 2> names;

    // Creates the class entry on first use. The caller must hold mu; taking it here would lock a
    // non-recursive mutex twice.
    Class& of(std::uint8_t cls) {
        if (!classes[cls]) classes[cls] = std::make_unique<Class>();
        return *classes[cls];
    }
    // The sub-code's own handler wins, then the class fallback; null when neither is set.
    std::shared_ptr<const Handler> find(std::uint8_t cls, std::uint8_t sub) const {
        std::lock_guard<std::mutex> g(mu);
        const Class* c = classes[cls].get();
        if (c == nullptr) return nullptr;
        return c->bySub[sub] ? c->bySub[sub] : c->any;
    }
};

namespace {
// The class goes in the high byte: class 0x9A with sub-code 0x11 gives 0x9A11, so no two pairs
// share a key.
std::uint16_t key(std::uint8_t cls, std::uint8_t sub) {
    return static_cast<std::uint16_t>(cls << 8 | sub);
}
int dirIndex(Direction d) {
    return d == Direction::Received ? 0 : 1;
}
}  // namespace

// ---- Reply and StopSignal -------------------------------------------------------

bool Reply::reply(qwire::FrameBuilder& fb, SendOptions o) {
    return sim_.sendTo(peer_, fb, o);
}

bool Reply::replyRaw(const void* data, std::size_t n, SendOptions o) {
    return sim_.sendRawTo(peer_, data, n, o);
}

bool StopSignal::stopRequested() const {
    std::lock_guard<std::mutex> g(sim_.stopMu_);
    return sim_.stopping_;
}

// The predicate keeps a spurious wake-up from ending the wait, and returns true at once if the
// stop was raised before the call.
bool StopSignal::waitFor(std::chrono::nanoseconds d) const {
    std::unique_lock<std::mutex> lk(sim_.stopMu_);
    return sim_.stopCv_.wait_for(lk, d, [this] { return sim_.stopping_; });
}

// ---- construction and run state -----------------------------------------------------

Simulator::Simulator(Options o)
    : opts_(std::move(o)),
      registry_(std::make_unique<Registry>()),
      faults_(opts_.faults),
      rng_(opts_.seed) {
    // Runs whatever standardHandlers says, unlike the four registrations below.
    registerCoreNames(*this);
    applyAccessory(state_, opts_.accessory);
    state_.model.options = opts_.model;
    if (opts_.standardHandlers) {
        registerCore(*this);
        registerObjects(*this);
        registerCommands(*this);
        registerStream(*this);
    }
}

// The threads must be joined before the members they use go away; destroying a joinable
// std::thread would also end the process.
Simulator::~Simulator() {
    stop();
}

// Holds stopMu_ throughout, so the timer thread cannot get past its first lock until everything is
// set up. A failed start leaves started_ false and the call may be repeated.
bool Simulator::start() {
    std::unique_lock<std::mutex> lk(stopMu_);
    if (started_) {
        error_ = "already started";
        return false;
    }
    error_.clear();
    if (opts_.transport == Options::Transport::Udp) {
        std::uint32_t ip = 0;
        if (!parseIPv4(opts_.address, &ip)) {
            error_ = "not an IPv4 address: " + opts_.address;
            return false;
        }
        foreignIp_ = ip ^ 0x80u;
        if (!opts_.foreignAddress.empty() && !parseIPv4(opts_.foreignAddress, &foreignIp_)) {
            error_ = "not an IPv4 address: " + opts_.foreignAddress;
            return false;
        }
        // The derived address always differs by one bit, so only an explicit foreignAddress can
        // fail here.
        if (foreignIp_ == ip) {
            error_ = "the foreign address must differ from the controller's";
            return false;
        }
        link_ = openUdpLink(ip, opts_.port, foreignIp_, &error_);
    } else {
        link_ = openPtyLink(&error_);
    }
    if (!link_) return false;
    waiter_ = std::make_unique<Waiter>();
    // On failure the link is closed again too, so endpoint() stays empty and a later start() opens
    // a new one.
    if (!waiter_->ok() || !words_.InitQueue(qwire::kWordQueueCapacity)) {
        error_ = "cannot create the wake-up descriptor or the word queue";
        waiter_.reset();
        link_.reset();
        return false;
    }
    decoder_.reset(words_);
    if (opts_.transport == Options::Transport::Pty && opts_.paced) {
        rxClock_ = LineClock{};
        // Needs link_ open, because the hooks use it, and must precede the I/O thread, which reads
        // paced_ without a lock to choose how it receives.
        paced_ = std::make_unique<PacedSender>(opts_.sendQueueBytes, lineHooks());
        paced_->start();
    }
    started_ = true;
    stopping_ = false;
    io_ = std::thread([this] { ioLoop(); });
    timer_ = std::thread([this] { timerLoop(); });
    for (auto& body : extraBodies_) startThread(body);
    return true;
}

// The thread keeps a reference to the body, not a copy. That holds because extraBodies_ is a
// deque, where push_back() leaves existing elements in place, and because bodies are not removed;
// they run again at the next start().
void Simulator::startThread(std::function<void(const StopSignal&)>& body) {
    extra_.emplace_back([this, &body] {
        StopSignal s(*this);
        body(s);
    });
}

// Raises the flag, wakes every sleeper, joins, then closes the link. The joins run without
// stopMu_, since the threads need it to see the flag. A second call made meanwhile returns at once
// and does not wait for the joins.
void Simulator::stop() {
    std::vector<std::thread> extra;
    {
        std::lock_guard<std::mutex> g(stopMu_);
        if (!started_ || stopping_) return;
        stopping_ = true;
        tasks_.clear();
        // Taken out under the lock so that the handles can be joined after it is released.
        extra.swap(extra_);
    }
    waiter_->wake();
    stopCv_.notify_all();
    timerCv_.notify_all();
    if (io_.joinable()) io_.join();
    if (timer_.joinable()) timer_.join();
    for (auto& t : extra) t.join();
    // Whatever still waits to cross the line is dropped.
    if (paced_) paced_->stop();
    {
        // Both locks are needed: emit() reads link_ under sendMu_, while endpoint(), slavePath()
        // and line() read it under stopMu_. A sender that passed canSend() before the stop finds
        // link_ null in emit() and gives up. paced_ goes first because its hooks use the link.
        std::lock_guard<std::mutex> sg(sendMu_);
        std::lock_guard<std::mutex> g(stopMu_);
        paced_.reset();
        link_.reset();
    }
    waiter_.reset();
    std::lock_guard<std::mutex> g(stopMu_);
    // Lowered last: until here started_ is still true, so a concurrent start() is refused instead
    // of building on half-closed parts.
    started_ = false;
    stopping_ = false;
}

bool Simulator::running() const {
    std::lock_guard<std::mutex> g(stopMu_);
    return started_ && !stopping_;
}

std::string Simulator::endpoint() const {
    std::lock_guard<std::mutex> g(stopMu_);
    return link_ ? link_->describe() : std::string();
}

std::string Simulator::slavePath() const {
    std::lock_guard<std::mutex> g(stopMu_);
    return link_ ? link_->slavePath() : std::string();
}

namespace {
// Starts from the terminal's settings and lets the options override them; a baud of 0 keeps the
// terminal's rate. Callers ask again each time, so a changed rate takes effect without a restart.
LineSettings lineOf(const Link& link, const Options& o) {
    LineSettings s;
    link.lineSettings(&s);
    if (o.baud != 0) s.baud = o.baud;
    if (o.format) s.format = *o.format;
    return s;
}
}  // namespace

LineSettings Simulator::line() const {
    std::lock_guard<std::mutex> g(stopMu_);
    if (!link_ || opts_.transport != Options::Transport::Pty) return {};
    return lineOf(*link_, opts_);
}

PacedSender::Hooks Simulator::lineHooks() {
    // The line's thread ends before the link closes, so it may use link_.
    PacedSender::Hooks h;
    h.write = [this](const std::uint8_t* p, std::size_t n) { return link_->writeSome(p, n); };
    h.settings = [this] { return lineOf(*link_, opts_); };
    // Settles what transmitLocked() counted when it queued the unit: a success goes to the tap,
    // with an empty peer as there is no address on a terminal, and a refusal moves the unit from
    // sent to failed.
    h.crossed = [this](const std::uint8_t* p, std::size_t n, bool ok) {
        if (ok) {
            if (opts_.tap) opts_.tap(Direction::Sent, p, n, Peer{});
        } else {
            stats_.take(Stats::kUnitsSent);
            stats_.take(Stats::kBytesSent, n);
            stats_.add(Stats::kUnitsFailed);
        }
        notifyActivity();
    };
    // Units pushed out of the queue were already counted as sent, so they move to the overflow
    // counters: two units of 100 bytes take 2 and 200 off the sent counts and add them there.
    h.dropped = [this](std::size_t units, std::size_t bytes) {
        stats_.take(Stats::kUnitsSent, units);
        stats_.take(Stats::kBytesSent, bytes);
        stats_.add(Stats::kUnitsOverflowed, units);
        stats_.add(Stats::kBytesOverflowed, bytes);
        if (opts_.log) {
            logLine("tx  dropped, the line's send queue is full: " + std::to_string(units) +
                    (units == 1 ? " unit, " : " units, ") + std::to_string(bytes) +
                    " bytes, the oldest waiting");
        }
        notifyActivity();
    };
    return h;
}

Peer Simulator::peer() const {
    std::lock_guard<std::mutex> g(peerMu_);
    return peer_;
}

void Simulator::setPeer(const Peer& p) {
    std::lock_guard<std::mutex> g(peerMu_);
    peer_ = p;
}

// ---- registry -------------------------------------------------------------------------

void Simulator::on(std::uint8_t cls, std::uint8_t sub, Handler h) {
    // Wrapped before the lock is taken, which keeps mu held only for the pointer swap.
    auto p = std::make_shared<const Handler>(std::move(h));
    std::lock_guard<std::mutex> g(registry_->mu);
    registry_->of(cls).bySub[sub] = std::move(p);
}

void Simulator::onClass(std::uint8_t cls, Handler h) {
    auto p = std::make_shared<const Handler>(std::move(h));
    std::lock_guard<std::mutex> g(registry_->mu);
    registry_->of(cls).any = std::move(p);
}

bool Simulator::handles(std::uint8_t cls, std::uint8_t sub) const {
    std::lock_guard<std::mutex> g(registry_->mu);
    const Registry::Class* c = registry_->classes[cls].get();
    return c != nullptr && c->bySub[sub] != nullptr;
}

// Empties one slot only; the class entry and its fallback stay, so find() then returns the
// fallback or null.
void Simulator::off(std::uint8_t cls, std::uint8_t sub) {
    std::lock_guard<std::mutex> g(registry_->mu);
    registry_->of(cls).bySub[sub].reset();
}

void Simulator::name(Direction d, std::uint8_t cls, std::uint8_t sub, std::string text) {
    std::lock_guard<std::mutex> g(registry_->mu);
    registry_->names[dirIndex(d)][key(cls, sub)] = std::move(text);
}

// Returns a copy, because name() may replace the stored text once the lock is released. Empty when
// no name was given.
std::string Simulator::nameOf(Direction d, std::uint8_t cls, std::uint8_t sub) const {
    std::lock_guard<std::mutex> g(registry_->mu);
    const auto& m = registry_->names[dirIndex(d)];
    const auto it = m.find(key(cls, sub));
    return it == m.end() ? std::string() : it->second;
}

// ---- receive side (I/O thread) --------------------------------------------------------

void Simulator::ioLoop() {
    // A UDP datagram is at most 65507 bytes; a pty read takes what is there.
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
        // The time-out only bounds how long a lost wake-up could go unseen;
        // stop() wakes the waiter, which ends the wait at once.
        const Waiter::Event e = waiter_->wait(*link_, 500);
        {
            // Checked before anything else after each wait, so a time-out also sees the stop and
            // nothing more is read once it is raised.
            std::lock_guard<std::mutex> g(stopMu_);
            if (stopping_) return;
        }
        if (e == Waiter::Event::TimedOut) continue;
        // Bounded so that a flood cannot keep this loop from its stop check.
        // A receive also clears an error condition the link reports.
        int units = 0;
        // units counts successful reads, which tells the hang-up test below whether the link still
        // had input.
        for (; units < 256; ++units) {
            Peer from;
            const long n = link_->receive(buf.data(), buf.size(), &from);
            // Only a negative result ends the reading; an empty datagram gives 0 and still counts
            // as a unit.
            if (n < 0) break;
            if (!paced_) {
                onUnit(buf.data(), static_cast<std::size_t>(n), from);
            } else if (!receivePaced(buf.data(), static_cast<std::size_t>(n))) {
                return;
            }
        }
        if (e == Waiter::Event::Hangup && units == 0) {
            // An error condition that persists with nothing to read: pause
            // instead of spinning on it.
            std::unique_lock<std::mutex> lk(stopMu_);
            // Sleeps on stopCv_ so that stop() cuts the pause short.
            if (stopCv_.wait_for(lk, std::chrono::milliseconds(50), [this] { return stopping_; }))
                return;
        }
    }
}

bool Simulator::receivePaced(const std::uint8_t* p, std::size_t n) {
    // The host's bytes reach the terminal at once; they reach the decoder as
    // they would from a serial line: each one character time after the one
    // before, no earlier than when they were read. What the host writes
    // meanwhile waits in the terminal.
    rxClock_.idleUntil(Clock::now());
    std::size_t off = 0;
    while (off < n) {
        // Looked up on every pass, so a new rate applies to the rest of a unit already being fed.
        const std::chrono::nanoseconds per = charTime(lineOf(*link_, opts_));
        const auto now = Clock::now();
        const std::size_t k = rxClock_.due(n - off, now, per);
        // Everything due by now goes on as one unit. A single read of 100 bytes can therefore
        // reach the tap, the counters and the drop fault as several smaller units.
        if (k > 0) {
            rxClock_.consume(k, per);
            onUnit(p + off, k, Peer{});
            off += k;
            continue;
        }
        std::unique_lock<std::mutex> lk(stopMu_);
        // Sleeps for at least kLineQuantum even if the next byte is due sooner, so that bytes
        // gather and the thread does not wake for each character.
        if (stopCv_.wait_until(lk, std::max(rxClock_.nextDue(per), now + kLineQuantum),
                               [this] { return stopping_; })) {
            return false;
        }
    }
    return true;
}

// The tap and the receive counters come before the drop fault, so a dropped unit still shows up in
// both but never reaches the decoder or changes the peer.
void Simulator::onUnit(const std::uint8_t* p, std::size_t n, const Peer& from) {
    if (opts_.tap) opts_.tap(Direction::Received, p, n, from);
    stats_.add(Stats::kUnitsReceived);
    stats_.add(Stats::kBytesReceived, n);
    bool drop;
    {
        // Held for the roll only: decoder_.feed() below runs handlers, and one that sends takes
        // faultMu_ again.
        std::lock_guard<std::mutex> g(faultMu_);
        drop = chanceLocked(faults_.dropReceived);
    }
    if (drop) {
        stats_.add(Stats::kUnitsDroppedIn);
        if (opts_.log) logLine(formatDropped(Direction::Received, n, from));
        notifyActivity();
        return;
    }
    // Units from a terminal carry no valid peer and leave the one named by setPeer() alone.
    if (from.valid()) {
        std::lock_guard<std::mutex> g(peerMu_);
        peer_ = from;
    }
    // Replies go to the sender of the unit that completed the frame, even if setPeer() changes
    // peer_ while the handler runs.
    unitPeer_ = from;
    Sink sink{*this};
    decoder_.feed(p, n, words_, sink);
}

// Called back by the decoder through Sink, inside feed(). The first queued word is the header and
// the rest is the payload, which f refers to but does not own; dispatch() copies it for the
// history.
void Simulator::onFrameEnd() {
    std::uint32_t header = 0;
    if (!words_.PopQueue(header)) return;  // markers only, or an abandoned frame
    const qwire::Frame f{header, words_.Front(), words_.Remaining()};
    dispatch(f);
}

void Simulator::dispatch(const qwire::Frame& f) {
    if (opts_.log) logFrame(Direction::Received, f.header, f.words, f.count);
    // Recorded whether or not a handler exists. A capacity of 0 keeps nothing and also protects
    // the pop_front() below from an empty deque.
    if (opts_.historyCapacity > 0) {
        ReceivedFrame rf;
        rf.header = f.header;
        rf.words.assign(f.words, f.words + f.count);
        rf.when = Clock::now();
        std::lock_guard<std::mutex> g(historyMu_);
        // Makes room first, so the size never exceeds the capacity: with 4096, the 4097th frame
        // pushes out the first.
        if (history_.size() >= opts_.historyCapacity) history_.pop_front();
        history_.push_back(std::move(rf));
    }
    // The registry lock is already released here, so a handler may call on() or off(), even for
    // its own key.
    if (const auto h = registry_->find(f.cls(), f.sub())) {
        std::lock_guard<std::recursive_mutex> g(stateMu_);
        Reply r(*this, state_, unitPeer_);
        (*h)(f, r);
    }
    // Counted after the handler ran, so that a waiter that sees the count also
    // sees what the handler did.
    stats_.countReceived(f.cls(), f.sub());
    // Must follow the count: waitReceived() re-reads the counter when woken, and an earlier signal
    // could let it sleep again just before the count rises.
    notifyActivity();
}

// ---- send side ---------------------------------------------------------------------------

bool Simulator::send(qwire::FrameBuilder& fb, SendOptions o) {
    // The peer is read now; a message that is then delayed keeps this destination even if the peer
    // changes.
    return sendTo(peer(), fb, o);
}

bool Simulator::sendRaw(const void* data, std::size_t n, SendOptions o) {
    return sendRawTo(peer(), data, n, o);
}

bool Simulator::sendTo(const Peer& to, qwire::FrameBuilder& fb, SendOptions o) {
    // finish() comes first, so an invalid frame is neither logged nor counted, not even as failed.
    if (!fb.finish() || !canSend(to)) return false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(fb.data());
    const std::uint32_t header = qwire::loadU32(p, 4);
    // Logged and counted before the bytes leave, so that whoever sees the
    // message arrive also finds it in the log and the counters.
    if (opts_.log) {
        // The payload words lie between the header and the end marker.
        const std::size_t count = (fb.size() - 12) / 4;
        // The 12 bytes left out are start marker, header and end marker, four each. A 20-byte
        // frame has (20 - 12) / 4 = 2 payload words, at offsets 8 and 12.
        std::vector<std::uint32_t> words(count);
        for (std::size_t i = 0; i < count; ++i) words[i] = qwire::loadU32(p, 8 + 4 * i);
        logFrame(Direction::Sent, header, words.data(), count, sendNote(o).c_str());
    }
    // The casts keep the low byte: header 0x0011009A gives class 0x9A and, shifted by 16, sub-code
    // 0x11.
    stats_.countSent(static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 16));
    // True means accepted, not delivered: emit() returns nothing, so a later drop or refusal shows
    // only in the counters.
    return submit(to, p, fb.size(), o);
}

bool Simulator::sendRawTo(const Peer& to, const void* data, std::size_t n, SendOptions o) {
    // A null pointer is accepted for zero bytes, which still leave as one empty unit.
    if ((n != 0 && data == nullptr) || !canSend(to)) return false;
    if (opts_.log) {
        std::string line = formatRaw(static_cast<const std::uint8_t*>(data), n);
        const std::string note = sendNote(o);
        if (!note.empty()) line += "  (" + note + ")";
        logLine(line);
    }
    stats_.add(Stats::kRawSent);
    return submit(to, static_cast<const std::uint8_t*>(data), n, o);
}

// Describes the faults as they stand at logging time, for example "from the foreign address,
// leaves in 50 ms". emit() reads them again when the message leaves.
std::string Simulator::sendNote(SendOptions o) const {
    const Faults f = o.bypassFaults ? Faults{} : faults();
    std::string note;
    if (o.foreign || f.foreignSender) note = "from the foreign address";
    if (f.delayMs > 0) {
        if (!note.empty()) note += ", ";
        note += "leaves in " + std::to_string(f.delayMs) + " ms";
    }
    return note;
}

// A missing UDP peer counts as a failed unit; a simulator that is not running just refuses.
bool Simulator::canSend(const Peer& to) {
    if (opts_.transport == Options::Transport::Udp && !to.valid()) {
        stats_.add(Stats::kUnitsFailed);
        return false;
    }
    std::lock_guard<std::mutex> g(stopMu_);
    return started_ && !stopping_;
}

bool Simulator::submit(const Peer& to, const std::uint8_t* p, std::size_t n, SendOptions o) {
    const std::uint32_t delay = o.bypassFaults ? 0 : faults().delayMs;
    if (delay > 0) {
        // The caller's buffer need not outlive the call, so the task owns a copy.
        std::vector<std::uint8_t> bytes(p, p + n);
        std::lock_guard<std::mutex> g(stopMu_);
        // Checked again because stop() may have cleared tasks_ since canSend(); a task added now
        // would survive into the next run.
        if (!started_ || stopping_) return false;
        if (tasks_.size() >= kMaxPendingTasks) {
            stats_.add(Stats::kUnitsFailed);
            return false;
        }
        // Never earlier than a message delayed before it: order is kept even
        // when the delay is shortened meanwhile.
        const auto due = std::max(Clock::now() + std::chrono::milliseconds(delay), lastDelayedDue_);
        // With a 100 ms delay at time 0 and a 10 ms delay at time 20, the second message would be
        // due at 30 but is moved to 100; the lower taskSeq_ then lets the first go first.
        lastDelayedDue_ = due;
        tasks_.push_back(Task{due, taskSeq_++, [this, to, b = std::move(bytes), o] {
                                  emit(to, b.data(), b.size(), o);
                              }});
        std::push_heap(tasks_.begin(), tasks_.end(), std::greater<>());
        // The timer thread may be asleep until a later task, or with no task at all.
        timerCv_.notify_one();
        return true;
    }
    // Without a delay the message leaves on the caller's thread, before the call returns.
    emit(to, p, n, o);
    return true;
}

std::size_t Simulator::recodeLocked(std::vector<std::uint8_t>& b, const Faults& f) {
    // A header follows each start marker (four 0x80 bytes); its third byte is
    // the sub-code. Frames never hold a run of four 0x80 bytes elsewhere.
    std::size_t struck = 0;
    // Starts at 4, the first place with four bytes before it, and stops where the sub-code would
    // lie past the end. In 80 80 80 80 9A 00 11 00, i = 4 is the header and b[6] = 0x11 the
    // sub-code. In a longer run of start bytes, the header is what follows the last one.
    for (std::size_t i = 4; i + 2 < b.size(); ++i) {
        if (b[i] == qwire::kStartByte || b[i - 1] != qwire::kStartByte ||
            b[i - 2] != qwire::kStartByte || b[i - 3] != qwire::kStartByte ||
            b[i - 4] != qwire::kStartByte) {
            continue;
        }
        // The sub-code is compared first, so frames that do not match use up no random number.
        if (b[i + 2] != f.recodeFrom || !chanceLocked(f.recode)) continue;
        b[i + 2] = f.recodeTo;
        ++struck;
    }
    return struck;
}

void Simulator::emit(const Peer& to, const std::uint8_t* bytes, std::size_t total, SendOptions o) {
    // Held for the whole message, so the pieces of two messages never mix on the link.
    std::lock_guard<std::mutex> g(sendMu_);
    if (!link_) return;
    // One snapshot serves every piece; setFaults() during the loop affects the next message only.
    const Faults f = o.bypassFaults ? Faults{} : faults();
    std::vector<std::uint8_t> recoded;  // only when sub-codes may be struck
    // Done before the message is cut, because a marker and its header may fall into different
    // pieces.
    if (f.recode > 0.0) {
        recoded.assign(bytes, bytes + total);
        std::size_t struck = 0;
        {
            std::lock_guard<std::mutex> fg(faultMu_);
            struck = recodeLocked(recoded, f);
        }
        if (struck > 0) {
            bytes = recoded.data();
            stats_.add(Stats::kFramesRecoded, struck);
            if (opts_.log) {
                logLine("tx  recoded by fault: sub-code " + std::to_string(f.recodeFrom) +
                        " sent as " + std::to_string(f.recodeTo) + " in " + std::to_string(struck) +
                        (struck == 1 ? " frame" : " frames"));
            }
        }
    }
    const bool foreign = o.foreign || f.foreignSender;
    // A message of 50 bytes with pieceBytes 20 leaves as 20, 20 and 10.
    const std::size_t piece = (f.pieceBytes == 0 || f.pieceBytes > total) ? total : f.pieceBytes;
    std::vector<std::uint8_t> copy;  // only when bytes are corrupted
    std::size_t off = 0;
    // Tests at the end, so an empty message still passes through once.
    do {
        const std::size_t len = std::min(piece, total - off);
        const std::uint8_t* unit = bytes + off;
        // Advanced before the continue statements below; otherwise a dropped or held piece would
        // come round again.
        off += len;
        bool drop;
        std::size_t corrupted = 0;
        {
            std::lock_guard<std::mutex> fg(faultMu_);
            // Rolled first: a dropped unit is not corrupted, duplicated or held back.
            drop = chanceLocked(f.dropSent);
            if (!drop && f.corrupt > 0.0) {
                // Corrupts a copy, as the bytes belong to the caller.
                copy.assign(unit, unit + len);
                for (auto& b : copy) {
                    if (!chanceLocked(f.corrupt)) continue;
                    // XOR with 1..255: the byte always changes.
                    b ^= static_cast<std::uint8_t>(1 + rng_() % 255);
                    ++corrupted;
                }
                unit = copy.data();
            }
        }
        if (drop) {
            stats_.add(Stats::kUnitsDroppedOut);
            if (opts_.log) logLine(formatDropped(Direction::Sent, len, to));
            continue;
        }
        bool twice = false;
        bool holdBack = false;
        if (f.duplicate > 0.0 || f.reorder > 0.0) {
            std::lock_guard<std::mutex> fg(faultMu_);
            twice = chanceLocked(f.duplicate);
            // Only one unit can be held at a time; while one waits, no other is picked.
            holdBack = !held_.present && chanceLocked(f.reorder);
        }
        // Counted before the unit leaves, so that whoever receives it finds
        // it counted; taken back if the link refuses it.
        stats_.add(Stats::kBytesCorrupted, corrupted);
        if (corrupted > 0 && opts_.log) {
            logLine("tx  corrupted by fault: " + std::to_string(corrupted) + " of " +
                    std::to_string(len) + " bytes");
        }
        // A unit picked for both faults is only held back, and later leaves once.
        if (holdBack) {
            // Leaves after the next unit, or on its own a moment later.
            held_.present = true;
            held_.bytes.assign(unit, unit + len);
            held_.to = to;
            held_.foreign = foreign;
            // Marks this hold. If the unit leaves early and another is held before the timer
            // fires, the old task sees a different number and leaves the new unit alone.
            const std::uint64_t generation = ++held_.generation;
            stats_.add(Stats::kUnitsReordered);
            if (opts_.log) logLine("tx  held back by fault: " + std::to_string(len) + " bytes");
            schedule(std::chrono::milliseconds(kReorderHoldMs),
                     [this, generation] { releaseHeld(generation); });
            continue;
        }
        transmitLocked(to, unit, len, foreign);
        if (twice) {
            stats_.add(Stats::kUnitsDuplicated);
            if (opts_.log) logLine("tx  sent again by fault: " + std::to_string(len) + " bytes");
            transmitLocked(to, unit, len, foreign);
        }
        // The held unit follows the one just sent and its duplicate: with A held and B sent twice,
        // the link gets B, B, A. The flag is cleared so that releaseHeld() does not send A again.
        if (held_.present) {
            held_.present = false;
            transmitLocked(held_.to, held_.bytes.data(), held_.bytes.size(), held_.foreign);
        }
    } while (off < total);
    notifyActivity();
}

void Simulator::transmitLocked(const Peer& to, const std::uint8_t* unit, std::size_t len,
                               bool foreign) {
    stats_.add(Stats::kUnitsSent);
    stats_.add(Stats::kBytesSent, len);
    // The outcome is not known yet, so the sent counts stand until the hooks from lineHooks()
    // correct them. Foreign units bypass the line's queue.
    if (paced_ && !foreign) {
        // Shown to the tap and taken back if refused once it has crossed.
        paced_->push(unit, len);
        return;
    }
    if (foreign) stats_.add(Stats::kUnitsForeign);
    if (opts_.tap && !foreign) opts_.tap(Direction::Sent, unit, len, to);
    // A refusal undoes the counts made above and records one failed unit instead.
    if (!link_->transmit(unit, len, to, foreign)) {
        stats_.take(Stats::kUnitsSent);
        stats_.take(Stats::kBytesSent, len);
        if (foreign) stats_.take(Stats::kUnitsForeign);
        stats_.add(Stats::kUnitsFailed);
    }
}

void Simulator::releaseHeld(std::uint64_t generation) {
    {
        std::lock_guard<std::mutex> g(sendMu_);
        // Nothing to do if the link has closed, the unit already left behind another one, or a
        // newer unit is being held.
        if (!link_ || !held_.present || held_.generation != generation) return;
        held_.present = false;
        transmitLocked(held_.to, held_.bytes.data(), held_.bytes.size(), held_.foreign);
    }
    notifyActivity();
}

// ---- timer and extension services -----------------------------------------------------

void Simulator::timerLoop() {
    // Held except while waiting or running a task, so the heap is never touched without it.
    std::unique_lock<std::mutex> lk(stopMu_);
    while (!stopping_) {
        // No predicate is needed: after any wake-up the loop tests stopping_ and the heap again.
        if (tasks_.empty()) {
            timerCv_.wait(lk);
            continue;
        }
        // A copy: the queue may grow (and move) while the lock is released.
        const auto due = tasks_.front().due;
        // A notification may mean that an earlier task arrived, so the wait goes back to the top
        // and looks at the front afresh.
        if (due > Clock::now()) {
            timerCv_.wait_until(lk, due);
            continue;
        }
        // std::greater makes this a min-heap: pop_heap() moves the task with the earliest due
        // time, then the lowest seq, to the back.
        std::pop_heap(tasks_.begin(), tasks_.end(), std::greater<>());
        Task t = std::move(tasks_.back());
        tasks_.pop_back();
        // Released because a task may call schedule() or send, both of which take stopMu_. A task
        // already running when stop() comes is finished before the thread is joined.
        lk.unlock();
        t.fn();
        lk.lock();
    }
}

void Simulator::schedule(std::chrono::nanoseconds delay, std::function<void()> fn) {
    std::lock_guard<std::mutex> g(stopMu_);
    // Dropped without notice when not running. Tasks added here are never refused for number, but
    // they do count towards kMaxPendingTasks in submit().
    if (!started_ || stopping_) return;
    tasks_.push_back(Task{Clock::now() + delay, taskSeq_++, std::move(fn)});
    std::push_heap(tasks_.begin(), tasks_.end(), std::greater<>());
    timerCv_.notify_one();
}

void Simulator::addThread(std::function<void(const StopSignal&)> body) {
    std::lock_guard<std::mutex> g(stopMu_);
    // Kept for good, so that start() runs the body again after each stop().
    extraBodies_.push_back(std::move(body));
    if (started_ && !stopping_) startThread(extraBodies_.back());
}

// ---- faults ------------------------------------------------------------------------------

void Simulator::setFaults(const Faults& f) {
    std::lock_guard<std::mutex> g(faultMu_);
    faults_ = f;
}

Faults Simulator::faults() const {
    std::lock_guard<std::mutex> g(faultMu_);
    return faults_;
}

// Shares of 0 or less and of 1 or more are settled without a draw, so faults that are off do not
// shift the random sequence of a seed. A share of 0.25 strikes when the draw from [0, 1) is below
// 0.25, about one time in four.
bool Simulator::chanceLocked(double share) {
    if (share <= 0.0) return false;
    if (share >= 1.0) return true;
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < share;
}

// ---- history, waiting, log -------------------------------------------------------------

std::vector<ReceivedFrame> Simulator::history() const {
    std::lock_guard<std::mutex> g(historyMu_);
    return {history_.begin(), history_.end()};
}

void Simulator::clearHistory() {
    std::lock_guard<std::mutex> g(historyMu_);
    history_.clear();
}

void Simulator::notifyActivity() {
    {
        // Changing the counter under the mutex keeps a waiter from missing it between its test and
        // its sleep.
        std::lock_guard<std::mutex> g(activityMu_);
        ++activity_;
    }
    activityCv_.notify_all();
}

bool Simulator::waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    // Fixed once, so repeated wake-ups do not stretch the time-out.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard<std::mutex> g(activityMu_);
            // Read before the predicate runs. If activity_ moves from 7 to 8 during pred(), the
            // wait below sees a difference from seen and returns at once, and the change is not
            // lost.
            seen = activity_;
        }
        // Evaluated without activityMu_: the predicate may take the state
        // lock, which handlers hold while they send (and signal activity).
        if (pred()) return true;
        std::unique_lock<std::mutex> lk(activityMu_);
        // At the deadline the predicate gets one last look, again without the lock.
        if (!activityCv_.wait_until(lk, deadline, [&] { return activity_ != seen; })) {
            lk.unlock();
            return pred();
        }
    }
}

bool Simulator::waitReceived(std::uint8_t cls, std::uint8_t sub, std::uint64_t count,
                             std::chrono::milliseconds timeout) {
    // Compares with the total counted so far, so frames that arrived before the call count too.
    return waitUntil([&] { return stats_.received(cls, sub) >= count; }, timeout);
}

void Simulator::logFrame(Direction d, std::uint32_t header, const std::uint32_t* words,
                         std::size_t count, const char* note) {
    const auto cls = static_cast<std::uint8_t>(header);
    const auto sub = static_cast<std::uint8_t>(header >> 16);
    logLine(formatFrame(d, header, words, count, nameOf(d, cls, sub),
                        note != nullptr && *note != '\0' ? note : nullptr));
}

void Simulator::logLine(const std::string& line) {
    // Held while the callback runs, which gives it one call at a time; the callback must not call
    // anything here that logs. Callers test opts_.log first, since calling an empty std::function
    // throws.
    std::lock_guard<std::mutex> g(logMu_);
    opts_.log(line);
}

}  // namespace sim
