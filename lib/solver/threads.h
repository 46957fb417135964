// The worker threads that share a solver step: OpenMP's pool, which FFTW's threaded plans join,
// so that both use one set of threads. A step hands its rows to the pool from the calling thread
// and returns once every worker is done; nothing else runs on the workers.
#pragma once

#include "grid.h"

#ifdef _OPENMP
#include <omp.h>
#endif

constexpr int MAX_THREADS = 256;

// Asks for `count` threads (1 .. MAX_THREADS) from the next init_simulation on, in place of the
// default or OMP_NUM_THREADS.
void choose_threads(int count);

// The count chosen, else OMP_NUM_THREADS, else the default; within 1 .. MAX_THREADS.
int requested_threads();

// Makes the pool `count` threads strong and starts its workers. Called by init_simulation.
void size_pool(int count);

// The pool's size (1 before size_pool): the threads every step runs on, which init_simulation
// sets to the count asked for, or fewer where the transforms would change their bits or split
// their rows unevenly on more.
int pool_size();

// Calls rows(first, last) for contiguous blocks of the rows [0, row_count), one block per
// worker, and returns when all are done. One thread gets one call over all rows, outside any
// parallel region.
// attention: OpenMP outlines the region's body into a function of its own, which the vector
// clones of the caller do not reach: `rows` should call a VECTOR_CLONES function.
template <typename Rows> void for_row_blocks(Rows rows, int row_count = GRID_N) {
    const int workers = pool_size();
    if (workers == 1) {
        rows(0, row_count);
        return;
    }
#ifdef _OPENMP
#pragma omp parallel num_threads(workers)
    {
        const int worker = omp_get_thread_num(), team = omp_get_num_threads();
        rows(row_count * worker / team, row_count * (worker + 1) / team);
    }
#endif
}
