#include "simulation.h"

constexpr float DENSITY_DECAY = 0.995f;
constexpr float FORCE_DECAY = 0.85f;

void prepare_frame() {
    for (int k = 0; k < FIELD_SIZE; ++k) {
        gas.density_source[k] = DENSITY_DECAY * gas.density[k];
        gas.force_x[k] = FORCE_DECAY * gas.force_x[k];
        gas.spectral_x[k] = gas.force_x[k];
        gas.force_y[k] = FORCE_DECAY * gas.force_y[k];
        gas.spectral_y[k] = gas.force_y[k];
    }
}

void density_step(float dt) {
    for (int i = 0; i < GRID_N; ++i)
        for (int j = 0; j < GRID_N; ++j) {
            const int k = i + GRID_N * j;
            gas.density[k] = sample_periodic(gas.density_source, i, j, gas.velocity_x[k],
                                             gas.velocity_y[k], dt);
        }
}
