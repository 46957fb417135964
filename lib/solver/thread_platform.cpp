// The pool's system calls on Linux: futexes, the process's cores, OMP_NUM_THREADS.
#include "thread_platform.h"
#include "threads.h"

#include "gas-solver/simulation.h"

#include <climits>
#include <cstdlib>

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

int environment_threads() {
    const char* text = std::getenv("OMP_NUM_THREADS");
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    long count = 0;
    const char* digit = text;
    // Capping at each digit keeps a long number from overflowing; later digits leave it at the
    // cap.
    for (; *digit >= '0' && *digit <= '9'; ++digit)
        if ((count = count * 10 + (*digit - '0')) > gas::MAX_THREADS) count = gas::MAX_THREADS;
    while (*digit == ' ' || *digit == '\t') ++digit;
    // "4,2" gives 4; "4x", "-3" and "0" give 0.
    if (digit == text || (*digit != '\0' && *digit != ',') || count < 1) return 0;
    return int(count);
}

int available_cores() {
    cpu_set_t allowed;
    // Counts only the cores in the calling thread's affinity mask, so a process pinned to 4 gets
    // 4.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 1;
}

void wait_on_word(void* word, std::uint32_t expected) noexcept {
    // The kernel compares and falls asleep in one step, so a wake after the caller's own check is
    // not lost.
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void wake_all_on_word(void* word) noexcept {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void name_thread(std::thread& thread, const char* name) noexcept {
    // Linux takes at most 15 characters; a longer name is refused, and the result is ignored.
    pthread_setname_np(thread.native_handle(), name);
}
