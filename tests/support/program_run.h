// Programs run as child processes in tests: a script on standard input, both outputs captured.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct ReplayRun {
    std::string out, err;
    int exit_status = -1; // the exit code; -1 when the child did not exit by itself
    int signal = 0;       // the signal that ended the child; 0 when it exited
};

// Called every few milliseconds while the child runs, with its process id.
using WhileRunning = std::function<void(pid_t)>;

struct RunPlace {
    std::string folder;                   // working folder; "" for the test's own
    std::vector<std::string> environment; // NAME=VALUE entries that replace or add to the test's
    int silence_limit_ms = 60000;         // a child silent this long is taken as hung and killed
};

// Runs `argv` (argv[0] looked up on PATH), `input` on its standard input, with the signals
// that end a program (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ) at their default actions.
ReplayRun run_program(const std::vector<std::string>& argv, const std::string& input = "",
                      const RunPlace& place = {}, const WhileRunning& while_running = {});
// Runs gas-replay with `arguments`, `input` on its standard input.
ReplayRun run_replay(const std::string& input, const std::vector<std::string>& arguments = {},
                     const RunPlace& place = {});

// Everything `fd` gives until its end (or an error other than EINTR); closes it.
std::string read_to_end(int fd);
// The status waitpid gives for `child` once it has ended.
int wait_for_end(pid_t child);

// The whole contents of the file at `path` ("" when it cannot be read).
std::string read_file(const std::string& path);
// Replaces the file at `path` with `bytes`; an executable one may be run by its owner.
void write_file(const std::string& path, const std::string& bytes, bool executable = false);
