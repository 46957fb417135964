#include "temporary_files.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

namespace {

// Files written at once: one for each kind a program writes (checkpoint, field, picture, video),
// twice over.
constexpr int FILE_SLOTS = 8;
constexpr int HELPER_SLOTS = 4;
// A temporary name: a destination's folder (at most PATH_MAX), a dot, part of its name and a
// suffix; atomic_begin keeps it within PATH_MAX + 32.
constexpr std::size_t SLOT_PATH = PATH_MAX + 32;

// A slot goes FREE -> FILLING -> NOTED -> FREE in the program, or NOTED -> REMOVING in a handler,
// which then owns it: the path is never changed while a handler may read it.
enum : int { FREE, FILLING, NOTED, REMOVING };

struct FileSlot {
    std::atomic<int> state{FREE};
    char path[SLOT_PATH];
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "a signal handler may use lock-free atomics only");

FileSlot files[FILE_SLOTS];
std::atomic<pid_t> helpers[HELPER_SLOTS]; // 0 when free

} // namespace

int note_temporary_file(const char* path) {
    if (std::strlen(path) >= SLOT_PATH) return -1;
    for (int slot = 0; slot < FILE_SLOTS; ++slot) {
        int expected = FREE;
        if (!files[slot].state.compare_exchange_strong(expected, FILLING)) continue;
        std::strcpy(files[slot].path, path);
        files[slot].state.store(NOTED, std::memory_order_release);
        return slot;
    }
    return -1;
}

void forget_temporary_file(int slot) {
    if (slot < 0) return;
    // attention: a handler on another thread may be removing the file now; the slot stays its
    // own then, as the process is ending.
    int expected = NOTED;
    files[slot].state.compare_exchange_strong(expected, FREE);
}

bool note_helper_process(pid_t pid) {
    for (std::atomic<pid_t>& helper : helpers) {
        pid_t expected = 0;
        if (helper.compare_exchange_strong(expected, pid)) return true;
    }
    return false;
}

void forget_helper_process(pid_t pid) {
    for (std::atomic<pid_t>& helper : helpers) {
        pid_t expected = pid;
        helper.compare_exchange_strong(expected, 0);
    }
}

namespace gas {

void remove_temporary_files() noexcept {
    const int saved_errno = errno;
    for (std::atomic<pid_t>& helper : helpers) {
        const pid_t pid = helper.exchange(0);
        if (pid <= 0) continue;
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (FileSlot& file : files) {
        int expected = NOTED;
        if (file.state.compare_exchange_strong(expected, REMOVING, std::memory_order_acquire))
            unlink(file.path);
    }
    errno = saved_errno;
}

} // namespace gas
