// The threads that share a simulation's steps: the calling thread and workers of the
// simulation's own. A loop is cut into jobs that do not depend on the thread count; each thread
// runs its own share of them, then takes what is left of the others', so that a thread another
// program holds up delays only the job it holds. A thread with nothing to do spins through the
// frame, for its next loop, and briefly after it, then sleeps until there is work: a waiting
// pool keeps no core busy.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

// The count OMP_NUM_THREADS asks for when it is a valid one (a whole number from 1, alone or
// first in a list), capped at gas::MAX_THREADS; 0 when it is unset, empty or invalid.
int environment_threads();
// The processors this process may run on.
int available_cores();

class Workers {
  public:
    // Runs job `job` of a loop on thread `thread` (0 the caller, 1 to count() - 1 the workers).
    using Job = void (*)(void* context, int job, int thread);

    // The calling thread and count - 1 workers, started here; gas::Error::Kind::memory when the
    // system has no more threads to give.
    // After a fork, a child's first loop starts the workers again in the child.
    explicit Workers(int count);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    int count() const noexcept { return int(threads_.size()) + 1; }
    // Calls job(context, j, thread) once for each j in [0, jobs) (jobs up to 65535), on the
    // calling thread and the workers, and returns when all calls are done. Allocates nothing.
    // attention: not reentrant; a job that needs a loop of its own runs it itself.
    void run(int jobs, Job job, void* context) noexcept;
    // Loops from now on run on the calling thread and workers 1 to size - 1 alone (size from 1
    // to count(); all of them at first), the others asleep. Between loops only.
    void set_team(int size) noexcept;
    int team() const noexcept { return team_.load(std::memory_order_relaxed); }
    // The loops of a frame are done: workers waiting for the next spin only briefly before they
    // sleep, until the next loop starts. Between loops only.
    void rest() noexcept;

  private:
    void start(int count);
    void start_again() noexcept;
    void forget_other_process_threads() noexcept;
    void stop() noexcept;
    bool claim(int share, std::uint32_t loop, bool from_end, int& job) noexcept;
    void run_jobs(int thread, std::uint32_t loop, int team) noexcept;
    void wait_for_loop(std::uint32_t seen) noexcept;
    void work(int thread) noexcept;

    // Thread t's share of the current loop's jobs: the loop's number, the share's end and its
    // next job, in one word that a compare-and-swap claims from. A thread takes its own share
    // from the front, so that when nobody is held up each thread works on the same rows in
    // every loop and finds them in its cache, then the others' shares from the back.
    struct alignas(64) Share {
        std::atomic<std::uint64_t> word{0};
    };
    std::unique_ptr<Share[]> shares_;
    alignas(64) std::atomic<int> finished_{0}; // jobs done in the current loop
    std::atomic<int> caller_sleeping_{0};
    alignas(64) std::atomic<std::uint32_t> loops_{0}; // the current loop's number: what workers sleep on
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> resting_{false}; // since rest(), until the next loop
    // The current loop's function, read only by a thread that has claimed one of its jobs.
    std::atomic<Job> job_{nullptr};
    std::atomic<int> loop_jobs_{0};
    std::atomic<int> loop_team_{0};
    // The threads that take part in loops: the caller and workers 1 to team_ - 1; the others
    // sleep on it until it grows.
    alignas(64) std::atomic<int> team_;
    std::atomic<void*> context_{nullptr};
    std::vector<std::thread> threads_;
    unsigned process_ = 0; // the fork count when threads_ were started: whose they are
};

// The rows of a loop come in this many blocks, whatever the thread count: a row each up to 256
// rows, then 256 blocks, so that the shares of up to 15 threads differ by at most 1/256 of the
// rows (18 or 19 blocks each on 14). 64 blocks of 4 rows were 4-7 % slower a frame at 512 x 512
// and 1024 x 1024 on 14 threads.
inline int row_blocks(int row_count) { return row_count < 256 ? row_count : 256; }

// Calls rows(first, last, thread) for each block of the rows [0, row_count), on `workers`, and
// returns when all are done; with a team of one, all rows in one call on the calling thread.
// attention: `rows` runs in a function of its own, which the vector clones of the caller do not
// reach: it should call a VECTOR_CLONES function.
template <typename Rows> void for_row_blocks(Workers& workers, int row_count, Rows rows) {
    if (workers.team() == 1) {
        rows(0, row_count, 0);
        return;
    }
    struct Loop {
        Rows& rows;
        int row_count, blocks;
    } loop{rows, row_count, row_blocks(row_count)};
    const Workers::Job block = [](void* context, int b, int thread) {
        const Loop& l = *static_cast<Loop*>(context);
        l.rows(int(long(l.row_count) * b / l.blocks), int(long(l.row_count) * (b + 1) / l.blocks),
               thread);
    };
    workers.run(loop.blocks, block, &loop);
}
