// Registration of the tracker's firmware objects (photo-sensors, PID laws, tilt sensors, ADM,
// encoders, mode, timer, recording task manager, identity, roll detector, beeper, environment
// sensors, LEDs): their state in TrackerState, their queries answered with value messages, their
// set requests acknowledged.
//
// Every object request is answered from TrackerState::objects as the controller would: a query
// with the kind's value message, a set request by keeping the value and sending the kind's
// acknowledgement, a command by acting and acknowledging. Requests for an object index the
// controller does not have, and frames shorter than their request, go unanswered.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <initializer_list>

#include "sim/core.h"
#include "sim/simulator.h"

namespace sim {

namespace {

using Fo = FirmwareObjects;
using qwire::Frame;

// Gives the bit pattern of the float, not its rounded value: 1.0f becomes 0x3F800000. Which
// overload runs depends on the type of the field passed, so changing a field between float and
// std::int32_t also changes what goes out on the wire.
std::uint32_t W(float v) {
    return std::bit_cast<std::uint32_t>(v);
}
// Keeps the two's complement bits, so -1 becomes 0xFFFFFFFF and f.i32() can read it back
// unchanged.
std::uint32_t W(std::int32_t v) {
    return static_cast<std::uint32_t>(v);
}

// The model evaluated up to now: what the tracker senses at this moment.
Model& Now(Reply& r) {
    Model& m = r.state().model;
    m.advance(Model::Clock::now());
    return m;
}

// Builds one frame and hands it to the requester's Reply. Without `words` the frame is header
// only, which is how the acknowledgements are sent. The result is false when the simulator did not
// take the frame, for example because it is stopping; the handlers here ignore it.
bool Send(Reply& r, std::uint8_t cls, std::uint8_t index, std::uint8_t sub,
          std::initializer_list<std::uint32_t> words = {}) {
    qwire::FrameBuilder fb(cls, index, sub);
    fb.words(words);
    return r.reply(fb);
}

// Registers the answer to (cls, sub): run only while objects answer, for an
// index below `instances` (0: a single object, index not looked at) and a
// frame of at least `words` payload words.
template <class Fn>
void On(Simulator& s, std::uint8_t cls, std::uint8_t sub, int instances, std::uint32_t words,
        Fn fn) {
    // Everything is captured by value, because the handler stays in the registry long after the
    // register function has returned.
    s.on(cls, sub, [instances, words, fn](const Frame& f, Reply& r) {
        Fo& o = r.state().objects;
        // With `answer` off a request is neither answered nor acted on, since this check comes
        // before `fn` can change any state.
        if (!o.answer) return;
        // Keeps `fn` inside its object array: with 2 instances, indexes 0 and 1 pass and index 2
        // is dropped without a reply.
        if (instances > 0 && f.index() >= instances) return;
        // The handlers read their payload words without a check of their own, so `words` must
        // cover the highest word that `fn` reads: a handler reading f.f32(3) needs 4.
        if (!f.has(words)) return;
        fn(f, r, o);
    });
}

// ---- 0x91 photo-sensors ---------------------------------------------------------------

void registerPhoto(Simulator& s) {
    constexpr std::uint8_t C = 0x91, kAck = 0x09;
    // The base photo-sensor (0) sees the beam coming back from the
    // reflector, the target's (1) the beam arriving at it.
    On(s, C, 0x01, 2, 0, [](const Frame& f, Reply& r, Fo& o) {
        auto& p = o.photo[f.index()];
        const TrackerReport& t = Now(r).report();
        for (int i = 0; i < 4; ++i) p.raw[i] = f.index() == 0 ? t.photo[i] : t.targetPhoto[i];
        Send(r, C, f.index(), 0x02, {W(p.raw[0]), W(p.raw[1]), W(p.raw[2]), W(p.raw[3])});
    });
    On(s, C, 0x03, 2, 0, [](const Frame& f, Reply& r, Fo& o) {
        const auto& p = o.photo[f.index()];
        Send(r, C, f.index(), 0x04,
             {W(p.factor[0]), W(p.factor[1]), W(p.factor[2]), W(p.factor[3])});
    });
    On(s, C, 0x04, 2, 4, [](const Frame& f, Reply& r, Fo& o) {
        for (std::uint32_t i = 0; i < 4; ++i) o.photo[f.index()].factor[i] = f.f32(i);
        Send(r, C, f.index(), kAck);
    });
    On(s, C, 0x05, 2, 0, [](const Frame& f, Reply& r, Fo& o) {
        const auto& p = o.photo[f.index()];
        Send(r, C, f.index(), 0x06, {W(p.setpoint[0]), W(p.setpoint[1])});
    });
    On(s, C, 0x06, 2, 2, [](const Frame& f, Reply& r, Fo& o) {
        o.photo[f.index()].setpoint[0] = f.f32(0);
        o.photo[f.index()].setpoint[1] = f.f32(1);
        Send(r, C, f.index(), kAck);
    });
    On(s, C, 0x07, 2, 0, [](const Frame& f, Reply& r, Fo& o) {
        Send(r, C, f.index(), 0x08, {W(o.photo[f.index()].threshold)});
    });
    On(s, C, 0x08, 2, 1, [](const Frame& f, Reply& r, Fo& o) {
        o.photo[f.index()].threshold = f.f32(0);
        Send(r, C, f.index(), kAck);
    });
}

// ---- 0x92 PID laws ----------------------------------------------------------------------

void registerPid(Simulator& s) {
    constexpr std::uint8_t C = 0x92, kAck = 0x08;
    // Only counts the request. Setpoint and parameters keep their values, so a query after it
    // still returns what was set before.
    On(s, C, 0x01, 16, 0, [](const Frame& f, Reply& r, Fo& o) {
        ++o.pid[f.index()].inits;
        Send(r, C, f.index(), kAck);
    });
    On(s, C, 0x02, 16, 0, [](const Frame& f, Reply& r, Fo& o) {
        Send(r, C, f.index(), 0x03, {W(o.pid[f.index()].setpoint)});
    });
    On(s, C, 0x03, 16, 1, [](const Frame& f, Reply& r, Fo& o) {
        o.pid[f.index()].setpoint = f.f32(0);
        Send(r, C, f.index(), kAck);
    });
    // The parameters are kept as raw words, not converted to numbers, so the 0x07 query returns
    // exactly the bits received, whatever type the host put in them.
    On(s, C, 0x06, 16, 4, [](const Frame& f, Reply& r, Fo& o) {
        for (std::uint32_t i = 0; i < 4; ++i) o.pid[f.index()].params[i] = f.word(i);
        Send(r, C, f.index(), kAck);
    });
    On(s, C, 0x07, 16, 0, [](const Frame& f, Reply& r, Fo& o) {
        const auto& p = o.pid[f.index()].params;
        Send(r, C, f.index(), 0x06, {p[0], p[1], p[2], p[3]});
    });
    // Kept apart from `params`: a 0x07 query after this request still answers with the words set
    // by 0x06.
    On(s, C, 0x0A, 16, 4, [](const Frame& f, Reply& r, Fo& o) {
        for (std::uint32_t i = 0; i < 4; ++i) o.pid[f.index()].arvelParams[i] = f.word(i);
        Send(r, C, f.index(), kAck);
    });
}

// ---- 0x93 tilt sensors, 0x94 ADM, 0x9B roll detector ------------------------------------

void registerSensors(Simulator& s) {
    constexpr std::uint8_t T = 0x93, A = 0x94, R = 0x9B;
    // The base tilt sensor (0) reads the stand's lean on the turning head,
    // the target's (1) the reflector holder's level.
    On(s, T, 0x01, 2, 0, [](const Frame& f, Reply& r, Fo& o) {
        auto& t = o.tilt[f.index()];
        const TrackerReport& m = Now(r).report();
        for (int i = 0; i < 2; ++i) t.raw[i] = f.index() == 0 ? m.tilt[i] : m.targetTilt[i];
        Send(r, T, f.index(), 0x02, {W(t.raw[0]), W(t.raw[1])});
    });
    On(s, T, 0x04, 2, 0, [](const Frame& f, Reply& r, Fo& o) {
        const auto& t = o.tilt[f.index()];
        Send(r, T, f.index(), 0x03, {W(t.factor[0]), W(t.factor[1])});
    });
    On(s, T, 0x03, 2, 2, [](const Frame& f, Reply& r, Fo& o) {
        o.tilt[f.index()].factor[0] = f.f32(0);
        o.tilt[f.index()].factor[1] = f.f32(1);
        Send(r, T, f.index(), 0x05);
    });

    // The distance meter's last measurement along the beam, in counts of
    // its factor (millimetres per count).
    On(s, A, 0x01, 0, 0, [](const Frame&, Reply& r, Fo& o) {
        const double d = Now(r).measuredDistance();
        if (o.adm.factor != 0.0f) {
            o.adm.raw =
                static_cast<std::int32_t>(std::lround(d / static_cast<double>(o.adm.factor)));
        }
        Send(r, A, 0, 0x02, {W(o.adm.raw)});
    });
    On(s, A, 0x03, 0, 0,
       [](const Frame&, Reply& r, Fo& o) { Send(r, A, 0, 0x04, {W(o.adm.error)}); });
    On(s, A, 0x06, 0, 0,
       [](const Frame&, Reply& r, Fo& o) { Send(r, A, 0, 0x05, {W(o.adm.factor)}); });
    On(s, A, 0x05, 0, 1, [](const Frame& f, Reply& r, Fo& o) {
        o.adm.factor = f.f32(0);
        Send(r, A, 0, 0x07);
    });
    On(s, A, 0x08, 0, 0, [](const Frame&, Reply& r, Fo& o) {
        ++o.adm.resets;
        o.adm.error = 0;
        Send(r, A, 0, 0x07);
    });

    // The roll detector reads the reflector holder's lean about the beam and
    // the light reaching it.
    On(s, R, 0x01, 0, 0, [](const Frame&, Reply& r, Fo& o) {
        const TrackerReport& t = Now(r).report();
        o.roll.angle = t.roll;
        o.roll.intensity = t.rollIntensity;
        Send(r, R, 0, 0x02, {W(o.roll.angle), W(o.roll.intensity)});
    });
    On(s, R, 0x04, 0, 0, [](const Frame&, Reply& r, Fo& o) {
        Send(r, R, 0, 0x05, {W(o.roll.factor1), W(o.roll.factor2)});
    });
    On(s, R, 0x05, 0, 2, [](const Frame& f, Reply& r, Fo& o) {
        o.roll.factor1 = f.f32(0);
        o.roll.factor2 = f.f32(1);
        Send(r, R, 0, 0x06);
    });
}

// ---- 0x95 encoders ----------------------------------------------------------------------

void registerEncoders(Simulator& s) {
    constexpr std::uint8_t C = 0x95, kAck = 0x0E;
    // Encoders 0 and 1 count the elevation and azimuth axes from where they
    // were cleared, in counts of their scale; 2 and 3 are the second read
    // heads of the same axes (elevation, azimuth), each with its own clear.
    On(s, C, 0x02, 4, 0, [](const Frame& f, Reply& r, Fo& o) {
        auto& e = o.encoder[f.index()];
        const Model& m = Now(r);
        const double angle = (f.index() % 2 == 0 ? m.elevation() : m.azimuth()) - e.zero;
        if (e.engScale != 0.0f) {
            e.raw = static_cast<std::int32_t>(std::lround(angle / static_cast<double>(e.engScale)));
        }
        Send(r, C, f.index(), 0x01, {W(e.raw)});
    });
    On(s, C, 0x03, 4, 0, [](const Frame& f, Reply& r, Fo& o) {
        auto& e = o.encoder[f.index()];
        const Model& m = Now(r);
        e.zero = f.index() % 2 == 0 ? m.elevation() : m.azimuth();
        e.raw = 0;
        e.error = 0;
        e.index = 0;
        ++e.clears;
        Send(r, C, f.index(), kAck);
    });
    On(s, C, 0x04, 4, 0, [](const Frame& f, Reply& r, Fo& o) {
        Send(r, C, f.index(), 0x05, {W(o.encoder[f.index()].engScale)});
    });
    On(s, C, 0x05, 4, 1, [](const Frame& f, Reply& r, Fo& o) {
        o.encoder[f.index()].engScale = f.f32(0);
        Send(r, C, f.index(), kAck);
    });
    On(s, C, 0x06, 4, 0, [](const Frame& f, Reply& r, Fo& o) {
        Send(r, C, f.index(), 0x07, {W(o.encoder[f.index()].lines)});
    });
    On(s, C, 0x07, 4, 1, [](const Frame& f, Reply& r, Fo& o) {
        o.encoder[f.index()].lines = f.i32(0);
        Send(r, C, f.index(), kAck);
    });
    On(s, C, 0x08, 4, 0, [](const Frame& f, Reply& r, Fo& o) {
        Send(r, C, f.index(), 0x09, {W(o.encoder[f.index()].subdivision)});
    });
    On(s, C, 0x09, 4, 1, [](const Frame& f, Reply& r, Fo& o) {
        o.encoder[f.index()].subdivision = f.i32(0);
        Send(r, C, f.index(), kAck);
    });
    On(s, C, 0x0A, 4, 0, [](const Frame& f, Reply& r, Fo& o) {
        Send(r, C, f.index(), 0x0B, {W(o.encoder[f.index()].error)});
    });
    On(s, C, 0x0C, 4, 0, [](const Frame& f, Reply& r, Fo& o) {
        Send(r, C, f.index(), 0x0D, {W(o.encoder[f.index()].index)});
    });
}

// ---- 0x96 mode, 0x97 timer, 0x99 identity, 0x9C beeper, 0x9D environment, 0x9E LEDs ----

void registerServices(Simulator& s) {
    constexpr std::uint8_t M = 0x96, T = 0x97, I = 0x99, B = 0x9C, E = 0x9D, L = 0x9E;
    // The mode is the model's: a set request starts what the mode does
    // (tracking, a search, holding the axes).
    On(s, M, 0x01, 0, 0,
       [](const Frame&, Reply& r, Fo&) { Send(r, M, 0, 0x02, {W(Now(r).mode())}); });
    On(s, M, 0x02, 0, 1, [](const Frame& f, Reply& r, Fo&) {
        r.state().model.setMode(f.i32(0), Model::Clock::now());
        Send(r, M, 0, 0x03);
    });

    const auto started = std::chrono::steady_clock::now();
    On(s, T, 0x01, 0, 0, [started](const Frame&, Reply& r, Fo& o) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
        Send(r, T, 0, 0x02,
             {static_cast<std::uint32_t>(static_cast<std::int64_t>(o.timeOffset) + ms)});
    });

    // Identity: (query, value message and set request) per value.
    struct IdRow {
        std::uint8_t query, value, set;
        std::uint32_t Fo::Identity::*field;
    };
    static constexpr IdRow kIdentity[] = {
        {0x01, 0x06, 0x06, &Fo::Identity::manufacturer},
        {0x02, 0x07, 0x07, &Fo::Identity::model},
        {0x03, 0x08, 0x08, &Fo::Identity::majorRevision},
        {0x04, 0x09, 0x09, &Fo::Identity::minorRevision},
        {0x05, 0x0A, 0x0A, &Fo::Identity::serial},
        {0x0C, 0x0D, 0x0D, &Fo::Identity::remote},
        {0x10, 0x10, 0x11, &Fo::Identity::targetSerial},
    };
    for (const IdRow& row : kIdentity) {
        On(s, I, row.query, 0, 0, [row](const Frame&, Reply& r, Fo& o) {
            Send(r, I, 0, row.value, {o.identity.*row.field});
        });
        if (row.set != row.query) {
            On(s, I, row.set, 0, 1, [row](const Frame& f, Reply& r, Fo& o) {
                o.identity.*row.field = f.word(0);
                Send(r, I, 0, 0x0B);
            });
        }
    }

    On(s, B, 0x01, 0, 4, [](const Frame& f, Reply& r, Fo& o) {
        for (std::uint32_t i = 0; i < 4; ++i) o.beep.last[i] = f.i32(i);
        ++o.beep.beeps;
        Send(r, B, 0, 0x04);
    });
    On(s, B, 0x02, 0, 0, [](const Frame&, Reply& r, Fo& o) {
        o.beep.enabled = false;
        Send(r, B, 0, 0x04);
    });
    On(s, B, 0x03, 0, 0, [](const Frame&, Reply& r, Fo& o) {
        o.beep.enabled = true;
        Send(r, B, 0, 0x04);
    });

    On(s, E, 0x01, 2, 4, [](const Frame& f, Reply& r, Fo& o) {
        auto& e = o.environment[f.index()];
        for (std::uint32_t i = 0; i < 3; ++i) e.coeffs[i] = f.f32(i);
        e.fourth = f.f32(3);
        Send(r, E, f.index(), 0x03);
    });
    On(s, E, 0x02, 2, 0, [](const Frame& f, Reply& r, Fo& o) {
        const auto& e = o.environment[f.index()];
        Send(r, E, f.index(), 0x01, {W(e.coeffs[0]), W(e.coeffs[1]), W(e.coeffs[2]), W(e.fourth)});
    });

    On(s, L, 0x01, 0, 1, [](const Frame& f, Reply& r, Fo& o) {
        o.led.status = f.i32(0);
        Send(r, L, 0, 0x02);
    });
    On(s, L, 0x03, 0, 1, [](const Frame& f, Reply& r, Fo& o) {
        o.led.accessoryByte = f.word(0);
        Send(r, L, 0, 0x02);
    });
}

// ---- 0x98 recording task manager ----------------------------------------------------------

constexpr std::uint8_t kMgr = 0x98;

// Only bits 0 to 26 stand for channels. A mask of 0x80000005 counts 2, as bit 31 is cut off before
// the count.
std::uint32_t ChannelCount(std::uint32_t mask) {
    return static_cast<std::uint32_t>(std::popcount(mask & 0x07FFFFFFu));
}

// The task a request names by its first word, or null.
Fo::Task* TaskOf(const Frame& f, Fo& o) {
    // A handle is simply the slot's index. The comparison is unsigned, so 0xFFFFFFFF, the answer
    // of a full table, is refused here too. Callers must have asked for at least one payload word.
    const std::uint32_t h = f.word(0);
    return (h < static_cast<std::uint32_t>(Fo::kTaskSlots) && o.tasks[h].exists) ? &o.tasks[h]
                                                                                 : nullptr;
}

// One stored record per trigger: channel c of record k of task h holds
// h * 100000 + k * 100 + c (exact in single precision for the sizes used).
void StoreRecord(Fo::Task& t, std::uint32_t h) {
    // The record number is derived from what is stored, not kept. Task 2 with mask 0x7 and 3
    // stored values gives k = 1 and appends 200100, 200101 and 200102. With no channels nothing is
    // appended and the division is skipped. The numbering holds only while the channel count stays
    // the same between records.
    const std::uint32_t channels = ChannelCount(t.channelMask);
    const std::uint32_t k =
        channels != 0 ? static_cast<std::uint32_t>(t.values.size()) / channels : 0;
    for (std::uint32_t c = 0; c < channels; ++c) {
        t.values.push_back(static_cast<float>(h * 100000u + k * 100u + c));
    }
}

// Sends packet `p` of task `h`, which the caller has already checked to exist. With 100 values and
// 40 to a packet, packet 2 holds values 80 to 99 and packet 3 is past the end, so nothing is sent
// for it.
void SendPacket(Reply& r, Fo& o, std::uint32_t h, std::uint32_t p) {
    const Fo::Task& t = o.tasks[h];
    // Widened before the multiplication, so that a large packet number from the host does not wrap
    // in 32 bits and land on stored values where std::size_t is wider.
    const std::size_t first = static_cast<std::size_t>(p) * Fo::kPacketValues;
    if (first >= t.values.size()) return;
    const std::size_t end = std::min(t.values.size(), first + Fo::kPacketValues);
    qwire::FrameBuilder fb(kMgr, 0, 0x0A);
    // The handle leads the packet, but no packet number goes with it: the host sees only the task
    // and its values.
    fb.u32(h);
    for (std::size_t i = first; i < end; ++i) fb.f32(t.values[i]);
    if (r.reply(fb)) ++o.packetsSent;
}

void registerTaskManager(Simulator& s) {
    constexpr std::uint8_t kAck = 0x10;
    const auto ack = [](Reply& r) { Send(r, kMgr, 0, kAck); };

    // Sets the flag only; tasks that exist already keep their slots and their values.
    On(s, kMgr, 0x01, 0, 0, [ack](const Frame&, Reply& r, Fo& o) {
        o.managerInitialised = true;
        ack(r);
    });
    // The first free slot; a full table answers with a handle no slot has.
    On(s, kMgr, 0x02, 0, 1, [](const Frame&, Reply& r, Fo& o) {
        std::uint32_t h = 0xFFFFFFFFu;
        for (int i = 0; i < Fo::kTaskSlots; ++i) {
            if (!o.tasks[i].exists) {
                // Starts from a default task, so nothing of an earlier user of the slot shows
                // through; `exists` has to be set after this assignment.
                o.tasks[i] = Fo::Task{};
                o.tasks[i].exists = true;
                h = static_cast<std::uint32_t>(i);
                break;
            }
        }
        Send(r, kMgr, 0, 0x12, {h});
    });

    // Task commands: act on the task (when it exists) and acknowledge.
    struct TaskRow {
        std::uint8_t sub;
        std::uint32_t words;
        // A plain function pointer, so the table can be constexpr; the lambdas in it therefore
        // cannot capture anything and get all they need from the frame and the task.
        void (*act)(const Frame& f, Fo::Task& t);
    };
    static constexpr TaskRow kTaskCommands[] = {
        {0x03, 1,
         [](const Frame& f, Fo::Task& t) {
             // The records of all latches are stored at once. With latchCount 2, mask 0x3 and an
             // empty task 1, the values are 100000, 100001, 100100 and 100101. Values already
             // stored stay in front; a latchCount of 0 or less adds none.
             t.state = Fo::TaskState::Running;
             for (std::int32_t k = 0; k < t.latchCount; ++k) StoreRecord(t, f.word(0));
         }},
        {0x04, 1, [](const Frame&, Fo::Task& t) { t.state = Fo::TaskState::Paused; }},
        {0x05, 1, [](const Frame&, Fo::Task& t) { t.state = Fo::TaskState::Running; }},
        {0x06, 1, [](const Frame&, Fo::Task& t) { t.state = Fo::TaskState::Aborted; }},
        {0x07, 1, [](const Frame&, Fo::Task& t) { t = Fo::Task{}; }},
        {0x0B, 2, [](const Frame& f, Fo::Task& t) { t.latchCount = f.i32(1); }},
        {0x0C, 3,
         [](const Frame& f, Fo::Task& t) {
             t.triggerEvent = f.i32(1);
             t.triggerParam = f.i32(2);
         }},
        {0x0D, 1, [](const Frame& f, Fo::Task& t) { StoreRecord(t, f.word(0)); }},
        {0x0E, 2, [](const Frame& f, Fo::Task& t) { t.channelMask = f.word(1); }},
        {0x0F, 2, [](const Frame& f, Fo::Task& t) { t.channelMask &= ~f.word(1); }},
        {0x15, 1,
         [](const Frame& f, Fo::Task& t) {
             // Unlike 0x03, this command drops the old values first, so the record numbers start
             // at 0 again.
             t.values.clear();
             t.state = Fo::TaskState::Running;
             for (std::int32_t k = 0; k < t.latchCount; ++k) StoreRecord(t, f.word(0));
         }},
        {0x16, 1, [](const Frame&, Fo::Task& t) { t.state = Fo::TaskState::Ended; }},
    };
    for (const TaskRow& row : kTaskCommands) {
        On(s, kMgr, row.sub, 0, row.words, [row, ack](const Frame& f, Reply& r, Fo& o) {
            // An unknown handle skips the action but is still acknowledged, whereas the queries
            // 0x08 and 0x09 stay silent for it.
            if (Fo::Task* t = TaskOf(f, o)) row.act(f, *t);
            ack(r);
        });
    }

    On(s, kMgr, 0x08, 0, 1, [](const Frame& f, Reply& r, Fo& o) {
        const Fo::Task* t = TaskOf(f, o);
        if (t == nullptr) return;
        const std::uint32_t channels = ChannelCount(t->channelMask);
        const std::uint32_t stored = static_cast<std::uint32_t>(t->values.size());
        // Seven words in fixed order: handle, state, whole records, stored values, trigger event,
        // latch count and channel mask. The record count uses the present mask, so 12 values count
        // as 4 records with 3 channels and as 0 with none.
        Send(
            r, kMgr, 0, 0x13,
            {f.word(0), static_cast<std::uint32_t>(t->state), channels != 0 ? stored / channels : 0,
             stored, static_cast<std::uint32_t>(t->triggerEvent),
             static_cast<std::uint32_t>(t->latchCount), t->channelMask});
    });
    On(s, kMgr, 0x09, 0, 1, [](const Frame& f, Reply& r, Fo& o) {
        const Fo::Task* t = TaskOf(f, o);
        if (t == nullptr) return;
        Send(r, kMgr, 0, 0x14, {f.word(0), static_cast<std::uint32_t>(t->values.size())});
    });
    // Acknowledged, then the stored values follow in packets of 40, less the
    // packets the test asked to leave out.
    On(s, kMgr, 0x0A, 0, 1, [ack](const Frame& f, Reply& r, Fo& o) {
        ack(r);
        const Fo::Task* t = TaskOf(f, o);
        if (t == nullptr) return;
        // Rounds up, so the last packet may be short: 100 values give (100 + 39) / 40 = 3 packets.
        // An empty task gives 0, and the acknowledgement is then the whole answer.
        const std::uint32_t packets = static_cast<std::uint32_t>(
            (t->values.size() + Fo::kPacketValues - 1) / Fo::kPacketValues);
        for (std::uint32_t p = 0; p < packets; ++p) {
            if (o.dropPackets.count(p) == 0) SendPacket(r, o, f.word(0), p);
        }
        // The omissions hold for one transmission only. An unknown handle returns earlier and
        // leaves them in place for the next request.
        o.dropPackets.clear();
    });
    // Sends a single packet by number and does not look at `dropPackets`, so a packet left out of
    // the full transmission can be fetched this way.
    On(s, kMgr, 0x18, 0, 2, [ack](const Frame& f, Reply& r, Fo& o) {
        ack(r);
        if (TaskOf(f, o) != nullptr) SendPacket(r, o, f.word(0), f.word(1));
    });
    // 0x98/0x17 (transmitted size) has no answer this controller knows of: the
    // library's query for it ends by its time-out.
}

}  // namespace

// Registers every object class of this part. As the registry keeps the latest handler, a test that
// calls Simulator::on() afterwards for the same number replaces the one set here.
void registerObjects(Simulator& s) {
    registerPhoto(s);
    registerPid(s);
    registerSensors(s);
    registerEncoders(s);
    registerServices(s);
    registerTaskManager(s);
}

}  // namespace sim
