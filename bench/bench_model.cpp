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
#include <benchmark/benchmark.h>

#include <chrono>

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

}  // namespace

BENCHMARK_MAIN();
