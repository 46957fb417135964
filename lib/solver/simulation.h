// The solver's whole state and the free functions that advance it.
#pragma once

#include "grid.h"
#include "sampler.h"

#include <fftw3.h>

constexpr float VISCOSITY = 0.001f;

// One instance per process, in static storage; nothing here is allocated or freed after start.
// Plain values only, so that a copy is a snapshot.
// attention: the transform plans are made on spectral_x and run on both spectral fields, which
// therefore share one alignment.
struct SimulationState {
    alignas(32) Field velocity_x;
    alignas(32) Field velocity_y;
    alignas(32) SpectralField spectral_x; // decayed force on entry to a frame, then scratch
    alignas(32) SpectralField spectral_y;
    alignas(32) Field density;
    alignas(32) Field density_source; // decayed density that the density step transports
    alignas(32) Field force_x;        // pointer push accumulated between frames
    alignas(32) Field force_y;
};

extern SimulationState gas;

// Makes both transform plans and sizes the worker pool (again only when the thread count asked
// for changed) and zeroes the grid values of every field.
void init_simulation();

// Unnormalised in-place real-to-complex transform of one spectral field (exponent sign -1).
void forward_transform(SpectralField& field);
// Unnormalised in-place complex-to-real transform of one spectral field (exponent sign +1).
void inverse_transform(SpectralField& field);

// Ages density and force, and hands the aged force to the velocity step in spectral_x/y.
void prepare_frame();
// Forces, self-advects, damps and projects the velocity; leaves it in velocity_x/y. A result that
// is not finite, or at a negative step (whose damping grows the flow instead) one that would
// carry gas further than the whole domain in a frame, is not kept: the flow is left at rest,
// and the step returns false.
bool velocity_step(float dt);
// Velocity zero, and the transform fields the unscaled result of a flow at rest: zero as well.
void bring_flow_to_rest();
// The spectral stage of velocity_step, on spectral_x/y holding the transformed velocity: damps
// each coefficient by exp(-VISCOSITY dt |k|^2) and removes its component along (kx, ky).
void damp_and_project(float dt);
// Carries density_source along the velocity into density.
void density_step(float dt);
