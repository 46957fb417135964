#include "temporary_files.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

// Slots a block: files written at once by one program thread and a video's drawing threads
// usually fit in the first; more (many drawing threads, a host's threads) add blocks.
constexpr int BLOCK_SLOTS = 16;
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

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
                  std::atomic<void*>::is_always_lock_free,
              "a signal handler may use lock-free atomics only");

// attention: blocks are added, never freed, so that a handler can walk the list at any moment.
struct Block {
    FileSlot files[BLOCK_SLOTS];
    std::atomic<pid_t> helpers[BLOCK_SLOTS]{}; // 0 when free
    std::atomic<Block*> next{nullptr};
};

Block first_block;
// The clean-up: the thread running it (0 before it began) and whether it is done; the Makings
// under way, which it waits for.
std::atomic<pid_t> cleaner{0};
std::atomic<bool> cleaned{false};
std::atomic<int> makings{0};

// A fork's signals: blocked on the forking thread from just before the fork until the child has
// forgotten its parent's files, so that no handler in the child runs before that.
thread_local sigset_t mask_before_fork;

void block_signals_for_fork() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &mask_before_fork);
}

void unblock_signals_after_fork() { pthread_sigmask(SIG_SETMASK, &mask_before_fork, nullptr); }

// In a child after a fork: the files and helpers noted so far are the parent's, which the
// child's clean-up must leave alone, and the Makings under way on the parent's other threads
// never end here.
void forget_the_parents() {
    for (Block* block = &first_block; block; block = block->next.load()) {
        for (FileSlot& file : block->files) file.state.store(FREE);
        for (std::atomic<pid_t>& helper : block->helpers) helper.store(0);
    }
    makings.store(0);
    cleaner.store(0);
    cleaned.store(false);
    unblock_signals_after_fork();
}
[[maybe_unused]] const int parents_forgotten =
    pthread_atfork(block_signals_for_fork, unblock_signals_after_fork, forget_the_parents);

// The block after `block`, added when there is none; nullptr when no memory could be had.
Block* next_block(Block& block) {
    Block* next = block.next.load();
    if (next) return next;
    Block* added = new (std::nothrow) Block;
    if (!added) return nullptr;
    if (block.next.compare_exchange_strong(next, added)) return added;
    delete added; // another thread added one first
    return next;
}

FileSlot& file_slot(int slot) {
    Block* block = &first_block;
    for (int skipped = slot / BLOCK_SLOTS; skipped > 0; --skipped) block = block->next.load();
    return block->files[slot % BLOCK_SLOTS];
}

// Calls `visit` on each helper slot until it returns true; false when none did.
template <typename Visit> bool each_helper(Visit visit) {
    for (Block* block = &first_block; block; block = block->next.load())
        for (std::atomic<pid_t>& helper : block->helpers)
            if (visit(helper)) return true;
    return false;
}

// Waits until `done`, in steps of a millisecond.
template <typename Done> void wait_until(Done done) {
    const timespec pause{0, 1000000};
    while (!done()) nanosleep(&pause, nullptr);
}

} // namespace

int note_temporary_file(const char* path) {
    if (std::strlen(path) >= SLOT_PATH) return -1;
    int first = 0;
    for (Block* block = &first_block; block; block = next_block(*block), first += BLOCK_SLOTS) {
        for (int k = 0; k < BLOCK_SLOTS; ++k) {
            FileSlot& slot = block->files[k];
            int expected = FREE;
            if (!slot.state.compare_exchange_strong(expected, FILLING)) continue;
            std::strcpy(slot.path, path);
            slot.state.store(NOTED);
            return first + k;
        }
    }
    return -1;
}

void forget_temporary_file(int slot) {
    if (slot < 0) return;
    // attention: a handler on another thread may be removing the file now; the slot stays its
    // own then, as the process is ending.
    int expected = NOTED;
    file_slot(slot).state.compare_exchange_strong(expected, FREE);
}

bool note_helper_process(pid_t pid) {
    for (Block* block = &first_block; block; block = next_block(*block))
        for (std::atomic<pid_t>& helper : block->helpers) {
            pid_t expected = 0;
            if (helper.compare_exchange_strong(expected, pid)) return true;
        }
    return false;
}

void forget_helper_process(pid_t pid) {
    each_helper([pid](std::atomic<pid_t>& helper) {
        pid_t expected = pid;
        return helper.compare_exchange_strong(expected, 0);
    });
}

// attention: counted before the clean-up is asked about, so that either it waits for this one
// or this one sees it.
Making::Making() : allowed_((makings.fetch_add(1), cleaner.load() == 0)) {}

Making::~Making() { makings.fetch_sub(1); }

namespace gas {

void remove_temporary_files() noexcept {
    const int saved_errno = errno;
    const pid_t self = gettid();
    pid_t expected = 0;
    if (!cleaner.compare_exchange_strong(expected, self)) {
        // attention: a second signal, handled on another thread, must not end the process before
        // the first one's clean-up is done; on the same thread (a handler interrupting the
        // clean-up) it cannot wait for itself.
        if (expected != self) wait_until([] { return cleaned.load(); });
        errno = saved_errno;
        return;
    }
    // A Making cannot be under way on this thread, which takes no signal during one.
    wait_until([] { return makings.load() == 0; });
    each_helper([](std::atomic<pid_t>& helper) {
        const pid_t pid = helper.exchange(0);
        if (pid > 0) {
            kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        return false;
    });
    for (Block* block = &first_block; block; block = block->next.load())
        for (FileSlot& file : block->files) {
            int noted = NOTED;
            if (file.state.compare_exchange_strong(noted, REMOVING)) unlink(file.path);
        }
    cleaned.store(true);
    errno = saved_errno;
}

namespace {

std::atomic<void (*)()> before_ending{nullptr};

void end_on_signal(int signal_number) {
    remove_temporary_files();
    if (void (*last)() = before_ending.load()) last();
    signal(signal_number, SIG_DFL);
    raise(signal_number); // blocked here: it ends the process once this returns
}

} // namespace

void end_cleanly_on(std::initializer_list<int> signals, void (*last)()) noexcept {
    before_ending.store(last);
    struct sigaction clean_up {};
    clean_up.sa_handler = end_on_signal;
    sigfillset(&clean_up.sa_mask);
    for (const int signal_number : signals) {
        struct sigaction before {};
        if (sigaction(signal_number, nullptr, &before) == 0 && !(before.sa_flags & SA_SIGINFO) &&
            before.sa_handler == SIG_DFL)
            sigaction(signal_number, &clean_up, nullptr);
    }
}

} // namespace gas
