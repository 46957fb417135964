// The solver's stages on a simulation's state, which gas::Simulation's frame methods call.
#pragma once

#include "state.h"

constexpr float VISCOSITY = 0.001f;

// Unnormalised in-place real-to-complex transform of one spectral field (exponent sign -1).
void forward_transform(SimulationState& s, float* field);
// Unnormalised in-place complex-to-real transform of one spectral field (exponent sign +1).
void inverse_transform(SimulationState& s, float* field);

// Ages density and force, and hands the aged force to the velocity step in spectral_x/y.
void prepare_frame(SimulationState& s);
// See gas::Simulation::velocity_step.
bool velocity_step(SimulationState& s, float dt);
// Velocity zero, and the transform fields the unscaled result of a flow at rest: zero as well.
void bring_flow_to_rest(SimulationState& s);
// The spectral stage of velocity_step, on spectral_x/y holding the transformed velocity: damps
// each coefficient by exp(-VISCOSITY dt |k|^2) and removes its component along (kx, ky).
void damp_and_project(SimulationState& s, float dt);
// Carries density_source along the velocity into density.
void density_step(SimulationState& s, float dt);
