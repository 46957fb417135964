// Frames, stirring and pointer drags allocate nothing once the program runs.
#include "counting_allocator.h"
#include "solver_fixture.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <malloc.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The compiler may drop an allocation whose pointer goes nowhere; storing it here keeps it.
void* volatile kept;

struct Aligned {
    alignas(64) float values[16]; // beyond the default new alignment: the aligned forms
};

struct HeapCall {
    const char* name;
    void (*allocate_and_release)();
};

const HeapCall HEAP_CALLS[] = {
    {"malloc", [] { kept = std::malloc(64); std::free(kept); }},
    {"calloc", [] { kept = std::calloc(8, 8); std::free(kept); }},
    {"realloc", [] { kept = std::realloc(nullptr, 64); std::free(kept); }},
    {"posix_memalign",
     [] {
         void* pointer = nullptr;
         if (posix_memalign(&pointer, 64, 64) == 0) kept = pointer;
         std::free(kept);
     }},
    {"aligned_alloc", [] { kept = aligned_alloc(64, 64); std::free(kept); }},
    {"memalign", [] { kept = memalign(64, 64); std::free(kept); }},
    {"new", [] { kept = new int(1); delete static_cast<int*>(kept); }},
    {"new[]", [] { kept = new int[16]; delete[] static_cast<int*>(kept); }},
    {"aligned new", [] { kept = new Aligned; delete static_cast<Aligned*>(kept); }},
    {"aligned new[]", [] { kept = new Aligned[2]; delete[] static_cast<Aligned*>(kept); }},
    // Inside shared libraries, which reach the allocator through their own references.
    {"fftwf_malloc", [] { kept = fftwf_malloc(64); fftwf_free(kept); }},
    {"strdup", [] { kept = strdup("gas"); std::free(kept); }},
};

// Without this the frame test could not fail.
TEST(HeapCounter, CountsEachFormOfAllocationAndItsRelease) {
    for (const HeapCall& call : HEAP_CALLS) {
        SCOPED_TRACE(call.name);
        arm_heap_counter();
        call.allocate_and_release();
        const HeapCallCounts counts = disarm_heap_counter();
        EXPECT_GE(counts.allocations, 1);
        EXPECT_GE(counts.releases, 1);
    }
}

constexpr int WINDOW_SIZE = 500;
constexpr int WARM_UP_FRAMES = 5; // room for anything made once, on first use
constexpr int COUNTED_ROUNDS = 250;

// A drag position for round r: sweeps the window and the margin around it, where the pointer
// lands on the edge cells.
int drag_coordinate(int r, int step) {
    const int margin = WINDOW_SIZE / 5;
    return (step * r) % (WINDOW_SIZE + 2 * margin) - margin;
}

bool any_nonzero(const float* field) {
    for (int k = 0; k < FIELD_SIZE; ++k)
        if (field[k] != 0.0f) return true;
    return false;
}

// Fresh state, the scripted stirring on at `time_step`, and the warm-up frames run.
void start_stirring(double time_step) {
    reset_state();
    record_window_size(WINDOW_SIZE, WINDOW_SIZE);
    viewer.auto_animation = 1;
    viewer.time_step = time_step;
    for (int frame = 0; frame < WARM_UP_FRAMES; ++frame) run_frame();
}

void expect_no_heap_calls(const HeapCallCounts& counts) {
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.releases, 0);
}

TEST(FrameAllocation, StirredFramesAndDragsAllocateNothing) {
    start_stirring(ViewerState{}.time_step);
    arm_heap_counter();
    for (int r = 0; r < COUNTED_ROUNDS; ++r) {
        const float dt = float(viewer.time_step);
        prepare_frame();
        velocity_step(dt);
        density_step(dt);
        on_pointer_drag(drag_coordinate(r, 37), drag_coordinate(r, 53));
        run_frame();
        on_pointer_drag(drag_coordinate(r, 41), drag_coordinate(r, 29));
    }
    expect_no_heap_calls(disarm_heap_counter());
    // The frames did move gas, so the steps ran their whole course.
    EXPECT_TRUE(any_nonzero(gas.density));
    EXPECT_TRUE(any_nonzero(gas.velocity_x));
    EXPECT_TRUE(any_nonzero(gas.velocity_y));
}

// Far below zero the damping of the highest wave numbers overflows and every frame ends with
// the flow brought to rest, a path of its own that must not allocate either.
TEST(FrameAllocation, FramesThatEndAtRestAllocateNothing) {
    start_stirring(-2 * std::log(FLT_MAX) / (0.001 * GRID_N * GRID_N / 2));
    arm_heap_counter();
    for (int r = 0; r < COUNTED_ROUNDS / 5; ++r) {
        run_frame();
        on_pointer_drag(drag_coordinate(r, 41), drag_coordinate(r, 29));
    }
    expect_no_heap_calls(disarm_heap_counter());
    EXPECT_FALSE(any_nonzero(gas.velocity_x));
    EXPECT_TRUE(any_nonzero(gas.density));
}

} // namespace
