// The solver's worker pool: every job of every loop runs exactly once, on any thread count and
// whatever the other threads of the machine do, and a pool waiting for work keeps no core busy.
#include "threads.h"

#include "gas-solver/simulation.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// GCC says so with a macro, clang with a feature.
#if defined(__SANITIZE_THREAD__)
#define UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_THREAD_SANITIZER 1
#endif
#endif
#ifndef UNDER_THREAD_SANITIZER
#define UNDER_THREAD_SANITIZER 0
#endif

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

// A loop of one job for each thread of the team, each of which waits until a job has started on
// every one of them, up to a deadline that only a thread nobody wakes can miss (a wake takes
// microseconds, a thread late under load milliseconds). A thread claims its own share first and
// holds its job until all have come, so no other thread can run a sleeper's job for it.
struct Gathering {
    int team;
    std::chrono::steady_clock::time_point deadline;
    std::atomic<std::uint32_t> arrived{0}; // bit t: a job started on thread t
    std::atomic<int> past_deadline{0};
    std::uint32_t everyone() const { return team == 32 ? ~0u : (1u << team) - 1; }
};

void gather(void* context, int, int thread) {
    Gathering& g = *static_cast<Gathering*>(context);
    g.arrived.fetch_or(1u << thread);
    while ((g.arrived.load() & g.everyone()) != g.everyone()) {
        if (std::chrono::steady_clock::now() > g.deadline) {
            g.past_deadline.fetch_add(1);
            return;
        }
        std::this_thread::yield();
    }
}

// The threads that ran a loop of `team` gathering jobs on `workers`, as bits.
std::uint32_t gathered(Workers& workers, int team) {
    Gathering gathering{team, std::chrono::steady_clock::now() + std::chrono::seconds(20)};
    workers.run(team, gather, &gathering);
    EXPECT_EQ(gathering.past_deadline.load(), 0) << "a thread of the team never came";
    return gathering.arrived.load();
}

// The threads that ran a job of a loop of `jobs` jobs, as bits.
std::uint32_t ran(Workers& workers, int jobs) {
    std::atomic<std::uint32_t> threads{0};
    workers.run(jobs, [](void* context, int, int thread) {
        static_cast<std::atomic<std::uint32_t>*>(context)->fetch_or(1u << thread);
    }, &threads);
    return threads.load();
}

// Workers asleep (past their spin, between frames) wake for the next loop, and those out of the
// team wake when it grows again: each thread of the team runs a job of every loop. A pool that
// missed a wake would only run slower on ordinary loops, as the others take the sleeper's share.
TEST(Workers, SleepingWorkersWakeForALoopAndWhenTheTeamGrows) {
    const auto asleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    for (const int threads : {2, 5, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Workers workers(threads);
        const std::uint32_t all = (1u << threads) - 1;
        for (int round = 0; round < 5; ++round) {
            asleep();
            ASSERT_EQ(gathered(workers, threads), all) << "after a pause, round " << round;
        }
        for (int round = 0; round < 5; ++round) {
            workers.set_team(1 + round % 2);
            EXPECT_EQ(ran(workers, 256) & ~((1u << workers.team()) - 1), 0u)
                << "a thread out of the team ran a job";
            asleep();
            workers.set_team(threads);
            ASSERT_EQ(gathered(workers, threads), all) << "after the team grew, round " << round;
        }
    }
}

// How a forked child ended (its exit status, or 128 + its signal), or -1 when it was still running
// after `seconds` and has been killed.
int child_status(pid_t child, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// After a fork the child has none of the pool's threads: a child that runs loops gets a whole
// team of its own again (every thread runs a gathering job), and one that drops the pool without
// a loop leaves cleanly; the parent's pool goes on as before.
TEST(Workers, AForkedChildStartsItsOwnWorkersOrDropsThePool) {
#if UNDER_THREAD_SANITIZER
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a process with threads";
#endif
    constexpr int threads = 4;
    constexpr std::uint32_t all = (1u << threads) - 1;
    for (const bool loops : {true, false}) {
        SCOPED_TRACE(loops ? "loops in the child" : "dropped in the child");
        auto workers = std::make_unique<Workers>(threads);
        ASSERT_EQ(gathered(*workers, threads), all);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 0;
            if (loops)
                for (int round = 0; round < 3; ++round)
                    if (gathered(*workers, threads) != all) status = 1;
            workers.reset();
            _exit(status);
        }
        EXPECT_EQ(child_status(child, 30), 0);
        EXPECT_EQ(gathered(*workers, threads), all);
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

namespace {

// How often the process's threads other than the calling one have gone to sleep of their own
// accord (voluntary_ctxt_switches in /proc) and been taken off their core by the scheduler
// (nonvoluntary_ctxt_switches), all together, and how often the calling one has been taken off
// its core.
struct Switches {
    long long sleeps = 0, preempted = 0, caller_preempted = 0;
};
Switches worker_switches() {
    Switches counted;
    const std::string self = std::to_string(gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const bool caller = task.path().filename() == self;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 && !caller)
                counted.sleeps += std::stoll(line.substr(24));
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                long long& count = caller ? counted.caller_preempted : counted.preempted;
                count += std::stoll(line.substr(27));
            }
        }
    }
    return counted;
}

// Nanoseconds the process's threads other than the calling one have run on a processor
// (schedstat's first field).
long long others_run_ns() {
    long long ns = 0;
    const std::string self = std::to_string(gettid());
    std::error_code gone; // threads come and go
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", gone)) {
        if (task.path().filename() == self) continue;
        std::ifstream schedstat(task.path() / "schedstat");
        long long on_processor = 0;
        if (schedstat >> on_processor) ns += on_processor;
    }
    return ns;
}

// The caller busy for `microseconds`, as a frame's serial work between its loops keeps it.
void busy_for(int microseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < until) {
    }
}

void nothing(void*, int, int) {}

// A worker spins through a frame, between its loops, and only briefly once the frame's loops are
// done (rest()): counted over many frames of three loops 400 us apart, each followed by a pause
// as long, it sleeps at most about once a frame, after the frame's end, not between its loops
// (three times a frame); and over frames each followed by a pause of 3 ms, it runs for well
// under the 1 ms it spins within a frame after each: it went to sleep soon after the frame.
// attention: the last is counted in processor time, not in sleeps: on a busy machine a worker
// woken late for the next frame's loop sleeps less often, by as much as the wake-ups take.
TEST(Workers, AWorkerSleepsAfterTheFrameNotBetweenItsLoops) {
    Workers workers(2);
    constexpr int FRAMES = 100, GAP_US = 400;
    workers.run(2, nothing, nullptr);
    const Switches before = worker_switches();
    for (int frame = 0; frame < FRAMES; ++frame) {
        for (int loop = 0; loop < 2; ++loop) {
            workers.run(2, nothing, nullptr);
            busy_for(GAP_US);
        }
        workers.run(2, nothing, nullptr);
        workers.rest();
        busy_for(GAP_US);
    }
    const Switches after = worker_switches();
    const long long sleeps = after.sleeps - before.sleeps;
    // attention: a worker kept off its core for longer than its spin finds the time gone and
    // sleeps, on a busy machine between loops too, and so does one whose caller is kept off its
    // core inside busy_for: each such preemption, of either, may add one sleep. And a worker kept
    // off its core through the whole pause after a frame finds the next frame's loop waiting and
    // does not sleep: each of its preemptions may also take one sleep away.
    const long long preempted = after.preempted - before.preempted +
                                after.caller_preempted - before.caller_preempted;
    RecordProperty("worker_sleeps", std::to_string(sleeps));
    RecordProperty("worker_preemptions", std::to_string(after.preempted - before.preempted));
    RecordProperty("caller_preemptions",
                   std::to_string(after.caller_preempted - before.caller_preempted));
    EXPECT_LT(sleeps, 2 * FRAMES + preempted) << "the worker slept between a frame's loops";

    constexpr int PAUSE_US = 3000;
    constexpr int MOST_US_A_FRAME = 500; // a resting worker spins 0.1 ms, one within a frame 1 ms
    const long long ran_before = others_run_ns();
    for (int frame = 0; frame < FRAMES; ++frame) {
        workers.run(2, nothing, nullptr);
        workers.rest();
        std::this_thread::sleep_for(std::chrono::microseconds(PAUSE_US));
    }
    const long long ran_us = (others_run_ns() - ran_before) / 1000;
    RecordProperty("worker_run_us", std::to_string(ran_us));
    EXPECT_LT(ran_us, FRAMES * MOST_US_A_FRAME)
        << "the worker spun through the pause after each frame";
}

} // namespace
