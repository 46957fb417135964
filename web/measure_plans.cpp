// Measures the browser build's transform plans and prints them as FFTW's wisdom: for each grid
// size N given, the simulation's in-place N × N real-to-complex and complex-to-real transforms on
// one thread, planned with FFTW_MEASURE. Built against the FFTW of scripts/build-web.sh and run
// under node by scripts/measure-web-plans.sh, which keeps the output in lib/web/.
//   node gas-measure-plans.cjs N...
#include "measured_plans.h"

#include <fftw3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

int grid_size(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (errno || end == text || *end || n < 8 || n % 2 || n > 4096) {
        std::fprintf(stderr, "gas-measure-plans: %s: a grid size is an even number from 8 to 4096\n",
                     text);
        std::exit(2);
    }
    return int(n);
}

void measure(int n) {
    if (!gas::plan_simulation_transforms(n, FFTW_MEASURE)) {
        std::fprintf(stderr, "gas-measure-plans: FFTW cannot plan %d x %d\n", n, n);
        std::exit(1);
    }
    std::fprintf(stderr, "gas-measure-plans: measured %d x %d\n", n, n);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: gas-measure-plans N...\n", stderr);
        return 2;
    }
    // As the simulation plans: FFTW's threads set up first.
    if (!fftwf_init_threads()) {
        std::fputs("gas-measure-plans: FFTW cannot set up its threads\n", stderr);
        return 1;
    }
    for (int k = 1; k < argc; ++k) measure(grid_size(argv[k]));
    char* wisdom = fftwf_export_wisdom_to_string();
    const bool written = wisdom && std::fputs(wisdom, stdout) >= 0 && std::fflush(stdout) == 0;
    std::free(wisdom);
    return written ? 0 : 1;
}
