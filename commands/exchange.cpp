#include "commands/exchange.h"

#include <mutex>

#include "platform/last_error.h"
#include "quorin/comm.h"

namespace qcmd {

namespace {
// Wait-for-idle re-checks the flag at least this often; the idle event wakes it
// at once in every ordinary case.
constexpr std::uint32_t kIdleRecheckMs = 1000;
}  // namespace

namespace {
int closedWhileWaiting() {
    return qerr::fail(QUORIN::ERR_NOT_OPEN, "the session was closed while waiting");
}
}  // namespace

bool Exchange::acquire(const Rule& rule, const Steps& steps, qp::Handle waitOn, int* result) const {
    for (;;) {
        {
            qp::Guard g(c_.exchangeLock);
            if (rule.busy == Busy::Ignore || c_.busy.load() == 0) {
                c_.busy.store(1);
                qp::resetEvent(c_.idle);
                if (waitOn != c_.ack) qp::resetEvent(waitOn);
                return true;
            }
            switch (rule.busy) {
                case Busy::Refuse:
                    *result = qerr::fail(QUORIN::ERR_BUSY,
                                         "refused: another command of the session is waiting for "
                                         "its answer");
                    return false;
                case Busy::Preempt:
                    if (steps.preempt) steps.preempt();
                    *result = qp::setEvent(c_.ack) ? 1 : 0;
                    return false;
                case Busy::WaitIdle:
                case Busy::Ignore:
                    break;
            }
        }
        // Wait for idle, outside the exchange lock. The idle event is set in
        // the same hold that clears the flag, so a clear that happens between
        // the test above and this wait is not missed.
        if (c_.gate.wait(c_.idle, kIdleRecheckMs) == qlink::LinkGate::Woken::Closed) {
            *result = closedWhileWaiting();
            return false;
        }
    }
}

void Exchange::release(qp::Handle waitOn, bool answered, const Steps& steps) const {
    qp::Guard g(c_.exchangeLock);
    c_.busy.store(0);
    // Resetting here, in the hold that clears the flag, means a late or stray
    // acknowledgement can never be left standing for the next command.
    qp::resetEvent(c_.ack);
    if (waitOn != c_.ack) qp::resetEvent(waitOn);
    qp::setEvent(c_.idle);
    if (answered && steps.complete) steps.complete();
}

int Exchange::exchange(const Rule& rule, const Steps& steps, FnRef<int(_CComModule*)> sendOnce,
                       const qwire::FrameBuilder& frame) const {
    // Held to the end: the link and everything this exchange reads stay in
    // place until it returns.
    const qlink::LinkGate::Pass pass(c_.gate);
    if (!pass) return qerr::fail(QUORIN::ERR_NOT_OPEN, "the session is not open");
    std::unique_lock<qp::CriticalSection> command(c_.commandLock, std::defer_lock);
    if (rule.lock == Lock::Locked) {
        command.lock();
        // The command that held the lock may have been ended by a close.
        if (!c_.gate.isOpen()) return closedWhileWaiting();
    }

    const qp::Handle waitOn = steps.event != nullptr ? steps.event : c_.ack;
    int result = 0;
    if (!acquire(rule, steps, waitOn, &result)) return result;

    if (steps.prepare) steps.prepare();
    if (sendOnce(pass.link()) == 0) {
        release(waitOn, false, steps);
        return 0;
    }
    if (steps.queued) steps.queued();

    const qlink::LinkGate::Woken woken = rule.timeoutMs == kNoWait
                                             ? qlink::LinkGate::Woken::Signalled
                                             : c_.gate.wait(waitOn, rule.timeoutMs);
    const bool answered = woken == qlink::LinkGate::Woken::Signalled;
    release(waitOn, answered, steps);
    if (woken == qlink::LinkGate::Woken::Closed) return closedWhileWaiting();
    if (!answered) {
        return qerr::failf(
            QUORIN::ERR_TIMEOUT, "no answer from %s within %u ms (command 0x%02X/%u)",
            pass.link()->PeerName(), rule.timeoutMs, frame.classCode(), frame.subCode());
    }
    return 1;
}

int Exchange::run(const Rule& rule, qwire::FrameBuilder& frame, const Steps& steps) const {
    auto sendOnce = [&frame](_CComModule* comm) { return frame.send(comm); };
    return exchange(rule, steps, sendOnce, frame);
}

int Exchange::signalIfBusy() const {
    qp::Guard g(c_.exchangeLock);
    if (c_.busy.load() == 0) return 0;
    return qp::setEvent(c_.ack) ? 1 : 0;
}

int Exchange::deliver(FnRef<void()> store) const {
    qp::Guard g(c_.exchangeLock);
    if (c_.busy.load() == 0) return 0;
    if (store) store();
    return qp::setEvent(c_.ack) ? 1 : 0;
}

void Exchange::held(FnRef<void()> f) const {
    qp::Guard g(c_.exchangeLock);
    f();
}

int sendFrameOnly(_CComModule* comm, qwire::FrameBuilder& frame) {
    return frame.send(comm);
}

}  // namespace qcmd
