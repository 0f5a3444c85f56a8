// Real-time data streaming: start and stop on 0x9A/55 and 0x9A/56, diagnosis
// data on 0x9A/0xB4, and the streaming thread that sends the messages at the
// configured rate from a deadline clock.
#include "sim/stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "sim/accessory.h"
#include "sim/core.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kTracker = 0x9A;
constexpr std::uint8_t kEssential = 54;
constexpr std::uint8_t kDiagnosis = 179;

}  // namespace

std::uint16_t streamCrc(const std::uint8_t* p, std::size_t n) {
    return streamCrc(p, n, 0);
}

std::uint16_t streamCrc(const std::uint8_t* p, std::size_t n, std::uint16_t from) {
    std::uint32_t r = from;
    for (std::size_t i = 0; i < n; ++i) {
        r ^= static_cast<std::uint32_t>(p[i]) << 8;
        for (int b = 0; b < 8; ++b) r = ((r & 0x8000u) ? (r << 1) ^ 0x1021u : (r << 1)) & 0xFFFFu;
    }
    return static_cast<std::uint16_t>(r);
}

StreamSample sampleFor(std::int32_t hb, const TrackerReport& tracker) {
    StreamSample v;
    v.elevation = tracker.elevation;
    v.azimuth = tracker.azimuth;
    v.distance = tracker.distance;
    (void)hb;
    v.laser = tracker.laser;
    return v;
}

bool buildEssentialFrame(std::int32_t hb, bool layoutB, bool dual, bool corrupt,
                         qwire::FrameBuilder& out, float* sentLaser) {
    AccessorySetup setup;
    setup.layoutB = layoutB;
    setup.dualLevel = dual;
    const AccessoryMessage m =
        layoutB ? AccessoryMessage::EssentialLayoutB : AccessoryMessage::Essential;
    AccessorySample v = rawAccessorySample(setup, AccessoryMessage::Essential, hb);
    v.corrupted = corrupt;
    if (!encodeSendable(m, v, 0, dual, out)) return false;
    if (sentLaser != nullptr) *sentLaser = v.laser;
    return true;
}

bool buildDiagnosisFrame(std::int32_t hb, bool corrupt, qwire::FrameBuilder& out,
                         const TrackerReport& tracker) {
    AccessorySetup setup;
    setup.tracker = tracker;
    AccessorySample v = rawAccessorySample(setup, AccessoryMessage::TrackerDiagnosis, hb);
    v.corrupted = corrupt;
    return encodeSendable(AccessoryMessage::TrackerDiagnosis, v, 0, false, out);
}

bool sendDiagnosisData(Simulator& s) {
    std::int32_t hb = 0;
    const TrackerReport tracker = s.withState([&hb](TrackerState& st) {
        hb = st.stream.nextHeartBeat;
        st.model.advance(Clock::now());
        return st.model.report();
    });
    qwire::FrameBuilder fb(kTracker, 0, kDiagnosis);
    if (!buildDiagnosisFrame(hb, false, fb, tracker)) return false;
    const bool ok = s.send(fb);
    if (ok) s.withState([](TrackerState& st) { ++st.stream.diagnosisSent; });
    return ok;
}

namespace {

// The library takes datagrams of up to 4096 bytes. A datagram carries whole
// messages only; the longest is the scanner's data with sync (46 payload
// words, 196 bytes framed), so at least 20 of any kind fit.
constexpr std::size_t kDatagramBytes = 4096;
// Messages taken at once, at most (a datagram of essential data holds 48).
constexpr std::uint32_t kMaxBatch = 48;
constexpr std::uint8_t kPassThrough = 0x9F;

// A stream with a rate: when it started and how many it has sent since.
struct Channel {
    bool on = false;
    int key = -1;  // what it sends; a change restarts the count
    Clock::time_point start;
    std::uint64_t sent = 0;
    void follow(bool active, int what, Clock::time_point now) {
        if (!active) {
            on = false;
            return;
        }
        if (!on || key != what) {
            on = true;
            key = what;
            start = now;
            sent = 0;
        }
    }
};

// The streaming thread.
class Streamer {
  public:
    explicit Streamer(Simulator& s) : sim_(s) {}

    void run(const StopSignal& stop) {
        Channel main, diag, probeDiag;
        for (;;) {
            if (stop.stopRequested()) return;
            const Config c = sim_.withState([](TrackerState& st) { return Config::of(st); });
            const Clock::time_point now = Clock::now();
            main.follow(c.mainActive, static_cast<int>(c.message), now);
            diag.follow(c.diagnosis, 0, now);
            probeDiag.follow(c.probeDiagnosis, 0, now);
            if (!main.on && !diag.on && !probeDiag.on) {
                // Idle: look again shortly (a start is a state change, not an
                // event this thread can wait on).
                if (stop.waitFor(std::chrono::milliseconds(5))) return;
                continue;
            }
            Clock::time_point next = now + std::chrono::milliseconds(5);
            if (main.on) {
                // With several messages per datagram, a datagram leaves when
                // it is full (its first message then waits for the last).
                const std::uint64_t batch = c.perDatagram;
                const auto due = dueCount(main.start, now, c.mainRateHz, main.sent);
                if (due >= batch) {
                    main.sent += sendMain(c, due, main.start, main.sent);
                    continue;  // more may be due already; the stop is looked at first
                }
                next = std::min(next, deadline(main.start, c.mainRateHz, main.sent + batch - 1));
            }
            if (diag.on) {
                if (dueCount(diag.start, now, c.diagnosisRateHz, diag.sent) > 0) {
                    sendDiagnosisData(sim_);  // counts what it sent
                    ++diag.sent;
                    continue;
                }
                next = std::min(next, deadline(diag.start, c.diagnosisRateHz, diag.sent));
            }
            if (probeDiag.on) {
                if (dueCount(probeDiag.start, now, c.probeDiagnosisRateHz, probeDiag.sent) > 0) {
                    sendProbeDiagnosis(c);
                    ++probeDiag.sent;
                    continue;
                }
                next = std::min(next,
                                deadline(probeDiag.start, c.probeDiagnosisRateHz, probeDiag.sent));
            }
            const auto wait = next - Clock::now();
            if (wait > Clock::duration::zero() && stop.waitFor(wait)) return;
        }
    }

  private:
    struct Config {
        AccessorySetup setup;
        // The main stream: the tracker's essential data or the accessory's
        // messages.
        bool mainActive;
        AccessoryMessage message;
        double mainRateHz;
        std::uint32_t perDatagram;
        bool diagnosis;
        double diagnosisRateHz;
        bool probeDiagnosis;
        double probeDiagnosisRateHz;
        static Config of(const TrackerState& st) {
            Config c;
            c.setup = accessorySetup(st);
            const bool scanner = c.setup.kind == AccessoryKind::Scanner;
            if (scanner && st.stream.scanning) {
                c.mainActive = true;
                c.message = streamMessage(c.setup);
            } else {
                // A scanner that does not scan leaves the tracker's data.
                c.mainActive = st.stream.running;
                c.message = scanner ? AccessoryMessage::Essential : streamMessage(c.setup);
            }
            c.mainRateHz = c.message == AccessoryMessage::ExternalSync
                               ? st.stream.externalSyncRateHz
                               : st.stream.rateHz;
            c.perDatagram = std::clamp<std::uint32_t>(st.stream.framesPerDatagram, 1, kMaxBatch);
            c.diagnosis = st.stream.diagnosis;
            c.diagnosisRateHz = st.stream.diagnosisRateHz;
            c.probeDiagnosis = st.stream.probeDiagnosis && c.setup.kind == AccessoryKind::Probe;
            c.probeDiagnosisRateHz = st.stream.probeDiagnosisRateHz;
            return c;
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

    // The frames of one message number, with the tracker's values of the
    // moment message k of the channel is due (`setup` takes them): the
    // old-type 6-DoF sensor's values travel beside the tracker's essential
    // data of the same number.
    static std::size_t framesOf(const Config& c, AccessorySetup& setup, TrackerState& st,
                                Clock::time_point due, std::int32_t hb, qwire::FrameBuilder* out,
                                bool* bad) {
        st.model.advance(due);
        setup.tracker = st.model.report();
        std::size_t k = 0;
        auto add = [&](AccessoryMessage m) {
            if (!buildStreamFrame(setup, m, hb, out[k])) return;
            bad[k] = messageCorrupted(setup.seed, setup.corruptShare, m, hb);
            ++k;
        };
        add(c.message);
        if (c.message == AccessoryMessage::SixDofOld) add(AccessoryMessage::Essential);
        return k;
    }

    // Sends up to `due` messages (perDatagram at a time, in datagrams of whole
    // messages within kDatagramBytes); returns how many were taken. All of it
    // happens under the state lock, where the stop handlers run too: a
    // datagram either leaves, counted, before the stop is acknowledged, or not
    // at all (0 once the stream has stopped or changed what it sends).
    //
    // Message `sent` + i of the channel (counted from `start`) is due at its
    // deadline and the model is evaluated there: the records show the tracker
    // at the moment each was due (or where a query last evaluated it, when
    // that was later: the model's time only runs forward).
    std::uint64_t sendMain(const Config& c, std::uint64_t due, Clock::time_point start,
                           std::uint64_t sent) {
        return sim_.withState([&](TrackerState& st) -> std::uint64_t {
            const Config now = Config::of(st);
            if (!now.mainActive || now.message != c.message) return 0;
            AccessorySetup setup = c.setup;
            const auto dueOf = [&](std::uint64_t k) {
                return deadline(start, c.mainRateHz, sent + k);
            };
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(due, c.perDatagram));
            const std::int32_t first = st.stream.nextHeartBeat;
            st.stream.nextHeartBeat =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(first) + n);
            const auto& onSend = st.stream.onSend;
            qwire::FrameBuilder frames[2] = {{kTracker, 0, 0}, {kTracker, 0, 0}};
            bool bad[2] = {};
            if (n == 1) {
                // One message in a datagram of its own, sent (and logged) by name.
                const std::size_t k = framesOf(c, setup, st, dueOf(0), first, frames, bad);
                if (k == 1) {
                    if (onSend) onSend(&first, 1);
                    const bool ok = sim_.send(frames[0]);
                    record(st, &first, bad, 1, ok);
                    return n;
                }
                if (k == 0) return n;
            }
            bytes_.clear();
            hbs_.clear();
            flags_.clear();
            std::vector<std::int32_t> messages;  // heartbeats in the datagram, for onSend
            auto flush = [&] {
                if (hbs_.empty()) return;
                if (onSend) onSend(messages.data(), messages.size());
                const bool ok = sim_.sendRaw(bytes_.data(), bytes_.size());
                for (std::size_t i = 0; i < hbs_.size(); ++i) {
                    const bool b = flags_[i];
                    record(st, &hbs_[i], &b, 1, ok);
                }
                bytes_.clear();
                hbs_.clear();
                flags_.clear();
                messages.clear();
            };
            for (std::uint32_t i = 0; i < n; ++i) {
                const auto hb = static_cast<std::int32_t>(static_cast<std::uint32_t>(first) + i);
                const std::size_t k = framesOf(c, setup, st, dueOf(i), hb, frames, bad);
                std::size_t size = 0;
                for (std::size_t f = 0; f < k; ++f) size += frames[f].size();
                if (k == 0) continue;
                if (bytes_.size() + size > kDatagramBytes) flush();
                for (std::size_t f = 0; f < k; ++f) {
                    bytes_.insert(bytes_.end(), frames[f].data(),
                                  frames[f].data() + frames[f].size());
                    hbs_.push_back(hb);
                    flags_.push_back(bad[f]);
                }
                messages.push_back(hb);
            }
            flush();
            return n;
        });
    }

    void sendProbeDiagnosis(const Config& c) {
        const std::int32_t n =
            sim_.withState([](TrackerState& st) { return st.stream.probeDiagnosisNext++; });
        qwire::FrameBuilder fb(kTracker, 0, 0);
        if (!buildStreamFrame(c.setup, AccessoryMessage::ProbeDiagnosis, n, fb)) return;
        const bool bad = messageCorrupted(c.setup.seed, c.setup.corruptShare,
                                          AccessoryMessage::ProbeDiagnosis, n);
        const bool ok = sim_.send(fb);
        sim_.withState([&](TrackerState& st) {
            if (!ok) {
                ++st.stream.sendFailures;
            } else if (bad) {
                ++st.stream.probeDiagnosisCorrupted;
            } else {
                ++st.stream.probeDiagnosisSent;
            }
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
    std::vector<std::int32_t> hbs_;
    std::vector<bool> flags_;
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
    // The accessory's own starts and stops, forwarded by the tracker: scan
    // start; scan stop, which also ends the probe's diagnosis data (the two
    // commands share the sub-code); probe diagnosis start.
    s.on(kPassThrough, 0x0A, [](const qwire::Frame&, Reply& r) {
        auto& st = r.state().stream;
        if (!st.scanning) ++st.scanStarts;
        st.scanning = true;
        acknowledgePassThrough(r);
    });
    s.on(kPassThrough, 0x0B, [](const qwire::Frame&, Reply& r) {
        auto& st = r.state().stream;
        st.scanning = false;
        st.probeDiagnosis = false;
        acknowledgePassThrough(r);
    });
    s.on(kPassThrough, 0x0C, [](const qwire::Frame&, Reply& r) {
        r.state().stream.probeDiagnosis = true;
        acknowledgePassThrough(r);
    });
    auto streamer = std::make_shared<Streamer>(s);
    s.addThread([streamer](const StopSignal& stop) { streamer->run(stop); });
    s.name(Direction::Received, kTracker, 0x37, "StartRTDataTransmission");
    s.name(Direction::Received, kTracker, 0x38, "StopRTDataTransmission");
    s.name(Direction::Received, kTracker, 0xB4, "SetDiagnostic");
    s.name(Direction::Received, kPassThrough, 0x0B, "StopScan/WP5StopDiagnosisData");
    s.name(Direction::Received, kPassThrough, 0x0C, "WP5StartDiagnosisData");
    s.name(Direction::Sent, kTracker, kEssential, "EssentialData");
    s.name(Direction::Sent, kTracker, kDiagnosis, "DiagnosisData");
    s.name(Direction::Sent, kTracker, 66, "ScannerPackedSync");
    s.name(Direction::Sent, kTracker, 103, "SixDofOldData");
    s.name(Direction::Sent, kTracker, 111, "ExternalSync");
}

}  // namespace sim
