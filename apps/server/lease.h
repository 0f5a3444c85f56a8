// The control lease of tracker-server: one holder at a time may send commands
// to the tracker; everybody else watches.
//
// A holder takes the lease and gets a token (128 random bits, hex) that its
// commands carry. The lease ends when the holder releases it, when it was not
// used for the time-out (every accepted use renews it), or, for a lease taken
// on behalf of a connection (an owner name such as "ws-17"), when that
// connection goes (ownerGone). A lease taken without an owner lives by the
// time-out and its release alone.
//
// Expiry is evaluated when the lease is looked at, against the clock given at
// construction (a test's own clock, or the steady clock): no thread runs.
// Thread-safe: every member may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace server {

class Lease {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit Lease(std::chrono::milliseconds timeout, Clock clock = {});

    struct Taken {
        bool ok = false;
        std::string token;  // the holder's token (when ok)
        std::string error;  // why not (when !ok)
        long long expiresInMs = 0;
    };
    // Takes the lease for `owner` ("" for none). Refused while another holder's
    // lease runs. The same owner taking it again keeps its token and renews it.
    Taken take(const std::string& owner);
    // Ends the lease when `token` holds it; false otherwise.
    bool release(const std::string& token);
    // True when `token` holds the lease now; renews it.
    bool use(const std::string& token);
    // True when `token` holds the lease now, without renewing it.
    bool holds(const std::string& token) const;
    // The connection `owner` went: a lease it holds ends.
    void ownerGone(const std::string& owner);

    struct Snapshot {
        bool held = false;
        std::string owner;               // "" for none or a lease without a connection
        long long expiresInMs = 0;       // while held
        unsigned long long taken = 0;    // leases handed out since start
        unsigned long long expired = 0;  // ended by the time-out
        unsigned long long lost = 0;     // ended because the owner's connection went
    };
    Snapshot snapshot() const;
    std::chrono::milliseconds timeout() const { return timeout_; }

  private:
    // Ends an expired lease (mu_ held).
    void expireLocked(std::chrono::steady_clock::time_point now) const;

    const std::chrono::milliseconds timeout_;
    Clock clock_;
    mutable std::mutex mu_;
    mutable bool held_ = false;
    std::string token_;
    std::string owner_;
    std::chrono::steady_clock::time_point expires_{};
    unsigned long long taken_ = 0;
    mutable unsigned long long expired_ = 0;
    unsigned long long lost_ = 0;
};

// 128 random bits as 32 lowercase hex digits (from the system's random device).
std::string randomToken(std::size_t bytes = 16);

}  // namespace server
