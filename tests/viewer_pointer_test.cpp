// Pointer forcing: the cell under the pointer, the push it gets, and the scripted pointer's path.
#include "solver_fixture.h"

#include <climits>
#include <cstdint>

namespace {

constexpr float PAINTED = 25.0f;

// Cells the event must not touch: everything but cell k at zero.
void expect_only_cell_touched(int k) {
    for (int other = 0; other < FIELD_SIZE; ++other) {
        if (other == k)
            continue;
        ASSERT_EQ(gas.density[other], 0.0f) << "cell " << other;
        ASSERT_EQ(gas.force_x[other], 0.0f) << "cell " << other;
        ASSERT_EQ(gas.force_y[other], 0.0f) << "cell " << other;
    }
}

using PointerTest = FreshState;

// Each case: a window size and the previous position, then one event. Expectations derive from
// GRID_N: the window spans GRID_N + 1 cells (so in a window 2 (GRID_N + 1) pixels wide pixel
// 2 c + 1 is in cell c), its middle is cell GRID_N / 2 and its far edges cap to GRID_N - 1;
// positions before the window's start, or a zero size, give cell 0. The extreme ints make H - y and
// x - last overflow int; the sanitizer build reports any undefined step. The push must be 0.1 long
// along the motion (pointing along (dx, dy) with dx = x - last x and dy = (H - y) - last y), or
// nothing when the position did not change.
TEST_F(PointerTest, EventLandsOnItsCellWithAPushOfOneTenth) {
    struct Case {
        const char* name;
        int width, height, last_x, last_y, x, y;
        int cell_i, cell_j;
    };
    const int mid = GRID_N / 2, last = GRID_N - 1;
    const int scale_window = 2 * (GRID_N + 1); // pixel 2 c + 1 is the middle of cell c
    // In a window 6 (GRID_N + 1) by 4 (GRID_N + 1) pixels cell b starts exactly at pixel 6 b
    // (4 b up); dividing first in floating point lands just below b for some b, 29 at 100 among
    // them, where the exact quotient is b.
    const int boundary = GRID_N * 29 / 100;
    const Case cases[] = {
        {"middle of the window", 500, 500, 0, 0, 250, 250, mid, mid},
        {"left of the window", 500, 500, 0, 0, -30, 250, 0, mid},
        {"last pixel column, truncated then capped", 500, 500, 0, 0, 499, 250, last, mid},
        {"top edge, capped", 500, 500, 0, 0, 250, 0, mid, last},
        {"last pixel row at the bottom", 500, 500, 0, 0, 250, 499, mid, 0},
        {"GRID_N + 1 cells across the window", scale_window, scale_window, 0, 0,
         2 * (GRID_N - 2) + 1, scale_window - (2 * (GRID_N - 3) + 1), GRID_N - 2, GRID_N - 3},
        {"cell boundary on a whole pixel", 6 * (GRID_N + 1), 4 * (GRID_N + 1), 0, 0, 6 * boundary,
         4 * (GRID_N + 1) - 4 * boundary, boundary, boundary},
        {"beyond the bottom-left corner", 500, 500, 0, 0, -30, 650, 0, 0},
        {"right of and above the window", 500, 500, 0, 0, 900, -400, last, last},
        {"zero-size window", 0, 0, 0, 0, 250, 250, 0, 0},
        {"zero-size window at its origin", 0, 0, 7, -3, 0, 0, 0, 0},
        {"zero-size window, extreme event", 0, 0, INT_MAX, INT_MIN, INT_MIN, INT_MAX, 0, 0},
        {"most negative event", 500, 500, 0, 0, INT_MIN, INT_MIN, 0, last},
        {"x - last and H - y beyond int", 500, 500, INT_MAX, INT_MIN, INT_MIN, INT_MAX, 0, 0},
        {"largest window", INT_MAX, INT_MAX, INT_MIN, INT_MIN, INT_MAX, INT_MIN, last, last},
        {"most negative window", INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MIN, INT_MAX, last, last},
        {"mixed window", INT_MIN, INT_MAX, 0, 0, INT_MAX, 0, 0, last},
        {"no motion far outside", 500, 500, INT_MIN, 600, INT_MIN, -100, 0, last},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_state();
        record_window_size(c.width, c.height);
        viewer.last_pointer_x = c.last_x;
        viewer.last_pointer_y = c.last_y;
        const int64_t bottom_up_y = int64_t(c.height) - c.y;
        const double dx = double(int64_t(c.x) - c.last_x), dy = double(bottom_up_y - c.last_y);
        const int k = cell(c.cell_i, c.cell_j);
        EXPECT_EQ(pointer_cell(c.x, c.y), k);
        on_pointer_drag(c.x, c.y);
        EXPECT_EQ(gas.density[k], PAINTED);
        expect_only_cell_touched(k);
        const double push_x = gas.force_x[k], push_y = gas.force_y[k];
        if (dx == 0 && dy == 0) {
            EXPECT_EQ(push_x, 0.0);
            EXPECT_EQ(push_y, 0.0);
        } else {
            // Each component is rounded to float once: the length errs by well under 1e-8.
            EXPECT_NEAR(std::hypot(push_x, push_y), 0.1, 1e-8);
            EXPECT_NEAR(push_x * dy - push_y * dx, 0.0, 1e-7 * std::hypot(dx, dy))
                << "not along the motion";
            EXPECT_GT(push_x * dx + push_y * dy, 0.0) << "against the motion";
        }
        EXPECT_EQ(viewer.last_pointer_x, c.x);
        if (bottom_up_y >= INT_MIN && bottom_up_y <= INT_MAX) {
            EXPECT_EQ(viewer.last_pointer_y, bottom_up_y)
                << "stored unclamped and turned bottom-up";
        }
    }
}

// The hand-worked event: from (0, 0) to the middle of a 500 x 500 window, dx = dy = 250.
TEST_F(PointerTest, FirstEventInTheMiddleGivesTheWorkedValues) {
    record_window_size(500, 500);
    on_pointer_drag(250, 250);
    const int k = cell(GRID_N / 2, GRID_N / 2);
    EXPECT_NEAR(gas.force_x[k], 0.0707, 1e-4);
    EXPECT_NEAR(gas.force_y[k], 0.0707, 1e-4);
    EXPECT_EQ(gas.density[k], PAINTED);
    EXPECT_EQ(viewer.last_pointer_x, 250);
    EXPECT_EQ(viewer.last_pointer_y, 250);
}

// The push depends on the direction only: a 3-4-5 move gives (0.06, 0.08) at any scale.
TEST_F(PointerTest, PushLengthDoesNotDependOnTheDistance) {
    for (int scale : {1, 10, 1000, 100000}) {
        SCOPED_TRACE(testing::Message() << "move of " << 5 * scale << " pixels");
        reset_state();
        record_window_size(500, 500);
        viewer.last_pointer_x = 250;
        viewer.last_pointer_y = 250;
        const int x = 250 + 3 * scale, y = 250 - 4 * scale; // upward on screen is +y in the grid
        on_pointer_drag(x, y);
        const int k = pointer_cell(x, y);
        EXPECT_NEAR(gas.force_x[k], 0.06, 1e-8);
        EXPECT_NEAR(gas.force_y[k], 0.08, 1e-8);
    }
}

// Pushes into one cell add up; the density is set, not added, and set again without motion.
TEST_F(PointerTest, SameCellAddsPushesAndSetsTheDensityAgain) {
    record_window_size(500, 500);
    on_pointer_drag(250, 250);
    const int k = cell(GRID_N / 2, GRID_N / 2);
    const float first_x = gas.force_x[k], first_y = gas.force_y[k];
    gas.density[k] = 7.0f;
    on_pointer_drag(250, 250); // no motion: no push
    EXPECT_EQ(gas.force_x[k], first_x);
    EXPECT_EQ(gas.force_y[k], first_y);
    EXPECT_EQ(gas.density[k], PAINTED);
    on_pointer_drag(251, 250); // one pixel right, still the same cell
    ASSERT_EQ(pointer_cell(251, 250), k);
    EXPECT_FLOAT_EQ(gas.force_x[k], first_x + 0.1f);
    EXPECT_EQ(gas.force_y[k], first_y);
    EXPECT_EQ(gas.density[k], PAINTED);
}

// The positions the frames feed from sim_time 0 at the default time step in the default window,
// checked through the stored last position (y turned bottom-up).
TEST_F(PointerTest, ScriptedPointerFollowsItsPath) {
    record_window_size(500, 500);
    viewer.auto_animation = 1;
    const int path[][2] = {{150, 150}, {222, 222}, {333, 333}, {326, 325}, {211, 210}, {151, 151}};
    for (const auto& point : path) {
        SCOPED_TRACE(testing::Message() << "frame at sim_time " << viewer.sim_time);
        run_frame();
        EXPECT_EQ(viewer.last_pointer_x, point[0]);
        EXPECT_EQ(viewer.last_pointer_y, 500 - point[1]);
        EXPECT_EQ(gas.density[pointer_cell(point[0], point[1])], PAINTED);
    }
}

// Thousands of frames along, where a slip in either angular frequency has moved the point by
// many pixels: horizontal cos((10 + 1/175) t), vertical cos(10 t), each times a fifth of the
// 500-pixel window, truncated, taken from its centre. sim_time after n frames of the default
// step is n * 0.5, exactly.
TEST_F(PointerTest, ScriptedPointerFarAlongItsPathFollowsTheDocumentedFrequencies) {
    record_window_size(500, 500);
    for (int frames : {2199, 3000, 4321, 6000}) {
        SCOPED_TRACE(testing::Message() << frames << " frames along");
        const double t = frames * 0.5;
        const int x = 250 - int(std::cos((10.0 + 1.0 / 175.0) * t) * 100);
        const int y = 250 - int(std::cos(10.0 * t) * 100);
        scripted_pointer(t);
        EXPECT_EQ(viewer.last_pointer_x, x);
        EXPECT_EQ(viewer.last_pointer_y, 500 - y);
    }
}

// (150, 150) is in the upper left quarter of the window, which is row 70 of 100 bottom-up.
TEST_F(PointerTest, ScriptedPointerStartsOnCell30And70) {
    if (GRID_N != 100)
        GTEST_SKIP() << "the worked cell belongs to the 100 x 100 grid";
    record_window_size(500, 500);
    viewer.auto_animation = 1;
    run_frame();
    EXPECT_EQ(gas.density[cell(30, 70)], PAINTED);
    EXPECT_EQ(pointer_cell(150, 150), cell(30, 70));
}

// A zero-size window puts every scripted position, and so every painted cell, at cell 0.
TEST_F(PointerTest, ScriptedPointerInAZeroSizeWindowPaintsCellZero) {
    viewer.auto_animation = 1;
    for (int frame = 0; frame < 5; ++frame) {
        run_frame();
        EXPECT_EQ(gas.density[0], PAINTED) << "frame " << frame;
        EXPECT_EQ(viewer.last_pointer_x, 0);
        EXPECT_EQ(viewer.last_pointer_y, 0);
    }
}

} // namespace
