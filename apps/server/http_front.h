// The HTTP and WebSocket front of tracker-server (Boost.Beast on Asio): it
// accepts connections (TLS when given a certificate and key), reads each
// request with bounded header and body sizes, passes it through the router's
// gate and route (apps/server/routes.h) and writes the reply; a request that
// waits for the tracker runs on a thread of its own, never on the event loop.
//
// GET /api/stream as a WebSocket: the connection subscribes to the host's
// fan-out (full rate, or ?rate=HZ) and is written one message at a time: the
// records queued since the last write, one JSON object per line. A full-rate
// client that falls behind gets {"event":"dropped",...} and is closed; a
// reduced-rate one skips. Its messages to the server take and give back the
// control lease, which then ends with the connection as well:
//   {"op":"take"}    -> {"event":"lease","token":"...","timeout_ms":N}
//                       or {"event":"lease-refused","error":"..."}
//   {"op":"renew"}   -> {"event":"lease",...} or {"event":"lease-lost",...}
//   {"op":"release"} -> {"event":"released"}
// The first message from the server is {"event":"hello","rate":HZ}.
#pragma once

#include <memory>
#include <string>

#include "apps/server/host.h"
#include "apps/server/routes.h"

namespace server {

struct FrontOptions {
    std::string address = "127.0.0.1";
    unsigned short port = 8080;  // 0: the system picks one (see Front::port)
    std::string certFile;        // both given: TLS only
    std::string keyFile;
    unsigned threads = 2;                 // event-loop threads
    std::size_t fullRateQueue = 4096;     // records a full-rate stream client may lag behind
    std::size_t reducedRateQueue = 64;    // records a reduced-rate one may have waiting
    std::size_t maxConnections = 512;     // more are closed at once
    std::size_t maxWaitingRequests = 64;  // requests waiting for the tracker; more get 503
};

class Front {
  public:
    Front(Host& host, const Router& router, FrontOptions o);
    ~Front();  // stop()
    Front(const Front&) = delete;
    Front& operator=(const Front&) = delete;

    // Binds and listens, starts the threads. False with the reason in `why`
    // (the address taken, the certificate or key unreadable).
    bool start(std::string& why);
    // The port it listens on (the one the system picked for port 0).
    unsigned short port() const;
    bool tls() const;
    // Closes the listener and every connection, stops and joins the threads.
    void stop();

    // The front's own state (http_front.cpp); its connections use it.
    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace server
