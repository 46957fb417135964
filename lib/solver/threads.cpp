#include "threads.h"

#include "gas-solver/simulation.h"

#include <cstdlib>
#include <cstring>

int environment_threads() {
    const char* text = std::getenv("OMP_NUM_THREADS");
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    long count = 0;
    const char* digit = text;
    for (; *digit >= '0' && *digit <= '9'; ++digit)
        if ((count = count * 10 + (*digit - '0')) > gas::MAX_THREADS) count = gas::MAX_THREADS;
    while (*digit == ' ' || *digit == '\t') ++digit;
    if (digit == text || (*digit != '\0' && *digit != ',') || count < 1) return 0;
    return int(count);
}

void start_workers(int count) {
#ifdef _OPENMP
    if (count > 1) {
#pragma omp parallel num_threads(count)
        {
        }
    }
#else
    (void)count;
#endif
}
