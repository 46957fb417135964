// The frame loop: prepare, velocity step, density step, scripted pointer, then sim_time.
#include "solver_fixture.h"

#include <initializer_list>
#include <vector>

namespace {

constexpr float PAINTED = 25.0f;

using FrameTest = FreshState;

// A uniform force F chosen so that, decayed once (0.85 F) and integrated over dt, the new
// velocity carries the gas exactly one column in the same frame: it shows that the force is
// decayed before the velocity step and that the density moves along the new velocity, not the
// old (zero) one. The transforms round the uniform velocity by about 1e-6 of itself; the
// displaced departure points blend in neighbours by under 1e-4.
TEST_F(FrameTest, DensityMovesAlongTheVelocityOfTheSameFrame) {
    const float dt = float(viewer.time_step);
    const float velocity = CELL_SIZE / dt;
    const float force = velocity / (0.85f * dt);
    std::fill_n(gas.force_x, FIELD_SIZE, force);
    std::vector<float> old(FIELD_SIZE);
    fill_random(old.data(), FIELD_SIZE, 0.0f, PAINTED, 51);
    std::copy(old.begin(), old.end(), gas.density);
    run_frame();
    for (int k = 0; k < FIELD_SIZE; ++k) {
        ASSERT_NEAR(gas.velocity_x[k], velocity, 1e-5 * velocity) << k;
        ASSERT_NEAR(gas.velocity_y[k], 0.0f, 1e-5 * velocity) << k;
    }
    for (int j = 0; j < GRID_N; ++j)
        for (int i = 0; i < GRID_N; ++i)
            ASSERT_NEAR(gas.density[cell(i, j)], 0.995f * old[cell(wrap(i - 1), j)], 1e-4 * PAINTED)
                << "cell (" << i << ", " << j << ")";
}

// The scripted pointer runs after the density step: in the first frame from rest its cell holds
// exactly 25 and its push is not yet decayed, and the velocity is still exactly zero because the
// push came after the velocity step. The next frame decays the push before it paints again.
TEST_F(FrameTest, ScriptedPointerActsAfterTheSolverSteps) {
    record_window_size(500, 500);
    viewer.auto_animation = 1;
    run_frame();
    const int k = pointer_cell(viewer.last_pointer_x, viewer.window_height - viewer.last_pointer_y);
    EXPECT_EQ(gas.density[k], PAINTED);
    const float push_x = gas.force_x[k], push_y = gas.force_y[k];
    EXPECT_NEAR(std::hypot(push_x, push_y), 0.1, 1e-8);
    for (const float* velocity : {gas.velocity_x, gas.velocity_y})
        for (int other = 0; other < FIELD_SIZE; ++other)
            ASSERT_EQ(velocity[other], 0.0f) << other;
    run_frame();
    const int next =
        pointer_cell(viewer.last_pointer_x, viewer.window_height - viewer.last_pointer_y);
    ASSERT_NE(next, k);
    EXPECT_EQ(gas.density[next], PAINTED);
    EXPECT_FLOAT_EQ(gas.force_x[k], 0.85f * push_x);
    EXPECT_FLOAT_EQ(gas.force_y[k], 0.85f * push_y);
}

// After a flow came to rest at a negative step, the first frame at a step of zero or above, and
// only such a frame, starts from rest: a uniform flow (which no step damps) is gone after it and
// still there after a frame at a negative step.
TEST_F(FrameTest, FlowThatCameToRestBelowZeroRestsAgainOnceTheStepIsNotNegative) {
    struct Case {
        double step;
        bool at_rest;
    };
    for (const Case c : {Case{-0.001, false}, Case{0.0, true}, Case{0.5, true}}) {
        SCOPED_TRACE(c.step);
        std::fill_n(gas.velocity_x, FIELD_SIZE, 0.01f);
        viewer.time_step = c.step;
        viewer.rest_on_return = 1;
        run_frame();
        EXPECT_EQ(viewer.rest_on_return, c.at_rest ? 0 : 1);
        for (int k = 0; k < FIELD_SIZE; ++k)
            ASSERT_NEAR(gas.velocity_x[k], c.at_rest ? 0.0f : 0.01f, 1e-7f) << k;
    }
}

// sim_time grows by the full 64-bit time step in every frame, scripted pointer on or off.
TEST_F(FrameTest, SimTimeAdvancesByTheTimeStepEveryFrame) {
    for (double time_step : {0.5, 0.001, -0.25}) {
        for (int animation : {0, 1}) {
            SCOPED_TRACE(testing::Message()
                         << "time step " << time_step << ", auto_animation " << animation);
            reset_state();
            record_window_size(500, 500);
            viewer.time_step = time_step;
            viewer.auto_animation = animation;
            double expected = 0;
            for (int frame = 0; frame < 7; ++frame) {
                run_frame();
                expected += time_step;
                ASSERT_EQ(viewer.sim_time, expected) << "frame " << frame;
            }
        }
    }
}

// Three frames with the scripted pointer off take sim_time to 1.5; switched on then, it starts
// at that point of its path, (326, 325), the fourth of the positions from sim_time 0, and not
// at the first, (150, 150).
TEST_F(FrameTest, ScriptedPointerSwitchedOnLaterStartsAtTheCurrentTime) {
    record_window_size(500, 500);
    for (int frame = 0; frame < 3; ++frame)
        run_frame();
    EXPECT_EQ(viewer.last_pointer_x, 0);
    EXPECT_EQ(viewer.last_pointer_y, 0);
    on_key('a', 0, 0);
    run_frame();
    EXPECT_EQ(viewer.last_pointer_x, 326);
    EXPECT_EQ(viewer.last_pointer_y, 500 - 325);
}

} // namespace
