// Where a departure point reads along one axis, for any position: the corner rule of the
// back-trace that both advections share (advection.h traces whole rows with it).
#pragma once

#include <cmath>

// Grid index below and above a position along one axis, and the weight of the one above.
struct Corner {
    int lower;
    int upper;
    float weight;
};

// Corners of a departure point given in grid units (cell centres at whole numbers) on a grid
// of n cells a side.
// attention: in double, where p - 1 and p - whole are exact: in float they round, and the weight
// could pass 1 and extrapolate beyond the two corners.
// attention: int casts. Converting a value that is not finite or beyond the int range is
// undefined, and only a diverging flow produces one: such a position is first folded into one
// period (fmod is exact, so the corners are those exact arithmetic gives); NaN and infinity read
// corner 0.
inline Corner corner_along(float position, int n) {
    double p = position;
    if (!(p > -2.0e9 && p < 2.0e9)) p = std::isfinite(p) ? std::fmod(p, double(n)) : 0.0;
    // The floor for everything but a negative whole number, which instead gets one less than the
    // floor with weight 1: the same grid value.
    const int whole = p < 0 ? int(p - 1) : int(p);
    const int lower = ((whole % n) + n) % n;
    return {lower, (lower + 1) % n, float(p - whole)};
}
