// The capture link's own state: what CCaptureLinkModule
// (quorin/transport.h) keeps behind its pointer, beside the base's
// (transport/comm_state.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "quorin/platform.h"
#include "quorin/transport.h"

namespace qcap {
class PcapSource;
}

struct CCaptureLinkModule::State {
    qcap::PcapSource* source = nullptr;  // owned; the reader thread's while it runs
    CAPTUREPACE pace = CAPTURE_PACE_FAST;
    bool serialCapture = false;
    int captureLinkType = -1;
    std::atomic<CAPTUREREPLAYSTATE> state{CAPTURE_REPLAY_CLOSED};
    char reasonText[256] = {};  // written before state becomes DAMAGED
    std::atomic<bool> writerOpen{false};
    std::atomic<std::uint64_t> unitsPlayed{0};
    std::atomic<std::uint64_t> bytesPlayed{0};
    std::atomic<std::uint64_t> unitsSkipped{0};
    std::atomic<std::uint64_t> captureDrops{0};
    std::atomic<std::uint64_t> sends{0};
    std::atomic<std::uint64_t> sentBytes{0};
    // The decoder's next pop that finds the FIFO empty raises settleFd.
    std::atomic<bool> settleWanted{false};
    int settleFd = -1;
    // Stepping: the bytes released and not yet played, those played since
    // the last PlayStep returned, and whether the step is done; under
    // stepLock. stepFd wakes the reader for a release, stepDoneEvent the
    // caller of PlayStep.
    qp::CriticalSection stepLock;
    unsigned long stepGrant = 0;
    unsigned long stepPlayed = 0;
    bool stepDone = false;
    int stepFd = -1;
    qp::Handle stepDoneEvent = nullptr;
    qp::Handle endEvent = nullptr;  // manual reset; set at the end of the capture
};
