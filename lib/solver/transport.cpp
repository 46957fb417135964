/*
 * Starts a frame's fields and moves the density with the flow. prepare_frame decays density into
 * density_source and the forces in place, leaving copies of the forces in spectral_x/y for the
 * velocity step; density_step then pads density_source and rewrites density by tracing each cell
 * back through the velocity. So prepare_frame must run before both steps.
 */
#include "advection.h"
#include "sizes.h"
#include "steps.h"
#include "threads.h"
#include "vector_clones.h"

constexpr float DENSITY_DECAY = 0.995f;
constexpr float FORCE_DECAY = 0.85f;

namespace {

template <int N>
VECTOR_CLONES void prepare_rows(int n, int first, int last, const float* __restrict density,
                                float* __restrict density_source, float* __restrict force_x,
                                float* __restrict force_y, float* __restrict spectral_x,
                                float* __restrict spectral_y) {
    const int row = N ? N : n;
    for (int k = row * first; k < row * last; ++k) {
        density_source[k] = DENSITY_DECAY * density[k];
        // Decayed before it is copied: a force of 1 reaches the velocity step as 0.85, and as
        // 0.7225 a frame later if nothing rewrites it.
        force_x[k] = FORCE_DECAY * force_x[k];
        // Packed in rows of n, not the transform's n + 2; integrate_force reads it before
        // self_advect overwrites it.
        spectral_x[k] = force_x[k];
        force_y[k] = FORCE_DECAY * force_y[k];
        spectral_y[k] = force_y[k];
    }
}

template <int N>
VECTOR_CLONES void carry_density_rows(const SimulationState& s, float dt, int first, int last,
                                      RowStencil& stencil) {
    const int n = cells<N>(s.grid);
    for (int j = first; j < last; ++j) {
        trace_row<N>(s.grid, j, s.velocity_x + n * j, s.velocity_y + n * j, dt, stencil);
        read_traced_row<N>(s.grid, s.padded_source, stencil, s.density + n * j);
    }
}

} // namespace

void prepare_frame(SimulationState& s) {
    with_grid_size(s.grid.n, [&s](auto size) {
        for_row_blocks(*s.workers, s.grid.n, [&s](int first, int last, int) {
            prepare_rows<decltype(size)::value>(s.grid.n, first, last, s.density, s.density_source,
                                                s.force_x, s.force_y, s.spectral_x, s.spectral_y);
        });
    });
}

// Every cell of density is rewritten from density_source alone, so rows may go in any order.
void density_step(SimulationState& s, float dt) {
    pad_field(s.grid, *s.workers, s.density_source, s.padded_source);
    with_grid_size(s.grid.n, [&s, dt](auto size) {
        for_row_blocks(*s.workers, s.grid.n, [&s, dt](int first, int last, int worker) {
            // One stencil per thread, since blocks run at once and each row overwrites it.
            carry_density_rows<decltype(size)::value>(s, dt, first, last, s.stencils[worker]);
        });
    });
}
