// gas-replay run as a child process by the tests.
#pragma once

#include <string>
#include <vector>

struct ReplayRun {
    std::string out, err;
    int exit_status = -1; // the exit code; -1 when the child did not exit by itself
};

// Runs gas-replay with `arguments`, `input` on its standard input, and collects both outputs.
ReplayRun run_replay(const std::string &input, const std::vector<std::string> &arguments = {});

// The whole contents of the file at `path` ("" when it cannot be read).
std::string read_file(const std::string &path);
