// Drawing of the stirred fields into a real GL context, with and without the velocity view.
#include "gas-solver/drawing.h"
#include "stirred_state.h"
#include "window.h"

#include <GL/freeglut.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

namespace {

constexpr int WINDOW_SIZE = 500; // the window's size at start

// The session the window's reshape callback acts on: the one being drawn.
gas::Session* drawn_session = nullptr;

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
    glutCreateWindow("gas-bench drawing");
    glutDisplayFunc(draw_nothing);
    glutMainLoopEvent();
    return true;
}

bool window_ready() {
    static const bool opened = open_window();
    return opened;
}

void BM_DrawFields(benchmark::State& state) {
    if (!window_ready()) {
        state.SkipWithError("no X display: run under Xvfb");
        return;
    }
    const auto session = stirred_session(int(state.range(0)), 0);
    drawn_session = session.get();
    session->settings().wireframe = 0;
    session->settings().show_vectors = int(state.range(1));
    on_reshape(WINDOW_SIZE, WINDOW_SIZE);
    for (auto _ : state) {
        gas::draw_fields(gas::view_of(*session));
        glFinish(); // the drawing itself, not only the queueing of its commands
    }
    drawn_session = nullptr;
}
BENCHMARK(BM_DrawFields)
    ->ArgNames({"grid", "overlay"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({256, 0})
    ->Unit(benchmark::kMicrosecond);

} // namespace

gas::Session& window_session() { return *drawn_session; }
