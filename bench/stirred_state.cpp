/*
 * Runs the scripted stirring once per grid size, caches field copies from before and after one
 * extra prepare_frame, and fills new sessions from them, so later benchmarks skip the 200 frames.
 */
#include "stirred_state.h"

#include <algorithm>
#include <map>

namespace {

constexpr int STIRRING_WINDOW_SIZE = 500; // the window's size at start
constexpr int STIRRING_FRAMES = 200;

FieldCopies copy_of(gas::Simulation& simulation) {
    FieldCopies copies;
    for (int f = 0; f < gas::Simulation::FIELD_COUNT; ++f) {
        // Copy f holds field(f), the order restore relies on.
        const gas::FieldView field = simulation.field(f);
        copies.emplace_back(field.values, field.values + field.rows * field.columns);
    }
    return copies;
}

StirredFields stir(int n) {
    gas::Session session(n);
    session.record_window_size(STIRRING_WINDOW_SIZE, STIRRING_WINDOW_SIZE);
    session.settings().auto_animation = 1;
    for (int frame = 0; frame < STIRRING_FRAMES; ++frame) session.run_frame();
    StirredFields stirred;
    stirred.stirred = copy_of(session.simulation());
    stirred.settings = session.settings();
    stirred.dt = float(session.settings().time_step);
    // Must follow the first copy: prepare_frame ages the force in the fields themselves.
    session.simulation().prepare_frame();
    stirred.prepared = copy_of(session.simulation());
    return stirred;
}

} // namespace

const StirredFields& stirred_fields(int n) {
    // Map nodes never move, so references handed out earlier survive the adding of further grid
    // sizes.
    static std::map<int, StirredFields> by_grid;
    auto found = by_grid.find(n);
    if (found == by_grid.end()) found = by_grid.emplace(n, stir(n)).first;
    return found->second;
}

void restore(gas::Simulation& simulation, const FieldCopies& fields) {
    // Lengths come from the copies, so those of a larger grid would write past the simulation's
    // fields.
    for (int f = 0; f < gas::Simulation::FIELD_COUNT; ++f)
        std::copy(fields[f].begin(), fields[f].end(), simulation.field(f).values);
}

std::unique_ptr<gas::Session> stirred_session(int n, int threads) {
    const StirredFields& stirred = stirred_fields(n);
    // `threads` affects only this session; the cached stirring is shared by all thread counts.
    auto session = std::make_unique<gas::Session>(n, threads);
    restore(session->simulation(), stirred.stirred);
    session->settings() = stirred.settings;
    return session;
}
