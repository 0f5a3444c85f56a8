// The session's view of one of its proxies: the proxy, if it exists and still
// sends through the session's current comm module. A proxy outlives the comm
// module it was given when the link is closed (Close_ComPort deletes the
// module, Quit deletes the proxies), so the session never lets a proxy send
// through a module that is gone.
#pragma once

#include <atomic>

#include "platform/last_error.h"

class _CComModule;

namespace qproxy {

// Null (with the reason recorded, quorin/error.h) when there is no live proxy.
template <class P>
P* LiveProxy(const std::atomic<P*>& slot, _CComModule* comm) {
    P* p = slot.load(std::memory_order_acquire);
    if (comm == nullptr) {
        qerr::fail(QUORIN::ERR_NOT_OPEN, "the session is not open");
        return nullptr;
    }
    if (p == nullptr) {
        qerr::fail(QUORIN::ERR_NOT_BOUND, "the firmware objects are not bound (TckObjectBind)");
        return nullptr;
    }
    if (p->CommModule() != comm) {
        qerr::fail(QUORIN::ERR_NOT_BOUND,
                   "the firmware objects were bound to a link that has closed (TckObjectBind "
                   "again)");
        return nullptr;
    }
    return p;
}

}  // namespace qproxy
