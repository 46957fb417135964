// One cell of an advection as the design states it, the reference the solver's row-wise tracing
// is tested against: back-trace from the cell centre over dt, then a bilinear read on the
// periodic grid, the corners by the solver's own corner rule, which its own tests pin.
#pragma once

#include "solver_fixture.h"

// Value of `source` (a grid field) at the point that flows into cell (i, j) over dt with
// velocity (a, b).
inline float sample_periodic(const float* source, int i, int j, float a, float b, float dt) {
    const float x = 0.5f / GRID_N + (1.0f / GRID_N) * float(i);
    const float y = 0.5f / GRID_N + (1.0f / GRID_N) * float(j);
    const Corner cx = corner_along((x - dt * a) * float(GRID_N) - 0.5f);
    const Corner cy = corner_along((y - dt * b) * float(GRID_N) - 0.5f);
    const float s = cx.weight, t = cy.weight;
    const int row0 = GRID_N * cy.lower, row1 = GRID_N * cy.upper;
    return (1 - s) * ((1 - t) * source[cx.lower + row0] + t * source[cx.lower + row1]) +
           s * ((1 - t) * source[cx.upper + row0] + t * source[cx.upper + row1]);
}
