// Real-time data streaming: start and stop on 0x9A/55 and 0x9A/56, diagnosis
// data on 0x9A/0xB4, and the streaming thread that sends the messages at the
// configured rate from a deadline clock.
#include "sim/stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "session/codec/wire.h"
#include "sim/core.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using qwire::storeF32;
using qwire::storeI16;
using qwire::storeI32;
using qwire::storeU16;
using qwire::storeU32;
using qwire::storeU8;

constexpr std::uint8_t kTracker = 0x9A;
constexpr std::uint8_t kEssential = 54;
constexpr std::uint8_t kDiagnosis = 179;
constexpr std::int32_t kLayoutBAccessoryCode = 330;

double phase(std::int32_t hb, double perMessage) {
    return static_cast<double>(hb) * perMessage;
}

// Bytes 0-59 of layout A (and of the diagnosis data, which reads bytes 25-26
// as its first tilt value).
void putCommon(std::uint8_t* p, std::int32_t hb, const StreamSample& v) {
    storeI32(p, 0, hb);
    storeU8(p, 4, 2);  // tracking
    storeF32(p, 5, v.elevation);
    storeF32(p, 9, v.azimuth);
    const auto wobble = static_cast<std::int16_t>(std::lround(40.0 * std::sin(phase(hb, 0.01))));
    storeI16(p, 13, static_cast<std::int16_t>(1200 + wobble));  // PSD intensity
    storeI16(p, 15, static_cast<std::int16_t>(-wobble));        // PSD x
    storeI16(p, 17, 3);
    storeI16(p, 19, wobble);  // PSD y
    storeF32(p, 21, v.laser);
    storeU16(p, 25, static_cast<std::uint16_t>(hb & 0x3FF));
    storeI16(p, 27, static_cast<std::int16_t>(-15 + (hb % 30)));  // base tilt y
    storeU16(p, 29, 3100);                                        // laser tube intensity
    storeU16(p, 31, 2250);                                        // ADM temperatures
    storeU16(p, 33, 2275);
    storeU16(p, 35, 41000);  // ADM laser intensity
    storeU16(p, 37, 2400);   // laser tube temperature
    storeF32(p, 39, v.distance);
    storeU8(p, 43, 0x05 << 1);  // system status 5
    storeF32(p, 44, 21.5f + 0.01f * static_cast<float>(hb % 100));
    storeF32(p, 48, 22.0f);
    storeU32(p, 52, 0);  // optical reference switch off
    storeI32(p, 56, 1000000 + hb % 7);
}

void putLayoutB(std::uint8_t* p, std::int32_t hb, const StreamSample& v) {
    storeI32(p, 0, hb);
    storeI16(p, 4, static_cast<std::int16_t>(hb % 1000 - 500));
    storeU8(p, 8, 2);
    storeF32(p, 9, v.elevation);
    storeF32(p, 13, v.azimuth);
    storeI16(p, 17, 1200);
    storeI16(p, 19, static_cast<std::int16_t>(hb % 50));
    storeI16(p, 21, 3);
    storeI16(p, 23, static_cast<std::int16_t>(-(hb % 50)));
    storeF32(p, 25, v.laser);
    storeI16(p, 29, -12);
    storeI16(p, 31, 9);
    storeU16(p, 33, 3100);
    storeU16(p, 35, 2250);
    storeU16(p, 37, 2275);
    storeU16(p, 39, 41000);
    storeU16(p, 41, 2400);
    storeF32(p, 43, v.distance);
    storeU16(p, 47, 30000);  // target photo-sensor
    storeU16(p, 49, 500);
    storeU16(p, 51, static_cast<std::uint16_t>(hb));  // probe time stamp
    storeU16(p, 53, 0x0001);
    storeI16(p, 55, -7);
    storeU8(p, 57, 0x05 << 1);
    storeU8(p, 58, 0x11);
}

bool finishPayload(std::uint8_t* p, std::size_t payloadBytes, std::size_t crcAt, bool corrupt,
                   std::uint8_t sub, qwire::FrameBuilder& out) {
    std::uint16_t crc = streamCrc(p, crcAt);
    if (corrupt) crc ^= 0x5AA5;
    storeU16(p, crcAt, crc);
    out = qwire::FrameBuilder(kTracker, 0, sub);
    out.bytes(p, payloadBytes);
    return out.finish();
}

}  // namespace

std::uint16_t streamCrc(const std::uint8_t* p, std::size_t n) {
    std::uint32_t r = 0;
    for (std::size_t i = 0; i < n; ++i) {
        r ^= static_cast<std::uint32_t>(p[i]) << 8;
        for (int b = 0; b < 8; ++b) r = ((r & 0x8000u) ? (r << 1) ^ 0x1021u : (r << 1)) & 0xFFFFu;
    }
    return static_cast<std::uint16_t>(r);
}

StreamSample sampleFor(std::int32_t hb) {
    StreamSample v;
    v.elevation = static_cast<float>(0.35 + 0.25 * std::sin(phase(hb, 0.0011)));
    v.azimuth = static_cast<float>(1.2 + 0.8 * std::sin(phase(hb, 0.0007) + 0.5));
    v.distance = static_cast<float>(2500.0 + 400.0 * std::sin(phase(hb, 0.0003)));
    v.laser = static_cast<float>(0.8 + 0.01 * std::cos(phase(hb, 0.002)));
    return v;
}

bool buildEssentialFrame(std::int32_t hb, bool layoutB, bool dual, bool corrupt,
                         qwire::FrameBuilder& out) {
    // A value that happens to form a marker run in the payload would cut the
    // frame; the builder refuses such frames, and the next heartbeat's values
    // differ, so nudging the laser value is enough.
    StreamSample v = sampleFor(hb);
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::uint8_t p[72] = {};
        bool ok;
        if (layoutB) {
            putLayoutB(p, hb, v);
            ok = finishPayload(p, 64, 59, corrupt, kEssential, out);
        } else {
            putCommon(p, hb, v);
            if (dual) {
                storeI32(p, 60, -1200 + hb % 100);
                storeI32(p, 64, 800 - hb % 100);
            }
            ok = finishPayload(p, dual ? 72 : 64, dual ? 68 : 60, corrupt, kEssential, out);
        }
        if (ok) return true;
        v.laser = std::nextafter(v.laser, 2.0f);
    }
    return false;
}

bool buildDiagnosisFrame(std::int32_t hb, bool corrupt, qwire::FrameBuilder& out) {
    std::uint8_t p[100] = {};
    putCommon(p, hb, sampleFor(hb));
    storeU32(p, 60, 0x00C0FFEEu);
    storeU32(p, 64, static_cast<std::uint32_t>(hb));
    for (int k = 0; k < 6; ++k) storeF32(p, 68 + 4 * k, 1.0f + static_cast<float>(k));
    storeU32(p, 92, 4096);
    return finishPayload(p, 100, 96, corrupt, kDiagnosis, out);
}

bool sendDiagnosisData(Simulator& s) {
    const std::int32_t hb = s.withState([](TrackerState& st) { return st.stream.nextHeartBeat; });
    qwire::FrameBuilder fb(kTracker, 0, kDiagnosis);
    if (!buildDiagnosisFrame(hb, false, fb)) return false;
    const bool ok = s.send(fb);
    if (ok) s.withState([](TrackerState& st) { ++st.stream.diagnosisSent; });
    return ok;
}

namespace {

// The library takes datagrams of up to 4096 bytes; a layout-A frame with dual
// level is the longest (84 bytes).
constexpr std::uint32_t kMaxPerDatagram = 4096 / 84;

// The streaming thread.
class Streamer {
  public:
    explicit Streamer(Simulator& s) : sim_(s) {}

    void run(const StopSignal& stop) {
        bool wasRunning = false;
        bool wasDiagnosing = false;
        Clock::time_point start, diagStart;
        std::uint64_t sentSinceStart = 0, diagSinceStart = 0;
        std::mt19937_64 rng;
        for (;;) {
            if (stop.stopRequested()) return;
            Config c = sim_.withState([](TrackerState& st) { return Config::of(st); });
            const Clock::time_point now = Clock::now();
            if (!c.running && !c.diagnosis) {
                wasRunning = wasDiagnosing = false;
                // Idle: look again shortly (a start is a state change, not an
                // event this thread can wait on).
                if (stop.waitFor(std::chrono::milliseconds(5))) return;
                continue;
            }
            Clock::time_point next = now + std::chrono::milliseconds(5);
            if (c.running) {
                if (!wasRunning) {
                    start = now;
                    sentSinceStart = 0;
                    rng.seed(c.seed);
                    wasRunning = true;
                }
                // With several frames per datagram, a datagram leaves when it
                // is full (its first message then waits for the last).
                const std::uint64_t batch = std::min<std::uint64_t>(c.perDatagram, kMaxPerDatagram);
                const auto due = dueCount(start, now, c.rateHz, sentSinceStart);
                if (due >= batch) {
                    sentSinceStart += sendEssential(c, due, rng);
                    continue;  // more may be due already; the stop is looked at first
                }
                next = std::min(next, deadline(start, c.rateHz, sentSinceStart + batch - 1));
            } else {
                wasRunning = false;
            }
            if (c.diagnosis) {
                if (!wasDiagnosing) {
                    diagStart = now;
                    diagSinceStart = 0;
                    wasDiagnosing = true;
                }
                if (dueCount(diagStart, now, c.diagnosisRateHz, diagSinceStart) > 0) {
                    sendDiagnosisData(sim_);  // counts what it sent
                    ++diagSinceStart;
                    continue;
                }
                next = std::min(next, deadline(diagStart, c.diagnosisRateHz, diagSinceStart));
            } else {
                wasDiagnosing = false;
            }
            const auto wait = next - Clock::now();
            if (wait > Clock::duration::zero() && stop.waitFor(wait)) return;
        }
    }

  private:
    struct Config {
        bool running;
        double rateHz;
        std::uint32_t perDatagram;
        double corruptShare;
        std::uint64_t seed;
        bool diagnosis;
        double diagnosisRateHz;
        bool layoutB;
        bool dual;
        static Config of(const TrackerState& st) {
            return Config{st.stream.running,
                          st.stream.rateHz,
                          std::max<std::uint32_t>(1, st.stream.framesPerDatagram),
                          st.stream.corruptShare,
                          st.stream.seed,
                          st.stream.diagnosis,
                          st.stream.diagnosisRateHz,
                          st.commands.accessoryCode == kLayoutBAccessoryCode,
                          st.commands.dualLevel};
        }
    };

    // Messages due by `now` at `rate` that have not been sent (the first at
    // the start itself).
    static std::uint64_t dueCount(Clock::time_point start, Clock::time_point now, double rate,
                                  std::uint64_t sent) {
        if (!(rate > 0.0)) return 0;
        const double elapsed = std::chrono::duration<double>(now - start).count();
        const auto total = static_cast<std::uint64_t>(elapsed * rate) + 1;
        return total > sent ? total - sent : 0;
    }
    static Clock::time_point deadline(Clock::time_point start, double rate, std::uint64_t sent) {
        if (!(rate > 0.0)) return Clock::time_point::max();
        return start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(sent) / rate));
    }

    // Sends up to `due` messages (in datagrams of up to perDatagram frames);
    // returns how many were taken. All of it happens under the state lock, as
    // the stop handler runs under it too: a datagram either leaves, counted,
    // before the stop is acknowledged, or not at all (0 is returned once the
    // stream has been stopped).
    std::uint64_t sendEssential(const Config& c, std::uint64_t due, std::mt19937_64& rng) {
        return sim_.withState([&](TrackerState& st) -> std::uint64_t {
            if (!st.stream.running) return 0;
            const std::uint32_t n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>({due, c.perDatagram, kMaxPerDatagram}));
            const std::int32_t first = st.stream.nextHeartBeat;
            st.stream.nextHeartBeat =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(first) + n);
            const auto& onSend = st.stream.onSend;
            std::int32_t hbs[kMaxPerDatagram];
            bool bad[kMaxPerDatagram];
            std::uniform_real_distribution<double> u(0.0, 1.0);
            bytes_.clear();
            std::uint32_t built = 0;
            for (std::uint32_t k = 0; k < n; ++k) {
                hbs[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(first) + k);
                bad[k] = c.corruptShare > 0.0 && u(rng) < c.corruptShare;
                qwire::FrameBuilder fb(kTracker, 0, kEssential);
                if (!buildEssentialFrame(hbs[k], c.layoutB, c.dual, bad[k], fb)) continue;
                if (n == 1) {
                    if (onSend) onSend(hbs, 1);
                    record(st, hbs, bad, 1, sim_.send(fb));
                    return n;
                }
                bytes_.insert(bytes_.end(), fb.data(), fb.data() + fb.size());
                hbs[built] = hbs[k];
                bad[built] = bad[k];
                ++built;
            }
            if (built > 0 && onSend) onSend(hbs, built);
            record(st, hbs, bad, built, built > 0 && sim_.sendRaw(bytes_.data(), bytes_.size()));
            return n;
        });
    }

    static void record(TrackerState& st, const std::int32_t* hbs, const bool* bad, std::uint32_t n,
                       bool ok) {
        auto& s = st.stream;
        if (!ok) {
            s.sendFailures += n;
            return;
        }
        for (std::uint32_t k = 0; k < n; ++k) {
            if (!bad[k]) {
                ++s.sentGood;
                continue;
            }
            ++s.sentCorrupted;
            if (s.corruptedHeartBeats.size() < TrackerState::Stream::kMaxCorruptedLog) {
                s.corruptedHeartBeats.push_back(hbs[k]);
            }
        }
    }

    Simulator& sim_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

void registerStream(Simulator& s) {
    s.on(kTracker, 0x37, [](const qwire::Frame&, Reply& r) {
        auto& st = r.state().stream;
        if (!st.running) ++st.starts;
        st.running = true;
        acknowledge(r);
    });
    s.on(kTracker, 0x38, [](const qwire::Frame&, Reply& r) {
        auto& st = r.state().stream;
        if (st.running) ++st.stops;
        st.running = false;  // before the acknowledgement: no new message after it
        acknowledge(r);
    });
    // SetDiagnostic: no answer (the library does not wait); a non-zero value
    // switches the diagnosis data on.
    s.on(kTracker, 0xB4, [](const qwire::Frame& f, Reply& r) {
        ++r.state().commands.seen[f.sub()];
        if (f.has(1)) r.state().stream.diagnosis = (f.word(0) & 0xFFu) != 0;
    });
    auto streamer = std::make_shared<Streamer>(s);
    s.addThread([streamer](const StopSignal& stop) { streamer->run(stop); });
    s.name(Direction::Received, kTracker, 0x37, "StartRTDataTransmission");
    s.name(Direction::Received, kTracker, 0x38, "StopRTDataTransmission");
    s.name(Direction::Received, kTracker, 0xB4, "SetDiagnostic");
    s.name(Direction::Sent, kTracker, kEssential, "EssentialData");
    s.name(Direction::Sent, kTracker, kDiagnosis, "DiagnosisData");
}

}  // namespace sim
