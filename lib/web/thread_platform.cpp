// The pool's calls on emscripten's threads (the browser's threaded core): its futexes, and the
// cores the module found (navigator.hardwareConcurrency in a page, the process's under node).
// attention: a page's main thread may not sleep (Atomics.wait is refused there): emscripten's
// futex spins on it instead, so the main thread must wait on workers only briefly. The pool's
// caller waits only for the jobs of a loop it takes part in, and takes any job a worker has not
// started, so a worker that is late, or not yet started, holds it up for no longer than a job.
#include "thread_platform.h"
#include "threads.h"

#include <emscripten/emscripten.h>
#include <emscripten/threading.h>

#include <climits>
#include <cmath>

// The cores the module was told of when it made the core (Module.gasCores), else the
// browser's or node's count.
EM_JS(int, gas_web_cores, (), {
    return Module['gasCores'] > 0 ? Module['gasCores'] : _emscripten_num_logical_cores();
});

// A page has no environment to take a count from: createSession's threads option is it.
int environment_threads() { return 0; }

int available_cores() {
    const int cores = gas_web_cores();
    return cores > 0 ? cores : 1;
}

void wait_on_word(void* word, std::uint32_t expected) noexcept {
    emscripten_futex_wait(word, expected, INFINITY);
}

void wake_all_on_word(void* word) noexcept { emscripten_futex_wake(word, INT_MAX); }

// The browser's workers take no names.
void name_thread(std::thread&, const char*) noexcept {}
