// The request and delivery algorithms that every proxy kind shares: each
// proxy is one channel of the request engine (session/exchange.h).
//
// Lock discipline: lock_ is the channel's exchange lock. It guards busy's
// transitions and replyEvent. A request holds it for its check-and-set (with
// the event's creation) and for its clean-up; never across WriterSend or the
// wait. A delivery holds it for its test, store and signal. The members a
// delivery stores are therefore written and copied out only under lock_.
#include <cstdio>

#include "codec/frame.h"
#include "platform/last_error.h"
#include "quorin/comm.h"
#include "quorin/proxies.h"
#include "session/exchange.h"
#include "transport/link_gate.h"

// One holder of a Life: the proxy itself, or a request for as long as it
// runs. The last holder to let go frees it.
struct OBJECT_PROXY::LifeHold {
    Life* life;
    explicit LifeHold(Life* l) : life(l) { life->holders.fetch_add(1, std::memory_order_relaxed); }
    LifeHold(const LifeHold&) = delete;
    LifeHold& operator=(const LifeHold&) = delete;
    ~LifeHold() { release(life); }
    static void release(Life* l) {
        if (l->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete l;
    }
};

OBJECT_PROXY::OBJECT_PROXY(std::uint8_t classCode, _CComModule* c, unsigned char index)
    : comm(c),
      objectIndex(index),
      replyEvent(nullptr),
      busy(0),
      classCode_(classCode),
      life_(new Life),
      lock_(life_->lock) {}

OBJECT_PROXY::OBJECT_PROXY(const OBJECT_PROXY& o)
    : comm(nullptr),
      objectIndex(0),
      replyEvent(nullptr),
      busy(0),
      classCode_(o.classCode_),
      life_(new Life),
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
    {
        qp::Guard g(lock_);
        life_->gone = true;
        if (replyEvent != nullptr) qp::setEvent(replyEvent);
    }
    LifeHold::release(life_);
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

namespace {
constexpr qreq::Rule kRequestRule{qreq::Lock::Unlocked, qreq::Busy::Refuse,
                                  OBJECT_PROXY::kRequestTimeoutMs};
}  // namespace

// This proxy's channel of the request engine: its busy flag, its lock, a
// reply event for each request (published in replyEvent while it is
// outstanding), the session's link gate when it has one.
// A delivery (decoder thread) needs neither the link nor the refusal's
// reason: only a request names itself (with the index it read under the lock).
struct OBJECT_PROXY::Channel {
    qreq::Channel c;
    char who[48];
    Channel(OBJECT_PROXY& p, Life& life)
        : c{p.busy, nullptr, nullptr, nullptr, life.lock, nullptr} {
        c.requestEvent = &p.replyEvent;
        c.gone = &life.gone;
    }
    Channel(OBJECT_PROXY& p, Life& life, _CComModule* link, qlink::LinkGate* gate,
            unsigned char index)
        : Channel(p, life) {
        c.link = link;
        c.gate = gate;
        std::snprintf(who, sizeof who, "request of object 0x%02X/%u", p.classCode_, index);
        c.who = who;
    }
};

int OBJECT_PROXY::Exchange(std::uint8_t sub, std::initializer_list<std::uint32_t> payload,
                           FnRef<void> beforeSend, FnRef<int> onReply) {
    // Held to the end: a proxy destroyed while its request waits marks this
    // block, and the request then touches nothing of the proxy.
    const LifeHold life(life_);
    _CComModule* link;
    qlink::LinkGate* gate;
    unsigned char index;
    {
        qp::Guard g(lock_);
        link = comm;
        gate = gate_;
        index = objectIndex;
    }
    if (link == nullptr) {
        return qerr::failf(QUORIN::ERR_NOT_BOUND, "object 0x%02X/%u has no link", classCode_,
                           index);
    }
    const Channel channel(*this, *life.life, link, gate, index);
    qwire::FrameBuilder frame(classCode_, index, sub);
    frame.words(payload);
    int value = 0;
    qreq::Steps steps;
    auto complete = [&] { value = onReply(); };
    steps.taken = beforeSend;
    steps.complete = complete;
    return qreq::Exchange(channel.c).run(kRequestRule, frame, steps) == 1 ? value : 0;
}

int OBJECT_PROXY::DeliverCore(FnRef<void> store) {
    const Channel channel(*this, *life_);
    return qreq::Exchange(channel.c).deliver(store);
}
