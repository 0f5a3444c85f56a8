// The radio pass-through's part of the session's state: the wireless buffers
// and the radio's status. Only streams/ includes this; other parts use
// streams/streams.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "quorin/platform.h"
#include "session/core.h"

namespace QUORIN {

struct RadioPart {
    explicit RadioPart(Core& c) : core(c) {}
    Core& core;

    // Wireless buffers (wireless lock): the 500-byte buffer with its size and
    // counters, and the queue of received radio packets.
    qp::CriticalSection m_csWireless{200};
    std::uint8_t* m_wirelessBuffer = nullptr;
    std::uint32_t m_wirelessBufferSize = 0;
    std::uint32_t m_wirelessReadCount = 0;
    std::uint32_t m_wirelessWriteCount = 0;
    std::deque<std::vector<std::uint8_t>> m_wirelessPackets;
    // Bytes in m_wirelessPackets (at most kWirelessTextBytes - 1), and the
    // packets dropped to keep that bound.
    std::size_t m_wirelessQueuedBytes = 0;
    std::atomic<unsigned long long> m_wirelessDropped{0};
    // The current record's heartbeat when the last radio packet arrived.
    std::int32_t m_wirelessTimeStamp = 0;
    // The radio descriptor (S_SIXDTRACKER::RadioDescriptor; an eventfd made
    // on first request, -1 before): readable exactly while the queued packets
    // make text to collect (m_radioReady). Changed only when that readiness
    // changes, so a packet costs a system call only then, and only once
    // someone asked for the descriptor. Both under the wireless lock.
    int m_radioFd = -1;
    bool m_radioReady = false;
    // After every change of m_wirelessPackets, with the wireless lock held.
    void RadioReadinessLocked();
    ~RadioPart();
    // Wireless status (0x9A/194, 0x9A/196), stored and read under the session
    // lock.
    std::uint16_t m_wirelessBattery = 0;
    std::uint16_t m_wirelessSignal = 0;
    std::uint8_t m_logicVersion[12] = {};

    // Routes of the radio messages (decoder thread).
    void OnRadioPacket(const qwire::Frame& f);     // 0x9A/168
    void OnWirelessStatus(const qwire::Frame& f);  // 0x9A/194
    void OnLogicVersion(const qwire::Frame& f);    // 0x9A/196

    static RadioPart& of(Core& c) { return *c.radio; }
};

}  // namespace QUORIN
