// gas-replay run as a child process: its commands, dumps, errors and determinism.
#include "program_run.h"
#include "replay_grid.h"
#include "text_lines.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------------------------
// Reading the output

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::string state_line(const ViewerState& s, int grid = GRID_N) {
    char text[512];
    std::snprintf(
        text, sizeof text,
        "state time_step=%.17g sim_time=%.17g auto_animation=%d wireframe=%d show_vectors=%d "
        "window=%dx%d last_pointer=%d,%d grid=%d brush=%s\n",
        s.time_step, s.sim_time, s.auto_animation, s.wireframe, s.show_vectors, s.window_width,
        s.window_height, s.last_pointer_x, s.last_pointer_y, grid,
        s.brush == gas::Brush::cell ? "cell" : "area");
    return text;
}

// The dump line of a field whose values are all zero.
std::string zero_dump(const char* name, int count) {
    std::string line = name;
    for (int k = 0; k < count; ++k)
        line += " 0";
    return line + "\n";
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
        {"byte-order mark at the start", "\xef\xbb\xbfkey w\nstate\n",
         state_line(with([](ViewerState& s) { s.wireframe = 1; }))},
        {"byte-order mark on a line of its own", "\xef\xbb\xbf\nstate\n", state_line(ViewerState{})},
        {"byte-order mark and 4096 characters", "\xef\xbb\xbfstate" + std::string(4091, ' ') + "\n",
         state_line(ViewerState{})},
        {"brush", "brush cell\nstate\nbrush area\nstate\n",
         state_line(with([](ViewerState& s) { s.brush = gas::Brush::cell; })) +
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
// A stroke is the drag events its documentation names: EVENTS of them (by default one for every
// 4 pixels of the line's longer side, at least one), at even steps from the start, each rounded
// half away from zero, the last on the end point; the press at the start is no event. The same
// fields and settings as the drag lines written out.
TEST(ReplayCommands, StrokeIsTheDragsAlongItsLine) {
    struct Case {
        const char* name;
        std::string stroke, drags;
    };
    const Case cases[] = {
        {"12 pixels across: 3 events", "stroke 100 250 112 250", "drag 104 250\ndrag 108 250\ndrag 112 250"},
        {"vertical, 9 pixels: 3 events", "stroke 50 10 50 19", "drag 50 13\ndrag 50 16\ndrag 50 19"},
        {"one pixel: one event on the end", "stroke 7 7 8 7", "drag 8 7"},
        {"no length: one event", "stroke 5 5 5 5", "drag 5 5"},
        {"EVENTS 1: the end alone", "stroke 0 0 400 300 1", "drag 400 300"},
        {"EVENTS 4, halves away from zero", "stroke 0 0 10 -5 4",
         "drag 3 -1\ndrag 5 -3\ndrag 8 -4\ndrag 10 -5"},
    };
    const std::string before = "reshape 500 500\ndrag 300 300\n";
    const std::string after = "\ndump density\ndump force_x\ndump force_y\nstate\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplayRun stroked = run_replay(before + c.stroke + after);
        const ReplayRun dragged = run_replay(before + c.drags + after);
        ASSERT_EQ(stroked.exit_status, 0) << stroked.err;
        EXPECT_EQ(stroked.out, dragged.out);
    }
}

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
    const std::string ints = " (from -2147483648 to 2147483647)";
    const std::string frames = " (from 0 to 1000000000)";
    const std::string help = "'gas-replay --help' lists the commands)";
    const std::string fields = " (fields: velocity_x velocity_y density density_source force_x "
                               "force_y spectral_x spectral_y)";
    const std::vector<ErrorCase> cases = {
        {"key t\nbogus 1\n", 2, "unknown command: bogus (" + help, dt},
        {"Reshape 1 2\n", 1, "unknown command: Reshape (did you mean reshape? " + help, ""},
        {"# one\n\nkey t\n  \nframes 2\n", 5,
         "unknown command: frames (did you mean frame? " + help, dt},
        {"dump density\nfly\n", 2, "unknown command: fly (" + help, zero_dump("density", FIELD_SIZE)},
        {"fram\n", 1, "unknown command: fram (did you mean frame? " + help, ""},
        {"snapshto a.png\n", 1, "unknown command: snapshto (did you mean snapshot? " + help, ""},
        {"reshape 1\n", 1, "missing argument to reshape", ""},
        {"stroke 1 2 3\n", 1, "missing argument to stroke", ""},
        {"stroke 1 2 3 4 5 6\n", 1, "extra argument to stroke", ""},
        {"stroke 1 2 3 x\n", 1, "not a whole number: x", ""},
        {"stroke 1 2 3 4 0\n", 1, "number out of range: 0 (from 1 to 1000000)", ""},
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
        {"reshape 2147483648 1\n", 1, "number out of range: 2147483648" + ints, ""},
        {"reshape 1 -2147483649\n", 1, "number out of range: -2147483649" + ints, ""},
        {"drag -2147483649 0\n", 1, "number out of range: -2147483649" + ints, ""},
        {"drag 0 2147483648\n", 1, "number out of range: 2147483648" + ints, ""},
        {"drag 99999999999999999999 0\n", 1, "number out of range: 99999999999999999999" + ints,
         ""},
        {"frame 1000000001\n", 1, "number out of range: 1000000001" + frames, ""},
        {"frame -1\n", 1, "number out of range: -1" + frames, ""},
        {"frame 99999999999999999999\n", 1, "number out of range: 99999999999999999999" + frames,
         ""},
        {"dump pressure\n", 1, "unknown field: pressure" + fields, ""},
        {"dump Density\n", 1, "unknown field: Density" + fields, ""},
        {"key t\nkey ab\n", 2, "key takes one character: ab", dt},
        {"brush\n", 1, "missing argument to brush", ""},
        {"brush area cell\n", 1, "extra argument to brush", ""},
        {"brush Area\n", 1, "not a brush: Area (area or cell)", ""},
        {"brsh cell\n", 1, "unknown command: brsh (did you mean brush? " + help, ""},
        // Words repeated from the script show every byte outside printable ASCII escaped.
        {"key \xc3\xa9\n", 1, "key takes one character: \\xc3\\xa9", ""},
        {"bogus\x1b[2J\x7f\n", 1, "unknown command: bogus\\x1b[2J\\x7f (" + help, ""},
        {"dump a\\b\n", 1, "unknown field: a\\x5cb" + fields, ""},
        {"state\n\xef\xbb\xbfstate\n", 2, "unknown command: \\xef\\xbb\\xbfstate (" + help,
         state_line(ViewerState{})},
        {"save\n", 1, "missing file name after save", ""},
        {"load \t \n", 1, "missing file name after load", ""},
        {"export\n", 1, "missing argument to export", ""},
        {"export density  \n", 1, "missing file name after export", ""},
        {"export pressure p.npy\n", 1, "unknown field: pressure" + fields, ""},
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

// A bad command line runs nothing, not even the script on standard input.
TEST(ReplayCommandLine, UnknownOptionOrSecondScriptIsAUsageError) {
    const std::string script = GAS_TEST_DATA "/replay_stir.txt";
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"-x"}, "unknown option: -x"},
        {{"--"}, "unknown option: --"},
        {{"--help=yes"}, "--help takes no value: --help=yes"},
        {{"--versions"}, "unknown option: --versions; did you mean --version?"},
        {{"--grid"}, "--grid needs a value: --grid VALUE or --grid=VALUE"},
        {{script, "--bogus"}, "unknown option: --bogus"},
        {{script, script}, "more than one script: " + script},
        {{"-", script}, "more than one script: " + script},
        {{"--brush", "disc"}, "--brush takes area or cell, got 'disc'"},
        {{"--brush"}, "--brush needs a value: --brush VALUE or --brush=VALUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const ReplayRun run = run_replay("state\n", c.arguments);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "gas-replay: " + c.error +
                               "\nusage: gas-replay [OPTION]... [SCRIPT]\nTry 'gas-replay --help'.\n");
    }
}

TEST(ReplayCommandLine, HelpListsTheOptionsAndCommandsAndVersionPrintsTheProjectVersion) {
    const ReplayRun help = run_replay("state\n", {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: gas-replay [OPTION]... [SCRIPT]\n", 0), 0u) << help.out;
    for (const char* entry : {"--grid N", "--brush area|cell", "--help", "--version", "reshape W H",
                              "drag X Y", "key C", "frame [N]", "dump FIELD", "state",
                              "brush area|cell"})
        EXPECT_NE(help.out.find("\n  "s + entry + " "), std::string::npos) << entry;

    // Options may follow the script; nothing of the script runs.
    const ReplayRun version = run_replay("state\n", {GAS_TEST_DATA "/replay_stir.txt", "--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, "gas-replay " GAS_VERSION "\n");
}

TEST(ReplayCommandLine, DashReadsStandardInput) {
    const ReplayRun run = run_replay("key w\nstate\n", {"-"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, state_line(with([](ViewerState& s) { s.wireframe = 1; })));
}

// --grid sets the simulation's size: the state names it and every dump holds its cells.
TEST(ReplayCommandLine, GridOptionSetsTheSizeThatStateNamesAndDumpsHold) {
    for (const int grid : {8, 64, 256}) {
        SCOPED_TRACE(grid);
        const ReplayRun run =
            run_replay("state\ndump density\ndump spectral_y\n", {"--grid", std::to_string(grid)});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::vector<std::string> lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0] + "\n", state_line(ViewerState{}, grid));
        EXPECT_EQ(words_of(lines[1]).size(), std::size_t(grid * grid + 1));
        EXPECT_EQ(words_of(lines[2]).size(), std::size_t(grid * (grid + 2) + 1));
    }
}

// A size that is odd, below 8 or no number is a usage error; one beyond what a simulation can
// index is refused by the simulation, naming the size. Nothing of the script runs.
TEST(ReplayCommandLine, GridSizeThatNoSimulationRunsIsRefused) {
    const std::string refused = "gas-replay: --grid takes an even whole number from 8, got '";
    const std::string usage =
        "\nusage: gas-replay [OPTION]... [SCRIPT]\nTry 'gas-replay --help'.\n";
    for (const char* grid : {"7", "101", "6", "0", "-2", "x", "", "64x", "1073741826"}) {
        SCOPED_TRACE(grid);
        const ReplayRun run = run_replay("state\n", {"--grid", grid});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, refused + grid + "'" + usage);
    }
    const ReplayRun too_large = run_replay("state\n", {"--grid", "46340"});
    EXPECT_EQ(too_large.exit_status, 2);
    EXPECT_EQ(too_large.out, "");
    EXPECT_EQ(too_large.err, "gas-replay: grid size 46340: at most 46338 cells a side\n");
}

// Output lost on a full disk fails the run, for the help too.
TEST(ReplayCommandLine, HelpThatCannotBeWrittenFails) {
    const int status = std::system("'" GAS_REPLAY_PATH "' --help >/dev/full 2>/dev/null");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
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
    const ReplayRun dash = run_replay(read_file(path), {"-"});
    for (const ReplayRun* run : {&first, &second, &piped, &dash}) {
        EXPECT_EQ(run->exit_status, 0);
        EXPECT_EQ(run->err, "");
    }
    EXPECT_TRUE(first.out == second.out) << "two runs from the file differ";
    EXPECT_TRUE(first.out == piped.out) << "file and standard input differ";
    EXPECT_TRUE(first.out == dash.out) << "file and standard input as - differ";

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

// ---------------------------------------------------------------------------------------------
// A negative time step

const char* const ALL_FIELDS[] = {"velocity_x", "velocity_y", "density",    "density_source",
                                  "force_x",    "force_y",    "spectral_x", "spectral_y"};

// A script that records, after each of its steps, a dump of every field under the step's name.
struct CheckedScript {
    std::string text;
    std::vector<std::string> steps;
    void add(const std::string& commands, const std::string& step) {
        text += commands;
        for (const char* field : ALL_FIELDS)
            text += "dump "s + field + "\n";
        steps.push_back(step);
    }
};

std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int n = 0; n < times; ++n)
        text += line;
    return text;
}

// A drag from (x0, y) to (x1, y) in window pixels, `events` moves, each followed by
// `frames_between` frames as the window runs frames while the pointer moves.
std::string stroke(int x0, int x1, int y, int events, int frames_between) {
    std::string text;
    for (int n = 0; n <= events; ++n)
        text += "drag " + std::to_string(x0 + (x1 - x0) * n / events) + " " + std::to_string(y) +
                "\n" + repeated("frame\n", frames_between);
    return text;
}

// The dumped fields by name, parsed as floats; "dt = " lines skipped.
using Dumps = std::vector<std::pair<std::string, std::vector<float>>>;

Dumps parse_dumps(const std::string& out) {
    Dumps dumps;
    for (const std::string& line : lines_of(out)) {
        if (line.rfind("dt = ", 0) == 0)
            continue;
        std::istringstream in(line);
        std::string name, word;
        in >> name;
        std::vector<float> values;
        while (in >> word)
            values.push_back(std::strtof(word.c_str(), nullptr));
        dumps.emplace_back(name, std::move(values));
    }
    return dumps;
}

// Mean column of the density in rows low..high, weighted by the density.
double density_column(const std::vector<float>& density, int low, int high) {
    double weight = 0, moment = 0;
    for (int j = low; j <= high; ++j)
        for (int i = 0; i < GRID_N; ++i) {
            weight += density[i + GRID_N * j];
            moment += double(i) * density[i + GRID_N * j];
        }
    return moment / weight;
}

// What a user can do in the window: stir, press t until the step is far below zero, let frames
// run, press y until it is positive again while frames go on, drag. The flow turns unstable
// below zero; a frame that would leave a value outside the float range brings it to rest
// instead. After every step of the sequence, and at intervals while frames run at the negative
// step, every value of every field must be finite (at each of these steps the flow leaves the
// float range within the frames run). Where exp(0.001 |dt| r) overflows a float for the highest
// wave number, r = 2 (N / 2)^2, the damping itself is infinite and every frame must end at rest.
// The flow grown again on the way back up, from what the old pushes left, is not kept: raised
// to 0.5 the step starts from a still flow, and a new drag's gas must move along its push.
TEST(ReplayNegativeTimeStep, EveryFieldStaysFiniteThroughStirLowerRunRaiseDrag) {
    struct Case {
        int presses;        // of t from the start step 0.5: the step is 0.5 - 0.001 presses
        int frames, every;  // frames run at the negative step, with dumps every so many
    };
    const Case cases[] = {{1000, 400, 50}, {2500, 60, 5}, {18500, 10, 1}};
    const int stroke_y = 100; // in window pixels, y down: well away from the stirred row
    const int stroke_row = (500 - stroke_y) * (GRID_N + 1) / 500;
    for (const Case& c : cases) {
        const double step = 0.5 - 0.001 * c.presses;
        SCOPED_TRACE(testing::Message() << "time step " << step);
        const double highest_wave = 2.0 * (GRID_N / 2) * (GRID_N / 2);
        const bool damping_overflows = 0.001 * -step * highest_wave > std::log(FLT_MAX);
        CheckedScript script;
        script.add("reshape 500 500\n" + stroke(100, 400, 250, 30, 1) + "frame 20\n", "stirred");
        script.add(repeated("key t\n", c.presses), "step lowered");
        auto at_step = [](int frames) {
            return std::to_string(frames) + " frames at the lowered step";
        };
        for (int frames = c.every; frames <= c.frames; frames += c.every)
            script.add("frame " + std::to_string(c.every) + "\n", at_step(frames));
        script.add(repeated(repeated("key y\n", 10) + "frame\n", c.presses / 10),
                   "step raised to 0.5, a frame every 10 presses");
        script.add("frame\n", "a frame at the raised step");
        script.add(stroke(200, 300, stroke_y, 10, 0), "dragged");
        script.add("frame 8\n", "8 frames after the drag");

        const ReplayRun run = run_replay(script.text);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const Dumps dumps = parse_dumps(run.out);
        ASSERT_EQ(dumps.size(), script.steps.size() * std::size(ALL_FIELDS));
        for (std::size_t d = 0; d < dumps.size(); ++d) {
            const std::string& step_name = script.steps[d / std::size(ALL_FIELDS)];
            const auto& [name, values] = dumps[d];
            for (std::size_t k = 0; k < values.size(); ++k)
                ASSERT_TRUE(std::isfinite(values[k]))
                    << name << "[" << k << "] after: " << step_name;
        }
        auto dump_of = [&](const std::string& step_name, const std::string& field) {
            const auto& steps = script.steps;
            const std::size_t first = std::size(ALL_FIELDS) *
                                      (std::find(steps.begin(), steps.end(), step_name) - steps.begin());
            for (std::size_t d = first; d < first + std::size(ALL_FIELDS); ++d)
                if (dumps.at(d).first == field)
                    return dumps[d].second;
            return std::vector<float>{};
        };
        for (int frames = c.every; damping_overflows && frames <= c.frames; frames += c.every)
            for (const char* velocity : {"velocity_x", "velocity_y"})
                for (float v : dump_of(at_step(frames), velocity))
                    ASSERT_EQ(v, 0.0f) << velocity << " not at rest after " << frames << " frames";
        const std::vector<float> dragged = dump_of("dragged", "density");
        const std::vector<float> later = dump_of("8 frames after the drag", "density");
        EXPECT_EQ(dragged[(300 * (GRID_N + 1) / 500) + GRID_N * stroke_row], 25.0f)
            << "no new gas under the pointer";
        // The push is 0.1 along +x in every cell of the stroke; at the raised step the gas goes
        // along it by more than a cell in 8 frames.
        const int low = stroke_row - 3, high = std::min(stroke_row + 3, GRID_N - 1);
        EXPECT_GT(density_column(later, low, high), density_column(dragged, low, high) + 1.0)
            << "the new gas did not move along its push";
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Threads

// Processes that each keep one core busy while the object lives, as a compile or a browser
// would, each ended by an alarm after two minutes should the test die before it stops them.
class BusyProcesses {
  public:
    explicit BusyProcesses(int count) {
        for (int k = 0; k < count; ++k) {
            const pid_t pid = fork();
            if (pid == 0) {
                alarm(120);
                for (volatile unsigned long spins = 0;; spins = spins + 1) {
                }
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyProcesses() {
        for (const pid_t pid : pids_) kill(pid, SIGKILL);
        for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;
    int count() const { return int(pids_.size()); }

  private:
    std::vector<pid_t> pids_;
};

// Every field after a stirred run has the same bytes on any number of threads, with the machine
// to itself or shared with busy processes: the rows and the transforms are cut into the same
// jobs on any count, whichever thread runs each, and nothing is summed across them. At 256 the
// transforms run threaded; the default there is several threads.
TEST(ReplayThreads, StirredRunIsByteIdenticalOnAnyThreadCountAndAnyLoad) {
    const std::string script = "reshape 500 500\ndrag 100 400\ndrag 180 350\ndrag 260 300\n"
                               "frame 10\nkey a\nkey t\nframe 40\nkey a\ndrag 400 100\nframe 5\n"
                               "dump velocity_x\ndump velocity_y\ndump density\ndump spectral_x\n"
                               "state\n";
    const ReplayRun one = run_replay(script, {"--grid", "256", "--threads", "1"});
    ASSERT_EQ(one.exit_status, 0) << one.err;
    EXPECT_TRUE(one.out == run_replay(script, {"--grid", "256"}).out)
        << "the default differs from one thread";
    const auto same_on_every_count = [&script, &one](const char* load) {
        for (int threads = 2; threads <= 16; ++threads) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + load);
            const ReplayRun run =
                run_replay(script, {"--grid", "256", "--threads", std::to_string(threads)});
            EXPECT_EQ(run.exit_status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(run.out == one.out) << "differs from one thread";
        }
    };
    same_on_every_count("machine to itself");
    const BusyProcesses busy(8);
    ASSERT_EQ(busy.count(), 8);
    same_on_every_count("8 busy processes");
    EXPECT_TRUE(run_replay(script, {"--grid", "256", "--threads", "1"}).out == one.out)
        << "one thread differs under load";
}

TEST(ReplayThreads, ThreadCountOutsideItsRangeIsRefused) {
    for (const char* threads : {"0", "257", "-3", "4x", "", "many"}) {
        SCOPED_TRACE(threads);
        const ReplayRun run = run_replay("state\n", {"--threads", threads});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(lines_of(run.err).at(0),
                  "gas-replay: --threads takes a whole number from 1 to 256, got '"s + threads + "'");
    }
    const ReplayRun missing = run_replay("state\n", {"--threads"});
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(lines_of(missing.err).at(0),
              "gas-replay: --threads needs a value: --threads VALUE or --threads=VALUE");
}
