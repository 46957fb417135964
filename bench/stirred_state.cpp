#include "stirred_state.h"

#include "viewer.h"

namespace {

constexpr int STIRRING_WINDOW_SIZE = 500; // the window's size at start
constexpr int STIRRING_FRAMES = 200;

// Static: at large GRID_N the two snapshots take megabytes.
StirredSnapshots snapshots;

void stir() {
    init_simulation();
    viewer = ViewerState{};
    record_window_size(STIRRING_WINDOW_SIZE, STIRRING_WINDOW_SIZE);
    viewer.auto_animation = 1;
    for (int frame = 0; frame < STIRRING_FRAMES; ++frame) run_frame();
    snapshots.stirred = gas;
    prepare_frame();
    snapshots.prepared = gas;
    snapshots.dt = float(viewer.time_step);
    gas = snapshots.stirred;
}

} // namespace

const StirredSnapshots& stirred_snapshots() {
    static const bool stirred = (stir(), true);
    (void)stirred;
    return snapshots;
}
