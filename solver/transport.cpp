/*
 * Decays density and force for a new frame, then carries density along the velocity field.
 * prepare_frame must run before density_step, which reads the density_source it fills.
 */
#include "advection.h"
#include "simulation.h"
#include "vector_clones.h"

// Both factors apply once per prepare_frame call, whatever dt is: a density of 100 becomes 99.5.
constexpr float DENSITY_DECAY = 0.995f;
constexpr float FORCE_DECAY = 0.85f;

VECTOR_CLONES
void prepare_frame() {
    for (int k = 0; k < FIELD_SIZE; ++k) {
        gas.density_source[k] = DENSITY_DECAY * gas.density[k];
        gas.force_x[k] = FORCE_DECAY * gas.force_x[k];
        gas.spectral_x[k] = gas.force_x[k];
        gas.force_y[k] = FORCE_DECAY * gas.force_y[k];
        gas.spectral_y[k] = gas.force_y[k];
    }
}

// Every cell of density is rewritten from density_source alone, so rows may go in any order.
void density_step(float dt) {
    static PaddedField source;
    pad_field(gas.density_source, source);
    RowStencil stencil;
    for (int j = 0; j < GRID_N; ++j) {
        trace_row(j, gas.velocity_x + GRID_N * j, gas.velocity_y + GRID_N * j, dt, stencil);
        read_traced_row(source, stencil, gas.density + GRID_N * j);
    }
}
