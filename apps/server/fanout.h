// The record fan-out of tracker-server: every record the session hands out
// goes, once made into a StreamItem, to every subscriber's own bounded queue.
//
// The session's reader thread calls publish() and never waits for a
// subscriber: a queue that is full is that subscriber's problem.
//  - A full-rate subscriber (rateHz 0) gets every record. When its queue is
//    full it has fallen behind: it is marked overflowed (counted in
//    Counters::fullRateDropped), gets nothing more, and its front tells the
//    client and closes it.
//  - A reduced-rate subscriber gets at most rateHz records a second (a record
//    is taken when at least 1/rateHz has passed on the arrival clock since
//    the last one taken). When its queue is full the record is skipped
//    (counted per subscriber and in Counters::reducedRateSkipped); it goes on.
//
// A subscriber's wake function is called (from the publishing thread, with no
// lock of the fan-out held) when its queue goes from empty to non-empty and
// when it overflows; it must not block (a front posts to its event loop).
// Thread-safe: subscribe, unsubscribe, publish and every Subscriber member
// may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace server {

// One record as the server hands it out: the values the dashboard and the
// clients use, and the record as one JSON line (made once, shared by every
// subscriber).
struct StreamRecord {
    // The record's arrival stamp (RTDATASTAMP: when its bytes reached this
    // host), on the wall clock (ns since the epoch) and the monotonic clock.
    long long wallNs = 0;
    long long monotonicNs = 0;
    std::int32_t heartbeat = 0;
    std::int32_t mode = 0;
    double elevation = 0.0;   // CurPos.x, the firmware's units (degrees)
    double azimuth = 0.0;     // CurPos.y
    double distance = 0.0;    // ADMDistance, millimetres
    std::int32_t status = 0;  // sysStatus
};

struct StreamItem {
    StreamRecord record;
    std::string line;  // the record as a JSON object, no newline
};
using StreamItemPtr = std::shared_ptr<const StreamItem>;

// The JSON line of a record: {"wall_ns":..,"mono_ns":..,"heartbeat":..,
// "mode":..,"elevation":..,"azimuth":..,"distance":..,"status":..}.
std::string recordLine(const StreamRecord& r);

struct SubscriberOptions {
    double rateHz = 0.0;          // 0: full rate
    std::size_t capacity = 4096;  // records the queue holds
    std::function<void()> wake;   // see above; may be empty
};

class Subscriber {
  public:
    // Moves up to `max` queued records to the end of `out`; how many.
    std::size_t take(std::vector<StreamItemPtr>& out, std::size_t max);
    // A full-rate subscriber whose queue was full: it gets nothing more.
    bool overflowed() const;
    std::size_t queued() const;
    unsigned long long delivered() const;  // records taken into the queue
    unsigned long long skipped() const;    // reduced rate: records skipped on a full queue
    double rateHz() const { return opts_.rateHz; }

    explicit Subscriber(SubscriberOptions o);

  private:
    friend class Fanout;
    // Offers one item; true when the wake function is to be called.
    bool offer(const StreamItemPtr& item, bool& overflowedNow, bool& skippedNow);

    const SubscriberOptions opts_;
    mutable std::mutex mu_;
    std::deque<StreamItemPtr> queue_;
    bool overflowed_ = false;
    bool haveLast_ = false;
    long long lastTakenNs_ = 0;
    unsigned long long delivered_ = 0;
    unsigned long long skipped_ = 0;
};

class Fanout {
  public:
    std::shared_ptr<Subscriber> subscribe(SubscriberOptions o);
    void unsubscribe(const std::shared_ptr<Subscriber>& s);
    // Hands `item` to every subscriber (the reader thread).
    void publish(const StreamItemPtr& item);

    struct Counters {
        std::size_t subscribers = 0;
        std::size_t fullRate = 0;
        std::size_t reducedRate = 0;
        unsigned long long published = 0;
        unsigned long long fullRateDropped = 0;     // full-rate subscribers that fell behind
        unsigned long long reducedRateSkipped = 0;  // records skipped for reduced-rate ones
    };
    Counters counters() const;

  private:
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Subscriber>> subs_;
    unsigned long long published_ = 0;
    unsigned long long fullRateDropped_ = 0;
    unsigned long long reducedRateSkipped_ = 0;
};

}  // namespace server
