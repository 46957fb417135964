/*
 * Holds the session's keyboard handling, frame stepping and brush names. Keys change the settings,
 * and run_frame reads them on its next call, so a new time step or animation flag takes effect
 * there. The simulation sits behind a shared pointer that replace swaps together with the
 * settings.
 */
#include "gas-solver/session.h"

#include <cstring>

namespace gas {

constexpr double TIME_STEP_CHANGE = 0.001;

const char* brush_name(Brush brush) noexcept { return brush == Brush::cell ? "cell" : "area"; }

bool parse_brush(const char* name, Brush& brush) noexcept {
    // Matching goes through brush_name, so both directions share one spelling. An unknown name
    // leaves brush untouched.
    for (const Brush b : {Brush::area, Brush::cell})
        if (std::strcmp(name, brush_name(b)) == 0) return brush = b, true;
    return false;
}

Session::Session(int n, int threads, std::FILE* console)
    : simulation_(std::make_shared<Simulation>(n, threads)), requested_threads_(threads),
      console_(console) {}

Session::~Session() = default;

void Session::print_quick_help() const {
    const int n = grid();
    std::fprintf(console_, " Real-time 2D gas solver on a %d x %d periodic grid\n", n, n);
    std::fprintf(console_, " Quick help:\n");
    std::fprintf(console_, " simply move mouse...\n");
    std::fprintf(console_, " a - toggle manual/auto animation\n");
    std::fprintf(console_, " w - toggle wireframe\n");
    std::fprintf(console_, " t - decrease dt\n");
    std::fprintf(console_, " y - increase dt\n");
    std::fprintf(console_, " v - vecror view\n");
}

void Session::on_key(unsigned char key) {
    ViewerSettings& s = settings_;
    switch (key) {
    // Subtracting from 1 toggles only while the flag is 0 or 1.
    case 'a': s.auto_animation = 1 - s.auto_animation; break;
    case 'w': s.wireframe = 1 - s.wireframe; break;
    case 'v': s.show_vectors = 1 - s.show_vectors; break;
    case 't':
    case 'y':
        // No bound applies: t at 0.001 gives about zero, and once more a negative step, which
        // run_frame handles.
        s.time_step += key == 't' ? -TIME_STEP_CHANGE : TIME_STEP_CHANGE;
        std::fprintf(console_, "dt = %f\n", s.time_step);
        break;
    default: break;
    }
}

void Session::run_frame() {
    ViewerSettings& s = settings_;
    Simulation& simulation = *simulation_;
    const float dt = float(s.time_step);
    // Must precede velocity_step, which would otherwise carry on the leftover flow.
    if (s.rest_on_return && dt >= 0) {
        simulation.bring_flow_to_rest();
        s.rest_on_return = 0;
    }
    simulation.prepare_frame();
    if (!simulation.velocity_step(dt) && dt < 0) s.rest_on_return = 1;
    simulation.density_step(dt);
    // The push comes after both steps, so this frame's steps do not see it. The path uses the time
    // before the increment below.
    if (s.auto_animation) scripted_pointer(s.sim_time);
    s.sim_time += s.time_step;
}

void Session::record_window_size(int width, int height) noexcept {
    settings_.window_width = width;
    settings_.window_height = height;
}

void Session::replace(std::shared_ptr<Simulation> simulation, const ViewerSettings& settings) noexcept {
    simulation_ = std::move(simulation);
    settings_ = settings;
}

} // namespace gas
