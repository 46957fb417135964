#include "viewer.h"

#include "simulation.h"

#include <cstdio>

ViewerState viewer;

constexpr double TIME_STEP_CHANGE = 0.001;

void print_quick_help() {
    std::printf(" Real-time 2D gas solver on a %d x %d periodic grid\n", GRID_N, GRID_N);
    std::printf(" Quick help:\n");
    std::printf(" simply move mouse...\n");
    std::printf(" a - toggle manual/auto animation\n");
    std::printf(" w - toggle wireframe\n");
    std::printf(" t - decrease dt\n");
    std::printf(" y - increase dt\n");
    std::printf(" v - vecror view\n");
}

static void change_time_step(double change) {
    viewer.time_step += change;
    std::printf("dt = %f\n", viewer.time_step);
}

void on_key(unsigned char key, int, int) {
    switch (key) {
    case 'a': viewer.auto_animation = 1 - viewer.auto_animation; break;
    case 'w': viewer.wireframe = 1 - viewer.wireframe; break;
    case 'v': viewer.show_vectors = 1 - viewer.show_vectors; break;
    case 't': change_time_step(-TIME_STEP_CHANGE); break;
    case 'y': change_time_step(TIME_STEP_CHANGE); break;
    default: break;
    }
}

void run_frame() {
    const float dt = float(viewer.time_step);
    if (viewer.rest_on_return && dt >= 0) {
        bring_flow_to_rest();
        viewer.rest_on_return = 0;
    }
    prepare_frame();
    if (!velocity_step(dt) && dt < 0) viewer.rest_on_return = 1;
    density_step(dt);
    if (viewer.auto_animation) scripted_pointer(viewer.sim_time);
    viewer.sim_time += viewer.time_step;
}

void record_window_size(int width, int height) {
    viewer.window_width = width;
    viewer.window_height = height;
}
