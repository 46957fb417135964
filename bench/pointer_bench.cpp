// A pointer event against a frame of the same size: the brush's square at 1024 is about 10 cells
// a side, at 16384 about 164 (a 16384 session takes about 16 GiB: only with
// GAS_BENCH_POINTER_16384=1).
#include "gas-solver/session.h"

#include <benchmark/benchmark.h>

#include "gas-solver/error.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// The largest grid only on request: its session takes about 16 GiB.
const char LARGE_GRID_VARIABLE[] = "GAS_BENCH_POINTER_16384";
std::vector<int> grids() {
    const char* large = std::getenv(LARGE_GRID_VARIABLE);
    if (large && std::strcmp(large, "1") == 0) return {1024, 16384};
    return {1024};
}

// The session of the grid size last asked for, kept until another size is asked for (the old one
// freed first): a 500 x 500 window, a stroke across it. Null, with the benchmark skipped, when
// its memory cannot be had.
gas::Session* session_of(benchmark::State& state, int n) {
    static std::unique_ptr<gas::Session> session;
    if (session && session->grid() == n) return session.get();
    session.reset();
    try {
        session = std::make_unique<gas::Session>(n);
    } catch (const gas::Error& error) {
        state.SkipWithError(error.what());
        return nullptr;
    } catch (const std::bad_alloc&) {
        state.SkipWithError("out of memory for the session");
        return nullptr;
    }
    session->record_window_size(500, 500);
    for (int x = 100; x <= 400; x += 4) session->on_pointer_drag(x, 250);
    return session.get();
}

void pointer_grids(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"grid", "cell_brush"});
    for (const int grid : grids())
        for (const int cell : {0, 1}) benchmark->Args({grid, cell});
}

void frame_grids(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("grid");
    for (const int grid : grids()) benchmark->Arg(grid);
}

// One drag event, each to the next pixel along a row, so that every one pushes.
void BM_PointerEvent(benchmark::State& state) {
    gas::Session* found = session_of(state, int(state.range(0)));
    if (!found) return;
    gas::Session& session = *found;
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
    gas::Session* session = session_of(state, int(state.range(0)));
    if (!session) return;
    for (auto _ : state) session->run_frame();
}
BENCHMARK(BM_FrameBesideThePointer)->Apply(frame_grids)->Unit(benchmark::kMillisecond);

} // namespace
