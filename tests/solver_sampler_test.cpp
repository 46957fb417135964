// The periodic back-trace as the frame runs it, row by row through the density step: where a
// departure point reads, and that any position reads within the grid.
#include "solver_fixture.h"

#include <cfloat>
#include <limits>
#include <vector>

namespace {

// A source whose cells all differ, so that reading the wrong one shows.
std::vector<float> random_source(unsigned seed) {
    std::vector<float> source(FIELD_SIZE);
    fill_random(source.data(), FIELD_SIZE, 0.0f, 1.0f, seed);
    return source;
}

// The density step's read of `source` along the uniform velocity (a, b) over dt, every cell
// traced as the frame traces it.
const float* advected(const std::vector<float>& source, float a, float b, float dt) {
    std::copy(source.begin(), source.end(), gas.density_source);
    std::fill_n(gas.velocity_x, FIELD_SIZE, a);
    std::fill_n(gas.velocity_y, FIELD_SIZE, b);
    density_step(dt);
    return gas.density;
}

using Sampler = FreshState;

// With no velocity the departure point is the cell centre itself, up to the centre's rounding
// (CENTRE_BLEND); the source lies in [0, 1].
TEST_F(Sampler, ZeroVelocityReadsTheCellItself) {
    const std::vector<float> source = random_source(21);
    for (float dt : {0.5f, CELL_SIZE, -2.0f, 1.0e6f}) {
        const float* read = advected(source, 0.0f, 0.0f, dt);
        for (int j = 0; j < GRID_N; ++j)
            for (int i = 0; i < GRID_N; ++i)
                ASSERT_NEAR(read[cell(i, j)], source[cell(i, j)], CENTRE_BLEND)
                    << "cell (" << i << ", " << j << "), dt " << dt;
    }
}

// A back-trace across an edge reads from the opposite edge. The displacement is dt * a with
// dt = 1, so it is exactly the float CELL_SIZE; the departure point misses the neighbouring
// centre by rounding only, a blend weight below 1e-4 (values in [0, 1]).
TEST_F(Sampler, DepartureAcrossAnEdgeReadsTheOppositeEdge) {
    struct Case {
        const char* name;
        int i, j;             // cell whose value is wanted
        int cells_x, cells_y; // displacement dt * (a, b) in cells
        int read_i, read_j;   // cell it reads
    };
    const Case cases[] = {
        {"past the left edge", 0, GRID_N / 3, 1, 0, GRID_N - 1, GRID_N / 3},
        {"past the bottom edge", GRID_N / 4, 0, 0, 1, GRID_N / 4, GRID_N - 1},
        {"past the right edge", GRID_N - 1, 5, -1, 0, 0, 5},
        {"past the top edge", 7, GRID_N - 1, 0, -1, 7, 0},
        {"past the bottom-left corner", 0, 0, 1, 1, GRID_N - 1, GRID_N - 1},
        {"three cells from column 1", 1, 2, 3, 0, GRID_N - 2, 2},
    };
    const std::vector<float> source = random_source(22);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float* read = advected(source, c.cells_x * CELL_SIZE, c.cells_y * CELL_SIZE, 1.0f);
        EXPECT_NEAR(read[cell(c.i, c.j)], source[cell(c.read_i, c.read_j)], 1e-4);
    }
}

// Whole domain widths away read the undisplaced cell. dt * a is exact in each case; the
// departure point (x - dt a) * GRID_N - 0.5 carries the rounding of x - dt a, at most
// 3 * 2^-23 domain widths here, some 4e-5 of a cell at GRID_N = 100: a blend weight below 1e-4.
TEST_F(Sampler, WholeDomainWidthsAwayReadTheSameCell) {
    struct Case {
        float dt, a, b;
    };
    const Case cases[] = {{1, 1, 0}, {0.5f, 4, 0}, {1, -3, 0}, {1, 0, 2}, {2, -1, 1.5f}};
    const std::vector<float> source = random_source(23);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dt a = " << c.dt * c.a << ", dt b = " << c.dt * c.b);
        const float* read = advected(source, c.a, c.b, c.dt);
        for (int j = 0; j < GRID_N; ++j)
            for (int i = 0; i < GRID_N; ++i)
                ASSERT_NEAR(read[cell(i, j)], source[cell(i, j)], 1e-4)
                    << "cell (" << i << ", " << j << ")";
    }
}

// The lower corner is the floor, except that a negative whole number gets one less than the
// floor with weight 1, which reads the same grid value. All positions are exact floats.
TEST_F(Sampler, LowerCornerFollowsTheFloorRule) {
    struct Case {
        float position;
        int lower;
        float weight;
    };
    const Case cases[] = {
        {0.0f, 0, 0.0f},
        {2.25f, 2, 0.25f},
        {GRID_N - 0.5f, GRID_N - 1, 0.5f},
        {float(GRID_N), 0, 0.0f},
        {2 * GRID_N + 0.5f, 0, 0.5f},
        {-0.25f, GRID_N - 1, 0.75f},
        {-1.5f, GRID_N - 2, 0.5f},
        {-1.0f, GRID_N - 2, 1.0f},
        {-3.0f, GRID_N - 4, 1.0f},
        {-float(GRID_N), GRID_N - 1, 1.0f},
    };
    std::vector<float> line(GRID_N); // distinct small whole numbers: blends of them are exact
    for (int i = 0; i < GRID_N; ++i)
        line[i] = float(i + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position);
        const Corner corner = corner_along(c.position);
        EXPECT_EQ(corner.lower, c.lower);
        EXPECT_EQ(corner.upper, (c.lower + 1) % GRID_N);
        EXPECT_EQ(corner.weight, c.weight);
        const double floor = std::floor(c.position), fraction = c.position - floor;
        const double expected =
            (1 - fraction) * line[wrap(int(floor))] + fraction * line[wrap(int(floor) + 1)];
        EXPECT_EQ((1 - corner.weight) * line[corner.lower] + corner.weight * line[corner.upper],
                  expected);
    }
}

const float FAR_POSITIONS[] = {
    std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    1.0e10f,
    -1.0e10f,
    3.0e9f,
    -3.0e9f,
    2.1e9f,
    -2.2e9f,
    2.0e9f,
    -2.0e9f,
    // the largest float below 2^31, and -2^31
    2147483520.0f,
    -2147483648.0f,
    FLT_MAX,
    -FLT_MAX,
};

// Only a diverging flow produces these. The conversions to int involved are undefined beyond the
// int range, which the sanitizer build reports; the corners must stay on the grid regardless.
TEST_F(Sampler, NonFiniteAndHugePositionsKeepTheCornersOnTheGrid) {
    for (float position : FAR_POSITIONS) {
        SCOPED_TRACE(testing::Message() << "position " << position);
        const Corner corner = corner_along(position);
        EXPECT_GE(corner.lower, 0);
        EXPECT_LT(corner.lower, GRID_N);
        EXPECT_EQ(corner.upper, (corner.lower + 1) % GRID_N);
        EXPECT_GE(corner.weight, 0.0f);
        EXPECT_LE(corner.weight, 1.0f);
    }
}

// Velocities that throw the departure point anywhere, on both axes at once, still read a blend
// of the source: finite, and within its range up to the rounding of the blend.
TEST_F(Sampler, NonFiniteAndHugeVelocitiesReadWithinTheSourceRange) {
    const std::vector<float> source = random_source(24);
    const float low = smallest(source.data(), FIELD_SIZE),
                high = largest(source.data(), FIELD_SIZE);
    for (float a : FAR_POSITIONS)
        for (float b : FAR_POSITIONS)
            for (float dt : {1.0f, -0.5f}) {
                const float* read = advected(source, a, b, dt);
                for (int k = 0; k < FIELD_SIZE; ++k)
                    ASSERT_TRUE(read[k] >= low - 1e-6f && read[k] <= high + 1e-6f)
                        << "a " << a << ", b " << b << ", dt " << dt << ": cell " << k
                        << " read " << read[k];
            }
}

} // namespace
