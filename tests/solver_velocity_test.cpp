// The velocity step: what it keeps, how fast it damps, and that its result is divergence-free.
#include "solver_fixture.h"

#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr double TWO_PI = 6.283185307179586;
// The viscosity as documented, not the solver's constant: a damping test that took the latter
// would move with it.
constexpr double DOCUMENTED_VISCOSITY = 0.001;

// Velocity steps with no force, as frames run them: prepare_frame hands on the (zero) force.
void unforced_steps(float dt, int frames) {
    for (int frame = 0; frame < frames; ++frame) {
        prepare_frame();
        velocity_step(dt);
    }
}

double largest_magnitude(const float* values, int count) {
    double result = 0;
    for (int k = 0; k < count; ++k)
        result = std::max(result, double(std::fabs(values[k])));
    return result;
}

// A session of the kind the window sees, 500 x 500: the scripted pointer on, and bursts of
// drags all over and beyond the window between frames.
void stir(int frames, unsigned seed) {
    record_window_size(500, 500);
    viewer.auto_animation = 1;
    std::mt19937 engine(seed);
    std::uniform_int_distribution<int> pixel(-20, 519);
    for (int frame = 0; frame < frames; ++frame) {
        if (frame % 3 == 0)
            for (int drag = 0; drag < 4; ++drag)
                on_pointer_drag(pixel(engine), pixel(engine));
        run_frame();
    }
}

// The velocity transformed again, measured against the wave vectors: the largest
// |kx U + ky V| / |k| over the coefficients but the mean, real and imaginary parts apart, in
// column c = GRID_N / 2 and in the others, and the root mean square size of all coefficients.
// Uses the spectral fields as scratch, which they are between frames.
struct Divergence {
    double inside;
    double nyquist_column;
    double typical_coefficient;
};

Divergence divergence_of_velocity() {
    for (int j = 0; j < GRID_N; ++j)
        for (int i = 0; i < GRID_N; ++i) {
            gas.spectral_x[spectral_cell(i, j)] = gas.velocity_x[cell(i, j)];
            gas.spectral_y[spectral_cell(i, j)] = gas.velocity_y[cell(i, j)];
        }
    forward_transform(gas.spectral_x);
    forward_transform(gas.spectral_y);
    Divergence result{0, 0, 0};
    double sum_of_squares = 0;
    for (int q = 0; q < GRID_N; ++q)
        for (int c = 0; c < SPECTRAL_COLUMNS; ++c)
            for (int part = 0; part < 2; ++part) {
                const int e = coefficient(c, q) + part;
                const double u = gas.spectral_x[e], v = gas.spectral_y[e];
                sum_of_squares += u * u + v * v;
                const double kx = c, ky = wave_y(q), length = std::hypot(kx, ky);
                if (length == 0)
                    continue;
                double& largest = c == GRID_N / 2 ? result.nyquist_column : result.inside;
                largest = std::max(largest, std::fabs(kx * u + ky * v) / length);
            }
    result.typical_coefficient = std::sqrt(sum_of_squares / (2.0 * SPECTRAL_COLUMNS * GRID_N));
    return result;
}

using VelocityTest = FreshState;

// From a fresh state, and with any time step, frames leave everything exactly zero.
TEST_F(VelocityTest, AllZeroStaysExactlyZero) {
    for (double time_step : {0.5, 0.01, -0.5, 0.0}) {
        SCOPED_TRACE(testing::Message() << "time step " << time_step);
        reset_state();
        viewer.time_step = time_step;
        for (int frame = 0; frame < 3; ++frame)
            run_frame();
        for (const float* field : {gas.velocity_x, gas.velocity_y, gas.density, gas.density_source,
                                   gas.force_x, gas.force_y})
            ASSERT_EQ(largest_magnitude(field, FIELD_SIZE), 0.0);
        for (int j = 0; j < GRID_N; ++j)
            for (int i = 0; i < GRID_N; ++i) {
                ASSERT_EQ(gas.spectral_x[spectral_cell(i, j)], 0.0f);
                ASSERT_EQ(gas.spectral_y[spectral_cell(i, j)], 0.0f);
            }
    }
}

// A uniform flow is its own advection and has only the mean coefficient, which is neither damped
// nor projected. Each frame rounds by a few 1e-7 of the speed (the blend of equal values and the
// transforms of a constant); 1e-6 per frame is a safe bound and far below the 5e-4 per frame that
// damping the mean like wave number 1 would take at dt = 0.5.
TEST_F(VelocityTest, UniformFlowIsKeptFrameAfterFrame) {
    struct Case {
        float u, v, dt;
    };
    const Case cases[] = {{0.3f, -0.2f, 0.5f},
                          {1.0e-3f, 0.0f, 0.5f},
                          {-4.0f, 7.0f, CELL_SIZE},
                          {0.05f, 0.05f, -0.5f}};
    const int frames = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flow (" << c.u << ", " << c.v << "), dt " << c.dt);
        reset_state();
        std::fill_n(gas.velocity_x, FIELD_SIZE, c.u);
        std::fill_n(gas.velocity_y, FIELD_SIZE, c.v);
        unforced_steps(c.dt, frames);
        const double tolerance = 1e-6 * frames * std::hypot(c.u, c.v);
        for (int k = 0; k < FIELD_SIZE; ++k) {
            ASSERT_NEAR(gas.velocity_x[k], c.u, tolerance) << k;
            ASSERT_NEAR(gas.velocity_y[k], c.v, tolerance) << k;
        }
    }
}

// A shear flow, one component varying sinusoidally across it, is divergence-free and carried
// along itself unchanged; only viscosity acts, by exp(-0.001 dt m^2) per frame for wave
// number m in whole cycles per domain (no factor 2 pi). Per frame the transforms round by about
// 1e-6 of the amplitude, and the centres' rounding blends in the neighbouring rows or columns
// (CENTRE_BLEND times their difference, up to 2 pi m / N of the amplitude); the smallest decay
// tested, 5e-4, is far above both. Few frames each: a sinusoidal shear is unstable, and its
// rounding noise grows to 5e-4 of the amplitude within 50 frames at dt = 0.5.
TEST_F(VelocityTest, ShearFlowDecaysByViscosityAlone) {
    struct Case {
        const char* name;
        // velocity_x = A sin(2 pi m j / N) if set, else velocity_y = A sin(2 pi m i / N)
        bool x_varies_along_rows;
        int wave;
        float amplitude, dt;
        int frames;
    };
    const Case cases[] = {
        {"velocity_x = sin(2 pi j / N)", true, 1, 1.0f, 0.5f, 1},
        {"velocity_y = sin(2 pi i / N)", false, 1, 1.0f, 0.5f, 1},
        {"wave 3 along y, long steps", true, 3, 0.2f, 5.0f, 4},
        {"wave 5 along x, many frames", false, 5, 0.05f, 2.0f, 10},
        {"wave N/4 along y", true, GRID_N / 4, 0.01f, 0.5f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_state();
        float* varying = c.x_varies_along_rows ? gas.velocity_x : gas.velocity_y;
        const float* still = c.x_varies_along_rows ? gas.velocity_y : gas.velocity_x;
        auto profile = [&](int i, int j) {
            return std::sin(TWO_PI * c.wave * (c.x_varies_along_rows ? j : i) / GRID_N);
        };
        for (int j = 0; j < GRID_N; ++j)
            for (int i = 0; i < GRID_N; ++i)
                varying[cell(i, j)] = float(c.amplitude * profile(i, j));
        unforced_steps(c.dt, c.frames);
        const double decay = std::exp(-DOCUMENTED_VISCOSITY * c.dt * c.wave * c.wave * c.frames);
        const double tolerance =
            c.amplitude * c.frames * (1e-6 + CENTRE_BLEND * TWO_PI * c.wave / GRID_N);
        for (int j = 0; j < GRID_N; ++j)
            for (int i = 0; i < GRID_N; ++i) {
                ASSERT_NEAR(varying[cell(i, j)], c.amplitude * decay * profile(i, j), tolerance)
                    << "cell (" << i << ", " << j << ")";
                ASSERT_NEAR(still[cell(i, j)], 0.0, tolerance) << "cell (" << i << ", " << j << ")";
            }
    }
}

// Mean over a row of velocity_x = u(i) carried along itself, in double: the departure point of
// column i is i - dt u(i) GRID_N in grid units, read by periodic linear interpolation.
double advected_mean(const std::vector<float>& u, float dt) {
    double sum = 0;
    for (int i = 0; i < GRID_N; ++i) {
        const double departure = i - double(dt) * u[i] * GRID_N, lower = std::floor(departure);
        const double weight = departure - lower;
        sum += (1 - weight) * u[wrap(int(lower))] + weight * u[wrap(int(lower) + 1)];
    }
    return sum / GRID_N;
}

// velocity_x varying only with i is pure compression: every coefficient but the mean has
// ky = 0 and is removed, so what is left is the mean of the advected field in every cell. The
// reference advects in double; the tolerance covers float rounding of the step (1e-6 of the
// speed) with a margin.
TEST_F(VelocityTest, CompressionWaveLeavesTheMeanOfTheAdvectedField) {
    struct Case {
        float mean, amplitude;
        int wave;
        float dt;
    };
    const Case cases[] = {
        {0.0f, 0.05f, 1, 0.5f},
        {0.3f, 0.1f, 7, 0.5f},
        {-0.02f, 0.01f, GRID_N / 2 - 1, 2.0f},
        {0.01f, 0.02f, GRID_N / 2, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mean " << c.mean << ", wave " << c.wave);
        reset_state();
        std::vector<float> u(GRID_N);
        for (int i = 0; i < GRID_N; ++i)
            u[i] = float(c.mean + c.amplitude * std::cos(TWO_PI * c.wave * i / GRID_N + 0.3));
        for (int j = 0; j < GRID_N; ++j)
            std::copy(u.begin(), u.end(), gas.velocity_x + GRID_N * j);
        unforced_steps(c.dt, 1);
        const double expected = advected_mean(u, c.dt),
                     tolerance = 1e-5 * (std::fabs(c.mean) + c.amplitude);
        for (int k = 0; k < FIELD_SIZE; ++k) {
            ASSERT_NEAR(gas.velocity_x[k], expected, tolerance) << k;
            ASSERT_NEAR(gas.velocity_y[k], 0.0, tolerance) << k;
        }
    }
}

// The spectral stage on random coefficients in every element, the column c = GRID_N / 2 and the
// imaginary parts of column 0 included: each coefficient pair but the mean loses its part along
// (kx, ky) and keeps exp(-0.001 dt r) of the part across it; the mean stays as it was.
// Float arithmetic on a pair of size s errs by a few ulp of s, so both checks allow
// 1e-6 |k| s (the residuals are scaled by |k|).
TEST_F(VelocityTest, DampAndProjectRemovesThePartAlongEachWaveVector) {
    for (float dt : {0.5f, 5.0f}) {
        SCOPED_TRACE(testing::Message() << "dt " << dt);
        fill_random(gas.spectral_x, SPECTRAL_SIZE, -1.0f, 1.0f, 41);
        fill_random(gas.spectral_y, SPECTRAL_SIZE, -1.0f, 1.0f, 42);
        const std::vector<float> old_x(gas.spectral_x, gas.spectral_x + SPECTRAL_SIZE);
        const std::vector<float> old_y(gas.spectral_y, gas.spectral_y + SPECTRAL_SIZE);
        damp_and_project(dt);
        for (int part = 0; part < 2; ++part) {
            EXPECT_EQ(gas.spectral_x[part], old_x[part]);
            EXPECT_EQ(gas.spectral_y[part], old_y[part]);
        }
        for (int q = 0; q < GRID_N; ++q)
            for (int c = 0; c < SPECTRAL_COLUMNS; ++c) {
                const double kx = c, ky = wave_y(q), r = kx * kx + ky * ky;
                if (r == 0)
                    continue;
                const double kept = std::exp(-DOCUMENTED_VISCOSITY * dt * r);
                for (int e = coefficient(c, q); e < coefficient(c, q) + 2; ++e) {
                    const double u = gas.spectral_x[e], v = gas.spectral_y[e], u0 = old_x[e],
                                 v0 = old_y[e];
                    const double tolerance = 1e-6 * std::sqrt(r) * std::hypot(u0, v0);
                    ASSERT_LE(std::fabs(kx * u + ky * v), tolerance)
                        << "c = " << c << ", row " << q;
                    ASSERT_NEAR(kx * v - ky * u, kept * (kx * v0 - ky * u0), tolerance)
                        << "c = " << c << ", row " << q;
                }
            }
    }
}

// The transforms' rounding leaves residuals of 1e-6 to 2e-6 of the typical coefficient; 1e-5
// allows for it. Column c = GRID_N / 2 cannot be made divergence-free (its rows j and N - j form
// one real wave, projected with opposite ky), so it must show a residual well above that bound:
// this also shows that the measurement sees divergence where there is some.
void expect_divergence_free_but_the_nyquist_column() {
    const Divergence divergence = divergence_of_velocity();
    ASSERT_GT(divergence.typical_coefficient, 0.0);
    const double bound = 1e-5 * divergence.typical_coefficient;
    EXPECT_LE(divergence.inside, bound);
    EXPECT_GT(divergence.nyquist_column, 10 * bound);
}

TEST_F(VelocityTest, StepOfARandomFlowIsDivergenceFree) {
    fill_random(gas.velocity_x, FIELD_SIZE, -0.01f, 0.01f, 43);
    fill_random(gas.velocity_y, FIELD_SIZE, -0.01f, 0.01f, 44);
    unforced_steps(0.5f, 1);
    expect_divergence_free_but_the_nyquist_column();
}

// Hundreds of frames of stirring, the pointer beyond the window at times: the state stays finite,
// the density within what was painted (the transport only blends and fades it), and each new
// velocity divergence-free.
TEST_F(VelocityTest, StirredFlowStaysBoundedAndDivergenceFree) {
    stir(400, 45);
    for (const float* field : {gas.velocity_x, gas.velocity_y, gas.force_x, gas.force_y})
        for (int k = 0; k < FIELD_SIZE; ++k)
            ASSERT_TRUE(std::isfinite(field[k])) << k;
    ASSERT_GT(largest_magnitude(gas.velocity_x, FIELD_SIZE), 1e-4)
        << "the stirring should have set the gas moving";
    EXPECT_GE(smallest(gas.density, FIELD_SIZE), 0.0f);
    EXPECT_LE(largest(gas.density, FIELD_SIZE), 25.0f);
    expect_divergence_free_but_the_nyquist_column();
}

// A step whose result would not be finite, or at a negative step would carry gas further than
// the whole unit domain in a frame (|dt v| > 1), leaves the flow at rest: velocity zero, and both
// transform fields, their rows' two spare floats included, zero as the unscaled result of a flow
// at rest; the force and the density stay as they were. Beyond the step where exp(0.001 |dt| r)
// overflows a float for the highest wave number, r = 2 (N / 2)^2, even a still field gets there.
TEST_F(VelocityTest, StepWhoseResultIsNotFiniteLeavesTheFlowAtRest) {
    const double highest_wave = 2.0 * (GRID_N / 2) * (GRID_N / 2);
    const float overflowing_step = float(-1.01 * std::log(FLT_MAX) / (0.001 * highest_wave));
    struct Case {
        const char* name;
        float bad_velocity; // put into one cell; 0 keeps the field still
        float dt;
    };
    const Case cases[] = {
        {"NaN in one cell", std::numeric_limits<float>::quiet_NaN(), 0.5f},
        {"infinity in one cell", std::numeric_limits<float>::infinity(), 0.5f},
        {"largest float in one cell", FLT_MAX, -0.5f},
        {"a still field at a step whose damping overflows", 0.0f, overflowing_step},
        {"a cell crossing the domain 25 times a frame at a negative step", 50.0f, -0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_state();
        fill_random(gas.velocity_x, FIELD_SIZE, -0.01f, 0.01f, 47);
        fill_random(gas.force_y, FIELD_SIZE, -0.1f, 0.1f, 48);
        fill_random(gas.density, FIELD_SIZE, 0.0f, 25.0f, 49);
        if (c.bad_velocity != 0)
            gas.velocity_y[cell(GRID_N / 3, GRID_N / 5)] = c.bad_velocity;
        else
            std::fill_n(gas.velocity_x, FIELD_SIZE, 0.0f);
        prepare_frame();
        const std::vector<float> force(gas.force_y, gas.force_y + FIELD_SIZE);
        const std::vector<float> density(gas.density, gas.density + FIELD_SIZE);
        EXPECT_FALSE(velocity_step(c.dt)) << "a step that came to rest says so";
        // attention: exact comparisons, which NaN fails; a largest magnitude would skip it.
        auto zero = [](float v) { return v == 0.0f; };
        for (const float* field : {gas.velocity_x, gas.velocity_y})
            ASSERT_TRUE(std::all_of(field, field + FIELD_SIZE, zero));
        for (const float* field : {gas.spectral_x, gas.spectral_y})
            ASSERT_TRUE(std::all_of(field, field + SPECTRAL_SIZE, zero));
        EXPECT_TRUE(std::equal(force.begin(), force.end(), gas.force_y));
        EXPECT_TRUE(std::equal(density.begin(), density.end(), gas.density));
    }
}

// The rest rule's threshold itself: a uniform wind, which neither the damping nor the projection
// touches, crossing the domain 1.2 times a frame at a negative step comes to rest; one crossing
// 0.8 times is kept as it was.
TEST_F(VelocityTest, NegativeStepRestsAFlowJustOverOneDomainAFrameAndKeepsOneJustUnder) {
    const float dt = -0.1f;
    struct Case {
        float crossings; // |dt v|, domains a frame
        bool kept;
    };
    for (const Case c : {Case{1.2f, false}, Case{0.8f, true}}) {
        SCOPED_TRACE(c.crossings);
        reset_state();
        const float wind = c.crossings / -dt;
        std::fill_n(gas.velocity_x, FIELD_SIZE, wind);
        prepare_frame();
        EXPECT_EQ(velocity_step(dt), c.kept);
        EXPECT_NEAR(gas.velocity_x[cell(GRID_N / 2, GRID_N / 3)], c.kept ? wind : 0.0f, 1e-4f * wind);
    }
}

// At a positive step the flow decays whatever its speed: a cell that crosses the domain 25 times
// a frame is carried on, not stopped.
TEST_F(VelocityTest, FastFlowAtAPositiveStepIsKept) {
    reset_state();
    gas.velocity_y[cell(GRID_N / 3, GRID_N / 5)] = 50.0f;
    prepare_frame();
    EXPECT_TRUE(velocity_step(0.5f));
    EXPECT_GT(largest_magnitude(gas.velocity_y, FIELD_SIZE), 2.0f);
}

// The same plans and nothing random in the steps: the same session from a reset gives the same
// bits, in every float of the eight fields.
TEST_F(VelocityTest, SameSessionGivesBitIdenticalFields) {
    stir(150, 46);
    const std::vector<std::vector<float>> first = copy_of_fields(test_session().simulation());
    const ViewerState first_viewer = viewer;
    reset_state();
    stir(150, 46);
    const std::vector<std::vector<float>> second = copy_of_fields(test_session().simulation());
    for (int f = 0; f < gas::Simulation::FIELD_COUNT; ++f) {
        const std::size_t bytes = sizeof(float) * first[f].size();
        EXPECT_EQ(std::memcmp(second[f].data(), first[f].data(), bytes), 0)
            << test_session().simulation().field(f).name;
    }
    EXPECT_EQ(viewer.sim_time, first_viewer.sim_time);
    EXPECT_EQ(viewer.last_pointer_x, first_viewer.last_pointer_x);
    EXPECT_EQ(viewer.last_pointer_y, first_viewer.last_pointer_y);
}

} // namespace
