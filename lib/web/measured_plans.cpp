#include "measured_plans.h"

#include <fftw3.h>

#include <cstdio>

namespace {

constexpr char MEASURED_PLANS[] =
#include "measured_plans.inc"
    ;

// The wisdom goes in after FFTW's threads are set up, as FFTW asks (a second set-up does
// nothing); a build of FFTW other than the one measured refuses it whole.
bool take_in() {
    const bool fits = fftwf_init_threads() && fftwf_import_wisdom_from_string(MEASURED_PLANS);
    if (!fits)
        std::fputs("the measured transform plans do not fit this FFTW; it estimates them\n", stderr);
    return fits;
}

} // namespace

namespace gas {

bool take_in_measured_plans() {
    static const bool taken_in = take_in();
    return taken_in;
}

bool has_measured_plans(int n) {
    return plan_simulation_transforms(n, FFTW_ESTIMATE | FFTW_WISDOM_ONLY);
}

// attention: the problems must be the simulation's own, planned as it plans them, for the
// wisdom of one to answer the other.
bool plan_simulation_transforms(int n, unsigned flags) {
    float* field = fftwf_alloc_real(std::size_t(n) * std::size_t(2 * (n / 2 + 1)));
    if (!field) return false;
    const auto spectrum = reinterpret_cast<fftwf_complex*>(field);
    fftwf_plan_with_nthreads(1);
    fftwf_plan forward = fftwf_plan_dft_r2c_2d(n, n, field, spectrum, flags);
    fftwf_plan inverse = fftwf_plan_dft_c2r_2d(n, n, spectrum, field, flags);
    const bool planned = forward && inverse;
    if (forward) fftwf_destroy_plan(forward);
    if (inverse) fftwf_destroy_plan(inverse);
    fftwf_free(field);
    return planned;
}

} // namespace gas
