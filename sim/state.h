// What the simulated tracker controller knows and remembers.
//
// One TrackerState per simulator, guarded by the simulator's state lock: every
// handler runs with the lock held (Reply::state()), and code outside a handler
// reaches it only through Simulator::withState(). Each extension adds its own
// block of fields here, in its own section, with the defaults a freshly powered
// controller has; handlers then read and change them as the tracker would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/accessory.h"
#include "sim/firmware_objects.h"
#include "sim/model.h"

namespace sim {

struct TrackerState {
    // ---- session service (core) -----------------------------------------------
    // Whether session commands are acknowledged at all; a test turns this off
    // to watch the library's time-outs against a controller that keeps quiet.
    bool acknowledgeCommands = true;
    // Sub-code of the acknowledgement frame 0x9A/<sub> sent for session
    // commands of classes 0x9A and 0xA1 (48 to 51 all end the library's wait;
    // 48 is what this controller sends).
    std::uint8_t acknowledgementSub = 48;
    // Sub-code of the acknowledgement of the accessory pass-through 0x9F.
    std::uint8_t passThroughAckSub = 3;
    // Link checks (0x9A/11) and host closes (0x9A/8) seen since start.
    std::uint32_t pings = 0;
    std::uint32_t hostCloses = 0;
    // Set by a host close, cleared by the next session command.
    bool hostClosed = false;

    // ---- the physical tracker (model.cpp) ----------------------------------------
    // The reflector, the axes, the distance meter, the mode and the weather,
    // in time: the encoders, the distance meter, the photo-sensors, the tilt
    // sensors, the roll detector, the mode object, the weather report and
    // every real-time message report from it at the moment they are sent
    // (advance it to now first).
    Model model;

    // ---- firmware objects (objects.cpp) ---------------------------------------
    FirmwareObjects objects;

    // ---- session commands and replies (commands.cpp) -------------------------
    struct Commands {
        // Held values the queries read back (set by the matching setters).
        float homePos[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float initTrackDistance = 1500.0f;
        float tuneUpDistance = 0.0f;
        float searchFrequency = 1.0f;
        float searchMultiplier = 2.0f;
        float searchDistance = 0.0f;
        float gains[3] = {1.0f, 1.0f, 1.0f};
        // Identity and status replies.
        std::int32_t gimbalId = 3;
        std::int32_t lastErrorCode = 0;
        std::uint32_t targetSerialNumber = 0x2A5C;  // 16 bits on the wire
        std::int32_t ttlMode = 0;                   // 1 after 0x9A/0x8E, 0 after 0x8F
        bool dualLevel = false;
        // The environment report's seven values: pressure, temperature and
        // humidity are the model's weather (model.weather(); the first three
        // here are not sent), four more values follow as held.
        float environment[7] = {760.0f, 20.0f, 50.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        // The last manual values the host set (temperature, pressure, humidity).
        float manualEnvironment[3] = {0.0f, 0.0f, 0.0f};
        bool useManualEnvironment = false;
        // The accessory the identification (0x9A/115) reports, by its code,
        // and how long after the acknowledgement it follows.
        std::int32_t accessoryCode = 320;
        std::uint32_t identificationDelayMs = 20;
        // Wireless status (0x9A/194) and logic version (0x9A/196).
        std::uint16_t battery = 87;
        std::uint16_t signal = 64;
        char logicVersion[12] = {'H', 'V', '2', '-', 'L', '0', '1', '.', '0', '4', 0, 0};
        // Optical reference map: records sent after a request for map 1 or 2.
        std::uint32_t referenceMapRecords = 4;
        // Latched record sent after a probe trigger (0x9F/0x04 without payload).
        std::uint32_t latchedValue = 1;
        float latchedValues[7] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f};
        std::uint32_t latchedStatusWord = 0x0C;
        // The radio answers each packet the host sends with these bytes
        // (forwarded as 0x9A/168 packets of at most radioPacketBytes); empty:
        // it echoes the data followed by a carriage return.
        std::string radioAnswer;
        std::size_t radioPacketBytes = 8;
        bool radioAnswers = true;
        // Last scanner outputs (0x9F/0x10 head LED, 0x0E RGB LED, 0x0F laser
        // or sound) and probe LED value.
        std::int32_t scannerHeadLedCode = -1;
        std::int32_t scannerRgbLedCode = -1;
        std::int32_t scannerLaserOrSound = -1;
        std::uint32_t probeLed = 0;
        // Counts of the session commands seen, by sub-code of class 0x9A.
        std::uint32_t seen[256] = {};
    } commands;

    // ---- real-time data streaming (stream.cpp) ---------------------------------
    struct Stream {
        // Essential data flows between StartRTDataTransmission (0x9A/55) and
        // StopRTDataTransmission (0x9A/56), in the layout the accessory code
        // selects (330: layout B, any other: layout A, 18 words while
        // commands.dualLevel is on). An accessory's identification code
        // (sim/accessory.h) replaces it with the accessory's messages: data
        // messages, or sync messages while commands.ttlMode is on; the
        // tracker alone with the TTL trigger on sends external sync.
        bool running = false;
        // The scanner streams between StartScan (0x9F/0x0A) and StopScan
        // (0x9F/0x0B), whether or not the real-time stream runs; while it does
        // not scan, the tracker's essential data flows as without accessory.
        bool scanning = false;
        std::uint64_t scanStarts = 0;
        // How the accessory messages look (argument, trigger counters, ...).
        AccessoryStreamOptions accessory;
        // External sync messages per second (the rate of the external trigger).
        double externalSyncRateHz = 100.0;
        // The probe's diagnosis data (0x9A/58), with the probe attached,
        // between WP5StartDiagnosisData (0x9F/0x0C) and 0x9F/0x0B; its own
        // message numbers count from probeDiagnosisNext.
        bool probeDiagnosis = false;
        double probeDiagnosisRateHz = 10.0;
        std::int32_t probeDiagnosisNext = 1;
        std::uint64_t probeDiagnosisSent = 0;
        std::uint64_t probeDiagnosisCorrupted = 0;
        // Messages per second; a deadline clock keeps the average rate exact
        // whatever the sleeps' granularity (several messages leave at once
        // when several are due).
        double rateHz = 1000.0;
        // Messages per datagram (1: every message in a datagram of its own;
        // more: a batch leaves once that many are due, at most 48, in
        // datagrams of whole messages within the 4096 bytes the library
        // takes: 48 of essential data, at least 20 of the longest accessory
        // message).
        std::uint32_t framesPerDatagram = 1;
        // Share (0..1) of stream messages sent with a wrong checksum, chosen
        // per message number by messageCorrupted (sim/accessory.h).
        double corruptShare = 0.0;
        // Seed of the choice of corrupted messages.
        std::uint64_t seed = 1;
        // Diagnosis data (0x9A/179) at diagnosisRateHz while on; SetDiagnostic
        // (0x9A/0xB4) with a non-zero value switches it on, 0 off.
        bool diagnosis = false;
        double diagnosisRateHz = 10.0;
        // Heartbeat (message number) of the next message of the main stream
        // (essential data or the accessory's): counts up by one per message,
        // across stops and starts and changes of what is streamed.
        std::int32_t nextHeartBeat = 1;
        // What was sent (frames of the main stream; the old-type 6-DoF sensor
        // sends two per message number).
        std::uint64_t starts = 0;
        std::uint64_t stops = 0;
        std::uint64_t sentGood = 0;
        std::uint64_t sentCorrupted = 0;
        std::uint64_t diagnosisSent = 0;
        std::uint64_t sendFailures = 0;
        // Heartbeats of the frames sent with a wrong checksum (the first
        // kMaxCorruptedLog of them).
        static constexpr std::size_t kMaxCorruptedLog = 1u << 20;
        std::vector<std::int32_t> corruptedHeartBeats;
        // Called on the streaming thread, with the state lock held (it must
        // not block), right before each datagram is handed to the link, with
        // the heartbeats of the messages it carries (a benchmark stamps the
        // send time here).
        std::function<void(const std::int32_t* heartBeats, std::size_t n)> onSend;
    } stream;
};

}  // namespace sim
