// The simulated tracker's model, measured at the stream's pace.
//
//  BM_ModelPerRecord/<state>
//      The model evaluated 100 us later (one record at 10 kHz) and its
//      report taken, as the streamer does for each record: at rest, turning
//      the axes in a move, tracking a reflector on a circle. The model's cost
//      per streamed record.
//  BM_RecordFrame/<with model>
//      One essential-data frame built as the streamer builds it, from the
//      report at rest (0) or after evaluating the tracking model (1): what
//      the model adds to a record.
//  BM_SimulatorCpuAt1kHz/<state>
//      A simulator in a child process streams essential data at 1000
//      records/s to a session of this process for 3 s, with the tracker at
//      rest (0) or tracking a reflector round a circle (1): the simulator
//      process's CPU time (user + system, from /proc) over that time, as a
//      share of one core (sim_cpu_percent) and per record sent
//      (sim_cpu_us_per_record).
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/bench_support.h"
#include "sim/accessory.h"
#include "sim/model.h"

namespace {

using Clock = sim::Model::Clock;
constexpr auto kRecord = std::chrono::microseconds(100);

enum class State { Rest, Move, Track };

sim::Model modelIn(State s, Clock::time_point t0) {
    sim::Model m(t0);
    switch (s) {
        case State::Rest:
            break;
        case State::Move:
            // Slow enough that the move lasts the whole run.
            m.options.slewRate = 1e-3;
            m.moveTo(-30.0, 170.0, t0);
            break;
        case State::Track:
            m.options.trackRate = 1e9;
            m.options.trackAcceleration = 1e12;
            m.setAxes(0.0, 0.0, t0);
            m.setPath(sim::circlePath({0, 0, 0}, 2000.0, 500.0), t0);
            m.setMode(static_cast<std::int32_t>(sim::Mode::Track), t0);
            break;
    }
    return m;
}

void BM_ModelPerRecord(benchmark::State& state) {
    static const char* const kNames[] = {"rest", "move", "track_circle"};
    const auto s = static_cast<State>(state.range(0));
    state.SetLabel(kNames[state.range(0)]);
    Clock::time_point t = Clock::time_point{} + std::chrono::hours(1);
    sim::Model m = modelIn(s, t);
    for (auto _ : state) {
        t += kRecord;
        m.advance(t);
        benchmark::DoNotOptimize(m.report());
    }
    if (s == State::Track && !m.locked()) state.SkipWithError("lost the target");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModelPerRecord)->DenseRange(0, 2);

void BM_RecordFrame(benchmark::State& state) {
    const bool withModel = state.range(0) != 0;
    Clock::time_point t = Clock::time_point{} + std::chrono::hours(1);
    sim::Model m = modelIn(State::Track, t);
    sim::AccessorySetup setup;
    qwire::FrameBuilder fb(0x9A, 0, 54);
    std::int32_t n = 1;
    for (auto _ : state) {
        if (withModel) {
            t += kRecord;
            m.advance(t);
            setup.tracker = m.report();
        }
        benchmark::DoNotOptimize(
            sim::buildStreamFrame(setup, sim::AccessoryMessage::Essential, n++, fb));
        benchmark::DoNotOptimize(fb.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordFrame)->DenseRange(0, 1);

void BM_SimulatorCpuAt1kHz(benchmark::State& state) {
    const bool tracking = state.range(0) != 0;
    state.SetLabel(tracking ? "track_circle" : "rest");
    const char* ip = tracking ? "127.0.99.62" : "127.0.99.61";
    constexpr double kSeconds = 3.0;
    for (auto _ : state) {
        qbench::SimProcess sim;
        const auto setup = [tracking](sim::TrackerState& st) {
            if (!tracking) return;
            const auto now = Clock::now();
            // Round a circle of 200 mm at 300 mm/s, 2500 mm out, locked on.
            const sim::Point p = sim::pointAt({10.0, 60.0, 2500.0});
            st.model.setAxes(10.0, 60.0, now);
            st.model.setPath(sim::circlePath({p.x - 200.0, p.y, p.z}, 200.0, 300.0), now);
            st.model.setMode(static_cast<std::int32_t>(sim::Mode::Track), now);
        };
        if (!sim.start(ip, 1000.0, 1, sim::AccessoryKind::None, setup)) {
            state.SkipWithError("the simulator did not start");
            return;
        }
        QUORIN::S_SIXDTRACKER s(1);
        unsigned char record[5];
        if (!qbench::openSession(s, ip, record)) {
            state.SkipWithError("no session");
            return;
        }
        const double cpu0 = qbench::processCpuSeconds(sim.pid());
        const auto t0 = std::chrono::steady_clock::now();
        s.StartRTDataTransmission();
        unsigned long records = 0;
        QUORIN::TCKESSENTIALDATA r;
        while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(kSeconds)) {
            if (s.WaitRTData(&r, 100) == 1) ++records;
            while (s.RetrieveRTData(&r) == 1) ++records;
        }
        const double cpu1 = qbench::processCpuSeconds(sim.pid());
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        s.StopRTDataTransmission();
        s.Quit();
        const qbench::SimCounters k = sim.finish();
        const double cpu = cpu1 - cpu0;
        state.counters["sim_cpu_percent"] = 100.0 * cpu / wall;
        state.counters["sim_cpu_us_per_record"] =
            k.good > 0 ? 1e6 * cpu / static_cast<double>(k.good) : 0.0;
        state.counters["records_received"] = static_cast<double>(records);
        state.counters["records_sent"] = static_cast<double>(k.good);
        if (cpu0 < 0 || cpu1 < 0) state.SkipWithError("/proc did not give the simulator's CPU");
    }
}
BENCHMARK(BM_SimulatorCpuAt1kHz)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
