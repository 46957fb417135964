// The browser's transform plans, measured once with its own FFTW (scripts/measure-web-plans.sh):
// FFTW's wisdom for the grid sizes a page is most often given. Other sizes are planned as the
// native build plans them, by FFTW's estimate.
#pragma once

namespace gas {

// Gives FFTW the measured plans, the first time it is called; false when they do not fit this
// FFTW build. attention: before the first simulation, whose plans it changes.
bool take_in_measured_plans();

// Whether FFTW plans the n × n transforms of a simulation from the measured plans.
bool has_measured_plans(int n);

// Plans the n × n transforms as a simulation plans them (in place, one thread, on memory aligned
// for SIMD) with FFTW's `flags`, then lets the plans go; false when FFTW made either not.
bool plan_simulation_transforms(int n, unsigned flags);

} // namespace gas
