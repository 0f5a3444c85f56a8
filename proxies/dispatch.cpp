// The routes of the firmware-object messages, one table per kind.
#include "proxies/dispatch.h"

#include <cstring>

#include "codec/dispatch.h"

namespace qproxy {
namespace {

using qmsg::In;
using qwire::Frame;

// A delivery of one message of the catalogue: its sub-code selects the row,
// and the frame must hold at least the message's payload words.
template <class P>
struct Row {
    In message;
    void (*deliver)(P& proxy, const Frame& f, void* scratch);
};

// Every row of a kind's table is a message of the kind's class.
template <class P, std::size_t N>
constexpr bool OfClass(const Row<P> (&rows)[N]) {
    for (const Row<P>& r : rows) {
        if (qmsg::message(r.message).cls != P::kClassCode) return false;
    }
    return true;
}

// The one routing step every kind shares.
template <class P, std::size_t N>
bool Route(P* proxy, const Row<P> (&rows)[N], const Frame& f, void* scratch = nullptr) {
    if (proxy == nullptr) return false;
    for (const Row<P>& r : rows) {
        if (qmsg::message(r.message).sub != f.sub()) continue;
        if (!f.hasWordsOf(r.message)) return false;
        r.deliver(*proxy, f, scratch);
        return true;
    }
    return false;
}

// Used with a word count of 0, since an acknowledgement needs no payload.
template <class P>
void Ack(P& p, const Frame&, void*) {
    p.ParamReceiptAckldg();
}

void* HandleOf(std::uint32_t word) {
    // Going through uintptr_t widens without a sign: 0x80000001 becomes 0x0000000080000001 where
    // pointers have 64 bits.
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(word));
}

}  // namespace
}  // namespace qproxy

// The friend is a class of the global namespace, like the proxies it reaches.
using namespace qproxy;

bool Dispatch::Deliver(S_PHOTOSENSOR* p, const Frame& f) {
    static constexpr Row<S_PHOTOSENSOR> rows[] = {
        {In::PhotoReading,
         [](S_PHOTOSENSOR& x, const Frame& f, void*) {
             QUORIN::LVECTOR4 v{f.i32(0), f.i32(1), f.i32(2), f.i32(3)};
             x.SetPhotoreading(&v);
         }},
        {In::PhotoFactor,
         [](S_PHOTOSENSOR& x, const Frame& f, void*) {
             QUORIN::F_VECTOR4 v;  // every field overwritten below
             v.x = f.f32(0);
             v.y = f.f32(1);
             v.z = f.f32(2);
             v.w = f.f32(3);
             x.DeliverPhotoFactor(v);
         }},
        {In::PhotoSetpoint,
         [](S_PHOTOSENSOR& x, const Frame& f, void*) {
             x.DeliverSetpt(QUORIN::F_VECTOR2{f.f32(0), f.f32(1)});
         }},
        {In::PhotoThreshold,
         [](S_PHOTOSENSOR& x, const Frame& f, void*) { x.DeliverThreshold(f.f32(0)); }},
        {In::PhotoAck, Ack<S_PHOTOSENSOR>},
    };
    static_assert(OfClass(rows));
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_PID* p, const Frame& f, float* controlParams) {
    // Both parameter messages go through the session's buffer, word for word.
    static constexpr auto block = [](S_PID& x, const Frame& f, void* scratch) {
        float* buffer = static_cast<float*>(scratch);
        std::uint32_t words[4];
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint32_t w = f.word(i);
            std::memcpy(buffer + i, &w, sizeof w);
        }
        std::memcpy(words, buffer, sizeof words);
        x.DeliverControlParams(words);
    };
    static constexpr Row<S_PID> rows[] = {
        {In::PidSetpoint, [](S_PID& x, const Frame& f, void*) { x.DeliverSetpt(f.f32(0)); }},
        {In::PidControlParams, [](S_PID& x, const Frame& f, void* s) { block(x, f, s); }},
        {In::PidAck, Ack<S_PID>},
        {In::PidArvelParams, [](S_PID& x, const Frame& f, void* s) { block(x, f, s); }},
    };
    static_assert(OfClass(rows));
    if (controlParams == nullptr) return false;
    return Route(p, rows, f, controlParams);
}

bool Dispatch::Deliver(S_TILTSENSOR* p, const Frame& f) {
    static constexpr Row<S_TILTSENSOR> rows[] = {
        {In::TiltReading,
         [](S_TILTSENSOR& x, const Frame& f, void*) {
             QUORIN::LVECTOR2 v{f.i32(0), f.i32(1)};
             x.SetReading(&v);
         }},
        {In::TiltFactor,
         [](S_TILTSENSOR& x, const Frame& f, void*) {
             x.DeliverFactor(QUORIN::F_VECTOR2{f.f32(0), f.f32(1)});
         }},
        {In::TiltAck, Ack<S_TILTSENSOR>},
    };
    static_assert(OfClass(rows));
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_ABSLASER* p, const Frame& f) {
    static constexpr Row<S_ABSLASER> rows[] = {
        {In::AdmReading, [](S_ABSLASER& x, const Frame& f, void*) { x.SetReading(f.i32(0)); }},
        {In::AdmError, [](S_ABSLASER& x, const Frame& f, void*) { x.SetError(f.i32(0)); }},
        {In::AdmFactor, [](S_ABSLASER& x, const Frame& f, void*) { x.DeliverFactor(f.f32(0)); }},
        {In::AdmAck, Ack<S_ABSLASER>},
    };
    static_assert(OfClass(rows));
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_ENCODER* p, const Frame& f) {
    static constexpr Row<S_ENCODER> rows[] = {
        {In::EncoderReading,
         [](S_ENCODER& x, const Frame& f, void*) { x.SetRawReading(f.i32(0)); }},
        {In::EncoderScale,
         [](S_ENCODER& x, const Frame& f, void*) { x.DeliverEngScale(f.f32(0)); }},
        {In::EncoderLines, [](S_ENCODER& x, const Frame& f, void*) { x.DeliverLines(f.i32(0)); }},
        {In::EncoderSubdivision,
         [](S_ENCODER& x, const Frame& f, void*) { x.DeliverSubdivision(f.i32(0)); }},
        {In::EncoderError, [](S_ENCODER& x, const Frame& f, void*) { x.SetError(f.i32(0)); }},
        {In::EncoderIndex, [](S_ENCODER& x, const Frame& f, void*) { x.SetIndex(f.i32(0)); }},
        {In::EncoderAck, Ack<S_ENCODER>},
    };
    static_assert(OfClass(rows));
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_TCKMODE* p, const Frame& f) {
    static constexpr Row<S_TCKMODE> rows[] = {
        {In::TrackerMode,
         [](S_TCKMODE& x, const Frame& f, void*) {
             x.DeliverMode(static_cast<QUORIN::TRACKEROPMODE>(f.i32(0)));
         }},
        {In::TrackerModeAck, Ack<S_TCKMODE>},
    };
    static_assert(OfClass(rows));
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_TIMER* p, const Frame& f) {
    static constexpr Row<S_TIMER> rows[] = {
        {In::TimerTime, [](S_TIMER& x, const Frame& f, void*) { x.SetTime(f.i32(0)); }},
        {In::TimerAck, Ack<S_TIMER>},
    };
    static_assert(OfClass(rows));
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_SIMMGRLEVEL0* p, const Frame& f, SIMTASK* taskStatus) {
    static constexpr Row<S_SIMMGRLEVEL0> rows[] = {
        // The handle, then every remaining word of the frame is one value.
        {In::TaskRetrieval, [](S_SIMMGRLEVEL0& x, const Frame& f,
                               void*) { x.DeliverRetrieval(f.word(0), f.words + 1, f.count - 1); }},
        {In::TaskLatchCount, [](S_SIMMGRLEVEL0& x, const Frame& f,
                                void*) { x.DeliverLatchCount(f.word(0), f.i32(1)); }},
        {In::TaskManagerAck, Ack<S_SIMMGRLEVEL0>},
        {In::TaskHandle,
         [](S_SIMMGRLEVEL0& x, const Frame& f, void*) { x.SetSimTaskHandle(HandleOf(f.word(0))); }},
        // Words 1 to 6 of the status; the buffer's other fields keep their
        // values.
        {In::TaskStatus,
         [](S_SIMMGRLEVEL0& x, const Frame& f, void* s) {
             SIMTASK* status = static_cast<SIMTASK*>(s);
             if (status == nullptr) return;
             status->status1 = f.word(1);
             status->status2 = f.word(2);
             status->storedSize = f.word(3);
             status->status4 = f.word(4);
             status->status5 = f.word(5);
             status->channelMask = f.word(6);
             x.SetSimTaskStatus(HandleOf(f.word(0)), status);
         }},
        {In::TaskStoredSize, [](S_SIMMGRLEVEL0& x, const Frame& f,
                                void*) { x.SetStoredRecordSize(HandleOf(f.word(0)), f.word(1)); }},
    };
    static_assert(OfClass(rows));
    return Route(p, rows, f, taskStatus);
}

bool Dispatch::Deliver(S_SENSORID* p, const Frame& f) {
    using F = SENSORID::Field;
    static constexpr auto field = [](S_SENSORID& x, const Frame& f, F which) {
        x.DeliverField(which, f.word(0));
    };
    static constexpr Row<S_SENSORID> rows[] = {
        {In::ManufacturersId,
         [](S_SENSORID& x, const Frame& f, void*) { field(x, f, SENSORID::kManufacturer); }},
        {In::ModelNumber,
         [](S_SENSORID& x, const Frame& f, void*) { field(x, f, SENSORID::kModel); }},
        {In::MajorRevision,
         [](S_SENSORID& x, const Frame& f, void*) { field(x, f, SENSORID::kMajorRevision); }},
        {In::MinorRevision,
         [](S_SENSORID& x, const Frame& f, void*) { field(x, f, SENSORID::kMinorRevision); }},
        {In::SerialNumber,
         [](S_SENSORID& x, const Frame& f, void*) { field(x, f, SENSORID::kSerial); }},
        {In::SensorIdAck, Ack<S_SENSORID>},
        {In::RemoteId,
         [](S_SENSORID& x, const Frame& f, void*) { field(x, f, SENSORID::kRemote); }},
        {In::TgSerialNumber,
         [](S_SENSORID& x, const Frame& f, void*) { field(x, f, SENSORID::kTargetSerial); }},
    };
    static_assert(OfClass(rows));
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_ROLLDETECTOR* p, const Frame& f) {
    static constexpr Row<S_ROLLDETECTOR> rows[] = {
        {In::RollReading,
         [](S_ROLLDETECTOR& x, const Frame& f, void*) { x.SetReading(f.i32(0), f.i32(1)); }},
        {In::RollIntensity,
         [](S_ROLLDETECTOR& x, const Frame& f, void*) { x.SetIntensity(f.i32(0)); }},
        {In::RollFactor,
         [](S_ROLLDETECTOR& x, const Frame& f, void*) { x.DeliverFactor(f.f32(0), f.f32(1)); }},
        {In::RollAck, Ack<S_ROLLDETECTOR>},
    };
    static_assert(OfClass(rows));
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_BEEP_MANAGER* p, const Frame& f) {
    static constexpr Row<S_BEEP_MANAGER> rows[] = {{In::BeepAck, Ack<S_BEEP_MANAGER>}};
    static_assert(OfClass(rows));
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_ENVIRON_SENSOR* p, const Frame& f) {
    static constexpr Row<S_ENVIRON_SENSOR> rows[] = {
        {In::EnvironCoeffs,
         [](S_ENVIRON_SENSOR& x, const Frame& f, void*) {
             const float coeffs[3] = {f.f32(0), f.f32(1), f.f32(2)};
             x.DeliverCoeffs(coeffs, f.f32(3));
         }},
        {In::EnvironAck, Ack<S_ENVIRON_SENSOR>},
    };
    static_assert(OfClass(rows));
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_LED_MANAGER* p, const Frame& f) {
    static constexpr Row<S_LED_MANAGER> rows[] = {{In::LedAck, Ack<S_LED_MANAGER>}};
    static_assert(OfClass(rows));
    return Route(p, rows, f);
}
