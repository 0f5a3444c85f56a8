// The session's link check, close notice and acknowledgement delivery, and the
// binding of the command exchange to the session's state.
#include "commands/command_state.h"
#include "commands/rows.h"
#include "quorin/tracker.h"
#include "session/exchange.h"

namespace QUORIN {

qreq::Exchange CommandPart::CommandExchange() {
    qreq::Channel c{m_busy,       m_hAckEvent,  m_idleEvent.get(),
                    &m_csCommand, m_csExchange, &core.link.m_gate};
    c.who = "command of the session";
    return qreq::Exchange(c);
}

int S_SIXDTRACKER::Ping() {
    qwire::FrameBuilder f = qcmd::build(qcmd::head(qmsg::Out::Ping));
    return d_->commands->CommandExchange().run(qreq::kUnlockedRefuse, f);
}

// Without an open link the exchange returns 0 before anything is built or sent.
int S_SIXDTRACKER::Close() {
    qwire::FrameBuilder f = qcmd::build(qcmd::head(qmsg::Out::Close));
    return d_->commands->CommandExchange().run(qreq::kUnlockedRefuse, f);
}

int S_SIXDTRACKER::Pong() {
    return d_->commands->CommandExchange().signalIfBusy();
}

int S_SIXDTRACKER::ParamReceiptAckldg() {
    return Pong();
}

}  // namespace QUORIN
