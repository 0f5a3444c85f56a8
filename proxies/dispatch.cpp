// The routes of the firmware-object messages, one table per kind.
#include "proxies/dispatch.h"

#include <cstring>

#include "session/codec/dispatch.h"

namespace qproxy {
namespace {

using qwire::Frame;

// One route: the sub-code, the payload length it needs and the function that hands the values
// over. The lambdas in the tables capture nothing, which is what lets them convert to this plain
// function pointer.
template <class P>
struct Row {
    std::uint8_t sub;
    std::uint8_t words;  // payload words the delivery reads (at least)
    // scratch is the session's float buffer for S_PID and the SIMTASK buffer for S_SIMMGRLEVEL0;
    // the other kinds pass null and ignore it. Each delivery must cast it back to the type its own
    // Deliver passed in.
    void (*deliver)(P& proxy, const Frame& f, void* scratch);
};

// The one routing step every kind shares.
template <class P, std::size_t N>
bool Route(P* proxy, const Row<P> (&rows)[N], const Frame& f, void* scratch = nullptr) {
    // A kind that is not bound has a null table entry; its messages are reported as not delivered.
    if (proxy == nullptr) return false;
    for (const Row<P>& r : rows) {
        if (r.sub != f.sub()) continue;
        // The length is checked before delivery because the deliver functions read their words
        // unchecked. A frame that is too short ends the search at once, so a second row with the
        // same sub-code would never be tried.
        if (!f.has(r.words)) return false;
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
        {2, 4,
         [](S_PHOTOSENSOR& x, const Frame& f, void*) {
             // The reading arrives as integers, whereas the factor in message 4 has the same
             // length but is read as floats; swapping the accessors would still compile and give
             // wrong values.
             QUORIN::LVECTOR4 v{f.i32(0), f.i32(1), f.i32(2), f.i32(3)};
             x.SetPhotoreading(&v);
         }},
        {4, 4,
         [](S_PHOTOSENSOR& x, const Frame& f, void*) {
             QUORIN::F_VECTOR4 v;  // every field overwritten below
             v.x = f.f32(0);
             v.y = f.f32(1);
             v.z = f.f32(2);
             v.w = f.f32(3);
             x.DeliverPhotoFactor(v);
         }},
        {6, 2,
         [](S_PHOTOSENSOR& x, const Frame& f, void*) {
             x.DeliverSetpt(QUORIN::F_VECTOR2{f.f32(0), f.f32(1)});
         }},
        {8, 1, [](S_PHOTOSENSOR& x, const Frame& f, void*) { x.DeliverThreshold(f.f32(0)); }},
        {9, 0, Ack<S_PHOTOSENSOR>},
    };
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_PID* p, const Frame& f, float* controlParams) {
    // Both parameter messages go through the session's buffer, word for word.
    static constexpr auto block = [](S_PID& x, const Frame& f, void* scratch) {
        // The buffer must have room for at least four floats, and it still holds the latest block
        // after the delivery.
        float* buffer = static_cast<float*>(scratch);
        std::uint32_t words[4];
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint32_t w = f.word(i);
            // Copying bytes keeps the bit pattern: 0x3F800000 lands in the buffer as 1.0f, where
            // an assignment would convert the integer to about 1.07e9.
            std::memcpy(buffer + i, &w, sizeof w);
        }
        std::memcpy(words, buffer, sizeof words);
        x.DeliverControlParams(words);
    };
    // Messages 6 and 10 are handled alike, and both replace all four parameters at once.
    static constexpr Row<S_PID> rows[] = {
        {3, 1, [](S_PID& x, const Frame& f, void*) { x.DeliverSetpt(f.f32(0)); }},
        {6, 4, [](S_PID& x, const Frame& f, void* s) { block(x, f, s); }},
        {8, 0, Ack<S_PID>},
        {10, 4, [](S_PID& x, const Frame& f, void* s) { block(x, f, s); }},
    };
    // Without the buffer every PID message is refused, including 3 and 8, which do not use it.
    if (controlParams == nullptr) return false;
    return Route(p, rows, f, controlParams);
}

bool Dispatch::Deliver(S_TILTSENSOR* p, const Frame& f) {
    // Readings are integers and factors are floats here too, each as a pair.
    static constexpr Row<S_TILTSENSOR> rows[] = {
        {2, 2,
         [](S_TILTSENSOR& x, const Frame& f, void*) {
             QUORIN::LVECTOR2 v{f.i32(0), f.i32(1)};
             x.SetReading(&v);
         }},
        {3, 2,
         [](S_TILTSENSOR& x, const Frame& f, void*) {
             x.DeliverFactor(QUORIN::F_VECTOR2{f.f32(0), f.f32(1)});
         }},
        {5, 0, Ack<S_TILTSENSOR>},
    };
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_ABSLASER* p, const Frame& f) {
    // Messages 2, 4 and 5 fill the members that Reading, GetError and Factor of the proxy hand
    // out.
    static constexpr Row<S_ABSLASER> rows[] = {
        {2, 1, [](S_ABSLASER& x, const Frame& f, void*) { x.SetReading(f.i32(0)); }},
        {4, 1, [](S_ABSLASER& x, const Frame& f, void*) { x.SetError(f.i32(0)); }},
        {5, 1, [](S_ABSLASER& x, const Frame& f, void*) { x.DeliverFactor(f.f32(0)); }},
        {7, 0, Ack<S_ABSLASER>},
    };
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_ENCODER* p, const Frame& f) {
    // Only message 5 carries a float; the other values are read as signed integers.
    static constexpr Row<S_ENCODER> rows[] = {
        {1, 1, [](S_ENCODER& x, const Frame& f, void*) { x.SetRawReading(f.i32(0)); }},
        {5, 1, [](S_ENCODER& x, const Frame& f, void*) { x.DeliverEngScale(f.f32(0)); }},
        {7, 1, [](S_ENCODER& x, const Frame& f, void*) { x.DeliverLines(f.i32(0)); }},
        {9, 1, [](S_ENCODER& x, const Frame& f, void*) { x.DeliverSubdivision(f.i32(0)); }},
        {11, 1, [](S_ENCODER& x, const Frame& f, void*) { x.SetError(f.i32(0)); }},
        {13, 1, [](S_ENCODER& x, const Frame& f, void*) { x.SetIndex(f.i32(0)); }},
        {14, 0, Ack<S_ENCODER>},
    };
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_TCKMODE* p, const Frame& f) {
    static constexpr Row<S_TCKMODE> rows[] = {
        {2, 1,
         [](S_TCKMODE& x, const Frame& f, void*) {
             x.DeliverMode(static_cast<QUORIN::TRACKEROPMODE>(f.i32(0)));
         }},
        {3, 0, Ack<S_TCKMODE>},
    };
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_TIMER* p, const Frame& f) {
    static constexpr Row<S_TIMER> rows[] = {
        {2, 1, [](S_TIMER& x, const Frame& f, void*) { x.SetTime(f.i32(0)); }},
        {4, 0, Ack<S_TIMER>},
    };
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_SIMMGRLEVEL0* p, const Frame& f, SIMTASK* taskStatus) {
    static constexpr Row<S_SIMMGRLEVEL0> rows[] = {
        // The handle, then every remaining word of the frame is one value.
        {10, 1,
         [](S_SIMMGRLEVEL0& x, const Frame& f, void*) {
             // A frame of five words passes the handle and four values. The required minimum of
             // one word keeps count - 1 from dropping below zero; a frame with the handle alone
             // delivers zero values.
             x.DeliverRetrieval(f.word(0), f.words + 1, f.count - 1);
         }},
        {11, 2,
         [](S_SIMMGRLEVEL0& x, const Frame& f, void*) {
             x.DeliverLatchCount(f.word(0), f.i32(1));
         }},
        {16, 0, Ack<S_SIMMGRLEVEL0>},
        {18, 1,
         [](S_SIMMGRLEVEL0& x, const Frame& f, void*) { x.SetSimTaskHandle(HandleOf(f.word(0))); }},
        // Words 1 to 6 of the status; the buffer's other fields keep their
        // values.
        {19, 7,
         [](S_SIMMGRLEVEL0& x, const Frame& f, void* s) {
             SIMTASK* status = static_cast<SIMTASK*>(s);
             // The buffer is tested here and not for the whole function because only this row uses
             // it. Without it the status is dropped, yet Route still returns true.
             if (status == nullptr) return;
             // Word 0 is the task handle, so the status starts at word 1, and seven words are
             // required for six fields.
             status->status1 = f.word(1);
             status->status2 = f.word(2);
             status->storedSize = f.word(3);
             status->status4 = f.word(4);
             status->status5 = f.word(5);
             status->channelMask = f.word(6);
             x.SetSimTaskStatus(HandleOf(f.word(0)), status);
         }},
        {20, 2,
         [](S_SIMMGRLEVEL0& x, const Frame& f, void*) {
             x.SetStoredRecordSize(HandleOf(f.word(0)), f.word(1));
         }},
    };
    return Route(p, rows, f, taskStatus);
}

bool Dispatch::Deliver(S_SENSORID* p, const Frame& f) {
    using F = SENSORID::Field;
    // The identity rows differ only in the field they name, so each passes its one word through
    // this helper.
    static constexpr auto field = [](S_SENSORID& x, const Frame& f, F which) {
        x.DeliverField(which, f.word(0));
    };
    // The numbers are not contiguous: 12, 14 and 15 have no row, so Route answers false for them.
    static constexpr Row<S_SENSORID> rows[] = {
        {6, 1, [](S_SENSORID& x, const Frame& f, void*) { field(x, f, SENSORID::kManufacturer); }},
        {7, 1, [](S_SENSORID& x, const Frame& f, void*) { field(x, f, SENSORID::kModel); }},
        {8, 1, [](S_SENSORID& x, const Frame& f, void*) { field(x, f, SENSORID::kMajorRevision); }},
        {9, 1, [](S_SENSORID& x, const Frame& f, void*) { field(x, f, SENSORID::kMinorRevision); }},
        {10, 1, [](S_SENSORID& x, const Frame& f, void*) { field(x, f, SENSORID::kSerial); }},
        {11, 0, Ack<S_SENSORID>},
        {13, 1, [](S_SENSORID& x, const Frame& f, void*) { field(x, f, SENSORID::kRemote); }},
        {16, 1, [](S_SENSORID& x, const Frame& f, void*) { field(x, f, SENSORID::kTargetSerial); }},
    };
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_ROLLDETECTOR* p, const Frame& f) {
    // Message 2 carries two integers that belong together and are handed over in a single call, as
    // are the two floats of message 5.
    static constexpr Row<S_ROLLDETECTOR> rows[] = {
        {2, 2, [](S_ROLLDETECTOR& x, const Frame& f, void*) { x.SetReading(f.i32(0), f.i32(1)); }},
        {3, 1, [](S_ROLLDETECTOR& x, const Frame& f, void*) { x.SetIntensity(f.i32(0)); }},
        {5, 2,
         [](S_ROLLDETECTOR& x, const Frame& f, void*) { x.DeliverFactor(f.f32(0), f.f32(1)); }},
        {6, 0, Ack<S_ROLLDETECTOR>},
    };
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_BEEP_MANAGER* p, const Frame& f) {
    // Only the acknowledgement is routed; any other sub-code gives false.
    static constexpr Row<S_BEEP_MANAGER> rows[] = {{4, 0, Ack<S_BEEP_MANAGER>}};
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_ENVIRON_SENSOR* p, const Frame& f) {
    static constexpr Row<S_ENVIRON_SENSOR> rows[] = {
        {1, 4,
         [](S_ENVIRON_SENSOR& x, const Frame& f, void*) {
             // The fourth word is kept out of the array because DeliverCoeffs takes it as a
             // separate argument.
             const float coeffs[3] = {f.f32(0), f.f32(1), f.f32(2)};
             x.DeliverCoeffs(coeffs, f.f32(3));
         }},
        {3, 0, Ack<S_ENVIRON_SENSOR>},
    };
    return Route(p, rows, f);
}

bool Dispatch::Deliver(S_LED_MANAGER* p, const Frame& f) {
    // This acknowledgement is what a pending setStatus depends on before it stores the new status.
    static constexpr Row<S_LED_MANAGER> rows[] = {{2, 0, Ack<S_LED_MANAGER>}};
    return Route(p, rows, f);
}
