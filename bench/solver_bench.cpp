// The solver frame and its parts, on the stirred state.
#include "stirred_state.h"
#include "threads.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// Frames without stirring still age the force by 0.85 each and the density by 0.995. A push
// turns into a denormal float, slow in every operation, after about 520 frames; the oldest
// pushes of the stirring are 200 frames old, so they stay normal for 64 further frames, after
// which the stirred fields go back.
constexpr int FRAMES_PER_RESTORE = 64;

// A round of the four transforms multiplies the values by GRID_N^2 and none can exceed that
// gain on the way. Four rounds from the stirred velocity (well below 1) peak at GRID_N^8 times
// it, far inside the float range up to GRID_N = 4096 (2^96 = 7.9e28), and never shrink a value
// towards the denormals.
constexpr int TRANSFORM_ROUNDS_PER_RESTORE = 4;
static_assert(GRID_N <= 4096, "raise the restores of BM_Transforms for this grid");

// Counts the iterations in `calls`; every `period`-th one first runs `restore`, outside the
// timing.
void restore_every(benchmark::State& state, int period, int& calls, void (*restore)()) {
    if (++calls < period) return;
    state.PauseTiming();
    restore();
    calls = 0;
    state.ResumeTiming();
}

void restore_stirred() { gas = stirred_snapshots().stirred; }

// The thread counts each solver benchmark runs with: ->Arg(threads).
void thread_counts(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("threads");
    for (int threads : {1, 2, 4, 8, 14, 15}) benchmark->Arg(threads);
}

// Plans and sizes the pool for the benchmark's thread count, and reports the count in use,
// which can be lower (see init_simulation).
void use_threads(benchmark::State& state) {
    choose_threads(int(state.range(0)));
    stirred_snapshots(); // stirs on first use, itself from init_simulation
    init_simulation();
    state.counters["threads_used"] = pool_size();
}

void BM_Frame(benchmark::State& state) {
    use_threads(state);
    const StirredSnapshots& snapshots = stirred_snapshots();
    restore_stirred();
    int calls = 0;
    for (auto _ : state) {
        restore_every(state, FRAMES_PER_RESTORE, calls, restore_stirred);
        prepare_frame();
        velocity_step(snapshots.dt);
        density_step(snapshots.dt);
    }
}
BENCHMARK(BM_Frame)->Apply(thread_counts)->Unit(benchmark::kMicrosecond);

// The stirred velocity in the real form of the transform fields, as the self-advection leaves
// it for the forward transforms.
void load_velocity_for_transforms() {
    const SimulationState& from = stirred_snapshots().stirred;
    for (int j = 0; j < GRID_N; ++j) {
        float* row_x = gas.spectral_x + SPECTRAL_STRIDE * j;
        float* row_y = gas.spectral_y + SPECTRAL_STRIDE * j;
        std::memcpy(row_x, from.velocity_x + GRID_N * j, sizeof(float) * GRID_N);
        std::memcpy(row_y, from.velocity_y + GRID_N * j, sizeof(float) * GRID_N);
        row_x[GRID_N] = row_x[GRID_N + 1] = row_y[GRID_N] = row_y[GRID_N + 1] = 0.0f;
    }
}

void BM_Transforms(benchmark::State& state) {
    use_threads(state);
    restore_stirred();
    load_velocity_for_transforms();
    int rounds = 0;
    for (auto _ : state) {
        restore_every(state, TRANSFORM_ROUNDS_PER_RESTORE, rounds, load_velocity_for_transforms);
        forward_transform(gas.spectral_x);
        forward_transform(gas.spectral_y);
        inverse_transform(gas.spectral_x);
        inverse_transform(gas.spectral_y);
    }
}
BENCHMARK(BM_Transforms)->Apply(thread_counts)->Unit(benchmark::kMicrosecond);

void BM_PrepareFrame(benchmark::State& state) {
    use_threads(state);
    restore_stirred();
    int calls = 0;
    for (auto _ : state) {
        restore_every(state, FRAMES_PER_RESTORE, calls, restore_stirred);
        prepare_frame();
    }
}
BENCHMARK(BM_PrepareFrame)->Apply(thread_counts)->Unit(benchmark::kMicrosecond);

// Only what velocity_step reads: the velocity, and the aged force in spectral_x/y.
void restore_velocity_step_input(const SimulationState& prepared) {
    std::memcpy(gas.velocity_x, prepared.velocity_x, sizeof(Field));
    std::memcpy(gas.velocity_y, prepared.velocity_y, sizeof(Field));
    std::memcpy(gas.spectral_x, prepared.spectral_x, sizeof(SpectralField));
    std::memcpy(gas.spectral_y, prepared.spectral_y, sizeof(SpectralField));
}

// attention: velocity_step leaves GRID_N^2 times the new velocity in spectral_x/y, which a
// second call would take for the force, so its input goes back before every call. The pause
// around that adds about 1 us to each iteration's time (measured here with an empty body).
void BM_VelocityStep(benchmark::State& state) {
    use_threads(state);
    const StirredSnapshots& snapshots = stirred_snapshots();
    gas = snapshots.prepared;
    for (auto _ : state) {
        state.PauseTiming();
        restore_velocity_step_input(snapshots.prepared);
        state.ResumeTiming();
        velocity_step(snapshots.dt);
    }
}
BENCHMARK(BM_VelocityStep)->Apply(thread_counts)->Unit(benchmark::kMicrosecond);

// density_step reads density_source and the velocity and writes only density: every call
// repeats the same work, with nothing to restore.
void BM_DensityStep(benchmark::State& state) {
    use_threads(state);
    const StirredSnapshots& snapshots = stirred_snapshots();
    gas = snapshots.stirred;
    for (auto _ : state) density_step(snapshots.dt);
}
BENCHMARK(BM_DensityStep)->Apply(thread_counts)->Unit(benchmark::kMicrosecond);

} // namespace
