#include "simulation.h"

#include <cmath>

namespace {

// Stage 1: add dt times the decayed force (left in spectral_x/y by prepare_frame) and keep a copy
// of the forced velocity there, in Field layout, for the advection to read.
void integrate_force(float dt) {
    for (int k = 0; k < FIELD_SIZE; ++k) {
        gas.velocity_x[k] += dt * gas.spectral_x[k];
        gas.spectral_x[k] = gas.velocity_x[k];
        gas.velocity_y[k] += dt * gas.spectral_y[k];
        gas.spectral_y[k] = gas.velocity_y[k];
    }
}

// Stage 2: both components follow the same departure point.
void self_advect(float dt) {
    for (int i = 0; i < GRID_N; ++i)
        for (int j = 0; j < GRID_N; ++j) {
            const int k = i + GRID_N * j;
            const float a = gas.spectral_x[k], b = gas.spectral_y[k];
            gas.velocity_x[k] = sample_periodic(gas.spectral_x, i, j, a, b, dt);
            gas.velocity_y[k] = sample_periodic(gas.spectral_y, i, j, a, b, dt);
        }
}

// Stage 3: Field rows of GRID_N into transform rows of SPECTRAL_STRIDE.
void into_transform_layout() {
    for (int j = 0; j < GRID_N; ++j)
        for (int i = 0; i < GRID_N; ++i) {
            gas.spectral_x[i + SPECTRAL_STRIDE * j] = gas.velocity_x[i + GRID_N * j];
            gas.spectral_y[i + SPECTRAL_STRIDE * j] = gas.velocity_y[i + GRID_N * j];
        }
}

// Stage 7: undo the GRID_N^2 gain of a forward and an inverse transform.
void normalise_into_velocity() {
    for (int j = 0; j < GRID_N; ++j)
        for (int i = 0; i < GRID_N; ++i) {
            gas.velocity_x[i + GRID_N * j] = TRANSFORM_SCALE * gas.spectral_x[i + SPECTRAL_STRIDE * j];
            gas.velocity_y[i + GRID_N * j] = TRANSFORM_SCALE * gas.spectral_y[i + SPECTRAL_STRIDE * j];
        }
}

} // namespace

// Stage 5: damp each coefficient by exp(-VISCOSITY dt |k|^2) and remove its component along the
// wave vector (kx, ky), in whole cycles per domain. The mean is left alone.
void damp_and_project(float dt) {
    for (int c = 0; c < SPECTRAL_COLUMNS; ++c)
        for (int j = 0; j < GRID_N; ++j) {
            const float kx = float(c);
            const float ky = float(j <= GRID_N / 2 ? j : j - GRID_N);
            const float r = kx * kx + ky * ky;
            if (r == 0) continue;
            const float f = float(std::exp(double(-VISCOSITY * dt * r)));
            const int e = 2 * c + SPECTRAL_STRIDE * j;
            const float ur = gas.spectral_x[e], ui = gas.spectral_x[e + 1];
            const float vr = gas.spectral_y[e], vi = gas.spectral_y[e + 1];
            const float xx = 1 - kx * kx / r, yy = 1 - ky * ky / r, xy = kx * ky / r;
            gas.spectral_x[e] = f * (xx * ur - xy * vr);
            gas.spectral_x[e + 1] = f * (xx * ui - xy * vi);
            gas.spectral_y[e] = f * (yy * vr - xy * ur);
            gas.spectral_y[e + 1] = f * (yy * vi - xy * ui);
        }
}

void velocity_step(float dt) {
    integrate_force(dt);
    self_advect(dt);
    into_transform_layout();
    forward_transform(gas.spectral_x);
    forward_transform(gas.spectral_y);
    damp_and_project(dt);
    inverse_transform(gas.spectral_x);
    inverse_transform(gas.spectral_y);
    normalise_into_velocity();
}
