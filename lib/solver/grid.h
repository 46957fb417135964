// Grid geometry shared by the solver, the viewer and the tools.
#pragma once

#ifndef GAS_GRID_N
#define GAS_GRID_N 100
#endif

// Cells per side of the periodic unit square.
constexpr int GRID_N = GAS_GRID_N;
static_assert(GRID_N >= 8 && GRID_N % 2 == 0, "GRID_N must be even and at least 8");

constexpr int FIELD_SIZE = GRID_N * GRID_N;
// Row length of the in-place real transform: GRID_N reals, or GRID_N / 2 + 1 complex pairs.
constexpr int SPECTRAL_COLUMNS = GRID_N / 2 + 1;
constexpr int SPECTRAL_STRIDE = 2 * SPECTRAL_COLUMNS; // = GRID_N + 2
constexpr int SPECTRAL_SIZE = GRID_N * SPECTRAL_STRIDE;

// Cell (i, j), i the column (x, rightward), j the row (y, upward), sits at i + GRID_N * j.
using Field = float[FIELD_SIZE];
// Real form: cell (i, j) at i + SPECTRAL_STRIDE * j. Spectral form: coefficient c of row j at
// 2c + SPECTRAL_STRIDE * j (real part) and the element after it (imaginary part).
using SpectralField = float[SPECTRAL_SIZE];

constexpr float CELL_SIZE = 1.0f / GRID_N;        // 0.01 at 100
constexpr float HALF_CELL = 0.5f / GRID_N;        // 0.005 at 100
constexpr float TRANSFORM_SCALE = 1.0f / (float(GRID_N) * float(GRID_N)); // 0.0001 at 100
