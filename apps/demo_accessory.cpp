/*
 * Runs one accessory's real-time stream through the tracker's public API and reports what arrived.
 * streamAccessory prepares the library for the accessory, samples the checksum and simulator
 * counters, sends the start command, and hands the running stream to readStream. readStream
 * collects records until the time is up, sends the stop and empties the queue, so the totals are
 * taken only after it returns. The counters sampled before the start are then subtracted, which
 * keeps an earlier stream's messages out of this report.
 */
#include "apps/demo_accessory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "apps/accessory_view.h"
#include "sim/simulator.h"

namespace demo {

namespace {

using Clock = std::chrono::steady_clock;
using K = sim::AccessoryKind;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Selects the fields that apps::accessoryFields prints. Both hand probe kinds share one record
// kind, and None leaves the switch for the tracker's own.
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

}  // namespace

StreamTaken readStream(QUORIN::S_SIXDTRACKER& t, double seconds, bool scanner) {
    StreamTaken s;
    QUORIN::TCKESSENTIALDATA r{};
    QUORIN::RTDATASTAMP at{};
    auto keep = [&] {
        if (s.records == 0) {
            s.first = r;
            s.firstAt = at;
        } else {
            // Needs the previous stamp, so it must run before lastAt is overwritten. Arrivals at
            // 10, 11 and 15 ms give gaps of 1 and 4 ms, and 4,000,000 ns is kept.
            s.longestGapNs = std::max(s.longestGapNs, at.monotonicNs - s.lastAt.monotonicNs);
        }
        s.last = r;
        s.lastAt = at;
        ++s.records;
    };
    // Waits up to `ms` for a record, then takes every one queued; false when
    // none came.
    auto take = [&](double ms) {
        // The time left can slip below zero between the loop's test and this call, and a negative
        // double must not be converted to unsigned. Rounding up makes 0.3 ms a wait of 1 ms
        // instead of 0.
        const auto bounded = static_cast<unsigned long>(std::max(0.0, std::ceil(ms)));
        const bool any = t.WaitRTDataStamped(&r, &at, bounded) == 1;
        if (any) {
            keep();
            while (t.RetrieveRTDataStamped(&r, &at) == 1) keep();
        }
        // Once true it stays true, even if the session stops reporting accessory data before the
        // end.
        s.receiving = s.receiving || t.IsAccessoryDataReceiving();
        return any;
    };
    const auto t0 = Clock::now();
    while (msSince(t0) < seconds * 1000.0) {
        // A wait that brings nothing does not end the reading: a silent stream uses up the full
        // time and returns with records at 0.
        if (!take(seconds * 1000.0 - msSince(t0)) &&
            QUORIN::LastError().code == QUORIN::ERR_NOT_OPEN) {
            break;  // no session to wait on
        }
    }
    // Fixed before the stop, so neither the acknowledgement nor the final 100 ms of silence
    // lengthens the reported time.
    s.seconds = msSince(t0) / 1000.0;
    s.stopped = (scanner ? t.StopScan() : t.StopRTDataTransmission()) == 1;
    // Messages already on their way are still taken, until none has come for
    // 100 ms.
    while (take(100.0)) {
    }
    return s;
}

bool streamAccessory(QUORIN::S_SIXDTRACKER& t, sim::Simulator* sim, const AccessoryRun& run,
                     cli::Report& r) {
    const char* name = sim::accessoryName(run.kind);
    const bool scanner = run.kind == K::Scanner;
    // What the identification does not tell the library: the probe's and the
    // old-type sensor's flags come with their model number (set on the
    // simulator, read from a real tracker), dual level with its own query,
    // external sync with the TTL trigger.
    if (run.kind == K::Probe || run.kind == K::SixDofOld) {
        unsigned long model = static_cast<unsigned long>(sim::accessoryCode(run.kind));
        if (sim != nullptr) {
            r.row("accessory", "model number %lu set: %s", model,
                  t.TckSetModelNumber(model) == 1 ? "done" : "FAILED");
        } else {
            const bool read = t.TckGetModelNumber(&model) == 1;
            if (read) {
                r.row("accessory", "model number read: %lu", model);
            } else {
                r.fail("accessory", "the model number could not be read");
            }
        }
    }
    if (run.kind == K::HandProbeDual) {
        // The answer is seen through IsDualLevel, polled for up to 1 s. Without it the stream is
        // still started.
        t.CheckDualLevelStatus();
        r.row("accessory", "dual level: %s",
              pollFor([&] { return t.IsDualLevel(); }, 1000.0) ? "on" : "not reported");
    }
    // External sync turns the trigger on even without --ttl.
    const bool ttl = run.ttl || run.kind == K::ExternalSync;
    if (ttl)
        r.row("accessory", "TTL trigger on: %s", t.StartTTLTrigger(1) == 1 ? "done" : "FAILED");
    if (sim != nullptr) {
        // A small share of deliberately broken checksums, dropped by the library.
        sim->withState([](sim::TrackerState& st) {
            // At 1000 frames/s, a share of 0.01 over the default 2 s is about 20 broken frames in
            // 2000.
            st.stream.rateHz = 1000.0;
            st.stream.externalSyncRateHz = 500.0;
            st.stream.corruptShare = 0.01;
            return 0;
        });
    }
    int state = -1;
    // This text stays in the report when GetAccessoryState gives no state.
    char stateText[32] = "not identified since";
    if (t.GetAccessoryState(&state) == 1) std::snprintf(stateText, sizeof stateText, "%d", state);
    r.row("accessory",
          "The %s is attached: the tracker reports accessory state %s; a 6-DoF sensor is %s%s.",
          name, stateText, t.isMRVPresent() ? "present" : "not present",
          t.isMRVPresent() ? (t.isMRVNew() ? ", of the new type" : ", of the old type") : "");

    const auto simSent = [sim] {
        // The explicit types make both returns deduce the same pair type; plain zeros would give a
        // pair of int.
        if (sim == nullptr) return std::make_pair<std::uint64_t, std::uint64_t>(0, 0);
        return sim->withState([](sim::TrackerState& st) {
            return std::make_pair(st.stream.sentGood, st.stream.sentCorrupted);
        });
    };
    const auto sentBefore = simSent();
    const long crcBefore = t.GetCrcErrNum();
    const int started = scanner ? t.StartScan() : t.StartRTDataTransmission();
    if (started != 1) {
        r.fail("accessory", "the tracker did not acknowledge the start of the %s stream", name);
        return false;
    }
    const StreamTaken s = readStream(t, run.seconds, scanner);
    // Switched off only after readStream has drained the queue, so the trigger stays on for the
    // whole reading.
    if (ttl) t.StartTTLTrigger(0);

    const auto sentAfter = simSent();
    r.row("accessory", "%lu records in %.2f s (%.0f records/s); stop %s", s.records, s.seconds,
          static_cast<double>(s.records) / s.seconds,
          s.stopped ? "acknowledged" : "not acknowledged");
    // Good and corrupted frames are counted separately, so the total adds both differences: from
    // (1000, 10) to (2980, 30) is 1980 + 20 = 2000 frames, 20 of them wrong.
    if (sim != nullptr) {
        r.row("accessory",
              "the simulator sent %llu frames, %llu of them with a wrong checksum (dropped by "
              "the library, not delivered)",
              static_cast<unsigned long long>(sentAfter.first - sentBefore.first +
                                              sentAfter.second - sentBefore.second),
              static_cast<unsigned long long>(sentAfter.second - sentBefore.second));
    }
    r.row("accessory",
          "tracker-data checksum failures %ld, dropped %llu; accessory data received: %s",
          t.GetCrcErrNum() - crcBefore, static_cast<unsigned long long>(t.GetRTDataDropCount()),
          s.receiving ? "yes" : "no");
    const apps::RecordKind kind = recordKindOf(run.kind);
    if (s.records > 0) {
        r.row("accessory", "first record: %s", apps::commonFields(s.first).c_str());
        r.row("accessory", "              %s", apps::accessoryFields(kind, s.first).c_str());
        r.row("accessory", "last record:  %s", apps::commonFields(s.last).c_str());
        r.row("accessory", "              %s", apps::accessoryFields(kind, s.last).c_str());
    } else {
        r.fail("accessory", "no %s record was delivered", name);
    }
    if (scanner) {
        QUORIN::TCKESSENTIALDATA snap{};
        t.getZSCAN5BeforeCompData(snap);
        r.row("accessory", "before-compensation snapshot: %s", apps::commonFields(snap).c_str());
    }
    r.check(s.stopped, "accessory", "the stop was not acknowledged");
    // A failed model number, dual level or TTL step shows in the report but does not change this
    // result.
    return s.stopped && s.records > 0;
}

}  // namespace demo
