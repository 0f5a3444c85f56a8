#include "sim/core.h"

namespace sim {

bool acknowledge(Reply& r) {
    TrackerState& st = r.state();
    if (!st.acknowledgeCommands) return false;
    qwire::FrameBuilder fb(0x9A, 0, st.acknowledgementSub);
    return r.reply(fb);
}

bool acknowledgePassThrough(Reply& r) {
    TrackerState& st = r.state();
    if (!st.acknowledgeCommands) return false;
    qwire::FrameBuilder fb(0x9F, 0, st.passThroughAckSub);
    return r.reply(fb);
}

void registerCore(Simulator& s) {
    // Every session command is acknowledged once. The library's exchange does
    // not look at which acknowledgement ends its wait, so one frame serves all;
    // the commands extension registers specific answers per sub-code, which
    // take precedence over these class-wide ones.
    s.onClass(0x9A, [](const qwire::Frame&, Reply& r) {
        r.state().hostClosed = false;
        acknowledge(r);
    });
    s.onClass(0x9F, [](const qwire::Frame&, Reply& r) { acknowledgePassThrough(r); });
    // The optical reference map requests are session commands too.
    s.onClass(0xA1, [](const qwire::Frame&, Reply& r) { acknowledge(r); });

    s.on(0x9A, 0x0B, [](const qwire::Frame&, Reply& r) {
        TrackerState& st = r.state();
        ++st.pings;
        st.hostClosed = false;
        acknowledge(r);
    });
    s.on(0x9A, 0x08, [](const qwire::Frame&, Reply& r) {
        TrackerState& st = r.state();
        ++st.hostCloses;
        st.hostClosed = true;
        acknowledge(r);
    });
}

}  // namespace sim
