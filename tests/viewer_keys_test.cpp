// The key table: which bytes act, what they change, what they print.
#include "solver_fixture.h"
#include "text_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

class KeyTable : public testing::Test {
  protected:
    void SetUp() override { viewer = ViewerState{}; }
};

// Presses key once with stdout captured; returns what it printed.
std::string press(unsigned char key) {
    testing::internal::CaptureStdout();
    on_key(key, 123, -45); // the pointer position is ignored
    return testing::internal::GetCapturedStdout();
}

void expect_same_settings(const ViewerState& actual, const ViewerState& expected) {
    // t and y add +-0.001 once to 0.5: one double rounding on either side.
    EXPECT_DOUBLE_EQ(actual.time_step, expected.time_step);
    EXPECT_EQ(actual.sim_time, expected.sim_time);
    EXPECT_EQ(actual.auto_animation, expected.auto_animation);
    EXPECT_EQ(actual.wireframe, expected.wireframe);
    EXPECT_EQ(actual.show_vectors, expected.show_vectors);
    EXPECT_EQ(actual.window_width, expected.window_width);
    EXPECT_EQ(actual.window_height, expected.window_height);
    EXPECT_EQ(actual.last_pointer_x, expected.last_pointer_x);
    EXPECT_EQ(actual.last_pointer_y, expected.last_pointer_y);
}

// Every byte, pressed twice from the start: a, w and v toggle silently and come back; t and y
// move the step and print it each time; everything else, upper case included, does nothing.
TEST_F(KeyTable, EveryByteActsAsTheTableSays) {
    for (int code = 0; code < 256; ++code) {
        const unsigned char key = static_cast<unsigned char>(code);
        SCOPED_TRACE("key " + std::to_string(code));
        viewer = ViewerState{};
        ViewerState once;
        std::string printed_once, printed_twice;
        switch (key) {
        case 'a':
            once.auto_animation = 1;
            break;
        case 'w':
            once.wireframe = 1;
            break;
        case 'v':
            once.show_vectors = 1;
            break;
        case 't':
            once.time_step = 0.499;
            printed_once = "dt = 0.499000\n";
            printed_twice = "dt = 0.498000\n";
            break;
        case 'y':
            once.time_step = 0.501;
            printed_once = "dt = 0.501000\n";
            printed_twice = "dt = 0.502000\n";
            break;
        default:
            break;
        }
        EXPECT_EQ(press(key), printed_once);
        expect_same_settings(viewer, once);
        EXPECT_EQ(press(key), printed_twice);
        if (key != 't' && key != 'y')
            expect_same_settings(viewer, ViewerState{});
    }
}

// 0.5 - 0.001 n written with six decimals, from whole thousandths so that no rounding enters;
// the sign of zero is what the accumulated 64-bit steps leave, which is below zero.
std::string dt_line(int presses) {
    const int thousandths = 500 - presses;
    char text[32];
    std::snprintf(text, sizeof text, "dt = %s0.%03d000", thousandths <= 0 ? "-" : "",
                  std::abs(thousandths));
    return text;
}

TEST_F(KeyTable, FiveHundredPressesOfTPassJustBelowZero) {
    constexpr int PRESSES = 510;
    testing::internal::CaptureStdout();
    for (int n = 1; n <= PRESSES; ++n) {
        on_key('t', 0, 0);
        if (n == 500) {
            EXPECT_LT(viewer.time_step, 0.0);
            // Each subtraction rounds by at most half an ulp below 0.5 (2^-55) and 0.001 is off by
            // 2e-20 in double: well inside 2^-54 a press.
            EXPECT_GT(viewer.time_step, -500 * 0x1p-54);
        }
    }
    const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), std::size_t(PRESSES));
    for (int n = 1; n <= PRESSES; ++n)
        EXPECT_EQ(lines[n - 1], dt_line(n)) << "press " << n;
    EXPECT_EQ(lines[499], "dt = -0.000000");
    EXPECT_EQ(lines.back(), "dt = -0.010000");
}

} // namespace
