// What a gas::Simulation holds, for the solver's own stages: the grid, the fields, the scratch
// of the advections and of the spectral stage, one row scratch per worker, and the plans.
#pragma once

#include "gas-solver/simulation.h"
#include "grid.h"
#include "team_tuner.h"
#include "threads.h"

#include <fftw3.h>

#include <memory>
#include <vector>

// Departure points of the n cells of one row: lower corner in padded cells and the weights of
// the upper column (s) and the upper row (t); `x` and `y` hold the points in grid units on the
// way.
struct RowStencil {
    int* corner;
    float* s;
    float* t;
    float* x;
    float* y;
};

// The factors of the spectral stage per element of a transform row, so that the real and the
// imaginary part of a coefficient sit beside their factors: with r = kx² + ky² in whole cycles
// per domain, damping = exp(-VISCOSITY dt r), keep_x = 1 - kx²/r, keep_y = 1 - ky²/r,
// cross = kx ky / r. The damping is remade only when dt changes.
struct SpectralFactors {
    float* keep_x;
    float* keep_y;
    float* cross;
    float* damping;
    float damping_dt = 0;
    bool made = false;
};

struct TransformPlans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

// attention: the transform plans are made on spectral_x and run on both spectral fields, which
// therefore share one alignment (every array starts on a 64-byte boundary).
// attention: a class nested in an exported one is exported with it unless marked hidden.
struct __attribute__((visibility("hidden"))) gas::Simulation::State {
    explicit State(int n) : grid(n) {}
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    Grid grid;
    float* velocity_x = nullptr;
    float* velocity_y = nullptr;
    float* spectral_x = nullptr;
    float* spectral_y = nullptr;
    float* density = nullptr;
    float* density_source = nullptr;
    float* force_x = nullptr;
    float* force_y = nullptr;
    float* padded_source = nullptr; // density_source in padded form, which the density step reads
    float* forced = nullptr;        // the forced velocity as padded (x, y) pairs
    SpectralFactors factors;
    RowStencil* stencils = nullptr; // one per worker
    TransformPlans serial_plans; // planned for one thread
    // [size]: planned for a team of that size, as many jobs as threads; none for a size no team
    // takes, and for one whose threaded plans would change the bits.
    std::vector<TransformPlans> team_plans;
    std::unique_ptr<Workers> workers; // the threads every step runs on
    // The default thread count's team, tuned from the time of the frames (the steps' time since
    // the last prepare_frame); none for a count asked for.
    std::unique_ptr<TeamTuner> tuner;
    double frame_seconds = 0;
    void* memory = nullptr; // every array above, in one block
};

using SimulationState = gas::Simulation::State;
