// Long runs of the frame loop with the scripted pointer stirring, as the window would run them.
#include "solver_fixture.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace {

constexpr float PAINTED_DENSITY = 25.0f;
constexpr double TIME_STEP_CHANGE = 0.001;
constexpr int SOAK_WINDOW = 500;

// Resident memory of the process that no file backs, in bytes: the resident set less its
// file-backed pages, since library code paged in late (libm's slow paths, say) is no growth.
long anonymous_resident_bytes() {
    long total_pages = 0, resident_pages = 0, file_pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    const int read = std::fscanf(statm, "%ld %ld %ld", &total_pages, &resident_pages, &file_pages);
    std::fclose(statm);
    return read == 3 ? (resident_pages - file_pages) * sysconf(_SC_PAGESIZE) : -1;
}

// Bytes held by the C heap, mapped chunks included.
size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

bool all_finite(const float* field) {
    for (int k = 0; k < FIELD_SIZE; ++k)
        if (!std::isfinite(field[k]))
            return false;
    return true;
}

void expect_fields_finite(int frame) {
    for (const float* field : {gas.velocity_x, gas.velocity_y, gas.density, gas.density_source,
                               gas.force_x, gas.force_y})
        ASSERT_TRUE(all_finite(field)) << "after frame " << frame;
}

// Each density is a bilinear blend of four decayed densities, all in [0, 25], with weights in
// [0, 1] whose sum is 1 only up to rounding: a few float roundings, each 2^-24 relative, let a
// blend stray past the range of its inputs by a few ulps of 25. 25 * 2^-20 leaves room for 16.
constexpr float DENSITY_SLACK = PAINTED_DENSITY / (1 << 20);

void expect_density_in_range(int frame) {
    for (int k = 0; k < FIELD_SIZE; ++k) {
        ASSERT_GE(gas.density[k], -DENSITY_SLACK) << "cell " << k << " after frame " << frame;
        ASSERT_LE(gas.density[k], PAINTED_DENSITY + DENSITY_SLACK)
            << "cell " << k << " after frame " << frame;
    }
}

// The window at its start size with the scripted pointer on.
class Soak : public FreshState {
  protected:
    void SetUp() override {
        FreshState::SetUp();
        record_window_size(SOAK_WINDOW, SOAK_WINDOW);
        on_key('a', 0, 0);
    }
};

TEST_F(Soak, TwentyThousandStirredFramesStayFiniteBoundedAndAllocateNothing) {
    constexpr int FRAMES = 20000, WARM_UP = 1000, CHECK_EVERY = 250;
    long resident_after_warm_up = 0;
    size_t heap_after_warm_up = 0;
    for (int frame = 1; frame <= FRAMES; ++frame) {
        run_frame();
        if (frame % CHECK_EVERY == 0 || frame == FRAMES) {
            expect_fields_finite(frame);
            expect_density_in_range(frame);
            if (HasFatalFailure())
                return;
        }
        if (frame == WARM_UP) {
            resident_after_warm_up = anonymous_resident_bytes();
            heap_after_warm_up = heap_in_use();
        }
    }
    ASSERT_GT(resident_after_warm_up, 0) << "no /proc/self/statm";
    // Every field was allocated with the session and touched within the warm-up, and a frame
    // allocates nothing, so nothing should grow. A leak of even one small block per frame would
    // add over 300 KiB over the 19,000 frames measured; the slack only absorbs a few one-off pages
    // that a runtime (sanitizer, stdio) may map on its own.
    constexpr long RESIDENT_SLACK = 64 * 1024;
    constexpr long HEAP_SLACK = 16 * 1024;
    const long resident_growth = anonymous_resident_bytes() - resident_after_warm_up;
    const long heap_growth = long(heap_in_use() - heap_after_warm_up);
    RecordProperty("resident_growth_bytes", std::to_string(resident_growth));
    RecordProperty("heap_growth_bytes", std::to_string(heap_growth));
    EXPECT_LE(resident_growth, RESIDENT_SLACK);
    EXPECT_LE(heap_growth, HEAP_SLACK);
}

// Presses a key with its time step line kept off the test log.
void press_quietly(unsigned char key) {
    testing::internal::CaptureStdout();
    on_key(key, 0, 0);
    testing::internal::GetCapturedStdout();
}

// t pressed 1,000 times from 0.5 gives dt = -0.5: the back-trace runs forward in time and the
// flow is free to blow up to inf and NaN. What must hold is that nothing traps, the keys still
// answer and simulated time keeps its bookkeeping.
TEST_F(Soak, NegativeTimeStepKeepsRunningAndAnsweringKeys) {
    constexpr int PRESSES = 1000, FRAMES = 3000, KEY_CHECK_EVERY = 500;
    testing::internal::CaptureStdout();
    for (int p = 0; p < PRESSES; ++p)
        on_key('t', 0, 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string last_line = "dt = -0.500000\n";
    ASSERT_GE(printed.size(), last_line.size());
    EXPECT_EQ(printed.substr(printed.size() - last_line.size()), last_line);

    // One key press changes the time step by 0.001 up to the rounding of one double addition at
    // magnitude 0.5 (1e-16); 1e-12 is far from any other step.
    constexpr double KEY_TOLERANCE = 1e-12;
    for (int frame = 1; frame <= FRAMES; ++frame) {
        const double sim_time_before = viewer.sim_time;
        run_frame();
        ASSERT_EQ(viewer.sim_time, sim_time_before + viewer.time_step) << "frame " << frame;
        if (frame % KEY_CHECK_EVERY != 0)
            continue;
        for (const unsigned char key : {'t', 'y'}) {
            const double before = viewer.time_step;
            press_quietly(key);
            const double change = key == 't' ? -TIME_STEP_CHANGE : TIME_STEP_CHANGE;
            ASSERT_NEAR(viewer.time_step - before, change, KEY_TOLERANCE)
                << key << " at frame " << frame;
        }
    }
    EXPECT_NEAR(viewer.time_step, -0.5, PRESSES * KEY_TOLERANCE);
}

} // namespace
