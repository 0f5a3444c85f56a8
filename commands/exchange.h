// The session command exchange, written once for every session command.
//
// Every command of the session (Ping, Close, the motion, configuration,
// accessory and query commands) is one call of Exchange::run with a Rule (lock,
// busy rule, time-out) and a frame; the few that need more hang short steps on
// it (a preparatory store, a store when pre-empting, a completion). The
// dispatcher ends a wait through signalIfBusy (Pong) or deliver (a reply value
// stored and signalled).
//
// Shared state, one set per session: the busy flag (one for all session
// commands), the acknowledgement event (manual reset), the idle event (manual
// reset, set while the busy flag is clear; what "wait for idle" waits on), the
// command lock (held by locked commands across their whole exchange), the
// exchange lock, and the link gate (transport/link_gate.h): a command runs
// holding a pass of the gate, so it is refused when the link is not open, and
// every wait of the exchange (for its answer, for idle) ends at once when the
// link closes; the command then returns 0 with ERR_NOT_OPEN, "the session was
// closed while waiting". The link is released only once no command holds a
// pass.
//
// Locking contract
// - The exchange lock guards the short steps only: check-and-set of the busy
//   flag, a delivery's test-and-signal (and store), the clean-up after the wait
//   with its completion, and reads of held reply values. Nothing else is taken
//   while it is held, and nothing waits under it.
// - The command lock is taken first (locked commands only) and may be held
//   across the wait; the decoder thread never takes it.
// - Deliveries (signalIfBusy, deliver) run on the decoder thread: they never
//   send, never wait and never take the command lock.
// - Steps::preempt and Steps::complete run under the exchange lock and must be
//   plain stores; Steps::prepare and Steps::queued run outside it.
// - The gate's lock is innermost of all; the exchange takes its pass before
//   the command lock and gives it back last.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "quorin/fn_ref.h"
#include "quorin/platform.h"
#include "session/codec/frame.h"
#include "transport/link_gate.h"

class _CComModule;

namespace qcmd {

using qp::FnRef;

enum class Lock : std::uint8_t {
    Unlocked,  // no command lock
    Locked,    // the command lock is held for the whole exchange
};

enum class Busy : std::uint8_t {
    Refuse,    // busy: return 0, send nothing
    Preempt,   // busy: signal the acknowledgement event (completing the outstanding
               // command), return the non-zero result of signalling, send nothing
    WaitIdle,  // busy: wait until the flag is clear, then go on; never refused
    Ignore,    // set the flag without looking at it
};

constexpr std::uint32_t kDefaultTimeoutMs = 1000;
constexpr std::uint32_t kShortTimeoutMs = 100;
// Time-out value meaning "no wait": the command succeeds as soon as its frame
// is queued.
constexpr std::uint32_t kNoWait = 0;

struct Rule {
    Lock lock = Lock::Unlocked;
    Busy busy = Busy::Refuse;
    std::uint32_t timeoutMs = kDefaultTimeoutMs;
};

// The rows of the command tables, by name.
constexpr Rule kLockedRefuse{Lock::Locked, Busy::Refuse, kDefaultTimeoutMs};
constexpr Rule kUnlockedRefuse{Lock::Unlocked, Busy::Refuse, kDefaultTimeoutMs};
constexpr Rule kLockedPreempt{Lock::Locked, Busy::Preempt, kDefaultTimeoutMs};
constexpr Rule kUnlockedPreempt{Lock::Unlocked, Busy::Preempt, kDefaultTimeoutMs};
constexpr Rule kLockedWaitIdle{Lock::Locked, Busy::WaitIdle, kDefaultTimeoutMs};
constexpr Rule kUnlockedIgnore{Lock::Unlocked, Busy::Ignore, kDefaultTimeoutMs};
constexpr Rule kUnlockedRefuseNoWait{Lock::Unlocked, Busy::Refuse, kNoWait};
constexpr Rule kLockedRefuseNoWait{Lock::Locked, Busy::Refuse, kNoWait};

struct Steps {
    // The event the command waits on; null means the acknowledgement event.
    // Another event (gain, environment) is reset when the busy flag is taken,
    // so that a report that arrived with no command outstanding cannot
    // complete this one.
    qp::Handle event = nullptr;
    // Under the exchange lock, when pre-empting: a value operation stores its
    // argument as the held value.
    FnRef<void()> preempt;
    // Outside the exchange lock, after the busy flag was set and before the
    // frame is queued (accessory state := 1, emptying the record queue).
    FnRef<void()> prepare;
    // Outside the exchange lock, after the frame was queued, before the wait.
    FnRef<void()> queued;
    // Under the exchange lock, after a successful wait, in the same hold that
    // clears the busy flag: copy held values out, clear flags.
    FnRef<void()> complete;
};

// References to one session's exchange state.
struct Channel {
    std::atomic<std::int32_t>& busy;
    qp::Handle ack;
    qp::Handle idle;
    qp::CriticalSection& commandLock;
    qp::CriticalSection& exchangeLock;
    // The link; closed: every command returns 0 and sends nothing.
    qlink::LinkGate& gate;
};

class Exchange {
  public:
    explicit Exchange(const Channel& c) : c_(c) {}

    // The whole exchange: lock, busy rule, set the flag, prepare, one
    // WriterSend of `frame`, wait, clean-up and completion. Returns 1 when the
    // wait ended signalled (or at once with kNoWait), 0 on refusal, queueing
    // failure, time-out, a link that is not open or closes while the command
    // waits, and the result of signalling when pre-empting.
    int run(const Rule& rule, qwire::FrameBuilder& frame, const Steps& steps = {}) const;

    // Pong: while the busy flag is set, signal the acknowledgement event and
    // return non-zero; else 0.
    int signalIfBusy() const;
    // A reply value: while the busy flag is set, `store` it, signal the
    // acknowledgement event and return non-zero; else store nothing, return 0.
    int deliver(FnRef<void()> store) const;
    // Runs `f` under the exchange lock (reads or writes of held reply values
    // outside an exchange).
    void held(FnRef<void()> f) const;

    bool busy() const { return c_.busy.load() != 0; }

  private:
    // Steps 1-3 of the exchange after the lock: true when this command now
    // holds the busy flag; false with *result set when it ends here.
    bool acquire(const Rule& rule, const Steps& steps, qp::Handle waitOn, int* result) const;
    // Clears the busy flag, resets the events, wakes idle waiters and runs the
    // completion when `answered`.
    void release(qp::Handle waitOn, bool answered, const Steps& steps) const;
    // The exchange around one call of `sendOnce` (1 when queued).
    int exchange(const Rule& rule, const Steps& steps, FnRef<int(_CComModule*)> sendOnce,
                 const qwire::FrameBuilder& frame) const;

    Channel c_;
};

// Builds nothing and waits for nothing: hands a finished frame to WriterSend.
// For the one inbound path that must send (the TTL-trigger stop of the
// external-sync decoder): no command lock, no busy flag, no wait. 1 when queued.
int sendFrameOnly(_CComModule* comm, qwire::FrameBuilder& frame);

}  // namespace qcmd
