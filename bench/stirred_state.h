// The stirred state that the benchmarks start from, made once per grid size and process.
#pragma once

#include "gas-solver/session.h"

#include <memory>
#include <vector>

// The eight fields of a simulation, in its field order (velocity_x first, spectral_y last).
using FieldCopies = std::vector<std::vector<float>>;

struct StirredFields {
    FieldCopies stirred;          // after the scripted stirring, as a frame leaves them
    FieldCopies prepared;         // once more through prepare_frame: ready for velocity_step
    gas::ViewerSettings settings; // after the stirring
    float dt;                     // the solver's time step during the stirring
};

// The stirring of a session of n cells a side (200 frames with the scripted pointer in a
// 500 x 500 window), run on the first call for n.
const StirredFields& stirred_fields(int n);
// Copies `fields` into `simulation`, which is of their size.
void restore(gas::Simulation& simulation, const FieldCopies& fields);
// A new session of n cells a side on `threads` threads (0: the default) holding the stirred
// fields and settings.
std::unique_ptr<gas::Session> stirred_session(int n, int threads);
