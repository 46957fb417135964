// Set-up and small helpers shared by the solver, viewer-logic, drawing and allocation tests: one
// session for the whole test process, of the grid size the run asks for (GAS_TEST_GRID, default
// 100), and the names the tests use for its grid, its state and its handlers.
#pragma once

#include "gas-solver/session.h"
#include "sampler.h"
#include "state.h"
#include "steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

// The grid size GAS_TEST_GRID asks for, 100 when it is unset, read once; a run with any other
// text in it stops before the first test.
inline int test_grid() {
    static const int n = [] {
        const char* text = std::getenv("GAS_TEST_GRID");
        if (!text || !*text) return gas::DEFAULT_GRID;
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (*end != '\0' || value < 0 || value > 1L << 30) {
            std::fprintf(stderr, "GAS_TEST_GRID=%s: not a grid size\n", text);
            std::exit(2);
        }
        return int(value);
    }();
    return n;
}

// Cells per side of the test session, and its geometry, written out as the solver documents it.
// attention: macros over test_grid(), not inline variables: clang runs the initialisers of
// inline variables in no reliable order (SPECTRAL_STRIDE came out 0, made before
// SPECTRAL_COLUMNS), nor before the tests' own constants made from them.
#define GRID_N (test_grid())
#define FIELD_SIZE (GRID_N * GRID_N)
// Row length of the in-place real transform: GRID_N reals, or GRID_N / 2 + 1 complex pairs.
#define SPECTRAL_COLUMNS (GRID_N / 2 + 1)
#define SPECTRAL_STRIDE (2 * SPECTRAL_COLUMNS) // = GRID_N + 2
#define SPECTRAL_SIZE (GRID_N * SPECTRAL_STRIDE)
#define CELL_SIZE (1.0f / float(GRID_N))                         // 0.01 at 100
#define TRANSFORM_SCALE (1.0f / (float(GRID_N) * float(GRID_N))) // 0.0001 at 100

using ViewerState = gas::ViewerSettings;

// The session every test of the process shares, made at the first use. Threads 0: the
// default, or OMP_NUM_THREADS, which the runs on several threads set.
inline gas::Session& test_session() {
    static const std::unique_ptr<gas::Session> session = [] {
        try {
            return std::make_unique<gas::Session>(GRID_N, 0);
        } catch (const gas::Error& e) {
            std::fprintf(stderr, "GAS_TEST_GRID=%d: %s\n", GRID_N, e.what());
            std::exit(2);
        }
    }();
    return *session;
}

inline SimulationState& test_state() { return test_session().simulation().state(); }

// attention: in an unnamed namespace. Beside the namespace gas no global variable may be called
// gas; one in an unnamed namespace hides the namespace from unqualified names in the tests, while
// gas::Session and the like still name the namespace's members.
namespace {
[[maybe_unused]] SimulationState& gas = test_state();
[[maybe_unused]] ViewerState& viewer = test_session().settings();
} // namespace

// The solver's steps and the session's handlers on the test session.
inline void prepare_frame() { prepare_frame(test_state()); }
inline bool velocity_step(float dt) { return velocity_step(test_state(), dt); }
inline void density_step(float dt) { density_step(test_state(), dt); }
inline void damp_and_project(float dt) { damp_and_project(test_state(), dt); }
inline void forward_transform(float* field) { forward_transform(test_state(), field); }
inline void inverse_transform(float* field) { inverse_transform(test_state(), field); }
inline void run_frame() { test_session().run_frame(); }
inline void on_key(unsigned char key, int, int) { test_session().on_key(key); }
inline void on_pointer_drag(int x, int y) { test_session().on_pointer_drag(x, y); }
inline void record_window_size(int width, int height) {
    test_session().record_window_size(width, height);
}
inline int pointer_cell(int x, int y) { return test_session().pointer_cell(x, y); }
inline void scripted_pointer(double t) { test_session().scripted_pointer(t); }
inline Corner corner_along(float position) { return corner_along(position, GRID_N); }

// Weight of a neighbour blended into a read at zero displacement by the float rounding of a cell
// centre: (0.005 + 0.01 i) * GRID_N - 0.5 lands within about an ulp of i, and an ulp of anything
// below GRID_N is at most GRID_N * FLT_EPSILON (1.2e-5 at 100); twice that as a bound. The
// centres are exact when GRID_N is a power of two.
#define CENTRE_BLEND (2.0 * GRID_N * FLT_EPSILON)

// Element of cell (i, j) in a grid field and in the real form of a transform field.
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

// The eight fields of a simulation (the transform rows' two spare floats included), copied.
inline std::vector<std::vector<float>> copy_of_fields(gas::Simulation& simulation) {
    std::vector<std::vector<float>> copies;
    for (int f = 0; f < gas::Simulation::FIELD_COUNT; ++f) {
        const gas::FieldView field = simulation.field(f);
        copies.emplace_back(field.values, field.values + field.rows * field.columns);
    }
    return copies;
}

// The test session as a program's session is before the first frame: every field zero, the
// transform rows' two spare floats too, settings at their start values, no window size yet.
// In place, so that `gas` and `viewer` stay valid. The pointer's tests pin the one-cell rule:
// at 100 through the default brush, which is that cell there; at other sizes through brush cell.
inline void reset_state() {
    for (int f = 0; f < gas::Simulation::FIELD_COUNT; ++f) {
        const gas::FieldView field = test_session().simulation().field(f);
        std::fill_n(field.values, field.rows * field.columns, 0.0f);
    }
    test_session().settings() = ViewerState{};
    if (GRID_N != gas::DEFAULT_GRID) test_session().settings().brush = gas::Brush::cell;
}

// Every test starts from that state; tables of cases call reset_state() again per case.
class FreshState : public ::testing::Test {
  protected:
    void SetUp() override { reset_state(); }
};
