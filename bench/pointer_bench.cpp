// A pointer event against a frame of the same size: the brush's square at 1024 is about 10 cells
// a side, at 16384 about 164 (a 16384 session takes about 16 GiB).
#include "gas-solver/session.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

// One session per grid size, kept for the process: a 500 x 500 window, a stroke across it.
gas::Session& session_of(int n) {
    static std::map<int, std::unique_ptr<gas::Session>> sessions;
    std::unique_ptr<gas::Session>& session = sessions[n];
    if (!session) {
        session = std::make_unique<gas::Session>(n);
        session->record_window_size(500, 500);
        for (int x = 100; x <= 400; x += 4) session->on_pointer_drag(x, 250);
    }
    return *session;
}

void pointer_grids(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"grid", "cell_brush"});
    for (const int grid : {1024, 16384})
        for (const int cell : {0, 1}) benchmark->Args({grid, cell});
}

// One drag event, each to the next pixel along a row, so that every one pushes.
void BM_PointerEvent(benchmark::State& state) {
    gas::Session& session = session_of(int(state.range(0)));
    session.settings().brush = state.range(1) ? gas::Brush::cell : gas::Brush::area;
    int x = 100;
    for (auto _ : state) {
        session.on_pointer_drag(x, 250);
        x = x == 400 ? 100 : x + 1;
    }
    benchmark::DoNotOptimize(session.simulation().density()[0]);
}
BENCHMARK(BM_PointerEvent)->Apply(pointer_grids)->Unit(benchmark::kMicrosecond);

// A frame of the same session, on the default threads, for the event's share of it.
void BM_FrameBesideThePointer(benchmark::State& state) {
    gas::Session& session = session_of(int(state.range(0)));
    for (auto _ : state) session.run_frame();
}
BENCHMARK(BM_FrameBesideThePointer)
    ->ArgName("grid")
    ->Arg(1024)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond);

} // namespace
