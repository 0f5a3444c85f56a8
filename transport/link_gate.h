// The gate between a session's link and the calls that wait on it.
//
// A session command and a proxy request each pass through the gate for their
// whole run: they are admitted only while the link is open, and they wait
// for their answer through the gate, so that closing the link ends every such
// wait at once. Whoever closes the link (Close_ComPort, Quit, the session's
// destructor) closes the gate first: from then on no call is admitted, every
// waiting call wakes and leaves, and close() returns only when none is inside.
// Only then may the comm module and whatever a waiting call reads be
// released.
//
//   LinkGate::Pass pass(gate);   // admitted, or refused (closed)
//   if (!pass) return refuse();
//   send(pass.link());
//   switch (gate.wait(answer, timeoutMs)) { ... LinkGate::Woken::Closed ... }
//
// Locking contract
// - The gate's own lock guards its state (open, the link, the calls inside)
//   and is innermost: nothing else is taken while it is held, and nothing
//   waits under it. Admission and leaving take it briefly.
// - close() waits without any lock; it must not be called by a thread that
//   holds a pass (it would wait for itself), nor while holding a lock that a
//   waiting call needs in order to leave.
// - open() and close() belong to the link's owner; any thread may hold a
//   pass.
#pragma once

#include <cstdint>

#include "quorin/platform.h"

class _CComModule;

namespace qlink {

class LinkGate {
  public:
    // How a wait through the gate ended.
    enum class Woken : std::uint8_t {
        Signalled,  // the awaited event
        TimedOut,   // the time-out passed
        Closed,     // the gate closed while the call waited
    };

    // Holds the link open for one call; leaves the gate when destroyed.
    class Pass {
      public:
        explicit Pass(LinkGate& gate);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        // Admitted: the link is open and stays so while this pass lives.
        explicit operator bool() const { return gate_ != nullptr; }
        // The link this pass holds open (null when refused).
        _CComModule* link() const { return link_; }

      private:
        LinkGate* gate_ = nullptr;
        _CComModule* link_ = nullptr;
    };

    // Closed, with no link.
    LinkGate();
    ~LinkGate();
    LinkGate(const LinkGate&) = delete;
    LinkGate& operator=(const LinkGate&) = delete;

    // Admits calls onto `link` from now on.
    void open(_CComModule* link);
    // Refuses every new call, ends every wait through the gate at once, and
    // returns when no call holds a pass. Closing a closed gate waits for the
    // calls still leaving, if any, and returns.
    void close();

    bool isOpen() const;
    // Waits until `event` is signalled, `ms` milliseconds have passed
    // (qp::kInfinite: no limit) or the gate closes. A gate that is closed
    // already ends the wait at once; an event that is signalled when the gate
    // closes still counts as signalled.
    Woken wait(qp::Handle event, std::uint32_t ms) const;
    // A pause of `ms` milliseconds that the close cuts short: true when it
    // ran its full length.
    bool pause(std::uint32_t ms) const;

  private:
    bool admit(_CComModule** link);
    void leave();

    mutable qp::CriticalSection lock_{0};
    bool open_ = false;            // lock_
    _CComModule* link_ = nullptr;  // lock_
    int inside_ = 0;               // lock_: passes held
    // Manual reset: set while the gate is closed (what waits wake on), and
    // set while no pass is held (what close() waits on).
    qp::Handle closed_;
    qp::Handle empty_;
};

}  // namespace qlink
