// on_reshape and on_display against the recorder: their calls, in order, and the recorded size.
#include "gas-solver/drawing.h"
#include "gl_recorder.h"
#include "solver_fixture.h"
#include "window.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <vector>

// The window's callbacks act on the program's one session: here the test session.
gas::Session& window_session() { return test_session(); }

namespace {

class RenderCallbacks : public testing::Test {
  protected:
    void SetUp() override {
        // Both the solver state and the recording are shared by the tests, so each test starts
        // with both cleared.
        reset_state();
        recorded_gl_calls.clear();
    }
};

TEST_F(RenderCallbacks, ReshapeSetsAPixelExactProjectionAndRecordsTheSize) {
    struct Size {
        int width, height;
    };
    // The 0 x 0 window must give the same four calls as the others, with an empty projection
    // range.
    for (const Size size :
         {Size{606, 404}, Size{1, 1}, Size{0, 0}, Size{1920, 1080}, Size{500, 500}}) {
        // As doubles, because the braces below reject a run-time int as a narrowing conversion.
        const double w = size.width, h = size.height;
        recorded_gl_calls.clear();
        on_reshape(size.width, size.height);
        // One unit is one pixel: at 606 x 404 the projection spans 0 to 606 and 0 to 404, origin
        // at the bottom left.
        const std::vector<GlCall> expected{{GlEntry::Viewport, {0, 0, w, h}},
                                           {GlEntry::MatrixMode, {GL_PROJECTION}},
                                           {GlEntry::LoadIdentity},
                                           {GlEntry::Ortho2D, {0, w, 0, h}}};
        EXPECT_EQ(recorded_gl_calls, expected) << size.width << " x " << size.height;
        EXPECT_EQ(viewer.window_width, size.width);
        EXPECT_EQ(viewer.window_height, size.height);
    }
}

TEST_F(RenderCallbacks, DisplayClearsDrawsThenFlushesAndSwaps) {
    on_reshape(606, 404);
    viewer.show_vectors = 1;
    viewer.wireframe = 1;
    // Node (3, 1), since the index is i + GRID_N * j.
    gas.density[GRID_N + 3] = 25.0f;
    recorded_gl_calls.clear();
    // Drawn directly first, with the same state that on_display will see, to give the reference
    // stream for the middle of the frame.
    gas::draw_fields(gas::view_of(test_session()));
    // A copy, since the recording is cleared before the callback runs.
    const std::vector<GlCall> drawing = recorded_gl_calls;

    recorded_gl_calls.clear();
    on_display();
    std::vector<GlCall> expected{{GlEntry::Clear, {GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT}},
                                 {GlEntry::MatrixMode, {GL_MODELVIEW}},
                                 {GlEntry::LoadIdentity}};
    expected.insert(expected.end(), drawing.begin(), drawing.end());
    expected.push_back({GlEntry::Flush});
    expected.push_back({GlEntry::SwapBuffers});
    // Stops here on a length mismatch, so the message below holds.
    ASSERT_EQ(recorded_gl_calls.size(), expected.size());
    EXPECT_TRUE(recorded_gl_calls == expected) << "same length, different calls";
}

} // namespace
