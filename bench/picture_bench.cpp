// One offscreen picture of the stirred fields at the window's starting size: drawing by
// draw_fields into the framebuffer object and reading the pixels back, as snapshot and video do.
#include "offscreen.h"
#include "stirred_state.h"
#include "viewer.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int WINDOW_SIZE = 500; // the window's size at start

void BM_Snapshot(benchmark::State& state) {
    gas = stirred_snapshots().stirred;
    viewer.wireframe = 0;
    viewer.show_vectors = 0;
    record_window_size(WINDOW_SIZE, WINDOW_SIZE);
    Picture picture;
    char error[512];
    for (auto _ : state) {
        if (!take_picture(picture, error, sizeof error)) {
            state.SkipWithError(error);
            return;
        }
        benchmark::DoNotOptimize(picture.rgb[0]);
    }
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

} // namespace
