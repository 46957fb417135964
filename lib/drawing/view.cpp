/*
 * Gathers into one View what drawing needs from a session's simulation and settings.
 */
#include "gas-solver/drawing.h"

namespace gas {

View view_of(const Session& session) noexcept {
    const Simulation& simulation = session.simulation();
    const ViewerSettings& s = session.settings();
    // Filled by position, so the order here must match View's.
    return {simulation.grid(),  simulation.density(), simulation.velocity_x(),
            simulation.velocity_y(), s.window_width, s.window_height,
            s.wireframe,        s.show_vectors};
}

} // namespace gas
