#include "threads.h"

#include <cstdlib>

namespace {

int chosen = 0; // 0 until choose_threads
int started = 1;

} // namespace

int default_threads(int cores) {
    // Measured here (README): below 256 x 256 the hand-over to other threads costs more than it
    // saves, and past 8 threads the gain is within noise until 1024 x 1024.
    if (GRID_N < 256) return 1;
    return cores < 8 || GRID_N >= 1024 ? cores : 8;
}

void choose_threads(int count) { chosen = count; }

int requested_threads() {
    int count = chosen;
#ifdef _OPENMP
    if (count == 0)
        count = std::getenv("OMP_NUM_THREADS") ? omp_get_max_threads()
                                                : default_threads(omp_get_num_procs());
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
