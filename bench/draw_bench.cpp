// Drawing of the stirred fields into a real GL context, with and without the velocity view, by
// each renderer; and the candidate that was measured against the shaders: the immediate mode's
// triangles from a buffer object.
#include "gas-solver/drawing.h"
#include "field_picture.h"
#include "stirred_state.h"
#include "window.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/freeglut.h>
#include <GL/glext.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int WINDOW_SIZE = 500; // the window's size at start

// The session the window's reshape callback acts on: the one being drawn.
gas::Session* drawn_session = nullptr;
int window = 0; // the toolkit's number for it

// attention: glutInit ends the process when no display opens, so Xlib tries first.
bool display_opens() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

void draw_nothing() {}

// A window of the program's kind whose GL context stays current. The display callback is never
// served: the benchmark draws by itself and never swaps.
bool open_window() {
    if (!display_opens()) return false;
    char program_name[] = "gas-bench";
    char* arguments[] = {program_name, nullptr};
    int argument_count = 1;
    glutInit(&argument_count, arguments);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(WINDOW_SIZE, WINDOW_SIZE);
    window = glutCreateWindow("gas-bench drawing");
    glutDisplayFunc(draw_nothing);
    glutMainLoopEvent();
    return true;
}

bool window_ready() {
    static const bool opened = open_window();
    return opened;
}

// The stirred session at state.range(0) with the overlay of state.range(1), in the window.
std::unique_ptr<gas::Session> drawn_stirred_session(benchmark::State& state) {
    if (!window_ready()) {
        state.SkipWithError("no X display: run under Xvfb");
        return nullptr;
    }
    glutSetWindow(window); // its context current again after the offscreen pictures
    auto session = stirred_session(int(state.range(0)), 0);
    drawn_session = session.get();
    session->settings().wireframe = 0;
    session->settings().show_vectors = int(state.range(1));
    on_reshape(WINDOW_SIZE, WINDOW_SIZE);
    return session;
}

// renderer 0: immediate mode, 1: shaders.
void BM_DrawFields(benchmark::State& state) {
    const auto session = drawn_stirred_session(state);
    if (!session) return;
    gas::FieldDrawing drawing(state.range(2) ? gas::Renderer::shader : gas::Renderer::immediate);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        drawing.draw(gas::view_of(*session));
        glFinish(); // the drawing itself, not only the queueing of its commands
    }
    drawn_session = nullptr;
}
BENCHMARK(BM_DrawFields)
    ->ArgNames({"grid", "overlay", "renderer"})
    ->ArgsProduct({{100, 256, 512, 1024, 2048}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The immediate mode's strips as vertex arrays from one buffer object (position and clamped
// colour per vertex, filled on the processor each picture), drawn by glMultiDrawArrays.
void BM_DrawBufferStrips(benchmark::State& state) {
    const auto session = drawn_stirred_session(state);
    if (!session) return;
    const gas::View view = gas::view_of(*session);
    const int n = view.grid;
    const gas::NodePixels spacing = gas::node_pixels(view);
    constexpr int FLOATS = 5; // x, y, r, g, b
    std::vector<float> vertices(std::size_t(n - 1) * 2 * n * FLOATS);
    std::vector<GLint> firsts(n - 1);
    std::vector<GLsizei> counts(n - 1, 2 * n);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_FLOAT, FLOATS * sizeof(float), nullptr);
    glColorPointer(3, GL_FLOAT, FLOATS * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
    const auto put = [&](float* at, float x, float y, const float* ramp, float d) {
        at[0] = x;
        at[1] = y;
        for (int c = 0; c < 3; ++c) at[2 + c] = std::clamp(ramp[c] * d, 0.0f, 1.0f);
    };
    for (auto _ : state) {
        for (int r = 0; r < n - 1; ++r) {
            float* at = vertices.data() + std::size_t(r) * 2 * n * FLOATS;
            firsts[r] = 2 * n * r;
            const float* lower = view.density + n * r;
            const float* upper = lower + n;
            const float lower_y = float(r + 1) * spacing.y, upper_y = float(r + 2) * spacing.y;
            for (int c = 0; c < n; ++c, at += 2 * FLOATS) {
                put(at, float(c + 1) * spacing.x, lower_y,
                    c ? gas::DENSITY_RAMP : gas::STRIP_OPENING_RAMP, lower[c]);
                put(at + FLOATS, float(c + 1) * spacing.x, upper_y, gas::DENSITY_RAMP, upper[c]);
            }
        }
        glClear(GL_COLOR_BUFFER_BIT);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(),
                     GL_STREAM_DRAW);
        glMultiDrawArrays(GL_TRIANGLE_STRIP, firsts.data(), counts.data(), n - 1);
        glFinish();
    }
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    drawn_session = nullptr;
}
BENCHMARK(BM_DrawBufferStrips)
    ->ArgNames({"grid", "overlay"})
    ->Args({100, 0})
    ->Args({256, 0})
    ->Args({512, 0})
    ->Args({1024, 0})
    ->Args({2048, 0})
    ->Unit(benchmark::kMicrosecond);

} // namespace

gas::Session& window_session() { return *drawn_session; }
