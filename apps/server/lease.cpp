/*
 * Keeps one time-limited right of control that passes between clients. take() hands out a random
 * token, use() checks it and moves the end further out, and release(), ownerGone() or the passing
 * of time ends it. No timer runs: the methods that lock mu_ first let an overdue lease lapse, so
 * the state is current whenever it is looked at.
 */
#include "apps/server/lease.h"

#include <random>

namespace server {

std::string randomToken(std::size_t bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device rd;
    std::string out;
    out.reserve(bytes * 2);
    for (std::size_t i = 0; i < bytes; ++i) {
        // One byte gives two digits: 0xA7 becomes "a7", so 16 bytes make 32 characters.
        const unsigned b = rd() & 0xFFu;
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xFu]);
    }
    return out;
}

Lease::Lease(std::chrono::milliseconds timeout, Clock clock)
    : timeout_(timeout), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void Lease::expireLocked(std::chrono::steady_clock::time_point now) const {
    // The end itself counts as expired: with a time-out of 30000 ms, a lease taken at 0 and not
    // used is gone at 30000.
    if (held_ && now >= expires_) {
        held_ = false;
        ++expired_;
    }
}

Lease::Taken Lease::take(const std::string& owner) {
    std::lock_guard<std::mutex> g(mu_);
    const auto now = clock_();
    expireLocked(now);
    Taken t;
    // An empty owner matches nobody, so it cannot take a held lease again. A matching owner keeps
    // its token and gets a fresh time-out.
    if (held_ && !(owner.size() > 0 && owner == owner_)) {
        t.error = "control is held by another client";
        t.expiresInMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(expires_ - now).count();
        return t;
    }
    if (!held_) {
        token_ = randomToken();
        owner_ = owner;
        held_ = true;
        ++taken_;
    }
    expires_ = now + timeout_;
    t.ok = true;
    t.token = token_;
    t.expiresInMs = timeout_.count();
    return t;
}

bool Lease::release(const std::string& token) {
    std::lock_guard<std::mutex> g(mu_);
    expireLocked(clock_());
    if (!held_ || token.empty() || token != token_) return false;
    held_ = false;
    return true;
}

bool Lease::use(const std::string& token) {
    std::lock_guard<std::mutex> g(mu_);
    const auto now = clock_();
    expireLocked(now);
    if (!held_ || token.empty() || token != token_) return false;
    expires_ = now + timeout_;
    return true;
}

// Unlike use(), this does not move the end, so asking keeps no lease alive.
bool Lease::holds(const std::string& token) const {
    std::lock_guard<std::mutex> g(mu_);
    expireLocked(clock_());
    return held_ && !token.empty() && token == token_;
}

void Lease::ownerGone(const std::string& owner) {
    std::lock_guard<std::mutex> g(mu_);
    expireLocked(clock_());
    if (held_ && !owner.empty() && owner == owner_) {
        held_ = false;
        ++lost_;
    }
}

Lease::Snapshot Lease::snapshot() const {
    std::lock_guard<std::mutex> g(mu_);
    const auto now = clock_();
    expireLocked(now);
    Snapshot s;
    s.held = held_;
    if (held_) {
        s.owner = owner_;
        s.expiresInMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(expires_ - now).count();
    }
    s.taken = taken_;
    s.expired = expired_;
    s.lost = lost_;
    return s;
}

}  // namespace server
