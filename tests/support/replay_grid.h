// The grid gas-replay runs when no --grid is given, 100 as its help says, and what its fields
// hold there.
#pragma once

#include "gas-solver/session.h"

constexpr int GRID_N = 100;
constexpr int FIELD_SIZE = GRID_N * GRID_N;
constexpr int SPECTRAL_SIZE = GRID_N * (GRID_N + 2); // rows of n + 2 floats

using ViewerState = gas::ViewerSettings;
