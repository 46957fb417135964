// The solver's worker pool: every job of every loop runs exactly once, on any thread count and
// whatever the other threads of the machine do, and a pool waiting for work keeps no core busy.
#include "threads.h"

#include "gas-solver/simulation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Tally {
    std::vector<std::atomic<int>> calls;
    std::atomic<int> bad_thread{0};
    int threads;
    explicit Tally(int jobs, int thread_count) : calls(std::size_t(jobs)), threads(thread_count) {}
};

void count_call(void* context, int job, int thread) {
    Tally& tally = *static_cast<Tally*>(context);
    tally.calls[std::size_t(job)].fetch_add(1, std::memory_order_relaxed);
    if (thread < 0 || thread >= tally.threads) tally.bad_thread.fetch_add(1);
}

// Loops of fewer jobs than threads, as many, and many more, back to back (the workers still
// awake) and after a pause (the workers asleep): no job lost or run twice, and each call names a
// thread of the pool.
TEST(Workers, EveryJobOfEveryLoopRunsOnce) {
    for (const int threads : {2, 3, 8, 16}) {
        Workers workers(threads);
        ASSERT_EQ(workers.count(), threads);
        for (const int jobs : {1, 2, 15, 64, 1000}) {
            for (int loop = 0; loop < 50; ++loop) {
                SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(jobs) +
                             " jobs, loop " + std::to_string(loop));
                if (loop == 25) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                Tally tally(jobs, threads);
                workers.run(jobs, count_call, &tally);
                int wrong = 0;
                for (const std::atomic<int>& calls : tally.calls) wrong += calls.load() != 1;
                ASSERT_EQ(wrong, 0) << "jobs not run exactly once";
                ASSERT_EQ(tally.bad_thread.load(), 0);
            }
        }
    }
}

// The processor time of the whole process: the calling thread's and every worker's.
double process_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// Between frames (the window waiting for its next idle call, a script for its next line) the
// workers sleep: a second of waiting costs the process next to no processor time, where workers
// that spun would take a second of it each.
TEST(Workers, APoolWaitingForWorkUsesNoProcessorTime) {
    gas::Simulation simulation(256, 8);
    ASSERT_EQ(simulation.threads(), 8);
    for (int frame = 0; frame < 3; ++frame) {
        simulation.prepare_frame();
        simulation.velocity_step(0.1f);
        simulation.density_step(0.1f);
    }
    const double before = process_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double used = process_seconds() - before;
    RecordProperty("waiting_processor_ms", std::to_string(1e3 * used));
    EXPECT_LT(used, 0.05) << "seconds of processor time over one second of waiting, 7 workers";
}

} // namespace
