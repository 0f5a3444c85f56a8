/*
 * Paces bytes onto a terminal as a serial line would, using the baud rate and character format to
 * work out how many may leave by now. Callers push units into a mutex-guarded queue, and one
 * thread takes them from the front, asks the clock how many bytes are due, writes that many and
 * advances the clock by what the terminal took. The lock is released around the hooks, so a slow
 * terminal does not block callers. Units finished or refused go to one hook, units pushed out by
 * newer ones to another. A stopped sender ignores pushes until it is started again.
 */
#include "sim/line.h"

#include <algorithm>
#include <cctype>

namespace sim {

using Clock = std::chrono::steady_clock;

namespace {
// A terminal that takes nothing is tried again after this long.
constexpr std::chrono::milliseconds kFullRetry{5};
// One write carries at most this much.
constexpr std::size_t kMaxChunk = 65536;
constexpr char kParities[] = "NOEMS";
}  // namespace

// Every check comes before the first store, so `out` is untouched when the text is rejected.
bool parseLineFormat(std::string_view text, LineFormat* out) {
    if (text.size() != 3) return false;
    const char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
    if (text[0] < '5' || text[0] > '8' || (text[2] != '1' && text[2] != '2')) return false;
    if (parity == '\0' || std::string_view(kParities).find(parity) == std::string_view::npos) {
        return false;
    }
    out->dataBits = static_cast<unsigned>(text[0] - '0');
    out->parity = parity;
    out->stopBits = static_cast<unsigned>(text[2] - '0');
    return true;
}

std::string formatLineFormat(const LineFormat& f) {
    return std::to_string(f.dataBits) + f.parity + std::to_string(f.stopBits);
}

std::chrono::nanoseconds charTime(const LineSettings& s) {
    if (s.baud == 0) return std::chrono::nanoseconds(0);
    const std::uint64_t bits = s.format.bitsPerChar();
    // Adding baud - 1 before dividing rounds up: 8N1 at 115200 baud is 10 bits, 86805.6 ns,
    // returned as 86806.
    return std::chrono::nanoseconds((bits * 1'000'000'000ull + s.baud - 1) / s.baud);
}

std::size_t LineClock::due(std::size_t waiting, Clock::time_point now,
                           std::chrono::nanoseconds per) const {
    if (per.count() <= 0) return waiting;
    // Also covers a `now` before free_, whose negative difference would turn huge in the unsigned
    // cast below. With 100 us per character and 350 us elapsed, 3 bytes are due; the other 50 us
    // count towards the fourth, because consume() advances free_ by whole characters only.
    if (now < free_ + per) return 0;
    const auto crossed = static_cast<std::uint64_t>((now - free_) / per);
    return static_cast<std::size_t>(std::min<std::uint64_t>(crossed, waiting));
}

// ---- PacedSender ------------------------------------------------------------------

PacedSender::PacedSender(std::size_t capacity, Hooks hooks)
    : capacity_(capacity), hooks_(std::move(hooks)) {}

PacedSender::~PacedSender() {
    stop();
}

void PacedSender::start() {
    std::lock_guard<std::mutex> g(mu_);
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void PacedSender::stop() {
    {
        std::lock_guard<std::mutex> g(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    // Joined without holding mu_, which the writer needs in order to see stopping_ and return. The
    // queue is reset only after that, when no write can still refer to its units.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(mu_);
    queue_.clear();
    queued_ = 0;
    frontDone_ = 0;
    inFlight_ = 0;
}

std::size_t PacedSender::queuedBytes() const {
    std::lock_guard<std::mutex> g(mu_);
    return queued_;
}

void PacedSender::push(const std::uint8_t* p, std::size_t n) {
    std::size_t units = 0, bytes = 0;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (stopping_) return;
        if (n > capacity_) {
            units = 1;
            bytes = n;
        } else {
            // The unit on the line (started, or being written now) stays.
            const std::size_t keep = std::max<std::size_t>(inFlight_, frontDone_ > 0 ? 1 : 0);
            // With capacity 100 and units of 40 (partly written), 30 and 30 queued whole at first,
            // 20 more bytes push out the older 30 and leave the started unit at the front.
            while (queued_ + n > capacity_ && queue_.size() > keep) {
                const auto it = queue_.begin() + static_cast<std::ptrdiff_t>(keep);
                bytes += it->size();
                ++units;
                queued_ -= it->size();
                queue_.erase(it);
            }
            queue_.emplace_back(p, p + n);
            queued_ += n;
        }
    }
    cv_.notify_one();
    // Called after mu_ is released, so the hook may itself call queuedBytes() without deadlock.
    if (units > 0 && hooks_.dropped) hooks_.dropped(units, bytes);
}

void PacedSender::run() {
    LineClock clock;
    bool idle = true;  // nothing crossed since the line was last found empty or full
    std::vector<std::uint8_t> chunk;
    std::vector<std::vector<std::uint8_t>> done;
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
        if (queue_.empty()) idle = true;
        cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        lk.unlock();
        const std::chrono::nanoseconds per = charTime(hooks_.settings());
        const Clock::time_point now = Clock::now();
        // Time spent with an empty queue must not count as line time, or the next unit would leave
        // in one burst.
        if (idle) clock.idleUntil(now);
        idle = false;
        lk.lock();
        if (stopping_) return;
        const std::size_t n = std::min(clock.due(queued_, now, per), kMaxChunk);
        if (n == 0) {
            // The next byte has not crossed yet (a push does not end this wait).
            cv_.wait_until(lk, std::max(clock.nextDue(per), now + kLineQuantum),
                           [this] { return stopping_; });
            continue;
        }
        // The bytes that have crossed, across as many units as they span;
        // those units cannot be dropped while they are written.
        chunk.clear();
        // frontDone_ applies to the first unit only; later ones are copied from their start.
        // queued_ excludes bytes already written, so n never reaches past the last unit.
        std::size_t offset = frontDone_;
        inFlight_ = 0;
        while (chunk.size() < n) {
            const std::vector<std::uint8_t>& u = queue_[inFlight_++];
            const std::size_t take = std::min(u.size() - offset, n - chunk.size());
            chunk.insert(chunk.end(), u.begin() + static_cast<std::ptrdiff_t>(offset),
                         u.begin() + static_cast<std::ptrdiff_t>(offset + take));
            offset = 0;
        }
        lk.unlock();
        const long w = hooks_.write(chunk.data(), chunk.size());
        lk.lock();
        if (w < 0) {
            // Refused for good: the units of this write are lost.
            for (std::size_t i = 0; i < inFlight_; ++i) {
                queued_ -= queue_.front().size() - frontDone_;
                frontDone_ = 0;
                done.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        } else {
            auto left = static_cast<std::size_t>(w);
            queued_ -= left;
            clock.consume(left, per);
            while (left > 0) {
                // If 9 bytes are taken from a 10-byte unit with 4 already written and an 8-byte
                // unit behind it, the first needs 6 and is finished, and frontDone_ becomes 3 for
                // the second.
                const std::size_t rest = queue_.front().size() - frontDone_;
                if (left < rest) {
                    frontDone_ += left;
                    break;
                }
                left -= rest;
                frontDone_ = 0;
                done.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        inFlight_ = 0;
        if (!done.empty()) {
            lk.unlock();
            for (const auto& u : done) {
                if (hooks_.crossed) hooks_.crossed(u.data(), u.size(), w >= 0);
            }
            done.clear();
            lk.lock();
        }
        if (w >= 0 && static_cast<std::size_t>(w) < chunk.size()) {
            // The far end is not reading: the line restarts once it takes
            // bytes again, at its own pace from then.
            idle = true;
            cv_.wait_for(lk, kFullRetry, [this] { return stopping_; });
        }
    }
}

}  // namespace sim
