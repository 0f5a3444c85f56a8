// The UDP driver's own state: what CUdpdrv32Module (quorin/transport.h) keeps
// behind its pointer, beside the base's (transport/comm_state.h).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "quorin/platform.h"
#include "quorin/transport.h"

struct CUdpdrv32Module::State {
    // Socket, prepared local address, server address.
    std::atomic<int> sock{-1};
    sockaddr_in localAddress{};
    std::atomic<std::uint32_t> serverAddress{0};  // s_addr, network order
    qp::CriticalSection socketLock;               // SetupPort / CloseCommPort
    int kickFd = -1;  // eventfd: makes the reader poll again after a replacement
    std::atomic<std::uint32_t> droppedForeign{0};
    std::atomic<std::uint32_t> droppedOversized{0};
    // The host's end of the link as a capture shows it: address << 16 | port
    // (host order), 0 until known. Learnt by the first datagram recorded
    // after the socket was made (the system picks the port at the first send).
    std::atomic<std::uint64_t> captureLocal{0};
};
