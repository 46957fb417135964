// The window: its options, toolkit set-up and the callbacks that need the toolkit itself.
#include "window.h"

#include <GL/freeglut.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

std::unique_ptr<gas::Session> session;

// The frame rate, counted over the pictures shown and printed on standard error every
// REPORT_SECONDS: "N frames in 5.0 seconds = F frames/s".
class FrameRate {
  public:
    void picture_shown() {
        const Clock::time_point now = Clock::now();
        if (!started_) {
            started_ = true;
            since_ = now;
            return;
        }
        ++frames_;
        const double seconds = std::chrono::duration<double>(now - since_).count();
        if (seconds < REPORT_SECONDS) return;
        std::fprintf(stderr, "%lld frames in %.1f seconds = %.3f frames/s\n", frames_, seconds,
                     double(frames_) / seconds);
        frames_ = 0;
        since_ = now;
    }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr double REPORT_SECONDS = 5.0;
    bool started_ = false;
    Clock::time_point since_; // the picture the count starts after
    long long frames_ = 0;    // shown since then
};

// Only with --show-fps.
std::unique_ptr<FrameRate> frame_rate;

const char USAGE[] =
    "usage: gas-solver [--grid N] [--brush area|cell] [--show-fps] [TOOLKIT OPTION]...\n";
const char HELP[] =
    "Opens a window of 500 x 500 pixels and simulates a two-dimensional gas on a periodic\n"
    "grid. Drag the pointer with a button held to push the gas and fill the spot under it.\n"
    "\n"
    "Options:\n"
    "  --grid N              N x N cells (even, at least 8; default 100)\n"
    "  --brush area|cell     what the pointer pushes and paints: the same share of the\n"
    "                        window at every grid size (area, the default) or the one\n"
    "                        cell under it (cell); the same at 100 x 100\n"
    "  --show-fps            print the frame rate on standard error every five seconds\n"
    "  --help                print this help and exit\n"
    "  --version             print the version and exit\n"
    "Any other option goes to the windowing toolkit, for example -display :1.\n"
    "\n"
    "Keys: a scripted stirring, w wireframe, v velocity view, t and y lower and raise the\n"
    "time step by 0.001. See gas-solver(1).\n";

[[noreturn]] void usage_error(const char* what) {
    std::fprintf(stderr, "gas-solver: %s\n%sTry 'gas-solver --help'.\n", what, USAGE);
    std::exit(2);
}

int grid_argument(const char* word) {
    char* end = nullptr;
    errno = 0;
    const long n = word ? std::strtol(word, &end, 10) : 0;
    if (!word || end == word || *end != '\0' || errno == ERANGE || n < gas::SMALLEST_GRID ||
        n > 1L << 30 || n % 2 != 0)
        usage_error(("--grid takes an even whole number from 8, got '" +
                     gas::shown(word ? word : "") + "'").c_str());
    return int(n);
}

gas::Brush brush_argument(const char* word) {
    gas::Brush brush = gas::Brush::area;
    if (!word || !gas::parse_brush(word, brush))
        usage_error(("--brush takes area or cell, got '" + gas::shown(word ? word : "") + "'").c_str());
    return brush;
}

struct Options {
    int grid = gas::DEFAULT_GRID;
    gas::Brush brush = gas::Brush::area;
};

// Takes the program's own options out of argv, leaving the toolkit's; the grid size and brush
// asked for.
Options take_options(int& argc, char** argv) {
    Options options;
    int kept = 1;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--grid") == 0) {
            options.grid = grid_argument(argv[a + 1]);
            ++a;
        } else if (std::strcmp(argv[a], "--brush") == 0) {
            options.brush = brush_argument(argv[a + 1]);
            ++a;
        } else if (std::strcmp(argv[a], "--show-fps") == 0) {
            frame_rate = std::make_unique<FrameRate>();
        } else if (std::strcmp(argv[a], "--help") == 0) {
            std::printf("%s%s", USAGE, HELP);
            std::exit(std::fflush(stdout) == 0 ? 0 : 2);
        } else if (std::strcmp(argv[a], "--version") == 0) {
            std::printf("gas-solver %s\n", GAS_VERSION);
            std::exit(std::fflush(stdout) == 0 ? 0 : 2);
        } else {
            argv[kept++] = argv[a];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return options;
}

// The display the toolkit will open: its -display option, else DISPLAY.
const char* display_name(int argc, char** argv) {
    for (int a = 1; a + 1 < argc; ++a)
        if (std::strcmp(argv[a], "-display") == 0) return argv[a + 1];
    return std::getenv("DISPLAY");
}

// attention: the toolkit ends the process with a bare "failed to open display" of its own; a
// display is therefore tried first, to say what to do instead.
void expect_display(int argc, char** argv) {
    const char* name = display_name(argc, argv);
    if (Display* display = XOpenDisplay(name)) {
        XCloseDisplay(display);
        return;
    }
    std::fprintf(stderr,
                 "gas-solver: cannot open the display '%s': set DISPLAY to a running X display, or "
                 "start a virtual one (Xvfb :1 -screen 0 1024x768x24 &) and run gas-solver "
                 "-display :1\n",
                 gas::shown(name ? name : "").c_str());
    std::exit(1);
}

void on_idle() {
    session->run_frame();
    glutPostRedisplay();
}

void on_display_counted() {
    on_display();
    frame_rate->picture_shown();
}

void on_key(unsigned char key, int, int) { session->on_key(key); }
void on_pointer_drag(int x, int y) { session->on_pointer_drag(x, y); }

} // namespace

gas::Session& window_session() { return *session; }

int main(int argc, char** argv) {
    // Each console line shows at once, also through a pipe or into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Options options = take_options(argc, argv);
    expect_display(argc, argv);
    try {
        session = std::make_unique<gas::Session>(options.grid);
        session->settings().brush = options.brush;
    } catch (const gas::Error& error) {
        std::fprintf(stderr, "gas-solver: %s\n", error.what());
        return error.kind() == gas::Error::Kind::argument ? 2 : 1;
    }
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(500, 500);
    glutCreateWindow("Real-time 2D gas solver");
    session->print_quick_help();
    glutDisplayFunc(frame_rate ? on_display_counted : on_display);
    glutReshapeFunc(on_reshape);
    glutIdleFunc(on_idle);
    glutKeyboardFunc(on_key);
    glutMotionFunc(on_pointer_drag);
    glutMainLoop();
    return 0;
}
