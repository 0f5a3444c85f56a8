/*
 * Turns records into JSON lines and hands shared items to subscribers, each with a bounded queue
 * behind its own mutex. publish() copies the subscriber list under the fan-out's lock, then offers
 * the item with that lock released. offer() applies the rate limit and the full-queue rule and
 * says whether to call wake; the front then empties the queue with take().
 */
#include "apps/server/fanout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace server {

std::string recordLine(const StreamRecord& r) {
    // Fixed fields, so a printf is exact and far cheaper than building a
    // JSON value per record; NaN or an infinity (a broken record) is written
    // as null, which JSON can hold.
    char num[3][32];
    const double values[3] = {r.elevation, r.azimuth, r.distance};
    for (int i = 0; i < 3; ++i) {
        if (std::isfinite(values[i])) {
            std::snprintf(num[i], sizeof num[i], "%.9g", values[i]);
        } else {
            std::snprintf(num[i], sizeof num[i], "null");
        }
    }
    // The longest line fits: 90 characters of fixed text, 2 x 20 for the clocks, 3 x 11 for the
    // 32-bit integers and 3 x 16 for the doubles make 211.
    char buf[320];
    const int n = std::snprintf(buf, sizeof buf,
                                "{\"wall_ns\":%lld,\"mono_ns\":%lld,\"heartbeat\":%d,\"mode\":%d,"
                                "\"elevation\":%s,\"azimuth\":%s,\"distance\":%s,\"status\":%d}",
                                r.wallNs, r.monotonicNs, r.heartbeat, r.mode, num[0], num[1],
                                num[2], r.status);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

Subscriber::Subscriber(SubscriberOptions o) : opts_(std::move(o)) {}

bool Subscriber::offer(const StreamItemPtr& item, bool& overflowedNow, bool& skippedNow) {
    std::lock_guard<std::mutex> g(mu_);
    overflowedNow = skippedNow = false;
    if (overflowed_) return false;
    if (opts_.rateHz > 0.0) {
        // At 20 Hz the period is 50 ms. Records 30 ms apart are then taken at 0, 60 and 120 ms, so
        // the real rate can be below rateHz but not above it.
        const long long periodNs = static_cast<long long>(1e9 / opts_.rateHz);
        if (haveLast_ && item->record.monotonicNs - lastTakenNs_ < periodNs) return false;
        // The record is due: taken, or skipped when the queue is full (the
        // period starts again from it either way).
        haveLast_ = true;
        lastTakenNs_ = item->record.monotonicNs;
        if (queue_.size() >= opts_.capacity) {
            ++skipped_;
            skippedNow = true;
            return false;
        }
    } else if (queue_.size() >= opts_.capacity) {
        overflowed_ = true;
        overflowedNow = true;
        // The backlog is dropped too, though delivered_ still counts it. Returning true wakes the
        // front with an empty queue, so it must look at overflowed() and not just at take().
        queue_.clear();
        return true;
    }
    // Only the step from empty to non-empty wakes the front. One that leaves records behind after
    // take() gets no new call for them, so it must go on until the queue is empty.
    const bool wasEmpty = queue_.empty();
    queue_.push_back(item);
    ++delivered_;
    return wasEmpty;
}

std::size_t Subscriber::take(std::vector<StreamItemPtr>& out, std::size_t max) {
    std::lock_guard<std::mutex> g(mu_);
    const std::size_t n = std::min(max, queue_.size());
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    return n;
}

bool Subscriber::overflowed() const {
    std::lock_guard<std::mutex> g(mu_);
    return overflowed_;
}
std::size_t Subscriber::queued() const {
    std::lock_guard<std::mutex> g(mu_);
    return queue_.size();
}
unsigned long long Subscriber::delivered() const {
    std::lock_guard<std::mutex> g(mu_);
    return delivered_;
}
unsigned long long Subscriber::skipped() const {
    std::lock_guard<std::mutex> g(mu_);
    return skipped_;
}

std::shared_ptr<Subscriber> Fanout::subscribe(SubscriberOptions o) {
    // With no room at all, a full-rate subscriber would overflow on its first record and a
    // reduced-rate one would skip them all.
    if (o.capacity == 0) o.capacity = 1;
    auto s = std::make_shared<Subscriber>(std::move(o));
    std::lock_guard<std::mutex> g(mu_);
    subs_.push_back(s);
    return s;
}

// A publish() already under way works on its own copy of the list, so wake may still be called
// shortly after this returns.
void Fanout::unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard<std::mutex> g(mu_);
    subs_.erase(std::remove(subs_.begin(), subs_.end(), s), subs_.end());
}

void Fanout::publish(const StreamItemPtr& item) {
    std::vector<std::shared_ptr<Subscriber>> subs;
    {
        std::lock_guard<std::mutex> g(mu_);
        ++published_;
        subs = subs_;
    }
    unsigned long long dropped = 0, skipped = 0;
    for (const auto& s : subs) {
        bool overflowedNow = false, skippedNow = false;
        const bool wake = s->offer(item, overflowedNow, skippedNow);
        dropped += overflowedNow ? 1 : 0;
        skipped += skippedNow ? 1 : 0;
        if (wake && s->opts_.wake) s->opts_.wake();
    }
    if (dropped != 0 || skipped != 0) {
        std::lock_guard<std::mutex> g(mu_);
        fullRateDropped_ += dropped;
        reducedRateSkipped_ += skipped;
    }
}

Fanout::Counters Fanout::counters() const {
    std::lock_guard<std::mutex> g(mu_);
    Counters c;
    c.subscribers = subs_.size();
    for (const auto& s : subs_) (s->rateHz() > 0.0 ? c.reducedRate : c.fullRate) += 1;
    c.published = published_;
    c.fullRateDropped = fullRateDropped_;
    c.reducedRateSkipped = reducedRateSkipped_;
    return c;
}

}  // namespace server
