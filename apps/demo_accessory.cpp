#include "apps/demo_accessory.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "apps/accessory_view.h"
#include "sim/simulator.h"

namespace demo {

namespace {

using Clock = std::chrono::steady_clock;
using K = sim::AccessoryKind;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

apps::RecordKind recordKindOf(K k) {
    switch (k) {
        case K::Probe:
            return apps::RecordKind::Probe;
        case K::HandProbe:
        case K::HandProbeDual:
            return apps::RecordKind::HandProbe;
        case K::Scanner:
            return apps::RecordKind::Scanner;
        case K::SixDof:
            return apps::RecordKind::SixDof;
        case K::SixDofOld:
            return apps::RecordKind::SixDofOld;
        case K::ExternalSync:
            return apps::RecordKind::ExternalSync;
        case K::None:
            break;
    }
    return apps::RecordKind::Tracker;
}

// Polls `pred` for up to `ms`.
template <class Pred>
bool pollFor(Pred pred, double ms) {
    const auto t0 = Clock::now();
    while (!pred()) {
        if (msSince(t0) > ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

bool streamAccessory(QUORIN::S_SIXDTRACKER& t, sim::Simulator* sim, const AccessoryRun& run,
                     void (*say)(const char* step, const char* fmt, ...)) {
    const char* name = sim::accessoryName(run.kind);
    const bool scanner = run.kind == K::Scanner;
    // What the identification does not tell the library: the probe's and the
    // old-type sensor's flags come with their model number (set on the
    // simulator, read from a real tracker), dual level with its own query,
    // external sync with the TTL trigger.
    if (run.kind == K::Probe || run.kind == K::SixDofOld) {
        unsigned long model = static_cast<unsigned long>(sim::accessoryCode(run.kind));
        if (sim != nullptr) {
            say("accessory", "model number %lu set: %s", model,
                t.TckSetModelNumber(model) == 1 ? "done" : "FAILED");
        } else {
            const bool read = t.TckGetModelNumber(&model) == 1;
            say("accessory", "model number read: %s %lu", read ? "" : "FAILED", model);
        }
    }
    if (run.kind == K::HandProbeDual) {
        t.CheckDualLevelStatus();
        say("accessory", "dual level: %s",
            pollFor([&] { return t.IsDualLevel(); }, 1000.0) ? "on" : "not reported");
    }
    const bool ttl = run.ttl || run.kind == K::ExternalSync;
    if (ttl) say("accessory", "TTL trigger on: %s", t.StartTTLTrigger(1) == 1 ? "done" : "FAILED");
    if (sim != nullptr) {
        // A small share of deliberately broken checksums, dropped by the library.
        sim->withState([](sim::TrackerState& st) {
            st.stream.rateHz = 1000.0;
            st.stream.externalSyncRateHz = 500.0;
            st.stream.corruptShare = 0.01;
            return 0;
        });
    }
    int state = -1;
    char stateText[32] = "not identified since";
    if (t.GetAccessoryState(&state) == 1) std::snprintf(stateText, sizeof stateText, "%d", state);
    say("accessory", "%s attached (accessory state %s, 6-DoF present %s, new type %s)", name,
        stateText, t.isMRVPresent() ? "yes" : "no", t.isMRVNew() ? "yes" : "no");

    const auto simSent = [sim] {
        if (sim == nullptr) return std::make_pair<std::uint64_t, std::uint64_t>(0, 0);
        return sim->withState([](sim::TrackerState& st) {
            return std::make_pair(st.stream.sentGood, st.stream.sentCorrupted);
        });
    };
    const auto sentBefore = simSent();
    const long crcBefore = t.GetCrcErrNum();
    const int started = scanner ? t.StartScan() : t.StartRTDataTransmission();
    if (started != 1) {
        say("accessory", "the tracker did not acknowledge the start of the %s stream: FAILED",
            name);
        return false;
    }
    QUORIN::TCKESSENTIALDATA r{}, first{}, last{};
    unsigned long records = 0;
    bool receiving = false;
    auto take = [&] {
        bool any = false;
        while (t.RetrieveRTData(&r) == 1) {
            if (records == 0) first = r;
            last = r;
            ++records;
            any = true;
        }
        receiving = receiving || t.IsAccessoryDataReceiving();
        return any;
    };
    const auto t0 = Clock::now();
    while (msSince(t0) < run.seconds * 1000.0) {
        if (!take()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = msSince(t0) / 1000.0;
    const int stopped = scanner ? t.StopScan() : t.StopRTDataTransmission();
    // Messages already on their way are still taken.
    auto quiet = Clock::now();
    while (msSince(quiet) < 100.0) {
        if (take()) quiet = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ttl) t.StartTTLTrigger(0);

    const auto sentAfter = simSent();
    say("accessory", "%lu records in %.2f s (%.0f records/s); stop %s", records, seconds,
        static_cast<double>(records) / seconds, stopped == 1 ? "acknowledged" : "not acknowledged");
    if (sim != nullptr) {
        say("accessory",
            "the simulator sent %llu frames, %llu of them with a wrong checksum (dropped by "
            "the library, not delivered)",
            static_cast<unsigned long long>(sentAfter.first - sentBefore.first + sentAfter.second -
                                            sentBefore.second),
            static_cast<unsigned long long>(sentAfter.second - sentBefore.second));
    }
    say("accessory",
        "tracker-data checksum failures %ld, dropped %llu; accessory data received: %s",
        t.GetCrcErrNum() - crcBefore, static_cast<unsigned long long>(t.GetRTDataDropCount()),
        receiving ? "yes" : "no");
    const apps::RecordKind kind = recordKindOf(run.kind);
    if (records > 0) {
        say("accessory", "first record: %s", apps::commonFields(first).c_str());
        say("accessory", "              %s", apps::accessoryFields(kind, first).c_str());
        say("accessory", "last record:  %s", apps::commonFields(last).c_str());
        say("accessory", "              %s", apps::accessoryFields(kind, last).c_str());
    } else {
        say("accessory", "no %s record was delivered: this build of the library decodes none",
            name);
    }
    if (scanner) {
        QUORIN::TCKESSENTIALDATA snap{};
        t.getZSCAN5BeforeCompData(snap);
        say("accessory", "before-compensation snapshot: %s", apps::commonFields(snap).c_str());
    }
    return stopped == 1;
}

}  // namespace demo
