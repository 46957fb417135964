// The pool of threads.h where the platform has no threads (the browser's build): the calling
// thread alone runs every job, and a count above one is refused.
#include "threads.h"

#include "gas-solver/simulation.h"

#include <string>

int environment_threads() { return 0; }

int available_cores() { return 1; }

Workers::Workers(int count) : team_(1) {
    if (count != 1)
        throw gas::Error(gas::Error::Kind::argument,
                         "thread count " + std::to_string(count) +
                             ": this build runs on one thread, with no threads of its own");
}

Workers::~Workers() = default;

void Workers::run(int jobs, Job job, void* context) noexcept {
    for (int j = 0; j < jobs; ++j) job(context, j, 0);
}

void Workers::set_team(int) noexcept {}

void Workers::rest() noexcept {}
