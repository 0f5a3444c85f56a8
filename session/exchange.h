// The request engine, written once for every request that waits for the
// tracker's answer: the session's commands and the firmware-object proxies'
// requests.
//
// A requester owns one Channel: its busy flag, the event its answers signal,
// its locks and the link. The session's commands share one channel (one busy
// flag and one acknowledgement event for all of them, the idle event, the
// command lock); every proxy has a channel of its own (its busy flag, its
// lock, and a reply event made for each request and closed at its end).
// Every request is one call of Exchange::run with a Rule (lock, busy rule,
// time-out) and a frame; the few that need more hang short steps on it (a
// store when the flag is taken, a preparatory store, a store when
// pre-empting, a completion). The dispatcher ends a wait through
// signalIfBusy (an acknowledgement) or deliver (a reply value stored and
// signalled).
//
// The link: a request runs holding a pass of the link gate
// (transport/link_gate.h), so it is refused when the link is not open, and
// every wait of the exchange (for its answer, for idle) ends at once when the
// link closes; the request then returns 0 with ERR_NOT_OPEN, "the session was
// closed while waiting". The link is released only once no request holds a
// pass. A channel without a gate (a proxy of the application's own comm
// module) sends through its link and waits only for its answer or time-out.
//
// The outcome is decided under the exchange lock, in the hold that clears
// the busy flag: the request was answered when the event it waits on is
// signalled by then (an answer that lands between the end of the wait and
// the clean-up still counts, and the values it stored and the result agree).
//
// Locking contract
// - The exchange lock guards the short steps only: check-and-set of the busy
//   flag, a delivery's test-and-signal (and store), the clean-up after the wait
//   with its completion, and reads of held reply values. Nothing else is taken
//   while it is held, and nothing waits under it.
// - The command lock is taken first (locked rules only) and may be held
//   across the wait; the decoder thread never takes it.
// - Deliveries (signalIfBusy, deliver) run on the decoder thread: they never
//   send, never wait and never take the command lock.
// - Steps::taken, Steps::preempt and Steps::complete run under the exchange
//   lock and must be plain stores; Steps::prepare and Steps::queued run
//   outside it.
// - The gate's lock is innermost of all; the exchange takes its pass before
//   the command lock and gives it back last.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "codec/frame.h"
#include "quorin/fn_ref.h"
#include "quorin/platform.h"
#include "transport/link_gate.h"

class _CComModule;

namespace qreq {

using qp::FnRef;

enum class Lock : std::uint8_t {
    Unlocked,  // no command lock
    Locked,    // the channel's command lock is held for the whole exchange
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
    // The event the request waits on; null means the channel's event.
    // Another event (gain, environment) is reset when the busy flag is taken,
    // so that a report that arrived with no command outstanding cannot
    // complete this one.
    qp::Handle event = nullptr;
    // Under the exchange lock, in the hold that takes the busy flag.
    FnRef<void()> taken;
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

// References to one requester's exchange state.
struct Channel {
    std::atomic<std::int32_t>& busy;
    // The event deliveries signal (manual reset). Null: a new one for each
    // request, made in the hold that takes the busy flag, closed in the hold
    // that clears it, and published in *requestEvent meanwhile.
    qp::Handle ack;
    // Set while the busy flag is clear; what Busy::WaitIdle waits on. Null
    // with no such rule.
    qp::Handle idle;
    // What Lock::Locked holds; null with no such rule.
    qp::CriticalSection* commandLock;
    qp::CriticalSection& exchangeLock;
    // The link the requests pass through; null: `link` alone, no gate.
    qlink::LinkGate* gate;
    _CComModule* link = nullptr;
    // Where a per-request event is published (guarded by the exchange lock).
    qp::Handle* requestEvent = nullptr;
    // Guarded by the exchange lock: the owner of this state went away while a
    // request waited (a proxy destroyed under its caller). The request then
    // closes its own event and touches nothing else.
    const bool* gone = nullptr;
    // Who is busy, for the refusal's reason ("command of the session").
    const char* who = "request";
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

    // An acknowledgement: while the busy flag is set, signal the channel's
    // event and return non-zero; else 0.
    int signalIfBusy() const;
    // A reply value: while the busy flag is set, `store` it, signal the
    // channel's event and return non-zero; else store nothing, return 0.
    int deliver(FnRef<void()> store) const;
    // Runs `f` under the exchange lock (reads or writes of held reply values
    // outside an exchange).
    void held(FnRef<void()> f) const;

    bool busy() const { return c_.busy.load() != 0; }

  private:
    // The event deliveries signal now (the channel's, or the outstanding
    // request's own); under the exchange lock.
    qp::Handle signalled() const;
    // Steps 1-3 of the exchange after the lock: true when this request now
    // holds the busy flag, with *own the event its answers signal and
    // *waitOn the one it waits on; false with *result set when it ends here.
    bool acquire(const Rule& rule, const Steps& steps, qp::Handle* own, qp::Handle* waitOn,
                 int* result) const;
    // Decides whether the request was answered (*answered already, or its
    // event signalled by now), clears the busy flag, resets or closes the
    // events, wakes idle waiters and runs the completion when answered.
    // False: the owner went away (only the request's own event is released).
    bool release(qp::Handle own, qp::Handle waitOn, bool* answered, const Steps& steps) const;
    // The exchange around one call of `sendOnce` (1 when queued).
    int exchange(const Rule& rule, const Steps& steps, FnRef<int(_CComModule*)> sendOnce,
                 const qwire::FrameBuilder& frame) const;

    Channel c_;
};

// Builds nothing and waits for nothing: hands a finished frame to WriterSend.
// For the one inbound path that must send (the TTL-trigger stop of the
// external-sync decoder): no command lock, no busy flag, no wait. 1 when queued.
int sendFrameOnly(_CComModule* comm, qwire::FrameBuilder& frame);

}  // namespace qreq
