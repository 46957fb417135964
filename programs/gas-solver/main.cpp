// The window: its options, toolkit set-up and the callbacks that need the toolkit itself.
#include "window.h"

#include "../command-line/command_line.h"
#include "frame_pace.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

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

// The frames' pace asked for: `paced` (the default) follows synced swaps or else DEFAULT_FPS;
// --max-fps N caps the frames at N a second; --max-fps 0 is the bare idle loop.
constexpr int DEFAULT_FPS = 60; // the usual display's rate, and the page's
constexpr int MOST_FPS = 1000;
struct Pace {
    bool given = false; // by --max-fps
    int max_fps = DEFAULT_FPS;
};

// Set once before the loop starts; null when the frames are not paced.
std::unique_ptr<FramePace> frame_pace;

const char USAGE[] =
    "usage: gas-solver [--grid N] [--brush area|cell] [--max-fps N] [--show-fps] [TOOLKIT OPTION]...\n";
const char HELP[] =
    "Opens a window of 500 x 500 pixels and simulates a two-dimensional gas on a periodic\n"
    "grid. Drag the pointer with a button held to push the gas and fill the spot under it.\n"
    "\n"
    "Options:\n"
    "  --grid N              N x N cells (even, at least 8; default 100)\n"
    "  --brush area|cell     what the pointer pushes and paints: the same share of the\n"
    "                        window at every grid size (area, the default) or the one\n"
    "                        cell under it (cell); the same at 100 x 100\n"
    "  --max-fps N           at most N frames a second (1 to 1000); 0 runs them as fast as\n"
    "                        the machine draws. Default: the display's rate where the swaps\n"
    "                        wait for it, else 60\n"
    "  --show-fps            print the pace and, every five seconds, the frame rate held on\n"
    "                        standard error\n"
    "  --help                print this help and exit\n"
    "  --version             print the version and exit\n"
    "An option's value may follow it after '=', as in --grid=512. The toolkit's options are\n"
    "-display DISPLAY, -geometry GEOMETRY, -direct, -indirect, -iconic, -gldebug and -sync.\n"
    "\n"
    "Keys: a scripted stirring, w wireframe, v velocity view, t and y lower and raise the\n"
    "time step by 0.001. See gas-solver(1).\n";

struct Options {
    int grid = gas::DEFAULT_GRID;
    gas::Brush brush = gas::Brush::area;
    Pace pace;
};

// Takes the program's own options out of argv, leaving the toolkit's.
Options take_options(int& argc, char** argv) {
    const CommandLine command_line("gas-solver", USAGE,
                                   {{"--grid", true},
                                    {"--brush", true},
                                    {"--max-fps", true},
                                    {"--show-fps", false},
                                    {"--help", false},
                                    {"--version", false},
                                    {"-display", true},
                                    {"-geometry", true},
                                    {"-direct", false},
                                    {"-indirect", false},
                                    {"-iconic", false},
                                    {"-gldebug", false},
                                    {"-sync", false}});
    Options options;
    int kept = 1;
    for (int a = 1; a < argc; ++a) {
        const int first = a;
        const char *option = nullptr, *value = nullptr;
        if (!command_line.take(argc, argv, a, option, value))
            command_line.usage_error("unexpected argument: " + gas::shown(argv[a]));
        if (std::strcmp(option, "--grid") == 0) {
            options.grid = command_line.grid(option, value);
        } else if (std::strcmp(option, "--brush") == 0) {
            options.brush = command_line.brush(option, value);
        } else if (std::strcmp(option, "--max-fps") == 0) {
            options.pace = {true, command_line.number(option, value, 0, MOST_FPS, false,
                                                      "a whole number from 0 to 1000")};
        } else if (std::strcmp(option, "--show-fps") == 0) {
            frame_rate = std::make_unique<FrameRate>();
        } else if (std::strcmp(option, "--help") == 0) {
            std::printf("%s%s", USAGE, HELP);
            std::exit(std::fflush(stdout) == 0 ? 0 : 2);
        } else if (std::strcmp(option, "--version") == 0) {
            std::printf("gas-solver %s\n", GAS_VERSION);
            std::exit(std::fflush(stdout) == 0 ? 0 : 2);
        } else {
            for (int w = first; w <= a; ++w) argv[kept++] = argv[w]; // the toolkit's
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return options;
}

// Sets the frames' pace in the window's current context; with --show-fps, says which it is.
void set_pace(const Pace& pace) {
    const char* how = nullptr;
    char line[96];
    if (pace.given && pace.max_fps == 0) {
        how = "frames unpaced (--max-fps 0)";
    } else {
        const bool synced = sync_swaps_to_display();
        Display* display = glXGetCurrentDisplay();
        if (synced && !pace.given) {
            how = "frames paced by the display: the swaps wait for it";
        } else if (!display) { // attention: the clock's wait watches this display for input
            how = "frames unpaced: the GL names no display to watch for input";
        } else {
            frame_pace = std::make_unique<FramePace>(display, pace.max_fps);
            std::snprintf(line, sizeof line, "frames paced to at most %d a second%s", pace.max_fps,
                          synced ? ", and by the display" : ": nothing here syncs the swaps");
            how = line;
        }
    }
    if (frame_rate) std::fprintf(stderr, "gas-solver: %s\n", how);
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
    if (frame_pace && !frame_pace->frame_due()) return; // input first, the frame when due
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
    set_pace(options.pace);
    session->print_quick_help();
    glutDisplayFunc(frame_rate ? on_display_counted : on_display);
    glutReshapeFunc(on_reshape);
    glutIdleFunc(on_idle);
    glutKeyboardFunc(on_key);
    glutMotionFunc(on_pointer_drag);
    glutMainLoop();
    return 0;
}
