// gas::Session: what the window shows and how it reacts. It holds a simulation, the viewer's
// settings, the window size and the pointer, and offers the handlers the window's callbacks
// call: keys, frames, reshapes and drags. Used from one thread at a time.
#pragma once

#include "gas-solver/simulation.h"

#include <cstdio>
#include <memory>

namespace gas {

constexpr int DEFAULT_GRID = 100;

// What a pointer event pushes and paints: `area`, the square of the window that the design's
// 100 × 100 cell under the pointer covers, spread over the grid cells it overlaps (the same share
// of the box at every grid size); `cell`, the one grid cell under the pointer. At 100 × 100 both
// are the one cell.
enum class Brush { area, cell };
// "area" or "cell".
GAS_API const char* brush_name(Brush brush) noexcept;
// The brush named `name` ("area" or "cell") into `brush`; false, `brush` unchanged, for any other.
GAS_API bool parse_brush(const char* name, Brush& brush) noexcept;

struct ViewerSettings {
    double time_step = 0.5; // narrowed to float for the solver steps, full width for sim_time
    double sim_time = 0.0;
    int auto_animation = 0;
    int wireframe = 0;
    int show_vectors = 0;
    int window_width = 0; // 0 until the first reshape
    int window_height = 0;
    int last_pointer_x = 0; // window pixels
    int last_pointer_y = 0; // already turned bottom-up
    // 1 after a frame at a negative step came to rest: the flow grown since from what the old
    // pushes left is not the user's, and goes to rest too once the step is no longer negative.
    int rest_on_return = 0;
    Brush brush = Brush::area;
};

class GAS_API Session {
  public:
    // A session on a new n × n simulation at rest (see Simulation for n, threads and errors),
    // with the settings at their start values and no window size yet. Console lines (the quick
    // help, "dt = " after a time-step key) go to `console`.
    explicit Session(int n = DEFAULT_GRID, int threads = 0, std::FILE* console = stdout);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Simulation& simulation() noexcept { return *simulation_; }
    const Simulation& simulation() const noexcept { return *simulation_; }
    // The simulation, shared: it outlives the session's use of it, for views into its fields
    // that must stay valid after a load gives the session one of another size.
    std::shared_ptr<Simulation> shared_simulation() const noexcept { return simulation_; }
    ViewerSettings& settings() noexcept { return settings_; }
    const ViewerSettings& settings() const noexcept { return settings_; }
    int grid() const noexcept { return simulation_->grid(); }
    // The thread count the session was made with (0: the default), which a simulation of
    // another size that replaces this one is made with too.
    int requested_threads() const noexcept { return requested_threads_; }

    // The banner and the quick help, on the console.
    void print_quick_help() const;
    // Keyboard: a, w, v toggle, t and y lower and raise the time step; nothing else acts.
    void on_key(unsigned char key);
    // One frame: prepare, velocity step, density step, the scripted pointer when on, then
    // sim_time += time_step. The first frame at a step of zero or above after one at a negative
    // step came to rest starts from a flow at rest.
    void run_frame();
    // The window now measures width × height pixels.
    void record_window_size(int width, int height) noexcept;
    // Element index of the grid cell under window pixel (x, y), y growing downward.
    int pointer_cell(int x, int y) const noexcept;
    // The pointer moved to (x, y) with a button held: pushes the gas under it, length 0.1 along
    // the motion since the last position, and sets its density to 25 (settings().brush says
    // which cells are under it).
    void on_pointer_drag(int x, int y) noexcept;
    // Feeds on_pointer_drag the point of the stirring path at simulated time t.
    void scripted_pointer(double t) noexcept;

    // Replaces the simulation and the settings with others that the caller has filled, whole:
    // a load of another grid size.
    void replace(std::shared_ptr<Simulation> simulation, const ViewerSettings& settings) noexcept;

  private:
    // The push (dx, dy) and the painted density, on element k, or spread over the square of
    // design cell (ci, cj).
    void push_cell(int k, double dx, double dy) noexcept;
    void push_area(int design_ci, int design_cj, double dx, double dy) noexcept;

    std::shared_ptr<Simulation> simulation_;
    ViewerSettings settings_;
    int requested_threads_;
    std::FILE* console_;
};

} // namespace gas
