#include "advection.h"
#include "sizes.h"
#include "steps.h"
#include "threads.h"
#include "vector_clones.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// Stage 1: add dt times the decayed force, which prepare_frame left in spectral_x/y, and keep the
// forced velocity also as padded pairs (rows of 2 (n + 1)) for the self-advection.
template <int N>
VECTOR_CLONES void integrate_force_rows(int n, float dt, int first, int last,
                                        float* __restrict velocity_x, float* __restrict velocity_y,
                                        const float* __restrict force_x,
                                        const float* __restrict force_y, float* __restrict forced) {
    const int row = N ? N : n;
    for (int j = first; j < last; ++j) {
        float* pairs = forced + 2 * (row + 1) * j;
        for (int i = 0; i < row; ++i) {
            const int k = i + row * j;
            pairs[2 * i] = velocity_x[k] += dt * force_x[k];
            pairs[2 * i + 1] = velocity_y[k] += dt * force_y[k];
        }
    }
}

void integrate_force(SimulationState& s, float dt) {
    with_grid_size(s.grid.n, [&s, dt](auto size) {
        for_row_blocks(*s.workers, s.grid.n, [&s, dt](int first, int last, int) {
            integrate_force_rows<decltype(size)::value>(s.grid.n, dt, first, last, s.velocity_x,
                                                        s.velocity_y, s.spectral_x, s.spectral_y,
                                                        s.forced);
        });
    });
    wrap_pairs(s.grid, s.forced);
}

// Stages 2 and 3: both components follow the same departure point and go straight into
// transform rows of n + 2; velocity_x/y keep the forced velocity until the normalisation
// replaces it.
template <int N>
VECTOR_CLONES void self_advect_rows(const SimulationState& s, float dt, int first, int last,
                                    RowStencil& stencil) {
    const int n = cells<N>(s.grid), stride = n + 2;
    for (int j = first; j < last; ++j) {
        trace_row<N>(s.grid, j, s.velocity_x + n * j, s.velocity_y + n * j, dt, stencil);
        read_traced_pair_row<N>(s.grid, s.forced, stencil, s.spectral_x + stride * j,
                                s.spectral_y + stride * j);
    }
}

void self_advect(SimulationState& s, float dt) {
    with_grid_size(s.grid.n, [&s, dt](auto size) {
        for_row_blocks(*s.workers, s.grid.n, [&s, dt](int first, int last, int worker) {
            self_advect_rows<decltype(size)::value>(s, dt, first, last, s.stencils[worker]);
        });
    });
}

// 1 unless |v| <= limit; NaN counts as beyond, and with FLT_MAX only what is not finite is.
// attention: no && or isfinite here, so that the loops around it vectorise.
inline int is_beyond(float v, float limit) { return int(!(std::fabs(v) <= limit)); }

// The largest speed a step keeps. At a negative step the flow grows instead of decaying, and
// one that carries gas further than the whole domain (one unit) in a frame no longer holds
// anything of the user's: |dt v| <= 1. At other steps only values that are not finite.
float speed_limit(float dt) { return dt < 0 ? 1.0f / -dt : FLT_MAX; }

// Stage 7: undo the n² gain of a forward and an inverse transform. True when every velocity of
// the rows is within `limit`, and the rows' two spare floats, where the inverse transform leaves
// scratch of its own, are finite.
template <int N>
VECTOR_CLONES bool normalise_rows(int n, float scale, float limit, int first, int last,
                                  const float* __restrict spectral_x,
                                  const float* __restrict spectral_y, float* __restrict velocity_x,
                                  float* __restrict velocity_y) {
    const int row = N ? N : n, stride = row + 2;
    int beyond = 0;
    for (int j = first; j < last; ++j) {
        const float* row_x = spectral_x + stride * j;
        const float* row_y = spectral_y + stride * j;
        for (int i = 0; i < row; ++i) {
            const float x = velocity_x[i + row * j] = scale * row_x[i];
            const float y = velocity_y[i + row * j] = scale * row_y[i];
            beyond |= is_beyond(x, limit) | is_beyond(y, limit);
        }
        for (int spare = row; spare < stride; ++spare)
            beyond |= is_beyond(row_x[spare], FLT_MAX) | is_beyond(row_y[spare], FLT_MAX);
    }
    return beyond == 0;
}

// True when every block is within the limit: an AND over the blocks, the same on any count.
bool normalise_into_velocity(SimulationState& s, float limit) {
    std::atomic<bool> kept{true};
    with_grid_size(s.grid.n, [&s, limit, &kept](auto size) {
        for_row_blocks(*s.workers, s.grid.n, [&s, limit, &kept](int first, int last, int) {
            if (!normalise_rows<decltype(size)::value>(s.grid.n, s.grid.transform_scale, limit,
                                                       first, last, s.spectral_x, s.spectral_y,
                                                       s.velocity_x, s.velocity_y))
                kept.store(false, std::memory_order_relaxed);
        });
    });
    return kept.load(std::memory_order_relaxed);
}

// Calls `set(element, kx, ky, r)` for both elements of every coefficient but the mean (r = 0),
// which is neither damped nor projected, from the worker pool.
template <typename Set> void for_each_wave(SimulationState& s, Set set) {
    const Grid& grid = s.grid;
    for_row_blocks(*s.workers, grid.n, [&grid, set](int first, int last, int) {
        for (int j = first; j < last; ++j)
            for (int c = 0; c < grid.spectral_columns; ++c) {
                const float kx = float(c);
                const float ky = float(j <= grid.n / 2 ? j : j - grid.n); // row n/2: +
                const float r = kx * kx + ky * ky;
                const int e = 2 * c + grid.spectral_stride * j;
                if (r == 0) continue;
                set(e, kx, ky, r);
                set(e + 1, kx, ky, r);
            }
    });
}

void make_factors(SimulationState& s, float dt) {
    SpectralFactors& f = s.factors;
    if (!f.made) {
        for_each_wave(s, [&f](int e, float kx, float ky, float r) {
            f.keep_x[e] = 1 - kx * kx / r;
            f.keep_y[e] = 1 - ky * ky / r;
            f.cross[e] = kx * ky / r;
        });
        f.made = true;
    }
    for_each_wave(s, [&f, dt](int e, float, float, float r) {
        f.damping[e] = float(std::exp(double(-VISCOSITY * dt * r)));
    });
    f.damping_dt = dt;
}

VECTOR_CLONES
void damp_and_project_rows(int first_element, int end_element, const SpectralFactors& f,
                           float* __restrict x, float* __restrict y) {
    const float* __restrict damping = f.damping;
    const float* __restrict keep_x = f.keep_x;
    const float* __restrict keep_y = f.keep_y;
    const float* __restrict cross = f.cross;
    for (int e = first_element; e < end_element; ++e) {
        const float u = x[e], v = y[e];
        x[e] = damping[e] * (keep_x[e] * u - cross[e] * v);
        y[e] = damping[e] * (keep_y[e] * v - cross[e] * u);
    }
}

} // namespace

void bring_flow_to_rest(SimulationState& s) {
    const std::size_t field = sizeof(float) * std::size_t(s.grid.field_size);
    const std::size_t spectral = sizeof(float) * std::size_t(s.grid.spectral_size);
    std::memset(s.velocity_x, 0, field);
    std::memset(s.velocity_y, 0, field);
    std::memset(s.spectral_x, 0, spectral);
    std::memset(s.spectral_y, 0, spectral);
}

void damp_and_project(SimulationState& s, float dt) {
    if (!s.factors.made || !(s.factors.damping_dt == dt)) make_factors(s, dt);
    // The mean (r = 0) is neither damped nor projected: its factors are left zero, so it is set
    // aside around the loop and put back.
    const float mean_x[2] = {s.spectral_x[0], s.spectral_x[1]};
    const float mean_y[2] = {s.spectral_y[0], s.spectral_y[1]};
    const int stride = s.grid.spectral_stride;
    for_row_blocks(*s.workers, s.grid.n, [&s, stride](int first, int last, int) {
        damp_and_project_rows(stride * first, stride * last, s.factors, s.spectral_x, s.spectral_y);
    });
    for (int part = 0; part < 2; ++part) {
        s.spectral_x[part] = mean_x[part];
        s.spectral_y[part] = mean_y[part];
    }
}

bool velocity_step(SimulationState& s, float dt) {
    integrate_force(s, dt);
    self_advect(s, dt);
    forward_transform(s, s.spectral_x);
    forward_transform(s, s.spectral_y);
    damp_and_project(s, dt);
    inverse_transform(s, s.spectral_x);
    inverse_transform(s, s.spectral_y);
    if (normalise_into_velocity(s, speed_limit(dt))) return true;
    bring_flow_to_rest(s);
    return false;
}
