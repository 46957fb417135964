/*
 * Runs a child program with its three standard streams on pipes and collects what it wrote and how
 * it ended. run_program makes the pipes and spawns the child, exchange moves the bytes until all
 * three pipes are closed, and only then does wait_for_end reap the child; waiting first could hang
 * on a child stuck on a full output pipe. Failures to set up, spawn or hear from the child become
 * test failures and still return a ReplayRun. The remaining functions read a descriptor to its end
 * and read or write whole files.
 */
#include "program_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>

extern char** environ;

namespace {

constexpr int WATCH_INTERVAL_MS = 5; // how often a WhileRunning is called

// Resets the caller's variable to -1, which makes a second call harmless and makes poll skip that
// entry and report no events for it.
void close_fd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Reads what is there; closes fd at end of file or on error.
void drain(int& fd, std::string& text) {
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
        text.append(buffer, std::size_t(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        close_fd(fd);
}

// Writes the script and reads both outputs at the same time, so that neither side can stall on a
// full pipe. attention: the child may exit before reading all of its input (an error line), so
// the write end sees EPIPE; SIGPIPE is ignored in this process for that.
void exchange(pid_t child, const std::string& input, int to_child, int from_out, int from_err,
              int silence_limit_ms, const WhileRunning& while_running, ReplayRun& run) {
    // A blocking write of more than the pipe has room for would stop this loop from reading, while
    // the child may itself be waiting for its output to be read.
    fcntl(to_child, F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    if (input.empty())
        close_fd(to_child);
    int silent_ms = 0;
    while (to_child >= 0 || from_out >= 0 || from_err >= 0) {
        pollfd fds[3] = {{to_child, POLLOUT, 0}, {from_out, POLLIN, 0}, {from_err, POLLIN, 0}};
        const int wait_ms = while_running ? WATCH_INTERVAL_MS : silence_limit_ms;
        const int ready = poll(fds, 3, wait_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        // The child is not reaped until this loop is over, so its pid cannot have passed to
        // another process. Ready data wakes poll early, so calls can come closer together than the
        // interval.
        if (while_running)
            while_running(child);
        // Adds up waits in a row without any event; one event sets it back to 0. With a limit of
        // 12 ms and waits of 5 ms the sum goes 5, 10, 15, and the child is killed at the third.
        silent_ms = ready == 0 ? silent_ms + wait_ms : 0;
        if (ready == 0 && silent_ms < silence_limit_ms)
            continue;
        if (ready <= 0) {
            ADD_FAILURE() << "child silent for " << silence_limit_ms << " ms; killed";
            kill(child, SIGKILL);
            break;
        }
        // Any event counts, not just POLLOUT: when the reader is gone poll reports POLLERR, and
        // the write that then fails closes the pipe. Likewise a hang-up below leads to the read
        // that finds end of file.
        if (fds[0].revents) {
            const ssize_t n = write(to_child, input.data() + written, input.size() - written);
            if (n > 0)
                written += std::size_t(n);
            if (written == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR))
                close_fd(to_child);
        }
        if (fds[1].revents)
            drain(from_out, run.out);
        if (fds[2].revents)
            drain(from_err, run.err);
    }
    close_fd(to_child);
    close_fd(from_out);
    close_fd(from_err);
}

// The test's environment with `changes` put over it.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        // Compares the name with its '=', so a change "PATH=/x" replaces "PATH=/bin" but leaves
        // "PATHS=1". Each change needs an '=', as without one the prefix is empty and matches
        // every entry.
        for (const std::string& change : changes)
            replaced = replaced || text.rfind(change.substr(0, change.find('=') + 1), 0) == 0;
        if (!replaced)
            entries.push_back(text);
    }
    entries.insert(entries.end(), changes.begin(), changes.end());
    return entries;
}

// The pointers borrow from `words`, which must outlive them unchanged; the closing null marks the
// end of the list for the spawn call.
std::vector<char*> pointers_to(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ReplayRun run_program(const std::vector<std::string>& argv, const std::string& input,
                      const RunPlace& place, const WhileRunning& while_running) {
    signal(SIGPIPE, SIG_IGN);
    ReplayRun run;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold its
    // own input open and never see it end. The copies dup2 puts on 0, 1 and 2 do not carry the
    // flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!place.folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, place.folder.c_str());
    // The child gets these back at their defaults; an ignored signal would stay ignored in it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    for (const int signal_number : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&default_signals, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    // The signal set above takes effect only with this flag.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words = argv, environment = environment_with(place.environment);
    std::vector<char*> argument_pointers = pointers_to(words);
    std::vector<char*> environment_pointers = pointers_to(environment);
    pid_t child = -1;
    const int spawn_error = posix_spawnp(&child, words[0].c_str(), &actions, &attributes,
                                         argument_pointers.data(), environment_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child's ends must be closed here before reading: while this process holds a write end of
    // the outputs, they never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawn_error != 0) {
        ADD_FAILURE() << "cannot start " << words[0] << ": " << std::strerror(spawn_error);
        close(in[1]), close(out[0]), close(err[0]);
        return run;
    }
    exchange(child, input, in[1], out[0], err[0], place.silence_limit_ms, while_running, run);
    const int status = wait_for_end(child);
    // Exactly one of the two tells the ending: an exit with 3 gives 3 and signal 0, a kill for
    // silence gives -1 and SIGKILL.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

ReplayRun run_replay(const std::string& input, const std::vector<std::string>& arguments,
                     const RunPlace& place) {
    std::vector<std::string> argv{GAS_REPLAY_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_program(argv, input, place);
}

// Takes over `fd` and closes it. An interrupted read is tried again; another error ends the loop
// with the text so far.
std::string read_to_end(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            text.append(buffer, std::size_t(n));
        else if (errno != EINTR)
            break;
    }
    close(fd);
    return text;
}

int wait_for_end(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& bytes, bool executable) {
    // The temporary stream is flushed and closed at the end of this statement, before the mode
    // changes; Linux refuses to execute a file still open for writing.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    if (executable)
        chmod(path.c_str(), S_IRWXU);
}
