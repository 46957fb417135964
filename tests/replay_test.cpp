// gas-replay run as a child process: its commands, dumps, errors and determinism.
#include "grid.h"
#include "viewer.h"

#include "text_lines.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------------------------
// The child process

struct ReplayRun {
    std::string out, err;
    int exit_status = -1; // the exit code; -1 when the child did not exit by itself
};

// A child that stays silent this long is taken as hung and killed.
constexpr int SILENCE_LIMIT_MS = 60000;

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
              ReplayRun& run) {
    fcntl(to_child, F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    if (input.empty())
        close_fd(to_child);
    while (to_child >= 0 || from_out >= 0 || from_err >= 0) {
        pollfd fds[3] = {{to_child, POLLOUT, 0}, {from_out, POLLIN, 0}, {from_err, POLLIN, 0}};
        const int ready = poll(fds, 3, SILENCE_LIMIT_MS);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            ADD_FAILURE() << "gas-replay silent for " << SILENCE_LIMIT_MS << " ms; killed";
            kill(child, SIGKILL);
            break;
        }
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

// Runs gas-replay with `arguments`, `input` on its standard input.
ReplayRun run_replay(const std::string& input, const std::vector<std::string>& arguments = {}) {
    signal(SIGPIPE, SIG_IGN);
    ReplayRun run;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child gets SIGPIPE back at its default; an ignored signal would stay ignored in it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words{GAS_REPLAY_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawn_error =
        posix_spawn(&child, GAS_REPLAY_PATH, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawn_error != 0) {
        ADD_FAILURE() << "cannot start " GAS_REPLAY_PATH ": " << std::strerror(spawn_error);
        close(in[1]), close(out[0]), close(err[0]);
        return run;
    }
    exchange(child, input, in[1], out[0], err[0], run);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// ---------------------------------------------------------------------------------------------
// Reading the output

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::string state_line(const ViewerState& s) {
    char text[512];
    std::snprintf(
        text, sizeof text,
        "state time_step=%.17g sim_time=%.17g auto_animation=%d wireframe=%d show_vectors=%d "
        "window=%dx%d last_pointer=%d,%d\n",
        s.time_step, s.sim_time, s.auto_animation, s.wireframe, s.show_vectors, s.window_width,
        s.window_height, s.last_pointer_x, s.last_pointer_y);
    return text;
}

// The dump line of a field whose values are all zero.
std::string zero_dump(const char* name, int count) {
    std::string line = name;
    for (int k = 0; k < count; ++k)
        line += " 0";
    return line + "\n";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A 6 x 4 pixel cell per node spacing, as the pointer maps the window onto GRID_N + 1 cells.
constexpr int CELL_WIDTH = 6, CELL_HEIGHT = 4;
constexpr int WINDOW_WIDTH = CELL_WIDTH * (GRID_N + 1), WINDOW_HEIGHT = CELL_HEIGHT * (GRID_N + 1);
// Window pixel at the centre of cell (i, j), y growing downward.
int pixel_x(int i) {
    return CELL_WIDTH * i + CELL_WIDTH / 2;
}
int pixel_y(int j) {
    return WINDOW_HEIGHT - (CELL_HEIGHT * j + CELL_HEIGHT / 2);
}

const std::string RESHAPE =
    "reshape " + std::to_string(WINDOW_WIDTH) + " " + std::to_string(WINDOW_HEIGHT) + "\n";

std::string drag_to_cell(int i, int j) {
    return "drag " + std::to_string(pixel_x(i)) + " " + std::to_string(pixel_y(j)) + "\n";
}

// ---------------------------------------------------------------------------------------------
// Commands

struct ScriptCase {
    std::string name, script, expected_out;
};

ViewerState with(void (*change)(ViewerState&)) {
    ViewerState s;
    change(s);
    return s;
}

TEST(ReplayCommands, EachCommandActsAndPrintsExactly) {
    std::vector<ScriptCase> cases = {
        {"fresh state", "state\n", state_line(ViewerState{})},
        {"reshape", "reshape 606 404\nstate\n", state_line(with([](ViewerState& s) {
             s.window_width = 606;
             s.window_height = 404;
         }))},
        {"reshape at the int limits", "reshape -2147483648 2147483647\nstate\n",
         state_line(with([](ViewerState& s) {
             s.window_width = -2147483647 - 1;
             s.window_height = 2147483647;
         }))},
        {"toggles", "key a\nkey w\nkey v\nkey v\nstate\n", state_line(with([](ViewerState& s) {
             s.auto_animation = 1;
             s.wireframe = 1;
         }))},
        {"keys that do nothing", "key A\nkey W\nkey x\nkey #\nkey \xff\nstate\n",
         state_line(ViewerState{})},
        {"time step", "key t\nkey y\nkey y\nstate\n",
         "dt = 0.499000\ndt = 0.500000\ndt = 0.501000\n" +
             state_line(with([](ViewerState& s) { s.time_step = 0.5 - 0.001 + 0.001 + 0.001; }))},
        {"one frame", "frame\nstate\n", state_line(with([](ViewerState& s) { s.sim_time = 0.5; }))},
        {"frames", "frame 3\nstate\n", state_line(with([](ViewerState& s) { s.sim_time = 1.5; }))},
        {"no frames", "frame 0\nstate\n", state_line(ViewerState{})},
        {"frames at the changed step", "key t\nkey y\nkey y\nframe 2\nstate\n",
         "dt = 0.499000\ndt = 0.500000\ndt = 0.501000\n" + state_line(with([](ViewerState& s) {
             s.time_step = 0.5 - 0.001 + 0.001 + 0.001;
             s.sim_time = (0.5 - 0.001 + 0.001 + 0.001) * 2;
         }))},
        {"drag", RESHAPE + drag_to_cell(3, 5) + "state\n", state_line(with([](ViewerState& s) {
             s.window_width = WINDOW_WIDTH;
             s.window_height = WINDOW_HEIGHT;
             s.last_pointer_x = pixel_x(3);
             s.last_pointer_y = WINDOW_HEIGHT - pixel_y(5);
         }))},
        {"blank and comment lines", "\n   \n# key a\n\t# frame\n  #x y z\nstate\r\n#",
         state_line(ViewerState{})},
        {"last line without newline", "key w\nstate",
         state_line(with([](ViewerState& s) { s.wireframe = 1; }))},
        {"line of 4096 characters", "state" + std::string(4091, ' ') + "\n",
         state_line(ViewerState{})},
        {"dt lines in order with dumps", "key t\ndump force_x\nkey y\nstate\n",
         "dt = 0.499000\n" + zero_dump("force_x", FIELD_SIZE) + "dt = 0.500000\n" +
             state_line(with([](ViewerState& s) { s.time_step = 0.5 - 0.001 + 0.001; }))},
    };
    // Over a pipe's capacity both ways, interleaved: the runner must not stall.
    std::string long_script, long_out;
    for (int n = 0; n < 40; ++n) {
        long_script += "dump force_x\n#" + std::string(4000, '-') + "\n";
        long_out += zero_dump("force_x", FIELD_SIZE);
    }
    cases.push_back({"large script and output", long_script, long_out});
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplayRun run = run_replay(c.script);
        EXPECT_EQ(run.out, c.expected_out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_status, 0);
    }
}

// A drag reaches the pointer handler: the cell under it holds 25 and a push of length 0.1 along
// the motion from the start position (0, 0); nothing else changes.
TEST(ReplayCommands, DragPaintsAndPushesTheCellUnderThePointer) {
    const int i = GRID_N / 3, j = GRID_N / 4, k = i + GRID_N * j;
    const ReplayRun run =
        run_replay(RESHAPE + drag_to_cell(i, j) + "dump density\ndump force_x\ndump force_y\n");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u);
    std::vector<std::vector<std::string>> dumps;
    for (const std::string& line : lines) {
        dumps.push_back(words_of(line));
        ASSERT_EQ(dumps.back().size(), std::size_t(FIELD_SIZE + 1));
    }
    for (int n = 0; n < FIELD_SIZE; ++n) {
        if (n == k)
            continue;
        for (const auto& dump : dumps)
            ASSERT_EQ(dump[n + 1], "0") << dump[0] << " at " << n;
    }
    EXPECT_EQ(dumps[0][k + 1], "25");
    const double motion_x = pixel_x(i), motion_y = WINDOW_HEIGHT - pixel_y(j);
    const double push_x = std::strtod(dumps[1][k + 1].c_str(), nullptr);
    const double push_y = std::strtod(dumps[2][k + 1].c_str(), nullptr);
    // The push is stored as float: a few float roundings on values near 0.1.
    EXPECT_NEAR(push_x, 0.1 * motion_x / std::hypot(motion_x, motion_y), 1e-7);
    EXPECT_NEAR(push_y, 0.1 * motion_y / std::hypot(motion_x, motion_y), 1e-7);
}

// Every field dumps as its name and all of its values, each the %.9g form of a float.
TEST(ReplayCommands, DumpPrintsEveryValueOfEachFieldAsNineDigits) {
    struct Dump {
        const char* name;
        int count;
    };
    const Dump fields[] = {{"velocity_x", FIELD_SIZE},    {"velocity_y", FIELD_SIZE},
                           {"density", FIELD_SIZE},       {"density_source", FIELD_SIZE},
                           {"force_x", FIELD_SIZE},       {"force_y", FIELD_SIZE},
                           {"spectral_x", SPECTRAL_SIZE}, {"spectral_y", SPECTRAL_SIZE}};
    std::string script =
        RESHAPE + drag_to_cell(10, 10) + drag_to_cell(12, 11) + "frame 3\n" + drag_to_cell(14, 13);
    for (const Dump& field : fields)
        script += "dump "s + field.name + "\n";
    const ReplayRun run = run_replay(script);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), std::size(fields));
    for (std::size_t f = 0; f < std::size(fields); ++f) {
        const std::vector<std::string> words = words_of(lines[f]);
        SCOPED_TRACE(fields[f].name);
        ASSERT_EQ(words.size(), std::size_t(fields[f].count + 1));
        EXPECT_EQ(words[0], fields[f].name);
        int non_zero = 0;
        for (std::size_t n = 1; n < words.size(); ++n) {
            char reprinted[64];
            std::snprintf(reprinted, sizeof reprinted, "%.9g",
                          double(std::strtof(words[n].c_str(), nullptr)));
            ASSERT_EQ(words[n], reprinted) << "value " << n - 1;
            non_zero += words[n] != "0" && words[n] != "-0";
        }
        EXPECT_GT(non_zero, 0) << "a dump of zeros shows nothing of the format";
    }
}

// ---------------------------------------------------------------------------------------------
// Errors

struct ErrorCase {
    std::string script;
    int line;
    std::string message;
    std::string printed_before;
};

// Every script carries on after the bad line with "state", which must not run.
TEST(ReplayErrors, BadLineStopsWithItsNumberAndKeepsEarlierOutput) {
    const std::string dt = "dt = 0.499000\n";
    const std::vector<ErrorCase> cases = {
        {"key t\nbogus 1\n", 2, "unknown command: bogus", dt},
        {"Reshape 1 2\n", 1, "unknown command: Reshape", ""},
        {"# one\n\nkey t\n  \nframes 2\n", 5, "unknown command: frames", dt},
        {"dump density\nfly\n", 2, "unknown command: fly", zero_dump("density", FIELD_SIZE)},
        {"reshape 1\n", 1, "missing argument to reshape", ""},
        {"key t\nreshape 5 \t\n", 2, "missing argument to reshape", dt},
        {"drag 5\n", 1, "missing argument to drag", ""},
        {"drag\n", 1, "missing argument to drag", ""},
        {"key\n", 1, "missing argument to key", ""},
        {"dump\n", 1, "missing argument to dump", ""},
        {"reshape 1 2 3\n", 1, "extra argument to reshape", ""},
        {"drag 1 2 3 4 5 6\n", 1, "extra argument to drag", ""},
        {"key a b\n", 1, "extra argument to key", ""},
        {"frame 1 2\n", 1, "extra argument to frame", ""},
        {"state now\n", 1, "extra argument to state", ""},
        {"dump density velocity_x\n", 1, "extra argument to dump", ""},
        {"reshape 12x 5\n", 1, "not a whole number: 12x", ""},
        {"key t\ndrag 1.5 2\n", 2, "not a whole number: 1.5", dt},
        {"drag 3 0x10\n", 1, "not a whole number: 0x10", ""},
        {"reshape 5 -\n", 1, "not a whole number: -", ""},
        {"frame 1e3\n", 1, "not a whole number: 1e3", ""},
        {"frame +\n", 1, "not a whole number: +", ""},
        {"frame ten\n", 1, "not a whole number: ten", ""},
        {"reshape 2147483648 1\n", 1, "number out of range: 2147483648", ""},
        {"reshape 1 -2147483649\n", 1, "number out of range: -2147483649", ""},
        {"drag -2147483649 0\n", 1, "number out of range: -2147483649", ""},
        {"drag 0 2147483648\n", 1, "number out of range: 2147483648", ""},
        {"drag 99999999999999999999 0\n", 1, "number out of range: 99999999999999999999", ""},
        {"frame 1000000001\n", 1, "number out of range: 1000000001", ""},
        {"frame -1\n", 1, "number out of range: -1", ""},
        {"frame 99999999999999999999\n", 1, "number out of range: 99999999999999999999", ""},
        {"dump pressure\n", 1, "unknown field: pressure", ""},
        {"dump Density\n", 1, "unknown field: Density", ""},
        {"key t\nkey ab\n", 2, "key takes one character: ab", dt},
        {"key \xc3\xa9\n", 1, "key takes one character: \xc3\xa9", ""},
        {"key t\n" + std::string(4097, '#') + "\n", 2, "line longer than 4096 characters", dt},
        {"key t\nkey \0t\n"s, 2, "NUL byte in line", dt},
        {"\0"s, 1, "NUL byte in line", ""},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.script.substr(0, 60));
        const ReplayRun run = run_replay(c.script + "state\n");
        EXPECT_EQ(run.err, "gas-replay: line " + std::to_string(c.line) + ": " + c.message + "\n");
        EXPECT_EQ(run.out, c.printed_before);
        EXPECT_EQ(run.exit_status, 2);
    }
}

TEST(ReplayErrors, UnreadableScriptFileIsRefused) {
    struct Case {
        std::string path;
        int error;
    };
    for (const Case& c :
         {Case{GAS_TEST_DATA "/replay_no_such_script.txt", ENOENT}, Case{GAS_TEST_DATA, EISDIR}}) {
        SCOPED_TRACE(c.path);
        const ReplayRun run = run_replay("", {c.path});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("gas-replay: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.path + ": " + std::strerror(c.error) + "\n"), std::string::npos)
            << run.err;
    }
}

// A dump that cannot be written is lost, so the run must not report success.
TEST(ReplayErrors, OutputThatCannotBeWrittenFails) {
    const int status = std::system("echo 'dump density' | '" GAS_REPLAY_PATH "' >/dev/full 2>/dev/null");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST(ReplayErrors, MoreThanOneScriptIsAUsageError) {
    const ReplayRun run =
        run_replay("state\n", {GAS_TEST_DATA "/replay_stir.txt", GAS_TEST_DATA "/replay_stir.txt"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("usage: gas-replay", 0), 0u) << run.err;
}

// ---------------------------------------------------------------------------------------------
// Script files and determinism

// The stirred script (hand drags, then the scripted pointer) gives the same bytes on every run,
// read from its file or from standard input.
TEST(ReplayScripts, StirredRunIsByteIdenticalEveryTime) {
    const std::string path = GAS_TEST_DATA "/replay_stir.txt";
    const ReplayRun first = run_replay("", {path});
    const ReplayRun second = run_replay("", {path});
    const ReplayRun piped = run_replay(read_file(path));
    for (const ReplayRun* run : {&first, &second, &piped}) {
        EXPECT_EQ(run->exit_status, 0);
        EXPECT_EQ(run->err, "");
    }
    EXPECT_TRUE(first.out == second.out) << "two runs from the file differ";
    EXPECT_TRUE(first.out == piped.out) << "file and standard input differ";

    const std::vector<std::string> lines = lines_of(first.out);
    ASSERT_EQ(lines.size(), 11u); // two dt lines, eight dumps, the state
    EXPECT_EQ(lines[0], "dt = 0.499000");
    EXPECT_EQ(lines[1], "dt = 0.498000");
    const std::vector<std::string> density = words_of(lines[4]);
    ASSERT_EQ(density.at(0), "density");
    int stirred = 0;
    for (std::size_t n = 1; n < density.size(); ++n)
        stirred += std::strtod(density[n].c_str(), nullptr) > 1.0;
    EXPECT_GT(stirred, 10) << "too little gas to make the comparison worth anything";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Threads

// Every field after the stirred script has the same bytes on any number of threads: the rows
// are shared out whole, nothing is summed across them, and the transforms keep their bits.
TEST(ReplayThreads, StirredRunIsByteIdenticalOnAnyThreadCount) {
    const std::string path = GAS_TEST_DATA "/replay_stir.txt";
    const ReplayRun one = run_replay("", {"--threads", "1", path});
    ASSERT_EQ(one.exit_status, 0) << one.err;
    EXPECT_TRUE(one.out == run_replay("", {path}).out) << "one thread differs from the default";
    for (const char* threads : {"2", "3", "7", "16"}) {
        SCOPED_TRACE(threads);
        const ReplayRun run = run_replay("", {"--threads", threads, path});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out == one.out) << "differs from one thread";
    }
}

TEST(ReplayThreads, ThreadCountOutsideItsRangeIsRefused) {
    for (const char* threads : {"0", "257", "-3", "4x", "", "many"}) {
        SCOPED_TRACE(threads);
        const ReplayRun run = run_replay("state\n", {"--threads", threads});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "gas-replay: --threads takes a whole number from 1 to 256, got '"s +
                               threads + "'\n");
    }
    const ReplayRun missing = run_replay("state\n", {"--threads"});
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.err, "gas-replay: --threads takes a whole number from 1 to 256, got ''\n");
}
