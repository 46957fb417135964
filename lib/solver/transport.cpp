#include "advection.h"
#include "steps.h"
#include "threads.h"
#include "vector_clones.h"

constexpr float DENSITY_DECAY = 0.995f;
constexpr float FORCE_DECAY = 0.85f;

VECTOR_CLONES
static void prepare_rows(SimulationState& s, int first, int last) {
    const int n = s.grid.n;
    float* __restrict density_source = s.density_source;
    const float* __restrict density = s.density;
    float* __restrict force_x = s.force_x;
    float* __restrict force_y = s.force_y;
    float* __restrict spectral_x = s.spectral_x;
    float* __restrict spectral_y = s.spectral_y;
    for (int k = n * first; k < n * last; ++k) {
        density_source[k] = DENSITY_DECAY * density[k];
        force_x[k] = FORCE_DECAY * force_x[k];
        spectral_x[k] = force_x[k];
        force_y[k] = FORCE_DECAY * force_y[k];
        spectral_y[k] = force_y[k];
    }
}

void prepare_frame(SimulationState& s) {
    for_row_blocks(s.plans.threads, s.grid.n,
                   [&s](int first, int last, int) { prepare_rows(s, first, last); });
}

static void carry_density_rows(SimulationState& s, float dt, int first, int last,
                               RowStencil& stencil) {
    const int n = s.grid.n;
    for (int j = first; j < last; ++j) {
        trace_row(s.grid, j, s.velocity_x + n * j, s.velocity_y + n * j, dt, stencil);
        read_traced_row(s.grid, s.padded_source, stencil, s.density + n * j);
    }
}

// Every cell of density is rewritten from density_source alone, so rows may go in any order.
void density_step(SimulationState& s, float dt) {
    pad_field(s.grid, s.plans.threads, s.density_source, s.padded_source);
    for_row_blocks(s.plans.threads, s.grid.n, [&s, dt](int first, int last, int worker) {
        carry_density_rows(s, dt, first, last, s.stencils[worker]);
    });
}
