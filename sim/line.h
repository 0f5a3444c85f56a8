// The pace of a serial line: how long a character takes to cross it at a baud
// rate and a character frame (start bit, data bits, parity, stop bits), the
// clock that says which of the waiting bytes have crossed by now, and the
// sender that carries the simulator's units onto a terminal no faster than
// that line would, from a bounded queue that drops its oldest units when the
// stream does not fit.
//
// Threading contract: LineClock is used by one thread. PacedSender::push(),
// queuedBytes() may be called from any thread; start() and stop() by the
// owner. The hooks run on the sender's own thread, one call at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sim {

// One character on the line: a start bit, `dataBits`, a parity bit unless
// `parity` is 'N' (odd 'O', even 'E', mark 'M', space 'S'), `stopBits`.
struct LineFormat {
    unsigned dataBits = 8;
    char parity = 'N';
    unsigned stopBits = 1;
    unsigned bitsPerChar() const { return 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits; }
    bool operator==(const LineFormat&) const = default;
};

// "8N1", "7E2": data bits 5..8, parity N/O/E/M/S (either case), 1 or 2 stop
// bits. False on anything else.
bool parseLineFormat(std::string_view text, LineFormat* out);
std::string formatLineFormat(const LineFormat& f);

struct LineSettings {
    std::uint32_t baud = 0;  // bits per second; 0: unknown (the line is not paced)
    LineFormat format;
};

// The time one character takes on the line, rounded up to the nanosecond so
// that a paced line never runs faster than its rate. Zero for baud 0.
std::chrono::nanoseconds charTime(const LineSettings& s);

// When the bytes queued on a line have crossed it. The line is free from
// `free()` on; the next byte has crossed one character time later, the one
// after it a character time after that, and so on. A byte is handed on only
// once it has crossed, so no stretch of time ever carries more than its
// length divided by the character time (a late hand-over makes a burst, never
// a higher total).
class LineClock {
  public:
    using Clock = std::chrono::steady_clock;
    // The line has been idle: nothing waiting crosses before `now`.
    void idleUntil(Clock::time_point now) {
        if (free_ < now) free_ = now;
    }
    // How many of `waiting` bytes have crossed by `now`.
    std::size_t due(std::size_t waiting, Clock::time_point now, std::chrono::nanoseconds per) const;
    // `n` bytes were handed on.
    void consume(std::size_t n, std::chrono::nanoseconds per) { free_ += n * per; }
    // When the next byte will have crossed.
    Clock::time_point nextDue(std::chrono::nanoseconds per) const { return free_ + per; }
    Clock::time_point free() const { return free_; }

  private:
    Clock::time_point free_{};
};

// Sleeps between hand-overs are at least this long, so that a fast line
// (2.5 us per character at 4 Mbaud) is fed in bursts of a millisecond's
// bytes rather than woken per byte.
constexpr std::chrono::microseconds kLineQuantum{1000};

// Carries units onto the line at its pace from a queue of at most `capacity`
// bytes. The writer thread sleeps on a condition until the next byte has
// crossed (or a unit arrives, or stop), writes what has crossed, and goes back
// to sleep; it never spins.
class PacedSender {
  public:
    struct Hooks {
        // Writes without blocking; how many of the bytes the terminal took
        // (0 when it is full), or -1 when it refuses them for good.
        std::function<long(const std::uint8_t* p, std::size_t n)> write;
        // The line's settings now (read at every hand-over: the far end may
        // change its baud rate at any time).
        std::function<LineSettings()> settings;
        // A unit has crossed whole (`ok`), or the terminal refused it.
        std::function<void(const std::uint8_t* p, std::size_t n, bool ok)> crossed;
        // Units that waited were pushed out by a newer one: `units` units of
        // `bytes` bytes in all.
        std::function<void(std::size_t units, std::size_t bytes)> dropped;
    };

    PacedSender(std::size_t capacity, Hooks hooks);
    ~PacedSender();
    PacedSender(const PacedSender&) = delete;
    PacedSender& operator=(const PacedSender&) = delete;

    void start();
    // Returns within one wait; what still waits is discarded.
    void stop();
    // Queues a unit behind the others. While it does not fit, the oldest
    // waiting units are dropped (not the one crossing the line now); a unit
    // larger than the whole queue is dropped itself. Reported through the
    // `dropped` hook (on the caller's thread).
    void push(const std::uint8_t* p, std::size_t n);
    std::size_t queuedBytes() const;

  private:
    void run();

    const std::size_t capacity_;
    Hooks hooks_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::deque<std::vector<std::uint8_t>> queue_;
    std::size_t queued_ = 0;     // bytes in queue_ not yet written
    std::size_t frontDone_ = 0;  // bytes of queue_.front() already written
    std::size_t inFlight_ = 0;   // units at the front that the writer is writing now
    std::thread thread_;
};

}  // namespace sim
