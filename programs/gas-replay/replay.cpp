// gas-replay: drives the window's handlers from a script, without a window or a display.
#include "checkpoint.h"
#include "npy_file.h"
#include "offscreen.h"
#include "png_file.h"
#include "simulation.h"
#include "temporary_files.h"
#include "video.h"
#include "threads.h"
#include "viewer.h"

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int MAX_LINE = 4096;
constexpr int MAX_WORDS = 4; // one more than any command takes, to tell "extra argument"
constexpr long long MAX_FRAMES = 1000000000;
constexpr long long MAX_VIDEO_FRAMES = 1000000; // over 4.6 hours at 60 pictures a second

struct Line {
    char text[MAX_LINE + 1];  // as read
    char split[MAX_LINE + 1]; // the same with a NUL after each of the first MAX_WORDS words
    char* words[MAX_WORDS];   // into split
    int ends[MAX_WORDS];      // offset in text just past each word
    int count;
};

long line_number = 0;
const char* input_name = "standard input";

// Bytes outside printable ASCII, and the backslash, as \xHH: a script cannot drive the terminal
// through an error message that repeats its words.
void print_escaped(const char* text, std::FILE* out) {
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        if (*c >= 0x20 && *c < 0x7f && *c != '\\')
            std::fputc(*c, out);
        else
            std::fprintf(out, "\\x%02x", unsigned(*c));
    }
}

// `script_words` come from the script and are escaped; `what` and `after` are the program's.
[[noreturn]] void fail(const char* what, const char* script_words = "", const char* after = "") {
    std::fflush(stdout);
    std::fprintf(stderr, "gas-replay: line %ld: %s", line_number, what);
    print_escaped(script_words, stderr);
    std::fprintf(stderr, "%s\n", after);
    std::exit(2);
}

[[noreturn]] void fail_on_file(const char* name, const char* problem) {
    char after[FILE_ERROR_SIZE + 2];
    std::snprintf(after, sizeof after, ": %s", problem);
    fail("", name, after);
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
const char* file_argument(Line& line, int words) {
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

enum class Number { whole, not_whole, out_of_range };

// Reads `word` as a whole number from lo to hi into `value`.
Number read_whole(const char* word, long long lo, long long hi, long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(word, &end, 10);
    if (end == word || *end != '\0') return Number::not_whole;
    if (errno == ERANGE || value < lo || value > hi) return Number::out_of_range;
    return Number::whole;
}

long long parse_integer(const char* word, long long lo, long long hi) {
    long long value = 0;
    const Number read = read_whole(word, lo, hi, value);
    if (read == Number::not_whole) fail("not a whole number: ", word);
    if (read == Number::out_of_range) {
        char range[64];
        std::snprintf(range, sizeof range, " (from %lld to %lld)", lo, hi);
        fail("number out of range: ", word, range);
    }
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

const NamedField& find_field(const char* name) {
    for (const NamedField& field : FIELDS)
        if (std::strcmp(field.name, name) == 0) return field;
    fail("unknown field: ", name);
}

void dump(const char* name) {
    const NamedField& field = find_field(name);
    std::fputs(field.name, stdout);
    for (int k = 0; k < field.count; ++k) std::printf(" %.9g", double(field.values[k]));
    std::putchar('\n');
}

// Rows of GRID_N cells, or of SPECTRAL_STRIDE values for the spectral fields.
void export_field(const char* name, const char* path) {
    const NamedField& field = find_field(name);
    FileError error;
    const int columns = field.count / GRID_N;
    if (!npy_save(path, field.values, GRID_N, columns, error)) fail_on_file(path, error);
}

void print_state() {
    std::printf("state time_step=%.17g sim_time=%.17g auto_animation=%d wireframe=%d "
                "show_vectors=%d window=%dx%d last_pointer=%d,%d\n",
                viewer.time_step, viewer.sim_time, viewer.auto_animation, viewer.wireframe,
                viewer.show_vectors, viewer.window_width, viewer.window_height,
                viewer.last_pointer_x, viewer.last_pointer_y);
}

// Pictures: the window's size must be one a picture can have.
void expect_picture_size(const char* command) {
    if (picture_size_allowed(viewer.window_width, viewer.window_height)) return;
    char what[160];
    std::snprintf(what, sizeof what, "%s needs a window of 1 to %d pixels a side (reshape first), not %dx%d",
                  command, MAX_PICTURE_SIDE, viewer.window_width, viewer.window_height);
    fail(what);
}

Picture picture_or_fail() {
    Picture picture;
    char error[512];
    if (!take_picture(picture, error, sizeof error)) fail(error);
    return picture;
}

void snapshot(Line& line) {
    const char* path = file_argument(line, 1);
    expect_picture_size("snapshot");
    FileError error;
    if (!write_png(path, picture_or_fail(), error)) fail_on_file(path, error);
}

// Runs FRAMES frames as `frame` does, each followed by its picture, into a video.
void video(Line& line) {
    if (line.count < 2) fail("missing argument to ", line.words[0]);
    const long long frames = parse_integer(line.words[1], 1, MAX_VIDEO_FRAMES);
    const char* path = file_argument(line, 2);
    expect_picture_size("video");
    static Video video;
    // attention: the message holds FILE and ffmpeg's last words, both from outside: escaped
    if (!video_begin(video, path, viewer.window_width, viewer.window_height)) fail("", video.error);
    for (long long n = 0; n < frames; ++n) {
        run_frame();
        Picture picture;
        char error[512];
        if (!take_picture(picture, error, sizeof error)) {
            video_abandon(video);
            fail(error);
        }
        if (!video_add(video, picture)) break; // ffmpeg has stopped: its status says why
    }
    if (!video_finish(video)) fail("", video.error);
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
    } else if (std::strcmp(command, "save") == 0) {
        const char* path = file_argument(line, 1);
        FileError error;
        if (!checkpoint_save(path, error)) fail_on_file(path, error);
    } else if (std::strcmp(command, "load") == 0) {
        const char* path = file_argument(line, 1);
        FileError error;
        if (!checkpoint_load(path, error)) fail_on_file(path, error);
    } else if (std::strcmp(command, "export") == 0) {
        expect_arguments(line, 1, MAX_WORDS - 1);
        export_field(line.words[1], file_argument(line, 2));
    } else if (std::strcmp(command, "snapshot") == 0) {
        snapshot(line);
    } else if (std::strcmp(command, "video") == 0) {
        video(line);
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
    bool at_start = line_number == 1;
    for (; c != EOF && c != '\n'; c = std::getc(in)) {
        if (c == '\0') fail("NUL byte in line");
        if (length == MAX_LINE) fail("line longer than 4096 characters");
        line.text[length++] = char(c);
        // A UTF-8 byte-order mark at the very start of the script is not part of its first line.
        if (at_start && length == 3) {
            at_start = false;
            if (std::memcmp(line.text, "\xef\xbb\xbf", 3) == 0) length = 0;
        }
    }
    if (c == EOF && std::ferror(in)) fail_reading(errno);
    line.text[length] = '\0';
    return true;
}

const char USAGE[] = "usage: gas-replay [OPTION]... [SCRIPT]\n";

const char HELP[] =
    "Runs the gas solver's window handlers from SCRIPT, one command a line, without a window\n"
    "or a display. SCRIPT - or none reads standard input. Blank lines and lines starting\n"
    "with # are skipped; a bad line stops the run with exit status 2.\n"
    "\n"
    "Options:\n"
    "  --threads N           share each frame's work among N threads\n"
    "  --help                print this help and exit\n"
    "  --version             print the version and exit\n"
    "\n"
    "Commands:\n"
    "  reshape W H           the window now measures W x H pixels\n"
    "  drag X Y              the pointer moved to (X, Y), y down, with a button held\n"
    "  key C                 the key C was pressed\n"
    "  frame [N]             run N frames (default 1)\n"
    "  dump FIELD            print FIELD's values: velocity_x velocity_y density\n"
    "                        density_source force_x force_y spectral_x spectral_y\n"
    "  state                 print the time step, simulated time, flags, window size and\n"
    "                        last pointer position\n"
    "  snapshot FILE         write what the window shows as a PNG\n"
    "  video FRAMES FILE     run FRAMES frames into a video: .mp4 .webm .webp .gif\n"
    "  save FILE             write a checkpoint of the whole state\n"
    "  load FILE             replace the whole state with a checkpoint's\n"
    "  export FIELD FILE     write FIELD as a NumPy .npy file\n"
    "\n"
    "See gas-replay(1).\n";

[[noreturn]] void usage_error(const char* what, const char* detail) {
    std::fprintf(stderr, "gas-replay: %s%s\n%sTry 'gas-replay --help'.\n", what, detail, USAGE);
    std::exit(2);
}

// The exit status: output lost on a full disk is a failure, not a result.
int finish_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "gas-replay: cannot write standard output: %s\n", std::strerror(errno));
        return 2;
    }
    return 0;
}

// The N of "--threads N", which the solver then asks for.
void take_thread_count(const char* word) {
    long long count = 0;
    if (!word || read_whole(word, 1, MAX_THREADS, count) != Number::whole) {
        char what[128];
        std::snprintf(what, sizeof what, "--threads takes a whole number from 1 to %d, got '%.32s'",
                      MAX_THREADS, word ? word : "");
        usage_error(what, "");
    }
    choose_threads(int(count));
}

// Options may stand anywhere; the one script is a file name or "-".
const char* parse_command_line(int argc, char** argv) {
    const char* script = nullptr;
    for (int a = 1; a < argc; ++a) {
        const char* word = argv[a];
        if (std::strcmp(word, "--threads") == 0) {
            take_thread_count(argv[++a]);
        } else if (std::strcmp(word, "--help") == 0) {
            std::printf("%s%s", USAGE, HELP);
            std::exit(finish_output());
        } else if (std::strcmp(word, "--version") == 0) {
            std::printf("gas-replay %s\n", GAS_VERSION);
            std::exit(finish_output());
        } else if (word[0] == '-' && word[1] != '\0') {
            usage_error("unknown option: ", word);
        } else if (script) {
            usage_error("more than one script: ", word);
        } else {
            script = word;
        }
    }
    return script;
}

// Removes the files being written and stops ffmpeg, then ends the run as the signal would have.
void end_on_signal(int signal_number) {
    remove_temporary_files();
    std::raise(signal_number); // at its default action again (SA_RESETHAND) once this returns
}

// SIGINT, SIGTERM and SIGHUP end the run without a temporary file left behind; one ignored by
// whoever started the run (nohup) stays ignored. SIGXFSZ is ignored, so that a write past the
// file size limit fails with its error ("File too large") instead of ending the run unseen.
void set_signals() {
    struct sigaction clean_up {};
    clean_up.sa_handler = end_on_signal;
    clean_up.sa_flags = SA_RESETHAND;
    sigfillset(&clean_up.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(signal_number, &clean_up, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace

int main(int argc, char** argv) {
    const char* script = parse_command_line(argc, argv);
    set_signals();
    std::FILE* in = stdin;
    if (script && std::strcmp(script, "-") != 0) {
        input_name = script;
        if (!(in = std::fopen(script, "r"))) fail_reading(errno);
    }
    init_simulation();
    static Line line;
    while (read_line(in, line)) {
        split(line);
        if (line.count == 0 || line.words[0][0] == '#') continue;
        run_command(line);
    }
    return finish_output();
}
