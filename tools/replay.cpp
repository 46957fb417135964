// gas-replay: drives the window's handlers from a script, without a window or a display.
#include "simulation.h"
#include "threads.h"
#include "viewer.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int MAX_LINE = 4096;
constexpr int MAX_WORDS = 4; // one more than any command takes, to tell "extra argument"
constexpr long long MAX_FRAMES = 1000000000;

struct Line {
    char text[MAX_LINE + 1];  // as read
    char split[MAX_LINE + 1]; // the same with a NUL after each of the first MAX_WORDS words
    char* words[MAX_WORDS];   // into split
    int ends[MAX_WORDS];      // offset in text just past each word
    int count;
};

long line_number = 0;
const char* input_name = "standard input";

[[noreturn]] void fail(const char* what, const char* detail = "") {
    std::fflush(stdout);
    std::fprintf(stderr, "gas-replay: line %ld: %s%s\n", line_number, what, detail);
    std::exit(2);
}

[[noreturn]] void fail_reading(int error) {
    std::fflush(stdout);
    std::fprintf(stderr, "gas-replay: cannot read %s: %s\n", input_name, std::strerror(error));
    std::exit(2);
}

bool is_blank(char c) { return std::strchr(" \t\r\n\v\f", c) != nullptr && c != '\0'; }

// Splits on blanks; more than MAX_WORDS - 1 arguments all count as "extra".
void split(Line& line) {
    std::memcpy(line.split, line.text, sizeof line.split);
    line.count = 0;
    for (int p = 0; line.count < MAX_WORDS;) {
        while (is_blank(line.split[p])) ++p;
        if (line.split[p] == '\0') break;
        line.words[line.count] = line.split + p;
        while (line.split[p] != '\0' && !is_blank(line.split[p])) ++p;
        line.ends[line.count++] = p;
        if (line.split[p] != '\0') line.split[p++] = '\0';
    }
}

// A file name: the rest of the line after the first `words` words, blanks at both ends removed,
// so that names with spaces work.
[[maybe_unused]] const char* file_argument(Line& line, int words) {
    if (line.count <= words) fail("missing file name after ", line.words[0]);
    char* name = line.text + line.ends[words - 1];
    while (is_blank(*name)) ++name;
    char* end = name + std::strlen(name);
    while (end > name && is_blank(end[-1])) --end;
    *end = '\0';
    return name;
}

void expect_arguments(const Line& line, int least, int most) {
    const int given = line.count - 1;
    if (given < least) fail("missing argument to ", line.words[0]);
    if (given > most) fail("extra argument to ", line.words[0]);
}

long long parse_integer(const char* word, long long lo, long long hi) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(word, &end, 10);
    if (end == word || *end != '\0') fail("not a whole number: ", word);
    if (errno == ERANGE || value < lo || value > hi) fail("number out of range: ", word);
    return value;
}

int parse_int(const char* word) { return int(parse_integer(word, INT_MIN, INT_MAX)); }

struct NamedField {
    const char* name;
    const float* values;
    int count;
};

const NamedField FIELDS[] = {
    {"velocity_x", gas.velocity_x, FIELD_SIZE},     {"velocity_y", gas.velocity_y, FIELD_SIZE},
    {"density", gas.density, FIELD_SIZE},           {"density_source", gas.density_source, FIELD_SIZE},
    {"force_x", gas.force_x, FIELD_SIZE},           {"force_y", gas.force_y, FIELD_SIZE},
    {"spectral_x", gas.spectral_x, SPECTRAL_SIZE},  {"spectral_y", gas.spectral_y, SPECTRAL_SIZE},
};

void dump(const char* name) {
    for (const NamedField& field : FIELDS) {
        if (std::strcmp(field.name, name) != 0) continue;
        std::fputs(field.name, stdout);
        for (int k = 0; k < field.count; ++k) std::printf(" %.9g", double(field.values[k]));
        std::putchar('\n');
        return;
    }
    fail("unknown field: ", name);
}

void print_state() {
    std::printf("state time_step=%.17g sim_time=%.17g auto_animation=%d wireframe=%d "
                "show_vectors=%d window=%dx%d last_pointer=%d,%d\n",
                viewer.time_step, viewer.sim_time, viewer.auto_animation, viewer.wireframe,
                viewer.show_vectors, viewer.window_width, viewer.window_height,
                viewer.last_pointer_x, viewer.last_pointer_y);
}

void run_command(Line& line) {
    const char* command = line.words[0];
    if (std::strcmp(command, "reshape") == 0) {
        expect_arguments(line, 2, 2);
        record_window_size(parse_int(line.words[1]), parse_int(line.words[2]));
    } else if (std::strcmp(command, "drag") == 0) {
        expect_arguments(line, 2, 2);
        on_pointer_drag(parse_int(line.words[1]), parse_int(line.words[2]));
    } else if (std::strcmp(command, "key") == 0) {
        expect_arguments(line, 1, 1);
        if (std::strlen(line.words[1]) != 1) fail("key takes one character: ", line.words[1]);
        on_key(static_cast<unsigned char>(line.words[1][0]), 0, 0);
    } else if (std::strcmp(command, "frame") == 0) {
        expect_arguments(line, 0, 1);
        const long long frames = line.count == 2 ? parse_integer(line.words[1], 0, MAX_FRAMES) : 1;
        for (long long n = 0; n < frames; ++n) run_frame();
    } else if (std::strcmp(command, "dump") == 0) {
        expect_arguments(line, 1, 1);
        dump(line.words[1]);
    } else if (std::strcmp(command, "state") == 0) {
        expect_arguments(line, 0, 0);
        print_state();
    } else {
        fail("unknown command: ", command);
    }
}

// Reads one line into `line`; false at the end of input. A line longer than MAX_LINE, or one
// holding a NUL byte, is refused rather than read without bound or cut short.
bool read_line(std::FILE* in, Line& line) {
    int c = std::getc(in);
    if (c == EOF) {
        if (std::ferror(in)) fail_reading(errno);
        return false;
    }
    ++line_number;
    int length = 0;
    for (; c != EOF && c != '\n'; c = std::getc(in)) {
        if (c == '\0') fail("NUL byte in line");
        if (length == MAX_LINE) fail("line longer than 4096 characters");
        line.text[length++] = char(c);
    }
    if (c == EOF && std::ferror(in)) fail_reading(errno);
    line.text[length] = '\0';
    return true;
}

// Takes "--threads N" off the front of the arguments and asks the solver for N threads.
void take_thread_option(int& argc, char**& argv) {
    if (argc < 2 || std::strcmp(argv[1], "--threads") != 0) return;
    char* end = nullptr;
    errno = 0;
    const long count = argc > 2 ? std::strtol(argv[2], &end, 10) : 0;
    if (argc < 3 || end == argv[2] || *end != '\0' || errno == ERANGE || count < 1 ||
        count > MAX_THREADS) {
        std::fprintf(stderr, "gas-replay: --threads takes a whole number from 1 to %d, got '%s'\n",
                     MAX_THREADS, argc > 2 ? argv[2] : "");
        std::exit(2);
    }
    choose_threads(int(count));
    argc -= 2;
    argv += 2;
}

} // namespace

int main(int argc, char** argv) {
    take_thread_option(argc, argv);
    if (argc > 2) {
        std::fprintf(stderr, "usage: gas-replay [--threads N] [SCRIPT]   (commands from SCRIPT, else "
                             "standard input)\n");
        return 2;
    }
    std::FILE* in = stdin;
    if (argc == 2) {
        input_name = argv[1];
        if (!(in = std::fopen(argv[1], "r"))) fail_reading(errno);
    }
    init_simulation();
    static Line line;
    while (read_line(in, line)) {
        split(line);
        if (line.count == 0 || line.words[0][0] == '#') continue;
        run_command(line);
    }
    // A dump lost on a full disk is a failure, not a result.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "gas-replay: cannot write standard output: %s\n", std::strerror(errno));
        return 2;
    }
    return 0;
}
