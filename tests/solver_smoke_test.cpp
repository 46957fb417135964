/*
 * Runs one frame from initial state, requiring velocity_x stay zero.
 */
#include "simulation.h"
#include "viewer.h"

#include <gtest/gtest.h>

// Equality is exact: rounding residue fails, -0.0f passes.
TEST(Smoke, OneFrameFromZeroStaysZero) {
    init_simulation();
    run_frame();
    for (int k = 0; k < FIELD_SIZE; ++k) ASSERT_EQ(gas.velocity_x[k], 0.0f);
}
