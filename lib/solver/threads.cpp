#include "threads.h"

#include "signal_mask.h"
#include "thread_platform.h"

#include "gas-solver/simulation.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <pthread.h>
#include <string>
#include <system_error>

namespace {

// How long a thread with nothing to do looks for the next loop before it sleeps: within a
// frame, whose loops follow each other, long enough that it stays awake through the frame; once
// the frame's steps are done (Workers::rest), long enough to catch the next frame of a script or
// benchmark that runs them back to back, which a window's next idle call is not.
// attention: a sleeping worker costs a futex wake and a context switch when the next loop
// starts, and the loop waits for the job it then holds: at 1024 x 1024 on 14 threads (load 16)
// with 100 us within a frame, the workers slept 9 times a frame each, and the frame took 1.1 to
// 1.2 x that of OpenMP's spinning threads side by side; with 1 ms, 0.85 x.
constexpr auto FRAME_SPIN_TIME = std::chrono::microseconds(1000);
constexpr auto REST_SPIN_TIME = std::chrono::microseconds(100);

template <typename T> void futex_wait(std::atomic<T>& word, T expected) noexcept {
    static_assert(sizeof(T) == 4, "a futex is 32 bits");
    wait_on_word(&word, std::uint32_t(expected));
}

template <typename T> void futex_wake_all(std::atomic<T>& word) noexcept {
    wake_all_on_word(&word);
}

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until done(), or until FRAME_SPIN_TIME has passed or REST_SPIN_TIME since resting()
// first held; true when done().
template <typename Done, typename Resting> bool spin_until(Done done, Resting resting) noexcept {
    auto until = std::chrono::steady_clock::now() + FRAME_SPIN_TIME;
    for (bool rested = false;;) {
        for (int k = 0; k < 64; ++k) {
            if (done()) return true;
            cpu_relax();
        }
        const auto now = std::chrono::steady_clock::now();
        if (!rested && resting()) {
            rested = true;
            until = std::min(until, now + REST_SPIN_TIME);
        }
        if (now >= until) return done();
    }
}

// The forks this process descends from, counted in each child: workers started before the count
// last moved belong to another process, and their threads do not exist in this one.
std::atomic<unsigned> forks{0};
[[maybe_unused]] const int forks_counted =
    pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); });

// A share's word: loop number, end and next job.
constexpr std::uint64_t share_word(std::uint32_t loop, int first, int end) {
    return std::uint64_t(loop) << 32 | std::uint64_t(end) << 16 | std::uint64_t(first);
}

} // namespace

Workers::Workers(int count) : shares_(std::make_unique<Share[]>(std::size_t(count))), team_(count) {
    try {
        start(count);
    } catch (const std::system_error& failure) {
        stop();
        throw gas::Error(gas::Error::Kind::memory, "cannot start " + std::to_string(count - 1) +
                                                       " worker threads: " + failure.what());
    }
}

Workers::~Workers() { stop(); }

void Workers::start(int count) {
    process_ = forks.load(std::memory_order_relaxed);
    threads_.reserve(std::size_t(count > 1 ? count - 1 : 0));
    const SignalsBlocked blocked; // for the threads started here
    for (int thread = 1; thread < count; ++thread) {
        threads_.emplace_back([this, thread] { work(thread); });
        name_thread(threads_.back(), "gas-worker");
    }
}

void Workers::forget_other_process_threads() noexcept {
    for (std::thread& thread : threads_)
        new (&thread) std::thread(); // attention: not destroyed, which would join a thread that is not there
    threads_.clear();
}

void Workers::start_again() noexcept {
    const int count = this->count();
    forget_other_process_threads();
    stopping_.store(false);
    loops_.store(0);
    sleepers_.store(0);
    finished_.store(0);
    caller_sleeping_.store(0);
    resting_.store(false);
    for (int t = 0; t < count; ++t) shares_[std::size_t(t)].word.store(0);
    try {
        start(count);
    } catch (const std::system_error&) {
        // attention: fewer threads than before still run every job, on a smaller team
    }
    team_.store(std::min(team_.load(), this->count()));
}

void Workers::stop() noexcept {
    if (process_ != forks.load(std::memory_order_relaxed)) { // a child that never ran a loop
        forget_other_process_threads();
        return;
    }
    stopping_.store(true);
    loops_.fetch_add(1);
    futex_wake_all(loops_);
    team_.store(count() + 1); // a size no sleeper out of the team holds, so that none sleeps on
    futex_wake_all(team_);
    for (std::thread& thread : threads_) thread.join();
}

// Claims a job of loop `loop` from `share`, its next or, `from_end`, its last; false when the
// share has none left or belongs to another loop.
bool Workers::claim(int share, std::uint32_t loop, bool from_end, int& job) noexcept {
    std::atomic<std::uint64_t>& word = shares_[std::size_t(share)].word;
    std::uint64_t seen = word.load(std::memory_order_acquire);
    for (;;) {
        const auto next = int(seen & 0xffff), end = int(seen >> 16 & 0xffff);
        if (std::uint32_t(seen >> 32) != loop || next >= end) return false;
        job = from_end ? end - 1 : next;
        const std::uint64_t taken = from_end ? share_word(loop, next, end - 1) : seen + 1;
        if (word.compare_exchange_weak(seen, taken, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
            return true;
    }
}

void Workers::rest() noexcept { resting_.store(true, std::memory_order_relaxed); }

void Workers::set_team(int size) noexcept {
    if (size < 1 || size > count() || size == team_.load(std::memory_order_relaxed)) return;
    const bool grows = size > team_.load(std::memory_order_relaxed);
    team_.store(size);
    if (grows) futex_wake_all(team_);
}

// Runs the jobs of loop `loop` that are left: this thread's share, then the others' in the team.
// The jobs it ran count as finished once it finds none left, in one addition: one contended
// write a thread, not one a job (at 512 x 512, 64 of them a loop cost 15 % of the frame).
void Workers::run_jobs(int thread, std::uint32_t loop, int team) noexcept {
    int ran = 0;
    for (int k = 0; k < team; ++k) {
        const int share = (thread + k) % team;
        for (int job; claim(share, loop, k > 0, job); ++ran) {
            // attention: a loop's function stays until all its jobs are done, so the one
            // claimed here keeps it; read it only now.
            job_.load(std::memory_order_relaxed)(context_.load(std::memory_order_relaxed), job,
                                                 thread);
        }
    }
    if (ran > 0 && finished_.fetch_add(ran) + ran == loop_jobs_.load(std::memory_order_relaxed) &&
        caller_sleeping_.load())
        futex_wake_all(finished_);
}

// Returns once the loop count is no longer `seen`, spinning first, then asleep.
void Workers::wait_for_loop(std::uint32_t seen) noexcept {
    const auto moved = [this, seen] { return loops_.load(std::memory_order_acquire) != seen; };
    if (spin_until(moved, [this] { return resting_.load(std::memory_order_relaxed); })) return;
    sleepers_.fetch_add(1);
    while (!moved()) futex_wait(loops_, seen);
    sleepers_.fetch_sub(1);
}

void Workers::work(int thread) noexcept {
    for (std::uint32_t done = 0;;) {
        const std::uint32_t loop = loops_.load(std::memory_order_acquire);
        if (stopping_.load()) return;
        const int team = loop_team_.load(std::memory_order_relaxed);
        if (thread >= team) { // out of the team: asleep until it grows, then from the next loop
            for (int size; (size = team_.load()) <= thread && !stopping_.load();)
                futex_wait(team_, size);
        } else if (loop != done) {
            run_jobs(thread, loop, team);
        }
        done = loop;
        wait_for_loop(loop);
    }
}

void Workers::run(int jobs, Job job, void* context) noexcept {
    if (process_ != forks.load(std::memory_order_relaxed)) start_again();
    const std::uint32_t loop = loops_.load(std::memory_order_relaxed) + 1;
    const int team = team_.load(std::memory_order_relaxed);
    job_.store(job, std::memory_order_relaxed);
    context_.store(context, std::memory_order_relaxed);
    loop_jobs_.store(jobs, std::memory_order_relaxed);
    loop_team_.store(team, std::memory_order_relaxed);
    finished_.store(0, std::memory_order_relaxed);
    resting_.store(false, std::memory_order_relaxed);
    for (int t = 0; t < team; ++t)
        shares_[std::size_t(t)].word.store(
            share_word(loop, int(long(jobs) * t / team), int(long(jobs) * (t + 1) / team)),
            std::memory_order_relaxed);
    loops_.store(loop); // publishes all of the above to a thread that reads it
    if (sleepers_.load() > 0) futex_wake_all(loops_);
    run_jobs(0, loop, team);
    const auto all_done = [this, jobs] { return finished_.load(std::memory_order_acquire) == jobs; };
    if (spin_until(all_done, [] { return false; })) return;
    caller_sleeping_.store(1);
    for (int done; (done = finished_.load()) != jobs;) futex_wait(finished_, done);
    caller_sleeping_.store(0);
}
