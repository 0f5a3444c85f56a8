// The session commands' specific answers: motion (move-to, move-by, home, on
// the model), reply values (home position,
// distances, search parameters, gains, gimbal id, error code, target serial
// number, TTL mode, dual level), reports (environment, accessory
// identification, wireless status and logic version), the optical reference
// map, the latched record and the radio pass-through. Every other session
// command keeps the core's acknowledgement. Commands the library sends without
// waiting get no acknowledgement, so that none arrives late into the next
// command's wait.
#include "sim/commands.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <vector>

#include "sim/core.h"

namespace sim {

namespace {

using Frame = qwire::Frame;

constexpr std::uint8_t kTracker = 0x9A;
constexpr std::uint8_t kAccessory = 0x9F;
constexpr std::uint8_t kReferenceMap = 0xA1;
constexpr std::uint8_t kPhotoSensor = 0x91;

TrackerState::Commands& cmd(Reply& r) {
    return r.state().commands;
}

// A reply message of class 0x9A with float payload.
bool replyFloats(Reply& r, std::uint8_t sub, std::initializer_list<float> values) {
    qwire::FrameBuilder fb(kTracker, 0, sub);
    for (float v : values) fb.f32(v);
    return r.reply(fb);
}
bool replyWord(Reply& r, std::uint8_t sub, std::uint32_t w) {
    qwire::FrameBuilder fb(kTracker, 0, sub);
    fb.u32(w);
    return r.reply(fb);
}

// A setter of a held float: stores the value and acknowledges.
void setFloat(Simulator& s, std::uint8_t sub, float TrackerState::Commands::*field) {
    s.on(kTracker, sub, [field](const Frame& f, Reply& r) {
        if (f.has(1)) cmd(r).*field = f.f32(0);
        acknowledge(r);
    });
}

// Sends `fb` to the sender of the frame being handled after `ms`.
void later(Reply& r, std::uint32_t ms, std::function<void(Simulator&, const Peer&)> fn) {
    Simulator* s = &r.sim();
    const Peer to = r.peer();
    s->schedule(std::chrono::milliseconds(ms), [s, to, fn] { fn(*s, to); });
}

bool sendRadioPackets(Simulator& s, const Peer* to, const std::string& bytes, std::size_t per) {
    if (per == 0 || per > 255) return false;
    bool ok = true;
    for (std::size_t at = 0; at < bytes.size(); at += per) {
        const std::size_t n = std::min(per, bytes.size() - at);
        std::vector<std::uint8_t> payload(1 + n);
        payload[0] = static_cast<std::uint8_t>(n);
        std::memcpy(payload.data() + 1, bytes.data() + at, n);
        qwire::FrameBuilder fb(kTracker, 0, 168);
        fb.bytes(payload.data(), payload.size());
        ok = (to != nullptr ? s.sendTo(*to, fb) : s.send(fb)) && ok;
    }
    return ok;
}

qwire::FrameBuilder latchedFrame(const TrackerState::Commands& c) {
    qwire::FrameBuilder fb(kTracker, 0, 96);
    fb.u32(c.latchedValue);
    for (float v : c.latchedValues) fb.f32(v);
    fb.u32(c.latchedStatusWord);
    return fb;
}

qwire::FrameBuilder identificationFrame(const TrackerState::Commands& c) {
    qwire::FrameBuilder fb(kTracker, 0, 115);
    fb.i32(c.accessoryCode);
    return fb;
}

void registerValues(Simulator& s) {
    // Home position, distances and search parameters: the query is answered
    // by a message with the setter's sub-code, which ends the host's wait.
    s.on(kTracker, 0x2D, [](const Frame& f, Reply& r) {
        if (f.has(4)) {
            for (std::uint32_t i = 0; i < 4; ++i) cmd(r).homePos[i] = f.f32(i);
        }
        acknowledge(r);
    });
    s.on(kTracker, 0x2C, [](const Frame&, Reply& r) {
        const auto& h = cmd(r).homePos;
        replyFloats(r, 45, {h[0], h[1], h[2], h[3]});
    });
    setFloat(s, 0x2F, &TrackerState::Commands::initTrackDistance);
    s.on(kTracker, 0x2E,
         [](const Frame&, Reply& r) { replyFloats(r, 47, {cmd(r).initTrackDistance}); });
    setFloat(s, 0x35, &TrackerState::Commands::tuneUpDistance);
    setFloat(s, 0x56, &TrackerState::Commands::searchDistance);
    setFloat(s, 0x52, &TrackerState::Commands::searchFrequency);
    s.on(kTracker, 0x53,
         [](const Frame&, Reply& r) { replyFloats(r, 82, {cmd(r).searchFrequency}); });
    setFloat(s, 0x54, &TrackerState::Commands::searchMultiplier);
    s.on(kTracker, 0x55,
         [](const Frame&, Reply& r) { replyFloats(r, 84, {cmd(r).searchMultiplier}); });

    // Photo-sensor gains: their own acknowledgement and reply.
    s.on(kPhotoSensor, 0x0A, [](const Frame& f, Reply& r) {
        if (f.has(3)) {
            for (std::uint32_t i = 0; i < 3; ++i) cmd(r).gains[i] = f.f32(i);
        }
        qwire::FrameBuilder fb(kPhotoSensor, 0, 10);
        r.reply(fb);
    });
    s.on(kPhotoSensor, 0x0B, [](const Frame&, Reply& r) {
        qwire::FrameBuilder fb(kPhotoSensor, 0, 11);
        for (float g : cmd(r).gains) fb.f32(g);
        r.reply(fb);
    });

    // Queries the host does not wait for: the reply arrives on its own.
    s.on(kTracker, 0x6B,
         [](const Frame&, Reply& r) { replyWord(r, 107, cmd(r).targetSerialNumber); });
    s.on(kTracker, 0x75, [](const Frame&, Reply& r) {
        replyWord(r, 117, static_cast<std::uint32_t>(cmd(r).gimbalId));
    });
    s.on(kTracker, 0x79, [](const Frame&, Reply& r) {
        replyWord(r, 121, static_cast<std::uint32_t>(cmd(r).lastErrorCode));
    });
    s.on(kTracker, 0x96,
         [](const Frame&, Reply& r) { replyWord(r, 150, cmd(r).dualLevel ? 1u : 0u); });
}

// Motion: acknowledged at once, the axes then turn at the slew rate (the
// model's); the payload's x is the elevation, y the azimuth, in degrees.
void registerMotion(Simulator& s) {
    using Clock = Model::Clock;
    s.on(kTracker, 0x18, [](const Frame& f, Reply& r) {
        if (f.has(2)) r.state().model.moveTo(f.f32(0), f.f32(1), Clock::now());
        acknowledge(r);
    });
    s.on(kTracker, 0x19, [](const Frame& f, Reply& r) {
        if (f.has(2)) r.state().model.moveBy(f.f32(0), f.f32(1), Clock::now());
        acknowledge(r);
    });
    s.on(kTracker, 0x16, [](const Frame&, Reply& r) {
        const auto& h = cmd(r).homePos;
        r.state().model.moveTo(h[0], h[1], Clock::now());
        acknowledge(r);
    });
}

void registerEnvironment(Simulator& s) {
    // Manual values: temperature, pressure, humidity.
    s.on(kTracker, 0x40, [](const Frame& f, Reply& r) {
        if (f.has(3)) {
            for (std::uint32_t i = 0; i < 3; ++i) cmd(r).manualEnvironment[i] = f.f32(i);
        }
        acknowledge(r);
    });
    s.on(kTracker, 0x42, [](const Frame& f, Reply& r) {
        if (f.has(1)) cmd(r).useManualEnvironment = f.word(0) != 0;
        acknowledge(r);
    });
    // The report ends the host's wait by itself: the weather station's
    // pressure, temperature and humidity as the model has them now, then the
    // four further values held.
    s.on(kTracker, 0x41, [](const Frame&, Reply& r) {
        Model& m = r.state().model;
        m.advance(Model::Clock::now());
        qwire::FrameBuilder fb(kTracker, 0, 64);
        for (float v : m.report().environment) fb.f32(v);
        for (std::size_t i = 3; i < 7; ++i) fb.f32(cmd(r).environment[i]);
        r.reply(fb);
    });
}

void registerAccessory(Simulator& s) {
    // The identification follows the acknowledgement, after the host has
    // taken it (its completion invalidates the accessory state).
    for (std::uint8_t sub : {0x73, 0x74, 0x7C, 0x7D}) {
        s.on(kTracker, sub, [](const Frame&, Reply& r) {
            acknowledge(r);
            later(r, cmd(r).identificationDelayMs, [](Simulator& sim, const Peer& to) {
                qwire::FrameBuilder fb = sim.withState(
                    [](TrackerState& st) { return identificationFrame(st.commands); });
                sim.sendTo(to, fb);
            });
        });
    }

    // TTL trigger and its mode; the TTL report acknowledges the query itself.
    s.on(kTracker, 0x8E, [](const Frame&, Reply& r) {
        cmd(r).ttlMode = 1;
        acknowledge(r);
    });
    s.on(kTracker, 0x8F, [](const Frame&, Reply& r) {
        cmd(r).ttlMode = 0;
        acknowledge(r);
    });
    s.on(kTracker, 0x8D, [](const Frame&, Reply& r) {
        replyWord(r, 141, static_cast<std::uint32_t>(cmd(r).ttlMode));
    });

    // Wireless status ends the host's wait; the logic version does not, so it
    // is followed by an acknowledgement.
    s.on(kTracker, 0xC1, [](const Frame&, Reply& r) {
        replyWord(r, 194, std::uint32_t{cmd(r).battery} | (std::uint32_t{cmd(r).signal} << 16));
    });
    s.on(kTracker, 0xC3, [](const Frame&, Reply& r) {
        qwire::FrameBuilder fb(kTracker, 0, 196);
        fb.bytes(cmd(r).logicVersion, sizeof cmd(r).logicVersion);
        r.reply(fb);
        acknowledge(r);
    });

    // The radio pass-through: acknowledged, then the radio's answer is
    // forwarded. The payload is the length byte and the data, unpadded.
    s.on(kTracker, 0xA7, [](const Frame& f, Reply& r) {
        acknowledge(r);
        if (!f.has(1) || !cmd(r).radioAnswers) return;
        const std::size_t n = f.u8At(0);
        std::string data(n, '\0');
        if (!f.copyBytes(1, data.data(), n)) return;
        const std::string answer = cmd(r).radioAnswer.empty() ? data + "\r" : cmd(r).radioAnswer;
        const std::size_t per = cmd(r).radioPacketBytes;
        later(r, 1, [answer, per](Simulator& sim, const Peer& to) {
            sendRadioPackets(sim, &to, answer, per);
        });
    });

    // Accessory pass-through with specific behaviour. Sub-codes shared by two
    // commands are told apart by their payload.
    s.on(kAccessory, 0x04, [](const Frame& f, Reply& r) {
        acknowledgePassThrough(r);
        if (f.has(1)) return;  // the Kalman-filter timer
        // A probe trigger latches the tracker's values.
        qwire::FrameBuilder fb = latchedFrame(cmd(r));
        r.reply(fb);
    });
    s.on(kAccessory, 0x01, [](const Frame& f, Reply& r) {
        if (f.has(1)) cmd(r).probeLed = f.word(0);
        acknowledgePassThrough(r);
    });
    // Scanner outputs: no answer (the host does not wait for one).
    s.on(kAccessory, 0x10, [](const Frame& f, Reply& r) {
        if (f.has(1)) cmd(r).scannerHeadLedCode = f.i32(0);
    });
    s.on(kAccessory, 0x0F, [](const Frame& f, Reply& r) {
        if (f.has(1)) cmd(r).scannerLaserOrSound = f.i32(0);
    });
    s.on(kAccessory, 0x0E, [](const Frame& f, Reply& r) {
        if (f.has(1)) {
            cmd(r).scannerRgbLedCode = f.i32(0);  // RGB LED
        } else {
            acknowledgePassThrough(r);  // collect-done beep
        }
    });
}

void registerReferenceMap(Simulator& s) {
    // Maps 1 and 2: acknowledged, then the query reply announcing the records
    // and the records themselves.
    s.onClass(kReferenceMap, [](const Frame& f, Reply& r) {
        acknowledge(r);
        const std::uint8_t which = f.sub();
        if (which != 1 && which != 2) return;
        later(r, 2, [which](Simulator& sim, const Peer& to) {
            const std::uint32_t n =
                sim.withState([](TrackerState& st) { return st.commands.referenceMapRecords; });
            qwire::FrameBuilder q(kReferenceMap, 0, 1);
            q.u32(which).u32(n);
            sim.sendTo(to, q);
            for (std::uint32_t i = 0; i < n; ++i) {
                qwire::FrameBuilder rec(kReferenceMap, 0, 2);
                rec.u32(i)                               // map index
                    .f32(static_cast<float>(i) * 0.5f)   // sample 1
                    .u32(0x4000u + 0x100u * (i % 64))    // voltage, 2.5 V full scale
                    .f32(20.0f + static_cast<float>(i))  // sample 3
                    .f32(-static_cast<float>(i))         // sample 4
                    .u32(1000u + i);                     // sample 5
                sim.sendTo(to, rec);
            }
        });
    });
}

void registerQuiet(Simulator& s) {
    // Sent without waiting: no acknowledgement.
    for (std::uint8_t sub : {0x5A, 0x5B, 0x7B, 0xB0, 0xB1, 0xB4, 0xB5, 0xB7}) {
        s.on(kTracker, sub, [](const Frame& f, Reply& r) { ++cmd(r).seen[f.sub()]; });
    }
}

}  // namespace

bool sendLatchedRecord(Simulator& s) {
    qwire::FrameBuilder fb =
        s.withState([](TrackerState& st) { return latchedFrame(st.commands); });
    return s.send(fb);
}

bool forwardRadio(Simulator& s, const std::string& bytes, std::size_t packetBytes) {
    return sendRadioPackets(s, nullptr, bytes, packetBytes);
}

bool sendAccessoryIdentification(Simulator& s) {
    qwire::FrameBuilder fb =
        s.withState([](TrackerState& st) { return identificationFrame(st.commands); });
    return s.send(fb);
}

void registerCommands(Simulator& s) {
    registerValues(s);
    registerMotion(s);
    registerEnvironment(s);
    registerAccessory(s);
    registerReferenceMap(s);
    registerQuiet(s);
    s.name(Direction::Received, kTracker, 0x41, "GetEnvironment");
    s.name(Direction::Sent, kTracker, 64, "EnvironmentReport");
    s.name(Direction::Received, kTracker, 0x73, "DetectAccessory");
    s.name(Direction::Sent, kTracker, 115, "AccessoryIdentification");
    s.name(Direction::Sent, kTracker, 96, "LatchedRecord");
    s.name(Direction::Sent, kTracker, 168, "RadioPacket");
    s.name(Direction::Received, kTracker, 0xA7, "RadioSend");
    s.name(Direction::Sent, kReferenceMap, 1, "ReferenceMapQueryReply");
    s.name(Direction::Sent, kReferenceMap, 2, "ReferenceMapRecord");
}

}  // namespace sim
