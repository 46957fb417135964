// Set-up and small helpers shared by the solver and viewer-logic tests.
#pragma once

#include "simulation.h"
#include "viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <random>

// Weight of a neighbour blended into a read at zero displacement by the float rounding of a cell
// centre: (0.005 + 0.01 i) * GRID_N - 0.5 lands within about an ulp of i, and an ulp of anything
// below GRID_N is at most GRID_N * FLT_EPSILON (1.2e-5 at 100); twice that as a bound. The
// centres are exact when GRID_N is a power of two.
constexpr double CENTRE_BLEND = 2.0 * GRID_N * FLT_EPSILON;

// Element of cell (i, j) in Field layout and in the real form of a SpectralField.
inline int cell(int i, int j) {
    return i + GRID_N * j;
}
inline int spectral_cell(int i, int j) {
    return i + SPECTRAL_STRIDE * j;
}
// Element of the real part of coefficient c in row j; the imaginary part follows it.
inline int coefficient(int c, int j) {
    return 2 * c + SPECTRAL_STRIDE * j;
}
// Index i taken onto the periodic grid, for negative i too.
inline int wrap(int i) {
    return ((i % GRID_N) + GRID_N) % GRID_N;
}
// Wave number along y of transform row j: rows past the middle stand for negative ones.
inline int wave_y(int j) {
    return j <= GRID_N / 2 ? j : j - GRID_N;
}

// Fills `count` floats with values drawn evenly from [low, high]; the seed fixes them.
inline void fill_random(float* values, int count, float low, float high, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> draw(low, high);
    for (int k = 0; k < count; ++k)
        values[k] = draw(engine);
}

// Largest and smallest of `count` floats, the range a convex blend of them stays within.
inline float largest(const float* values, int count) {
    return *std::max_element(values, values + count);
}
inline float smallest(const float* values, int count) {
    return *std::min_element(values, values + count);
}

// The process-wide state as main leaves it before the first frame: plans made, fields zero,
// settings at their start values, no window size yet.
inline void reset_state() {
    init_simulation();
    // init_simulation clears the grid values only; the transform rows' two spare floats would
    // otherwise carry whatever an earlier test left there.
    std::fill(std::begin(gas.spectral_x), std::end(gas.spectral_x), 0.0f);
    std::fill(std::begin(gas.spectral_y), std::end(gas.spectral_y), 0.0f);
    viewer = ViewerState{};
}

// Every test starts from that state; tables of cases call reset_state() again per case.
class FreshState : public ::testing::Test {
  protected:
    void SetUp() override { reset_state(); }
};
