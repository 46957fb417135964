// Where a departure point reads along one axis, for any position: the corner rule of the
// back-trace that both advections share (advection.h traces whole rows with it).
#pragma once

#include "grid.h"

#include <cmath>

// Grid index below and above a position along one axis, and the weight of the one above.
struct Corner {
    int lower;
    int upper;
    float weight;
};

// Corners of a departure point given in grid units (cell centres at whole numbers).
// attention: in double, where p - 1 and p - n are exact: in float they round, and the weight
// could pass 1 and extrapolate beyond the two corners.
// attention: int casts. Converting a value that is not finite or beyond the int range is
// undefined, and only a diverging flow produces one: such a position is first folded into one
// period (fmod is exact, so the corners are those exact arithmetic gives); NaN and infinity read
// corner 0.
inline Corner corner_along(float position) {
    double p = position;
    if (!(p > -2.0e9 && p < 2.0e9)) p = std::isfinite(p) ? std::fmod(p, double(GRID_N)) : 0.0;
    // The floor for everything but a negative whole number, which instead gets one less than the
    // floor with weight 1: the same grid value.
    const int n = p < 0 ? int(p - 1) : int(p);
    const int lower = ((n % GRID_N) + GRID_N) % GRID_N;
    return {lower, (lower + 1) % GRID_N, float(p - n)};
}
