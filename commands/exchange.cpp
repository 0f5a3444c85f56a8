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
        qp::waitOne(c_.idle, kIdleRecheckMs);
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

// Counts one exchange in for its whole run; the last one out sets the event
// its owner waits on before it frees the exchange's state.
class Exchange::InFlight {
  public:
    explicit InFlight(const Channel& c) : c_(c) {
        if (c_.inFlight == nullptr) return;
        qp::Guard g(c_.exchangeLock);
        if ((*c_.inFlight)++ == 0) qp::resetEvent(c_.noneInFlight);
    }
    ~InFlight() {
        if (c_.inFlight == nullptr) return;
        qp::Guard g(c_.exchangeLock);
        if (--*c_.inFlight == 0) qp::setEvent(c_.noneInFlight);
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

  private:
    const Channel& c_;
};

int Exchange::exchange(const Rule& rule, const Steps& steps, FnRef<int()> sendOnce,
                       const qwire::FrameBuilder& frame) const {
    if (c_.comm == nullptr) return qerr::fail(QUORIN::ERR_NOT_OPEN, "the session is not open");
    const InFlight counted(c_);
    std::unique_lock<qp::CriticalSection> command(c_.commandLock, std::defer_lock);
    if (rule.lock == Lock::Locked) command.lock();

    const qp::Handle waitOn = steps.event != nullptr ? steps.event : c_.ack;
    int result = 0;
    if (!acquire(rule, steps, waitOn, &result)) return result;

    if (steps.prepare) steps.prepare();
    if (sendOnce() == 0) {
        release(waitOn, false, steps);
        return 0;
    }
    if (steps.queued) steps.queued();

    const bool answered =
        rule.timeoutMs == kNoWait || qp::waitOne(waitOn, rule.timeoutMs) == qp::kWaitObject0;
    release(waitOn, answered, steps);
    if (!answered) {
        return qerr::failf(QUORIN::ERR_TIMEOUT,
                           "no answer from %s within %u ms (command 0x%02X/%u)",
                           c_.comm->PeerName(), rule.timeoutMs, frame.classCode(), frame.subCode());
    }
    return 1;
}

int Exchange::run(const Rule& rule, qwire::FrameBuilder& frame, const Steps& steps) const {
    auto sendOnce = [this, &frame] { return frame.send(c_.comm); };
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
