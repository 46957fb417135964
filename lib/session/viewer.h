// The viewer's settings and the window-free handlers that the toolkit callbacks, the replay tool
// and the tests all call.
#pragma once

struct ViewerState {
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
};

extern ViewerState viewer;

// The banner and the quick help, on standard output.
void print_quick_help();

// Keyboard callback: a, w, v toggle, t and y lower and raise the time step; nothing else acts.
void on_key(unsigned char key, int x, int y);

// One frame of the idle callback without the redraw request: prepare, velocity step, density
// step, the scripted pointer when on, then sim_time += time_step. The first frame at a step of
// zero or above after one at a negative step came to rest starts from a flow at rest.
void run_frame();

// Records the window size that drawing and the pointer use.
void record_window_size(int width, int height);

// Element index of the grid cell under window pixel (x, y), y growing downward.
int pointer_cell(int x, int y);

// Motion callback: pushes the gas under the pointer, length 0.1 along the motion since the last
// position, and sets its density to 25.
void on_pointer_drag(int x, int y);

// Feeds the on_pointer_drag the point of the stirring path at simulated time t.
void scripted_pointer(double t);
