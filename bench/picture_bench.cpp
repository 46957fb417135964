// One offscreen picture of the stirred fields at the window's starting size: drawing by
// draw_fields into the framebuffer object and reading the pixels back, as snapshot and video do.
#include "gas-solver/pictures.h"
#include "stirred_state.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int WINDOW_SIZE = 500; // the window's size at start

void BM_Snapshot(benchmark::State& state) {
    static gas::Offscreen offscreen;
    const auto session = stirred_session(int(state.range(0)), 0);
    session->settings().wireframe = 0;
    session->settings().show_vectors = 0;
    session->record_window_size(WINDOW_SIZE, WINDOW_SIZE);
    for (auto _ : state) {
        try {
            const gas::Picture picture = offscreen.picture(gas::view_of(*session));
            benchmark::DoNotOptimize(picture.rgb[0]);
        } catch (const gas::Error& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}
BENCHMARK(BM_Snapshot)->ArgName("grid")->Arg(100)->Arg(256)->Unit(benchmark::kMillisecond);

} // namespace
