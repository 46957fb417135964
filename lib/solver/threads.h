// The worker threads that share a solver step: OpenMP's pool, which FFTW's threaded plans join,
// so that both use one set of threads. A step hands its rows to the pool from the calling thread
// and returns once every worker is done; nothing else runs on the workers.
#pragma once

#ifdef _OPENMP
#include <omp.h>
#endif

// The count OMP_NUM_THREADS asks for when it is a valid one (a whole number from 1, alone or
// first in a list), capped at gas::MAX_THREADS; 0 when it is unset, empty or invalid.
int environment_threads();

// Starts `count` workers once, so that the first frame does not.
void start_workers(int count);

// Calls rows(first, last, worker) for contiguous blocks of the rows [0, row_count), one block
// per worker of `workers`, and returns when all are done. One worker gets one call over all
// rows, outside any parallel region.
// attention: OpenMP outlines the region's body into a function of its own, which the vector
// clones of the caller do not reach: `rows` should call a VECTOR_CLONES function.
template <typename Rows> void for_row_blocks(int workers, int row_count, Rows rows) {
    if (workers == 1) {
        rows(0, row_count, 0);
        return;
    }
#ifdef _OPENMP
#pragma omp parallel num_threads(workers)
    {
        const int worker = omp_get_thread_num(), team = omp_get_num_threads();
        rows(row_count * worker / team, row_count * (worker + 1) / team, worker);
    }
#endif
}
