// The solver frame and its parts, on the stirred state, per grid size and thread count.
#include "state.h"
#include "steps.h"
#include "stirred_state.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <initializer_list>

namespace {

// Frames without stirring still age the force by 0.85 each and the density by 0.995. A push
// turns into a denormal float, slow in every operation, after about 520 frames; the oldest
// pushes of the stirring are 200 frames old, so they stay normal for 64 further frames, after
// which the stirred fields go back.
constexpr int FRAMES_PER_RESTORE = 64;

// A round of the four transforms multiplies the values by n^2 and none can exceed that gain on
// the way. Four rounds from the stirred velocity (well below 1) peak at n^8 times it, far
// inside the float range up to n = 4096 (2^96 = 7.9e28), and never shrink a value towards the
// denormals.
constexpr int TRANSFORM_ROUNDS_PER_RESTORE = 4;
constexpr int LARGEST_TRANSFORMED_GRID = 4096;

// Counts the iterations in `calls`; every `period`-th one first runs `restore`, outside the
// timing.
template <typename Restore>
void restore_every(benchmark::State& state, int period, int& calls, Restore restore) {
    if (++calls < period) return;
    state.PauseTiming();
    restore();
    calls = 0;
    state.ResumeTiming();
}

// The grid sizes and thread counts a solver benchmark runs on: ->Args({grid, threads}), threads
// 0 the default for the grid.
void grids_and_threads(benchmark::internal::Benchmark* benchmark,
                       std::initializer_list<int> grids) {
    benchmark->ArgNames({"grid", "threads"});
    for (int grid : grids)
        for (int threads : {0, 1, 2, 3, 4, 6, 8, 10, 12, 14, 15}) benchmark->Args({grid, threads});
}

void frame_grids(benchmark::internal::Benchmark* benchmark) {
    grids_and_threads(benchmark, {64, 100, 128, 256, 512, 1024});
}

void step_grids(benchmark::internal::Benchmark* benchmark) {
    grids_and_threads(benchmark, {100, 1024});
}

// A session of the benchmark's grid size and thread count holding the stirred state; the count
// in use, which can be lower (see gas::Simulation::threads), goes into the report.
std::unique_ptr<gas::Session> session_for(benchmark::State& state) {
    auto session = stirred_session(int(state.range(0)), int(state.range(1)));
    state.counters["threads_used"] = session->simulation().threads();
    return session;
}

// The default thread count scans its team sizes in its first frames (at most 30 frames for each
// of 6 sizes on 15 cores, docs/threads.md): its frames are timed after those, as a session that
// has run for a few seconds has them.
constexpr int DEFAULT_TEAM_FRAMES = 300;

void run_frame(gas::Simulation& simulation, float dt) {
    simulation.prepare_frame();
    simulation.velocity_step(dt);
    simulation.density_step(dt);
}

void BM_Frame(benchmark::State& state) {
    const auto session = session_for(state);
    gas::Simulation& simulation = session->simulation();
    const StirredFields& stirred = stirred_fields(simulation.grid());
    if (state.range(1) == 0) {
        for (int frame = 1; frame <= DEFAULT_TEAM_FRAMES; ++frame) {
            if (frame % FRAMES_PER_RESTORE == 0) restore(simulation, stirred.stirred);
            run_frame(simulation, stirred.dt);
        }
        restore(simulation, stirred.stirred);
    }
    int calls = 0;
    for (auto _ : state) {
        restore_every(state, FRAMES_PER_RESTORE, calls,
                      [&] { restore(simulation, stirred.stirred); });
        run_frame(simulation, stirred.dt);
    }
    state.counters["team"] = simulation.state().workers->team(); // the default's, as tuned
}
BENCHMARK(BM_Frame)->Apply(frame_grids)->Unit(benchmark::kMicrosecond);

// The stirred velocity in the real form of the transform fields, as the self-advection leaves
// it for the forward transforms.
void load_velocity_for_transforms(SimulationState& s, const FieldCopies& stirred) {
    const int n = s.grid.n, stride = s.grid.spectral_stride;
    for (int j = 0; j < n; ++j) {
        float* row_x = s.spectral_x + stride * j;
        float* row_y = s.spectral_y + stride * j;
        std::memcpy(row_x, stirred[0].data() + n * j, sizeof(float) * std::size_t(n));
        std::memcpy(row_y, stirred[1].data() + n * j, sizeof(float) * std::size_t(n));
        row_x[n] = row_x[n + 1] = row_y[n] = row_y[n + 1] = 0.0f;
    }
}

void BM_Transforms(benchmark::State& state) {
    const auto session = session_for(state);
    SimulationState& s = session->simulation().state();
    if (s.grid.n > LARGEST_TRANSFORMED_GRID) {
        state.SkipWithError("the transforms would leave the float range: restore more often");
        return;
    }
    const FieldCopies& stirred = stirred_fields(s.grid.n).stirred;
    load_velocity_for_transforms(s, stirred);
    int rounds = 0;
    for (auto _ : state) {
        restore_every(state, TRANSFORM_ROUNDS_PER_RESTORE, rounds,
                      [&] { load_velocity_for_transforms(s, stirred); });
        forward_transform(s, s.spectral_x);
        forward_transform(s, s.spectral_y);
        inverse_transform(s, s.spectral_x);
        inverse_transform(s, s.spectral_y);
    }
}
BENCHMARK(BM_Transforms)->Apply(frame_grids)->Unit(benchmark::kMicrosecond);

void BM_PrepareFrame(benchmark::State& state) {
    const auto session = session_for(state);
    gas::Simulation& simulation = session->simulation();
    const StirredFields& stirred = stirred_fields(simulation.grid());
    int calls = 0;
    for (auto _ : state) {
        restore_every(state, FRAMES_PER_RESTORE, calls,
                      [&] { restore(simulation, stirred.stirred); });
        simulation.prepare_frame();
    }
}
BENCHMARK(BM_PrepareFrame)->Apply(step_grids)->Unit(benchmark::kMicrosecond);

// Only what velocity_step reads: the velocity, and the aged force in spectral_x/y (fields 0, 1,
// 6 and 7).
void restore_velocity_step_input(gas::Simulation& simulation, const FieldCopies& prepared) {
    for (const int f : {0, 1, 6, 7})
        std::memcpy(simulation.field(f).values, prepared[f].data(),
                    sizeof(float) * prepared[f].size());
}

// attention: velocity_step leaves n^2 times the new velocity in spectral_x/y, which a second
// call would take for the force, so its input goes back before every call. The pause around
// that adds about 1 us to each iteration's time (measured with an empty body).
void BM_VelocityStep(benchmark::State& state) {
    const auto session = session_for(state);
    gas::Simulation& simulation = session->simulation();
    const StirredFields& stirred = stirred_fields(simulation.grid());
    restore(simulation, stirred.prepared);
    for (auto _ : state) {
        state.PauseTiming();
        restore_velocity_step_input(simulation, stirred.prepared);
        state.ResumeTiming();
        simulation.velocity_step(stirred.dt);
    }
}
BENCHMARK(BM_VelocityStep)->Apply(step_grids)->Unit(benchmark::kMicrosecond);

// density_step reads density_source and the velocity and writes only density: every call
// repeats the same work, with nothing to restore.
void BM_DensityStep(benchmark::State& state) {
    const auto session = session_for(state);
    gas::Simulation& simulation = session->simulation();
    const float dt = stirred_fields(simulation.grid()).dt;
    for (auto _ : state) simulation.density_step(dt);
}
BENCHMARK(BM_DensityStep)->Apply(step_grids)->Unit(benchmark::kMicrosecond);

} // namespace
