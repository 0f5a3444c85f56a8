#include "session/exchange.h"

#include <mutex>
#include <optional>

#include "platform/last_error.h"
#include "quorin/comm.h"

namespace qreq {

namespace {
// Wait-for-idle re-checks the flag at least this often; the idle event wakes it
// at once in every ordinary case.
constexpr std::uint32_t kIdleRecheckMs = 1000;

int closedWhileWaiting() {
    return qerr::fail(QUORIN::ERR_NOT_OPEN, "the session was closed while waiting");
}

// A wait on `event` for `ms`, ended early by the gate's close when there is one.
qlink::LinkGate::Woken waitFor(const qlink::LinkGate* gate, qp::Handle event, std::uint32_t ms) {
    if (gate != nullptr) return gate->wait(event, ms);
    return qp::waitOne(event, ms) == qp::kWaitObject0 ? qlink::LinkGate::Woken::Signalled
                                                      : qlink::LinkGate::Woken::TimedOut;
}
}  // namespace

qp::Handle Exchange::signalled() const {
    if (c_.ack != nullptr) return c_.ack;
    return c_.requestEvent != nullptr ? *c_.requestEvent : nullptr;
}

bool Exchange::acquire(const Rule& rule, const Steps& steps, qp::Handle* own, qp::Handle* waitOn,
                       int* result) const {
    for (;;) {
        {
            qp::Guard g(c_.exchangeLock);
            if (rule.busy == Busy::Ignore || c_.busy.load() == 0) {
                *own = c_.ack;
                if (*own == nullptr) {
                    // Made before anything is queued, so that an answer
                    // arriving while WriterSend is still returning finds it.
                    *own = qp::createEvent(true, false);
                    if (*own == nullptr) {
                        *result =
                            qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "no event could be created");
                        return false;
                    }
                    if (c_.requestEvent != nullptr) *c_.requestEvent = *own;
                }
                c_.busy.store(1);
                if (c_.idle != nullptr) qp::resetEvent(c_.idle);
                *waitOn = steps.event != nullptr ? steps.event : *own;
                if (steps.event != nullptr) qp::resetEvent(steps.event);
                if (steps.taken) steps.taken();
                return true;
            }
            switch (rule.busy) {
                case Busy::Refuse:
                    *result = qerr::failf(QUORIN::ERR_BUSY,
                                          "refused: another %s is waiting for its answer", c_.who);
                    return false;
                case Busy::Preempt:
                    if (steps.preempt) steps.preempt();
                    *result = qp::setEvent(signalled()) ? 1 : 0;
                    return false;
                case Busy::WaitIdle:
                case Busy::Ignore:
                    break;
            }
        }
        // Wait for idle, outside the exchange lock. The idle event is set in
        // the same hold that clears the flag, so a clear that happens between
        // the test above and this wait is not missed.
        if (waitFor(c_.gate, c_.idle, kIdleRecheckMs) == qlink::LinkGate::Woken::Closed) {
            *result = closedWhileWaiting();
            return false;
        }
    }
}

bool Exchange::release(qp::Handle own, qp::Handle waitOn, bool* answered,
                       const Steps& steps) const {
    qp::Guard g(c_.exchangeLock);
    if (c_.gone != nullptr && *c_.gone) {
        // The owner is gone: the request's own event is all that is left to
        // release.
        if (c_.ack == nullptr) qp::closeHandle(own);
        *answered = false;
        return false;
    }
    // An answer that arrived after the wait ended but before this point has
    // stored its values and signalled: it is the answer.
    *answered = *answered || qp::waitOne(waitOn, 0) == qp::kWaitObject0;
    c_.busy.store(0);
    // Resetting here, in the hold that clears the flag, means a late or stray
    // acknowledgement can never be left standing for the next request.
    if (c_.ack != nullptr) {
        qp::resetEvent(c_.ack);
    } else {
        qp::closeHandle(own);
        if (c_.requestEvent != nullptr) *c_.requestEvent = nullptr;
    }
    if (steps.event != nullptr) qp::resetEvent(steps.event);
    if (c_.idle != nullptr) qp::setEvent(c_.idle);
    if (*answered && steps.complete) steps.complete();
    return true;
}

int Exchange::exchange(const Rule& rule, const Steps& steps, FnRef<int(_CComModule*)> sendOnce,
                       const qwire::FrameBuilder& frame) const {
    // Held to the end: the link and everything this exchange reads stay in
    // place until it returns.
    std::optional<qlink::LinkGate::Pass> pass;
    _CComModule* link = c_.link;
    if (c_.gate != nullptr) {
        pass.emplace(*c_.gate);
        if (!*pass) return qerr::fail(QUORIN::ERR_NOT_OPEN, "the session is not open");
        link = pass->link();
    }
    if (link == nullptr) return qerr::fail(QUORIN::ERR_NOT_OPEN, "the session is not open");
    std::unique_lock<qp::CriticalSection> command;
    if (rule.lock == Lock::Locked && c_.commandLock != nullptr) {
        command = std::unique_lock<qp::CriticalSection>(*c_.commandLock);
        // The request that held the lock may have been ended by a close.
        if (c_.gate != nullptr && !c_.gate->isOpen()) return closedWhileWaiting();
    }

    qp::Handle own = nullptr;
    qp::Handle waitOn = nullptr;
    int result = 0;
    if (!acquire(rule, steps, &own, &waitOn, &result)) return result;

    bool answered = false;
    if (steps.prepare) steps.prepare();
    if (sendOnce(link) == 0) {
        release(own, waitOn, &answered, steps);
        return 0;
    }
    if (steps.queued) steps.queued();

    const qlink::LinkGate::Woken woken = rule.timeoutMs == kNoWait
                                             ? qlink::LinkGate::Woken::Signalled
                                             : waitFor(c_.gate, waitOn, rule.timeoutMs);
    answered = woken == qlink::LinkGate::Woken::Signalled;
    if (!release(own, waitOn, &answered, steps)) return 0;
    if (answered) return 1;
    if (woken == qlink::LinkGate::Woken::Closed) return closedWhileWaiting();
    return qerr::failf(QUORIN::ERR_TIMEOUT,
                       "no answer from %s within %u ms (class 0x%02X, object %u, sub-code %u)",
                       link->PeerName(), rule.timeoutMs, frame.classCode(), frame.objectIndex(),
                       frame.subCode());
}

int Exchange::run(const Rule& rule, qwire::FrameBuilder& frame, const Steps& steps) const {
    auto sendOnce = [&frame](_CComModule* comm) { return frame.send(comm); };
    return exchange(rule, steps, sendOnce, frame);
}

int Exchange::signalIfBusy() const {
    return deliver({});
}

int Exchange::deliver(FnRef<void()> store) const {
    qp::Guard g(c_.exchangeLock);
    const qp::Handle event = signalled();
    if (c_.busy.load() == 0 || event == nullptr) return 0;
    if (store) store();
    return qp::setEvent(event) ? 1 : 0;
}

void Exchange::held(FnRef<void()> f) const {
    qp::Guard g(c_.exchangeLock);
    f();
}

int sendFrameOnly(_CComModule* comm, qwire::FrameBuilder& frame) {
    return frame.send(comm);
}

}  // namespace qreq
