/*
 * Holds the one global state and runs the in-place FFTW transforms on its fields. init_simulation
 * must come before either transform, because it makes the two plans they execute. Both plans are
 * made on spectral_x but run on whichever field is passed, which FFTW allows only for arrays of
 * the same layout and alignment.
 */
#include "simulation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

SimulationState gas;

static fftwf_complex* as_complex(SpectralField& field) {
    return reinterpret_cast<fftwf_complex*>(field);
}

// A missing plan would crash on first use, so refuse to start without one.
static fftwf_plan checked(fftwf_plan plan, const char* what) {
    if (!plan) {
        std::fprintf(stderr, "gas-solver: FFTW could not make the %s plan\n", what);
        std::exit(1);
    }
    return plan;
}

void init_simulation() {
    // A second call keeps the existing plans and just resets the fields. Testing one plan is
    // enough, since checked exits if either fails.
    if (!gas.forward_plan) {
        gas.forward_plan = checked(fftwf_plan_dft_r2c_2d(GRID_N, GRID_N, gas.spectral_x,
                                                         as_complex(gas.spectral_x), FFTW_ESTIMATE),
                                   "forward");
        gas.inverse_plan = checked(fftwf_plan_dft_c2r_2d(GRID_N, GRID_N, as_complex(gas.spectral_x),
                                                         gas.spectral_x, FFTW_ESTIMATE),
                                   "inverse");
    }
    for (float* field : {gas.velocity_x, gas.velocity_y, gas.spectral_x, gas.spectral_y,
                         gas.density, gas.density_source, gas.force_x, gas.force_y})
        std::memset(field, 0, sizeof(Field));
}

void forward_transform(SpectralField& field) {
    fftwf_execute_dft_r2c(gas.forward_plan, field, as_complex(field));
}

void inverse_transform(SpectralField& field) {
    fftwf_execute_dft_c2r(gas.inverse_plan, as_complex(field), field);
}
