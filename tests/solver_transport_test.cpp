// Frame preparation and the density step: fading, decay, and transport along a given velocity.
#include "literal_sampler.h"
#include "solver_fixture.h"

#include <cfloat>
#include <limits>
#include <vector>

namespace {

constexpr float PAINTED = 25.0f; // the density the pointer writes, the largest one in use

std::vector<float> random_density(unsigned seed) {
    std::vector<float> density(FIELD_SIZE);
    fill_random(density.data(), FIELD_SIZE, 0.0f, PAINTED, seed);
    return density;
}

using TransportTest = FreshState;

// Zero velocity reads every cell from its own centre, up to the centre's rounding (CENTRE_BLEND)
// on values up to 25.
TEST_F(TransportTest, ZeroVelocityFadesTheDensityInPlace) {
    for (float dt : {0.5f, CELL_SIZE, -0.25f}) {
        SCOPED_TRACE(testing::Message() << "dt " << dt);
        const std::vector<float> old = random_density(31);
        std::copy(old.begin(), old.end(), gas.density);
        prepare_frame();
        for (int k = 0; k < FIELD_SIZE; ++k)
            ASSERT_FLOAT_EQ(gas.density_source[k], 0.995f * old[k]) << k;
        density_step(dt);
        for (int k = 0; k < FIELD_SIZE; ++k)
            ASSERT_NEAR(gas.density[k], 0.995f * old[k], CENTRE_BLEND * PAINTED) << k;
    }
}

// A uniform velocity carries the whole pattern by dt * velocity, here whole cells, wrapping
// round the edges (with a shift of one column, column GRID_N - 1 lands in column 0). The
// departure points miss the centres by rounding only: a blend weight below 1e-4.
TEST_F(TransportTest, UniformVelocityShiftsThePatternByWholeCells) {
    struct Case {
        float velocity_x, velocity_y, dt;
        int shift_i, shift_j;
    };
    const Case cases[] = {
        {1, 0, CELL_SIZE, 1, 0},   {0, 1, CELL_SIZE, 0, 1},     {-1, 0, CELL_SIZE, -1, 0},
        {2, -1, CELL_SIZE, 2, -1}, {1, 1, 3 * CELL_SIZE, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shift (" << c.shift_i << ", " << c.shift_j << ")");
        const std::vector<float> old = random_density(32);
        std::copy(old.begin(), old.end(), gas.density);
        std::fill_n(gas.velocity_x, FIELD_SIZE, c.velocity_x);
        std::fill_n(gas.velocity_y, FIELD_SIZE, c.velocity_y);
        prepare_frame();
        density_step(c.dt);
        for (int j = 0; j < GRID_N; ++j)
            for (int i = 0; i < GRID_N; ++i)
                ASSERT_NEAR(gas.density[cell(i, j)],
                            0.995f * old[cell(wrap(i - c.shift_i), wrap(j - c.shift_j))],
                            1e-4 * PAINTED)
                    << "cell (" << i << ", " << j << ")";
    }
}

// The force decays once before the velocity step sees it, and reaches it in grid field layout
// (element k, not the transform row layout). Random values in every cell expose a layout slip.
TEST_F(TransportTest, ForceDecaysAndIsHandedOnInFieldLayout) {
    std::vector<float> push_x(FIELD_SIZE), push_y(FIELD_SIZE);
    fill_random(push_x.data(), FIELD_SIZE, -1.0f, 1.0f, 33);
    fill_random(push_y.data(), FIELD_SIZE, -1.0f, 1.0f, 34);
    std::copy(push_x.begin(), push_x.end(), gas.force_x);
    std::copy(push_y.begin(), push_y.end(), gas.force_y);
    prepare_frame();
    for (int k = 0; k < FIELD_SIZE; ++k) {
        ASSERT_FLOAT_EQ(gas.force_x[k], 0.85f * push_x[k]) << k;
        ASSERT_FLOAT_EQ(gas.force_y[k], 0.85f * push_y[k]) << k;
        ASSERT_EQ(gas.spectral_x[k], gas.force_x[k]) << k;
        ASSERT_EQ(gas.spectral_y[k], gas.force_y[k]) << k;
    }
    // Nine more whole frames without input, the velocity step and density step included: each
    // multiplication rounds by at most 6e-8, ten of them stay below 1e-6 of the value.
    for (int frame = 1; frame < 10; ++frame)
        run_frame();
    const double ten_frames = std::pow(0.85, 10); // about 0.197
    for (int k = 0; k < FIELD_SIZE; ++k) {
        ASSERT_NEAR(gas.force_x[k], ten_frames * push_x[k], 1e-6 * std::fabs(push_x[k])) << k;
        ASSERT_NEAR(gas.force_y[k], ten_frames * push_y[k], 1e-6 * std::fabs(push_y[k])) << k;
    }
}

// A diverging flow (say after the time step was driven negative) leaves velocities that throw
// departure points anywhere, some cells of a row near and others far off. The density step must
// read each cell as the sampler defines it (whose reads stay finite and within the source's
// range whatever the velocity). The step's own bilinear sum groups the weights differently,
// hence a rounding margin of a few ulp of the largest value; a NaN fails the comparison.
TEST_F(TransportTest, WildVelocitiesStillReadEveryCellAsTheSamplerDoes) {
    const float wild[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          3.0e9f,
                          -2.2e9f,
                          1.0e10f,
                          -FLT_MAX};
    const std::vector<float> old = random_density(35);
    std::copy(old.begin(), old.end(), gas.density);
    fill_random(gas.velocity_x, FIELD_SIZE, -3.0f, 3.0f, 36);
    fill_random(gas.velocity_y, FIELD_SIZE, -3.0f, 3.0f, 37);
    for (int k = 0; k < FIELD_SIZE; k += 37)
        gas.velocity_x[k] = wild[(k / 37) % std::size(wild)];
    for (int k = 5; k < FIELD_SIZE; k += 53)
        gas.velocity_y[k] = wild[(k / 53) % std::size(wild)];
    const float dt = 0.5f;
    prepare_frame();
    density_step(dt);
    for (int j = 0; j < GRID_N; ++j)
        for (int i = 0; i < GRID_N; ++i) {
            const int k = cell(i, j);
            const float expected =
                sample_periodic(gas.density_source, i, j, gas.velocity_x[k], gas.velocity_y[k], dt);
            ASSERT_NEAR(gas.density[k], expected, 1e-6 * PAINTED)
                << "cell (" << i << ", " << j << ")";
        }
}

} // namespace
