// One offscreen picture of the stirred fields at the window's starting size: drawing by
// each renderer into the framebuffer object and reading the pixels back, as snapshot and video do.
#include "gas-solver/pictures.h"
#include "stirred_state.h"

#include <GL/glx.h>
#include <benchmark/benchmark.h>

namespace {

constexpr int WINDOW_SIZE = 500; // the window's size at start

// renderer 0: immediate mode, 1: shaders.
void BM_Snapshot(benchmark::State& state) {
    static gas::Offscreen immediate(gas::Renderer::immediate), shader(gas::Renderer::shader);
    gas::Offscreen& offscreen = state.range(1) ? shader : immediate;
    // attention: no EGL context can be made current on a thread where the drawing benchmarks'
    // GLX context still is.
    if (glXGetCurrentContext()) glXMakeCurrent(glXGetCurrentDisplay(), None, nullptr);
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
BENCHMARK(BM_Snapshot)
    ->ArgNames({"grid", "renderer"})
    ->ArgsProduct({{100, 256, 512, 1024, 2048}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace
