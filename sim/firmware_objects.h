// What the simulated controller's firmware objects hold: one block per kind,
// with the values a freshly powered controller reports. Part of TrackerState
// (guarded by the simulator's state lock); sim/objects.cpp answers the
// library's requests from it and keeps what the set requests send.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace sim {

struct FirmwareObjects {
    // Whether object requests are answered at all (a test turns this off to
    // watch the proxies' time-outs).
    bool answer = true;

    // The photo-sensors (0 base, 1 target) and tilt sensors (0 base, 1
    // target): `raw` is the last reading, taken from the model when asked.
    struct Photo {
        std::int32_t raw[4] = {0, 0, 0, 0};
        float factor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        float setpoint[2] = {0.0f, 0.0f};
        float threshold = 0.0f;
    } photo[2];

    struct Pid {
        float setpoint = 0.0f;
        std::uint32_t params[4] = {0, 0, 0, 0};       // 0x92/6
        std::uint32_t arvelParams[4] = {0, 0, 0, 0};  // 0x92/10
        std::uint32_t inits = 0;
    } pid[16];

    struct Tilt {
        std::int32_t raw[2] = {0, 0};
        float factor[2] = {1.0f, 1.0f};
    } tilt[2];

    // The distance meter: `raw` is its last reading (the model's measured
    // distance over `factor`).
    struct Adm {
        std::int32_t raw = 2500;
        std::int32_t error = 0;
        float factor = 1.0f;
        std::uint32_t resets = 0;
    } adm;

    // Encoders 0 and 1 count the model's elevation and azimuth axes (45 and
    // 90 degrees at rest: 160000 and 320000 counts at 5000 lines and
    // subdivision 256, 0.00028125 degrees per count), encoders 2 and 3 the
    // same axes through their second read heads; `raw` is the last reading,
    // `zero` the angle where the encoder was last cleared.
    struct Encoder {
        std::int32_t raw = 0;
        std::int32_t lines = 5000;
        std::int32_t subdivision = 256;
        float engScale = 0.00028125f;
        std::int32_t error = 0;
        std::int32_t index = 0;
        std::uint32_t clears = 0;
        double zero = 0.0;
    } encoder[4] = {{160000}, {320000}, {160000}, {320000}};

    // The timer reports this plus the milliseconds since the simulator started.
    std::int32_t timeOffset = 0;

    struct Identity {
        std::uint32_t manufacturer = 0x51;
        std::uint32_t model = 390;
        std::uint32_t majorRevision = 3;
        std::uint32_t minorRevision = 14;
        std::uint32_t serial = 12345;
        std::uint32_t remote = 0x1234;
        std::uint32_t targetSerial = 4711;
    } identity;

    struct Roll {
        std::int32_t angle = 0;
        std::int32_t intensity = 1;
        float factor1 = 1.0f;
        float factor2 = 1.0f;
    } roll;

    struct Beep {
        bool enabled = true;
        std::uint32_t beeps = 0;
        std::int32_t last[4] = {0, 0, 0, 0};
    } beep;

    struct Environment {
        float coeffs[3] = {0.0f, 0.0f, 0.0f};
        float fourth = 0.0f;
    } environment[2];

    struct Leds {
        std::int32_t status = 2;
        std::uint32_t accessoryByte = 0;
    } led;

    // ---- recording task manager ------------------------------------------------
    enum class TaskState : std::uint32_t {
        Created = 0,
        Running = 1,
        Paused = 2,
        Ended = 3,
        Aborted = 4
    };
    struct Task {
        bool exists = false;
        TaskState state = TaskState::Created;
        std::uint32_t channelMask = 0;
        std::int32_t latchCount = 10;  // records stored when the task starts
        std::int32_t triggerEvent = 0;
        std::int32_t triggerParam = 0;
        // Stored values, record after record, channelCount values each.
        std::vector<float> values;
    };
    static constexpr int kTaskSlots = 10;
    static constexpr std::uint32_t kPacketValues = 40;
    Task tasks[kTaskSlots];
    bool managerInitialised = false;
    // Packets (by index) that the next retrieval leaves out, to exercise
    // missed-packet detection and resending; cleared by the retrieval.
    std::set<std::uint32_t> dropPackets;
    // Packets sent by retrievals and resends.
    std::uint32_t packetsSent = 0;
};

}  // namespace sim
