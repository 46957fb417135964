// Extreme sessions of the handlers kept as fixed cases beside the fuzz target: windows of zero,
// negative and int-range sizes, drags far outside the window, the time step driven to -50, and
// the back-trace corners of positions no calm flow produces. In the sanitizer build they also
// show that none of it is undefined behaviour.
#include "solver_fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>

namespace {

constexpr float PAINTED_DENSITY = 25.0f;
const int LAST_CELL = GRID_N - 1;
constexpr int DEFAULT_WINDOW = 500;
constexpr double TIME_STEP_CHANGE = 0.001;
constexpr float PUSH_LENGTH = 0.1f;
// A push is 0.1 along the motion with each component rounded to float: 1e-7 relative at most.
constexpr float PUSH_TOLERANCE = 1e-6f;

class FuzzCases : public FreshState {};

int painted_cells() {
    int painted = 0;
    for (int k = 0; k < FIELD_SIZE; ++k)
        painted += gas.density[k] == PAINTED_DENSITY;
    return painted;
}

float push_at(int k) {
    return std::hypot(gas.force_x[k], gas.force_y[k]);
}

bool all_finite(const float* field) {
    for (int k = 0; k < FIELD_SIZE; ++k)
        if (!std::isfinite(field[k]))
            return false;
    return true;
}

// The cell the last pointer event landed on, from the stored position (y kept bottom-up).
int last_pointer_cell() {
    const int64_t y = int64_t(viewer.window_height) - viewer.last_pointer_y;
    return pointer_cell(viewer.last_pointer_x, int(y));
}

// Presses a key `count` times and returns the last line it printed.
std::string press(unsigned char key, int count) {
    testing::internal::CaptureStdout();
    for (int p = 0; p < count; ++p)
        on_key(key, 0, 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    const size_t line_start = printed.rfind('\n', printed.size() >= 2 ? printed.size() - 2 : 0);
    return line_start == std::string::npos ? printed : printed.substr(line_start + 1);
}

// A position modulo GRID_N, in [0, GRID_N).
double wrapped(double position) {
    const double folded = std::fmod(position, double(GRID_N));
    return folded < 0 ? folded + GRID_N : folded;
}

TEST(CornerAlongOfExtremePositions, CornersOnTheGridWithTheWeightOfABlend) {
    const float positions[] = {
        0.0f, -0.0f, 0.25f, -0.25f, -1.0e-30f, -1.0f, -3.0f, float(GRID_N) - 0.25f,
        // Just above a negative whole number: p - 1 rounds in float onto the next one down.
        std::nextafter(-2.0f, 0.0f), std::nextafter(-64.0f, 0.0f),
        // Beyond 2^24 floats lie 2 apart, so p - 1 rounds to p - 2 (for these) or to p.
        -16777218.0f, -16777222.0f, 16777218.0f, 2.0e9f, -2.0e9f, 3.0e9f, -3.0e9f, 1.0e30f, FLT_MAX,
        -FLT_MAX, std::numeric_limits<float>::denorm_min(),
        -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    // The fraction comes from a float below GRID_N in magnitude once folded: well within 1e-4.
    constexpr double POINT_TOLERANCE = 1e-4;
    for (const float position : positions) {
        SCOPED_TRACE(testing::Message() << "position " << position);
        const Corner corner = corner_along(position);
        ASSERT_GE(corner.lower, 0);
        ASSERT_LE(corner.lower, LAST_CELL);
        EXPECT_EQ(corner.upper, (corner.lower + 1) % GRID_N);
        // Weights outside [0, 1] would extrapolate instead of blending the two corners.
        EXPECT_GE(corner.weight, 0.0f) << "weight " << double(corner.weight);
        EXPECT_LE(corner.weight, 1.0f) << "weight " << double(corner.weight);
        if (!std::isfinite(position))
            continue;
        // The corner and weight name the same point of the periodic grid as the position.
        const double error = wrapped(corner.lower + double(corner.weight)) - wrapped(position);
        EXPECT_NEAR(std::remainder(error, double(GRID_N)), 0.0, POINT_TOLERANCE);
    }
}

// A flow so fast that every departure point lies some 2.5e7 cells upstream, where floats are two
// apart, with the density alternating 0 and 25 from column to column: a blend of the source can
// never leave [0, 25], up to the rounding of its weights (25 * 2^-20 is ample for that).
TEST_F(FuzzCases, DensityCarriedAlongAFarFlowStaysWithinItsSource) {
    constexpr float dt = 0.5f;
    const float speed = 2.5e7f / (float(GRID_N) * dt);
    for (int k = 0; k < FIELD_SIZE; ++k) {
        gas.velocity_x[k] = speed;
        gas.density_source[k] = (k % GRID_N) % 2 ? PAINTED_DENSITY : 0.0f;
    }
    density_step(dt);
    constexpr float SLACK = PAINTED_DENSITY / (1 << 20);
    for (int k = 0; k < FIELD_SIZE; ++k) {
        ASSERT_GE(gas.density[k], -SLACK) << "cell " << k;
        ASSERT_LE(gas.density[k], PAINTED_DENSITY + SLACK) << "cell " << k;
    }
}

struct PointerCase {
    int width, height, x, y;
    int cell;
};

TEST_F(FuzzCases, ExtremePointerPositionsLandOnTheirDocumentedCell) {
    const int last_row = GRID_N * LAST_CELL;
    const PointerCase cases[] = {
        {0, 0, 250, 250, 0}, // zero-size window: index 0 on both axes
        {0, 0, INT_MIN, INT_MAX, 0},
        {0, DEFAULT_WINDOW, 250, 0, last_row}, // x / 0 is infinite: column 0
        {DEFAULT_WINDOW, 0, 499, 250, LAST_CELL},
        {DEFAULT_WINDOW, 0, 499, -250, LAST_CELL},
        {DEFAULT_WINDOW, DEFAULT_WINDOW, -30, 650, 0},
        {DEFAULT_WINDOW, DEFAULT_WINDOW, 499, 0, LAST_CELL + last_row},
        {DEFAULT_WINDOW, DEFAULT_WINDOW, INT_MIN, INT_MIN, last_row},
        {DEFAULT_WINDOW, DEFAULT_WINDOW, INT_MAX, INT_MAX, LAST_CELL},
        {DEFAULT_WINDOW, DEFAULT_WINDOW, INT_MIN, INT_MAX, 0},
        {DEFAULT_WINDOW, DEFAULT_WINDOW, INT_MAX, INT_MIN, LAST_CELL + last_row},
        {1, 1, 0, 0, last_row},
        {-DEFAULT_WINDOW, -DEFAULT_WINDOW, 250, 250, last_row},
        {INT_MAX, INT_MAX, INT_MAX, 0, LAST_CELL + last_row},
        {INT_MIN, INT_MIN, INT_MIN, 0, LAST_CELL + last_row},
    };
    for (const PointerCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " window, event (" << c.x
                                        << ", " << c.y << ")");
        reset_state();
        record_window_size(c.width, c.height);
        EXPECT_EQ(pointer_cell(c.x, c.y), c.cell);
        on_pointer_drag(c.x, c.y);
        EXPECT_EQ(gas.density[c.cell], PAINTED_DENSITY);
        EXPECT_EQ(painted_cells(), 1);
        // Every event here is away from the start position (0, 0), so it pushes by 0.1.
        EXPECT_NEAR(push_at(c.cell), PUSH_LENGTH, PUSH_TOLERANCE);
    }
}

TEST_F(FuzzCases, DragAcrossTheWholeIntRangePushesByTheUsualLength) {
    for (const int from : {INT_MIN, INT_MAX}) {
        const int to = from == INT_MIN ? INT_MAX : INT_MIN;
        SCOPED_TRACE(testing::Message() << "from " << from << " to " << to);
        reset_state();
        record_window_size(DEFAULT_WINDOW, DEFAULT_WINDOW);
        on_pointer_drag(from, from);
        on_pointer_drag(to, to);
        EXPECT_NEAR(push_at(pointer_cell(to, to)), PUSH_LENGTH, PUSH_TOLERANCE);
    }
}

TEST_F(FuzzCases, ZeroSizeWindowStirringPaintsCellZeroAndNeverPushes) {
    record_window_size(0, 0);
    on_key('a', 0, 0);
    // At rest the back-trace lands on the cell itself up to a blend below 1e-4 of a neighbour
    // (float cell centres), so cell 0 leaks at most 25e-4 a frame, which the decay of 0.995 per
    // frame caps at 25e-4 / 0.005 = 0.5. Gas moved by a push would put far more anywhere.
    constexpr float LEAK_LIMIT = PAINTED_DENSITY * 1e-4f / 0.005f;
    for (int frame = 1; frame <= 300; ++frame) {
        run_frame();
        ASSERT_EQ(gas.density[0], PAINTED_DENSITY) << "frame " << frame;
    }
    for (int k = 1; k < FIELD_SIZE; ++k)
        ASSERT_LE(gas.density[k], LEAK_LIMIT) << "cell " << k;
    for (int k = 0; k < FIELD_SIZE; ++k) {
        ASSERT_EQ(gas.velocity_x[k], 0.0f) << "cell " << k;
        ASSERT_EQ(gas.velocity_y[k], 0.0f) << "cell " << k;
    }
}

TEST_F(FuzzCases, ScriptedPointerInDegenerateWindowsPaintsOneCellWithinTheGrid) {
    const int sizes[][2] = {
        {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, {-1, -1},     {1, 1},
        {INT_MAX, 0},       {0, INT_MIN},       {2, INT_MAX}, {INT_MIN, DEFAULT_WINDOW}};
    for (const auto& size : sizes) {
        for (const double t : {0.0, 0.5, 1.0e6, 1.0e300}) {
            SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1] << " window, t = " << t);
            reset_state();
            record_window_size(size[0], size[1]);
            scripted_pointer(t);
            const int cell = last_pointer_cell();
            ASSERT_GE(cell, 0);
            ASSERT_LT(cell, FIELD_SIZE);
            EXPECT_EQ(gas.density[cell], PAINTED_DENSITY);
            EXPECT_EQ(painted_cells(), 1);
        }
        reset_state();
        record_window_size(size[0], size[1]);
        on_key('a', 0, 0);
        for (int frame = 0; frame < 100; ++frame)
            run_frame();
        EXPECT_TRUE(all_finite(gas.velocity_x) && all_finite(gas.velocity_y) &&
                    all_finite(gas.density))
            << size[0] << " x " << size[1] << " window";
    }
}

// 50,500 presses of t take the time step from 0.5 to -50, where the flow blows up at once; the
// frames must still run, keep their bookkeeping and paint under the scripted pointer.
TEST_F(FuzzCases, TimeStepDrivenToMinusFiftyThenStirredFrames) {
    EXPECT_EQ(press('t', 50500), "dt = -50.000000\n");
    record_window_size(DEFAULT_WINDOW, DEFAULT_WINDOW);
    on_key('a', 0, 0);
    for (int frame = 1; frame <= 100; ++frame) {
        const double sim_time_before = viewer.sim_time;
        run_frame();
        ASSERT_EQ(viewer.sim_time, sim_time_before + viewer.time_step) << "frame " << frame;
        ASSERT_EQ(gas.density[last_pointer_cell()], PAINTED_DENSITY) << "frame " << frame;
    }
    const double before = viewer.time_step;
    press('y', 1);
    // One double addition at magnitude 50 rounds by 1e-14 at most.
    EXPECT_NEAR(viewer.time_step - before, TIME_STEP_CHANGE, 1e-12);
}

} // namespace
