#include "transport/link_gate.h"

namespace qlink {

LinkGate::LinkGate() : closed_(qp::createEvent(true, true)), empty_(qp::createEvent(true, true)) {}

LinkGate::~LinkGate() {
    if (closed_ != nullptr) qp::closeHandle(closed_);
    if (empty_ != nullptr) qp::closeHandle(empty_);
}

LinkGate::Pass::Pass(LinkGate& gate) {
    if (gate.admit(&link_)) gate_ = &gate;
}

LinkGate::Pass::~Pass() {
    if (gate_ != nullptr) gate_->leave();
}

bool LinkGate::admit(_CComModule** link) {
    qp::Guard g(lock_);
    if (!open_) return false;
    if (inside_++ == 0) qp::resetEvent(empty_);
    *link = link_;
    return true;
}

void LinkGate::leave() {
    qp::Guard g(lock_);
    if (--inside_ == 0) qp::setEvent(empty_);
}

void LinkGate::open(_CComModule* link) {
    qp::Guard g(lock_);
    link_ = link;
    open_ = true;
    qp::resetEvent(closed_);
}

void LinkGate::close() {
    {
        qp::Guard g(lock_);
        open_ = false;
        qp::setEvent(closed_);
    }
    // Every waiting call wakes on closed_ and leaves; the last one out sets
    // empty_ under the lock, so taking the lock once more after the wait
    // means it has let go of the gate entirely.
    qp::waitOne(empty_, qp::kInfinite);
    qp::Guard g(lock_);
    link_ = nullptr;
}

bool LinkGate::isOpen() const {
    qp::Guard g(lock_);
    return open_;
}

LinkGate::Woken LinkGate::wait(qp::Handle event, std::uint32_t ms) const {
    const qp::Handle both[2] = {event, closed_};
    switch (qp::waitAny(both, 2, ms)) {
        case qp::kWaitObject0:
            return Woken::Signalled;
        case qp::kWaitObject0 + 1:
            return Woken::Closed;
        default:
            return Woken::TimedOut;
    }
}

bool LinkGate::pause(std::uint32_t ms) const {
    return qp::waitOne(closed_, ms) == qp::kWaitTimeout;
}

}  // namespace qlink
