#include "simulation.h"
#include "threads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

SimulationState gas;

namespace {

struct TransformPlans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    int requested = 0; // the threads asked for when they were made
    int threads = 0;   // the threads FFTW runs them on, and the pool's size
};

TransformPlans plans;

fftwf_complex* as_complex(SpectralField& field) {
    return reinterpret_cast<fftwf_complex*>(field);
}

// A missing plan would crash on first use, so refuse to start without one.
fftwf_plan checked(fftwf_plan plan, const char* what) {
    if (!plan) {
        std::fprintf(stderr, "gas-solver: FFTW could not make the %s plan\n", what);
        std::exit(1);
    }
    return plan;
}

TransformPlans make_plans(int threads) {
#ifdef _OPENMP
    fftwf_plan_with_nthreads(threads);
#endif
    TransformPlans made;
    made.forward = checked(fftwf_plan_dft_r2c_2d(GRID_N, GRID_N, gas.spectral_x,
                                                 as_complex(gas.spectral_x), FFTW_ESTIMATE),
                           "forward");
    made.inverse = checked(fftwf_plan_dft_c2r_2d(GRID_N, GRID_N, as_complex(gas.spectral_x),
                                                 gas.spectral_x, FFTW_ESTIMATE),
                           "inverse");
    made.threads = threads;
    return made;
}

void destroy(TransformPlans& old) {
    if (old.forward) fftwf_destroy_plan(old.forward);
    if (old.inverse) fftwf_destroy_plan(old.inverse);
    old = TransformPlans{};
}

// Values in [-1, 1) from a fixed linear congruential sequence: the same probe on every run.
void fill_probe(SpectralField& field) {
    unsigned state = 1;
    for (float& value : field) {
        state = state * 1664525u + 1013904223u;
        value = float(state >> 8) / float(1u << 23) - 1.0f;
    }
}

// True when `candidate` transforms the probe forward and back to the same bits as `reference`.
// attention: leaves both spectral fields holding the probe's transforms.
bool same_bits(const TransformPlans& reference, const TransformPlans& candidate) {
    fill_probe(gas.spectral_x);
    fill_probe(gas.spectral_y);
    fftwf_execute_dft_r2c(reference.forward, gas.spectral_x, as_complex(gas.spectral_x));
    fftwf_execute_dft_r2c(candidate.forward, gas.spectral_y, as_complex(gas.spectral_y));
    if (std::memcmp(gas.spectral_x, gas.spectral_y, sizeof(SpectralField)) != 0) return false;
    fftwf_execute_dft_c2r(reference.inverse, as_complex(gas.spectral_x), gas.spectral_x);
    fftwf_execute_dft_c2r(candidate.inverse, as_complex(gas.spectral_y), gas.spectral_y);
    return std::memcmp(gas.spectral_x, gas.spectral_y, sizeof(SpectralField)) == 0;
}

// True when FFTW's split of a loop of `length` into blocks for `threads` threads gives `threads`
// blocks, as it does not for 51 columns on 10 threads (blocks of 6, 9 of them).
// attention: OpenMP's runtime allocates whenever a parallel region is a team of another size
// than the one before, so a frame whose regions differ in size allocates every time.
bool splits_evenly(int length, int threads) {
    const int block = (length + threads - 1) / threads;
    return (length + block - 1) / block == threads;
}

// attention: FFTW's threaded plans may split a transform otherwise than one thread does, and
// then the last bits of every field depend on the thread count (measured at 100 x 100 with 11
// threads or more, 300 x 300 with 7 or more). Each threaded plan is checked against the
// one-thread plans on a probe, and a plan that differs gives way to one on fewer threads.
TransformPlans plans_for(int requested) {
    TransformPlans serial = make_plans(1);
    serial.requested = requested;
    for (int threads = requested; threads > 1; --threads) {
        if (!splits_evenly(GRID_N, threads) || !splits_evenly(SPECTRAL_COLUMNS, threads)) continue;
        TransformPlans threaded = make_plans(threads);
        if (same_bits(serial, threaded)) {
            destroy(serial);
            threaded.requested = requested;
            return threaded;
        }
        destroy(threaded);
    }
    return serial;
}

} // namespace

void init_simulation() {
    const int requested = requested_threads();
    if (plans.requested != requested) {
#ifdef _OPENMP
        static const bool fftw_threads_ready = fftwf_init_threads() != 0;
        if (!fftw_threads_ready) {
            std::fprintf(stderr, "gas-solver: FFTW could not start its threads\n");
            std::exit(1);
        }
#endif
        destroy(plans);
        plans = plans_for(requested);
        size_pool(plans.threads);
        // Not a trace of the probe, in the spare floats of the rows either.
        std::memset(gas.spectral_x, 0, sizeof(SpectralField));
        std::memset(gas.spectral_y, 0, sizeof(SpectralField));
    }
    for (float* field : {gas.velocity_x, gas.velocity_y, gas.spectral_x, gas.spectral_y,
                         gas.density, gas.density_source, gas.force_x, gas.force_y})
        std::memset(field, 0, sizeof(Field));
}

void forward_transform(SpectralField& field) {
    fftwf_execute_dft_r2c(plans.forward, field, as_complex(field));
}

void inverse_transform(SpectralField& field) {
    fftwf_execute_dft_c2r(plans.inverse, as_complex(field), field);
}
