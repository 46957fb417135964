// The stirred state that the benchmarks start from, made once per process.
#pragma once

#include "simulation.h"

struct StirredSnapshots {
    SimulationState stirred;  // after the scripted stirring, as a frame leaves it
    SimulationState prepared; // the same once more through prepare_frame: ready for velocity_step
    float dt;                 // the solver's time step during the stirring
};

// Stirs on first use (200 frames with the scripted pointer in a 500 x 500 window), after which
// `gas` holds the stirred state.
const StirredSnapshots& stirred_snapshots();
