// The session's view of one of its proxies: the proxy, if it exists and still
// sends through the session's current comm module. A proxy outlives the comm
// module it was given when the link is closed (Close_ComPort deletes the
// module, Quit deletes the proxies), so the session never lets a proxy send
// through a module that is gone.
#pragma once

#include <atomic>

class _CComModule;

namespace qproxy {

template <class P>
P* LiveProxy(const std::atomic<P*>& slot, _CComModule* comm) {
    P* p = slot.load(std::memory_order_acquire);
    return (p != nullptr && comm != nullptr && p->CommModule() == comm) ? p : nullptr;
}

}  // namespace qproxy
