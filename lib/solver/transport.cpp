#include "advection.h"
#include "simulation.h"
#include "threads.h"
#include "vector_clones.h"

constexpr float DENSITY_DECAY = 0.995f;
constexpr float FORCE_DECAY = 0.85f;

VECTOR_CLONES
static void prepare_rows(int first, int last) {
    for (int k = GRID_N * first; k < GRID_N * last; ++k) {
        gas.density_source[k] = DENSITY_DECAY * gas.density[k];
        gas.force_x[k] = FORCE_DECAY * gas.force_x[k];
        gas.spectral_x[k] = gas.force_x[k];
        gas.force_y[k] = FORCE_DECAY * gas.force_y[k];
        gas.spectral_y[k] = gas.force_y[k];
    }
}

void prepare_frame() { for_row_blocks(prepare_rows); }

static void carry_density_rows(const PaddedField& source, float dt, int first, int last) {
    RowStencil stencil;
    for (int j = first; j < last; ++j) {
        trace_row(j, gas.velocity_x + GRID_N * j, gas.velocity_y + GRID_N * j, dt, stencil);
        read_traced_row(source, stencil, gas.density + GRID_N * j);
    }
}

// Every cell of density is rewritten from density_source alone, so rows may go in any order.
void density_step(float dt) {
    static PaddedField source;
    pad_field(gas.density_source, source);
    for_row_blocks([dt](int first, int last) { carry_density_rows(source, dt, first, last); });
}
