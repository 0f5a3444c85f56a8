// The request and delivery algorithms that every proxy kind shares.
//
// Lock discipline: lock_ guards busy's transitions, replyEvent and replied_.
// A request holds it for its check-and-set (with the event's creation) and for
// its clean-up; never across WriterSend or the wait. A delivery holds it for
// its test, store and signal. The members a delivery stores are therefore
// written and copied out only under lock_.
#include <optional>

#include "platform/last_error.h"
#include "quorin/comm.h"
#include "quorin/proxies.h"
#include "session/codec/frame.h"
#include "transport/link_gate.h"

OBJECT_PROXY::OBJECT_PROXY(std::uint8_t classCode, _CComModule* c, unsigned char index)
    : comm(c),
      objectIndex(index),
      replyEvent(nullptr),
      busy(0),
      classCode_(classCode),
      life_(std::make_shared<Life>()),
      lock_(life_->lock) {}

OBJECT_PROXY::OBJECT_PROXY(const OBJECT_PROXY& o)
    : comm(nullptr),
      objectIndex(0),
      replyEvent(nullptr),
      busy(0),
      classCode_(o.classCode_),
      life_(std::make_shared<Life>()),
      lock_(life_->lock) {
    qp::Guard g(o.lock_);
    comm = o.comm;
    objectIndex = o.objectIndex;
    gate_ = o.gate_;
}

OBJECT_PROXY& OBJECT_PROXY::operator=(const OBJECT_PROXY& o) {
    if (this == &o) return *this;
    _CComModule* c;
    unsigned char index;
    qlink::LinkGate* gate;
    {
        qp::Guard g(o.lock_);
        c = o.comm;
        index = o.objectIndex;
        gate = o.gate_;
    }
    qp::Guard g(lock_);
    comm = c;
    objectIndex = index;
    gate_ = gate;
    return *this;
}

// No event is held between requests. A request still waiting (its caller
// destroyed the session under it) is woken and finds the proxy gone; the
// event is its own to close.
OBJECT_PROXY::~OBJECT_PROXY() {
    qp::Guard g(lock_);
    life_->gone = true;
    if (replyEvent != nullptr) qp::setEvent(replyEvent);
}

void OBJECT_PROXY::Retarget(_CComModule* c) {
    qp::Guard g(lock_);
    comm = c;
}

void OBJECT_PROXY::Retarget(_CComModule* c, qlink::LinkGate* gate) {
    qp::Guard g(lock_);
    comm = c;
    gate_ = gate;
}

bool OBJECT_PROXY::HoldsReplyEvent() const {
    qp::Guard g(lock_);
    return replyEvent != nullptr;
}

void OBJECT_PROXY::Describe(OBJECT_VERSIONINFO* info, const char* name) {
    if (info == nullptr) return;
    info->objectName = name;
    info->version = 1;
    info->revision = 1;
}

int OBJECT_PROXY::Exchange(std::uint8_t sub, std::initializer_list<std::uint32_t> payload,
                           FnRef<void> beforeSend, FnRef<int> onReply) {
    qlink::LinkGate* gate;
    {
        qp::Guard g(lock_);
        gate = gate_;
    }
    // A session's proxy holds its link open until the request returns.
    std::optional<qlink::LinkGate::Pass> pass;
    if (gate != nullptr) {
        pass.emplace(*gate);
        if (!*pass) return qerr::fail(QUORIN::ERR_NOT_OPEN, "the session is not open");
    }

    _CComModule* link;
    unsigned char index;
    qp::Handle event;
    const std::shared_ptr<Life> life = life_;
    {
        qp::Guard g(lock_);
        link = comm;
        if (link == nullptr) {
            return qerr::failf(QUORIN::ERR_NOT_BOUND, "object 0x%02X/%u has no link", classCode_,
                               objectIndex);
        }
        if (busy.load(std::memory_order_relaxed) != 0) {
            return qerr::failf(QUORIN::ERR_BUSY,
                               "refused: another request of object 0x%02X/%u is waiting for its "
                               "answer",
                               classCode_, objectIndex);
        }
        // Created before anything is queued, so that an answer arriving while
        // WriterSend is still returning finds it.
        event = qp::createEvent(true, false);
        if (event == nullptr)
            return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "no event could be created");
        busy.store(1, std::memory_order_release);
        replyEvent = event;
        replied_ = false;
        index = objectIndex;
        beforeSend();
    }

    qwire::FrameBuilder frame(classCode_, index, sub);
    frame.words(payload);
    const bool queued = frame.send(link) != 0;
    bool closed = false;
    if (queued && gate != nullptr) {
        closed = gate->wait(event, kRequestTimeoutMs) == qlink::LinkGate::Woken::Closed;
    } else if (queued) {
        qp::waitOne(event, kRequestTimeoutMs);
    }

    qp::Guard g(life->lock);
    if (life->gone) {
        qp::closeHandle(event);
        return 0;
    }
    // A delivery that arrived after the wait ended but before this point has
    // stored its values and signalled: it is the answer.
    const int result = (queued && replied_) ? onReply() : 0;
    if (queued && !replied_) {
        if (closed) {
            qerr::fail(QUORIN::ERR_NOT_OPEN, "the session was closed while waiting");
        } else {
            qerr::failf(QUORIN::ERR_TIMEOUT,
                        "no answer from %s within %u ms (object 0x%02X/%u, request %u)",
                        link->PeerName(), kRequestTimeoutMs, classCode_, index, sub);
        }
    }
    qp::closeHandle(event);
    replyEvent = nullptr;
    replied_ = false;
    busy.store(0, std::memory_order_release);
    return result;
}

int OBJECT_PROXY::DeliverCore(FnRef<void> store) {
    qp::Guard g(lock_);
    if (busy.load(std::memory_order_relaxed) == 0 || replyEvent == nullptr) return 0;
    store();
    replied_ = true;
    return qp::setEvent(replyEvent) ? 1 : 0;
}
