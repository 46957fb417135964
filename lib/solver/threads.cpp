#include "threads.h"

#include <cstdlib>

namespace {

int chosen = 0; // 0 until choose_threads
int started = 1;

// The threads a frame gets by default on a machine of `cores` cores.
int default_threads(int cores) {
    // Measured on a 15-core machine (docs/performance.md): below 256 x 256 the hand-over to
    // other threads costs more than it saves. Above, every core but one: with a thread on every
    // core, any other program that preempts one holds up every hand-over (1024 x 1024: 120 ms a
    // frame on 15 of 15 cores, 2.5 ms on 14).
    if (GRID_N < 256 || cores < 2) return 1;
    return cores - 1;
}

} // namespace

void choose_threads(int count) { chosen = count; }

int requested_threads() {
    int count = chosen;
#ifdef _OPENMP
    if (count == 0)
        count = std::getenv("OMP_NUM_THREADS") ? omp_get_max_threads()
                                                : default_threads(omp_get_num_procs());
#else
    count = 1; // a build without OpenMP has no pool
#endif
    return count < 1 ? 1 : count > MAX_THREADS ? MAX_THREADS : count;
}

void size_pool(int count) {
    started = count;
#ifdef _OPENMP
    omp_set_num_threads(count);
    // The workers are made here, once, not by the first frame.
    if (count > 1) {
#pragma omp parallel num_threads(count)
        {
        }
    }
#endif
}

int pool_size() { return started; }
