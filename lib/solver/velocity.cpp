#include "advection.h"
#include "vector_clones.h"
#include "simulation.h"
#include "threads.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// The forced velocity in padded form, which the self-advection reads.
PaddedPairs forced;

// Stage 1: add dt times the decayed force, which prepare_frame left in spectral_x/y, and keep the
// forced velocity also as padded pairs for the self-advection.
VECTOR_CLONES
void integrate_force_rows(float dt, int first, int last) {
    for (int j = first; j < last; ++j) {
        float* pairs = forced + 2 * PADDED_STRIDE * j;
        for (int i = 0; i < GRID_N; ++i) {
            const int k = i + GRID_N * j;
            pairs[2 * i] = gas.velocity_x[k] += dt * gas.spectral_x[k];
            pairs[2 * i + 1] = gas.velocity_y[k] += dt * gas.spectral_y[k];
        }
    }
}

void integrate_force(float dt) {
    for_row_blocks([dt](int first, int last) { integrate_force_rows(dt, first, last); });
    wrap_pairs(forced);
}

// Stages 2 and 3: both components follow the same departure point and go straight into
// transform rows of SPECTRAL_STRIDE; velocity_x/y keep the forced velocity until the
// normalisation replaces it.
void self_advect_rows(float dt, int first, int last) {
    RowStencil stencil;
    for (int j = first; j < last; ++j) {
        trace_row(j, gas.velocity_x + GRID_N * j, gas.velocity_y + GRID_N * j, dt, stencil);
        read_traced_pair_row(forced, stencil, gas.spectral_x + SPECTRAL_STRIDE * j,
                             gas.spectral_y + SPECTRAL_STRIDE * j);
    }
}

void self_advect(float dt) {
    for_row_blocks([dt](int first, int last) { self_advect_rows(dt, first, last); });
}

// 1 unless |v| <= limit; NaN counts as beyond, and with FLT_MAX only what is not finite is.
// attention: no && or isfinite here, so that the loops around it vectorise.
inline int is_beyond(float v, float limit) { return int(!(std::fabs(v) <= limit)); }

// The largest speed a step keeps. At a negative step the flow grows instead of decaying, and
// one that carries gas further than the whole domain (one unit) in a frame no longer holds
// anything of the user's: |dt v| <= 1. At other steps only values that are not finite.
float speed_limit(float dt) { return dt < 0 ? 1.0f / -dt : FLT_MAX; }

// Stage 7: undo the GRID_N^2 gain of a forward and an inverse transform. True when every
// velocity of the rows is within `limit`, and the rows' two spare floats, where the inverse
// transform leaves scratch of its own, are finite.
VECTOR_CLONES
bool normalise_rows(float limit, int first, int last) {
    int beyond = 0;
    for (int j = first; j < last; ++j) {
        const float* row_x = gas.spectral_x + SPECTRAL_STRIDE * j;
        const float* row_y = gas.spectral_y + SPECTRAL_STRIDE * j;
        for (int i = 0; i < GRID_N; ++i) {
            const float x = gas.velocity_x[i + GRID_N * j] = TRANSFORM_SCALE * row_x[i];
            const float y = gas.velocity_y[i + GRID_N * j] = TRANSFORM_SCALE * row_y[i];
            beyond |= is_beyond(x, limit) | is_beyond(y, limit);
        }
        for (int spare = GRID_N; spare < SPECTRAL_STRIDE; ++spare)
            beyond |= is_beyond(row_x[spare], FLT_MAX) | is_beyond(row_y[spare], FLT_MAX);
    }
    return beyond == 0;
}

// True when every block is within the limit: an AND over the blocks, the same on any count.
bool normalise_into_velocity(float limit) {
    std::atomic<bool> kept{true};
    for_row_blocks([limit, &kept](int first, int last) {
        if (!normalise_rows(limit, first, last)) kept.store(false, std::memory_order_relaxed);
    });
    return kept.load(std::memory_order_relaxed);
}

// The factors of the spectral stage per element of a transform row, so that the real and the
// imaginary part of a coefficient sit beside their factors: with r = kx^2 + ky^2 in whole
// cycles per domain, damping = exp(-VISCOSITY dt r), keep_x = 1 - kx^2/r, keep_y = 1 - ky^2/r,
// cross = kx ky / r. The damping is remade only when dt changes.
struct SpectralFactors {
    alignas(32) float keep_x[SPECTRAL_SIZE];
    alignas(32) float keep_y[SPECTRAL_SIZE];
    alignas(32) float cross[SPECTRAL_SIZE];
    alignas(32) float damping[SPECTRAL_SIZE];
    float damping_dt;
    bool made;
};

SpectralFactors factors;

// Calls `set(element, kx, ky, r)` for both elements of every coefficient but the mean (r = 0),
// which is neither damped nor projected, from the worker pool.
template <typename Set> void for_each_wave(Set set) {
    for_row_blocks([set](int first, int last) {
        for (int j = first; j < last; ++j)
            for (int c = 0; c < SPECTRAL_COLUMNS; ++c) {
                const float kx = float(c);
                const float ky = float(j <= GRID_N / 2 ? j : j - GRID_N); // row GRID_N/2: +
                const float r = kx * kx + ky * ky;
                const int e = 2 * c + SPECTRAL_STRIDE * j;
                if (r == 0) continue;
                set(e, kx, ky, r);
                set(e + 1, kx, ky, r);
            }
    });
}

void make_factors(float dt) {
    if (!factors.made) {
        for_each_wave([](int e, float kx, float ky, float r) {
            factors.keep_x[e] = 1 - kx * kx / r;
            factors.keep_y[e] = 1 - ky * ky / r;
            factors.cross[e] = kx * ky / r;
        });
        factors.made = true;
    }
    for_each_wave([dt](int e, float, float, float r) {
        factors.damping[e] = float(std::exp(double(-VISCOSITY * dt * r)));
    });
    factors.damping_dt = dt;
}

VECTOR_CLONES
void damp_and_project_rows(int first, int last) {
    for (int e = SPECTRAL_STRIDE * first; e < SPECTRAL_STRIDE * last; ++e) {
        const float u = gas.spectral_x[e], v = gas.spectral_y[e];
        gas.spectral_x[e] = factors.damping[e] * (factors.keep_x[e] * u - factors.cross[e] * v);
        gas.spectral_y[e] = factors.damping[e] * (factors.keep_y[e] * v - factors.cross[e] * u);
    }
}

} // namespace

void bring_flow_to_rest() {
    std::memset(gas.velocity_x, 0, sizeof(Field));
    std::memset(gas.velocity_y, 0, sizeof(Field));
    std::memset(gas.spectral_x, 0, sizeof(SpectralField));
    std::memset(gas.spectral_y, 0, sizeof(SpectralField));
}

void damp_and_project(float dt) {
    if (!factors.made || !(factors.damping_dt == dt)) make_factors(dt);
    // The mean (r = 0) is neither damped nor projected: its factors are left zero, so it is set
    // aside around the loop and put back.
    const float mean_x[2] = {gas.spectral_x[0], gas.spectral_x[1]};
    const float mean_y[2] = {gas.spectral_y[0], gas.spectral_y[1]};
    for_row_blocks(damp_and_project_rows);
    for (int part = 0; part < 2; ++part) {
        gas.spectral_x[part] = mean_x[part];
        gas.spectral_y[part] = mean_y[part];
    }
}

bool velocity_step(float dt) {
    integrate_force(dt);
    self_advect(dt);
    forward_transform(gas.spectral_x);
    forward_transform(gas.spectral_y);
    damp_and_project(dt);
    inverse_transform(gas.spectral_x);
    inverse_transform(gas.spectral_y);
    if (normalise_into_velocity(speed_limit(dt))) return true;
    bring_flow_to_rest();
    return false;
}
