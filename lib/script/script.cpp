#include "gas-solver/script.h"

#include "gas-solver/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <new>

namespace {

constexpr int MAX_LINE = 4096;
constexpr int MOST_ARGUMENTS = 5; // stroke's
// The command, its arguments and one word more, to tell "extra argument".
constexpr int MAX_WORDS = MOST_ARGUMENTS + 2;
constexpr long long MAX_FRAMES = 1000000000;
constexpr long long MAX_STROKE_EVENTS = 1000000;
constexpr long long STROKE_PIXELS_PER_EVENT = 4;

struct Line {
    char text[MAX_LINE + 1];  // as read
    char split[MAX_LINE + 1]; // the same with a NUL after each of the first MAX_WORDS words
    char* words[MAX_WORDS];   // into split
    int ends[MAX_WORDS];      // offset in text just past each word
    int count;
};

// A line's mistake: `what` and `after` are the program's words, `script_words` the script's,
// shown escaped.
[[noreturn]] void fail(const char* what, const char* script_words = "", const char* after = "") {
    throw gas::Error(gas::Error::Kind::argument, what + gas::shown(script_words) + after);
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

long long parse_integer(const char* word, long long lo, long long hi) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(word, &end, 10);
    if (end == word || *end != '\0') fail("not a whole number: ", word);
    if (errno == ERANGE || value < lo || value > hi) {
        char range[64];
        std::snprintf(range, sizeof range, " (from %lld to %lld)", lo, hi);
        fail("number out of range: ", word, range);
    }
    return value;
}

// What an argument is: a whole number in a range, one character, a field's name, a brush's name,
// or a file name (the rest of the line, always the last argument).
enum class Kind { whole, character, field, brush, file };

struct Argument {
    const char* name; // as --help shows it; null past the last argument
    Kind kind;
    long long lo = 0, hi = 0; // a whole number's range
    bool optional = false;    // may be left out (the last ones only)
};

// A whole number, by default a pixel coordinate or size: a C int.
constexpr Argument whole(const char* name, long long lo = INT_MIN, long long hi = INT_MAX,
                         bool optional = false) {
    return {name, Kind::whole, lo, hi, optional};
}
constexpr Argument character(const char* name) { return {name, Kind::character}; }
constexpr Argument field(const char* name) { return {name, Kind::field}; }
constexpr Argument brush(const char* name) { return {name, Kind::brush}; }
constexpr Argument file(const char* name) { return {name, Kind::file}; }

// One line's arguments once checked, by position.
struct Arguments {
    long long numbers[MOST_ARGUMENTS]; // the whole numbers, and a brush as its gas::Brush
    const char* words[MOST_ARGUMENTS]; // as written; a field's name as the simulation names it
    int given;                         // how many, the file name among them
    const char* file;                  // the file name, for a command that takes one
};

// A command of the table below: what it is called, what it takes, what --help says of it (its
// lines as --help wraps them) and what runs it.
struct Command {
    const char* name;
    Argument arguments[MOST_ARGUMENTS];
    const char* help;
    void (*run)(gas::Script::Interpreter&, const Arguments&);

    int argument_count() const noexcept {
        int count = 0;
        while (count < MOST_ARGUMENTS && arguments[count].name) ++count;
        return count;
    }
    bool takes_file() const noexcept {
        const int count = argument_count();
        return count > 0 && arguments[count - 1].kind == Kind::file;
    }
};

// a + round(span * k / events), halves away from zero, in exact integers.
int along(int a, int64_t span, int64_t k, int64_t events) {
    const int64_t scaled = span * k;
    const int64_t rounded = (scaled >= 0 ? scaled + events / 2 : scaled - events / 2) / events;
    return int(a + rounded);
}

} // namespace

// attention: a class nested in an exported one is exported with it unless marked hidden.
struct __attribute__((visibility("hidden"))) gas::Script::Interpreter {
    Session& session;
    Offscreen& offscreen;
    std::FILE* out;
    VideoOptions videos;
    Line line;

    void dump(const char* name) {
        const FieldView field = session.simulation().field(name);
        std::fputs(field.name, out);
        const std::size_t count = std::size_t(field.rows) * std::size_t(field.columns);
        for (std::size_t k = 0; k < count; ++k) std::fprintf(out, " %.9g", double(field.values[k]));
        std::fputc('\n', out);
    }

    void print_state() {
        const ViewerSettings& s = session.settings();
        std::fprintf(out,
                     "state time_step=%.17g sim_time=%.17g auto_animation=%d wireframe=%d "
                     "show_vectors=%d window=%dx%d last_pointer=%d,%d grid=%d brush=%s\n",
                     s.time_step, s.sim_time, s.auto_animation, s.wireframe, s.show_vectors,
                     s.window_width, s.window_height, s.last_pointer_x, s.last_pointer_y,
                     session.grid(), gas::brush_name(s.brush));
    }

    // The pointer dragged from (x0, y0) to (x1, y1): `events` drag events at even steps along
    // the line, the last at (x1, y1), as a hand's motion reports it after the press at (x0, y0).
    void stroke(int x0, int y0, int x1, int y1, const long long* given_events) {
        const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
        const int64_t longer = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
        const int64_t by_length =
            (longer + STROKE_PIXELS_PER_EVENT - 1) / STROKE_PIXELS_PER_EVENT; // rounded up
        const int64_t events = given_events
                                   ? *given_events
                                   : std::clamp<int64_t>(by_length, 1, MAX_STROKE_EVENTS);
        for (int64_t k = 1; k <= events; ++k)
            session.on_pointer_drag(along(x0, dx, k, events), along(y0, dy, k, events));
    }

    // N frames, reported to the progress when there is one.
    void frames(long long count) {
        Progress* progress = videos.progress;
        if (!progress) {
            for (long long n = 0; n < count; ++n) session.run_frame();
            return;
        }
        progress->begin("frame", count);
        struct End {
            Progress* progress;
            ~End() { progress->end(); }
        } end{progress};
        for (long long n = 0; n < count; ++n) {
            session.run_frame();
            progress->advance(n + 1);
        }
    }

    // The line's arguments checked against `command`'s, in order: their count, then each word,
    // then the file name.
    Arguments checked_arguments(const Command& command);
    void run_command();

    enum class Read { line, end, failed };

    // Reads one line into `line`; `failed`, with errno set, when the input cannot be read.
    Read read_line(std::FILE* in, long number) {
        int c = std::getc(in);
        if (c == EOF) return std::ferror(in) ? Read::failed : Read::end;
        int length = 0;
        bool at_start = number == 1;
        for (; c != EOF && c != '\n'; c = std::getc(in)) {
            if (c == '\0') fail("NUL byte in line");
            if (length == MAX_LINE) fail("line longer than 4096 characters");
            line.text[length++] = char(c);
            // A UTF-8 byte-order mark at the very start of the script is not part of its first
            // line.
            if (at_start && length == 3) {
                at_start = false;
                if (std::memcmp(line.text, "\xef\xbb\xbf", 3) == 0) length = 0;
            }
        }
        if (c == EOF && std::ferror(in)) return Read::failed;
        line.text[length] = '\0';
        return Read::line;
    }

    void run_split_line() {
        split(line);
        if (line.count == 0 || line.words[0][0] == '#') return;
        run_command();
    }
};

namespace {

using Interpreter = gas::Script::Interpreter;

// The commands, in the order --help lists them; "did you mean" takes the first of the nearest.
// attention: a new command needs its lines in gas-replay(1), docs/python.md and gas-solver.d.ts
// too (tests/docs/commands_documented.py checks).
constexpr Command COMMAND_TABLE[] = {
    {"reshape", {whole("W"), whole("H")}, "the window now measures W x H pixels",
     [](Interpreter& i, const Arguments& a) {
         i.session.record_window_size(int(a.numbers[0]), int(a.numbers[1]));
     }},
    {"drag", {whole("X"), whole("Y")}, "the pointer moved to (X, Y), y down, with a button held",
     [](Interpreter& i, const Arguments& a) {
         i.session.on_pointer_drag(int(a.numbers[0]), int(a.numbers[1]));
     }},
    {"stroke",
     {whole("X0"), whole("Y0"), whole("X1"), whole("Y1"),
      whole("EVENTS", 1, MAX_STROKE_EVENTS, true)},
     "the pointer dragged along the line from (X0, Y0) to (X1, Y1) in\n"
     "EVENTS drag events (default one every 4 pixels), the last at\n"
     "(X1, Y1)",
     [](Interpreter& i, const Arguments& a) {
         i.stroke(int(a.numbers[0]), int(a.numbers[1]), int(a.numbers[2]), int(a.numbers[3]),
                  a.given == 5 ? &a.numbers[4] : nullptr);
     }},
    {"key", {character("C")}, "the key C was pressed",
     [](Interpreter& i, const Arguments& a) {
         i.session.on_key(static_cast<unsigned char>(a.words[0][0]));
     }},
    {"frame", {whole("N", 0, MAX_FRAMES, true)}, "run N frames (default 1)",
     [](Interpreter& i, const Arguments& a) { i.frames(a.given == 1 ? a.numbers[0] : 1); }},
    {"dump", {field("FIELD")},
     "print FIELD's values: velocity_x velocity_y density\n"
     "density_source force_x force_y spectral_x spectral_y",
     [](Interpreter& i, const Arguments& a) { i.dump(a.words[0]); }},
    {"state", {},
     "print the time step, simulated time, flags, window size, last\n"
     "pointer position, grid size and brush",
     [](Interpreter& i, const Arguments&) { i.print_state(); }},
    {"brush", {brush("area|cell")},
     "what later pointer events push and paint: the square of the\n"
     "window that one cell of a 100 x 100 grid covers, the same\n"
     "share at every grid size (area, the default), or the one\n"
     "grid cell under the pointer (cell); the same at 100 x 100",
     [](Interpreter& i, const Arguments& a) {
         i.session.settings().brush = gas::Brush(a.numbers[0]);
     }},
    {"snapshot", {file("FILE")}, "write what the window shows as a PNG",
     [](Interpreter& i, const Arguments& a) { gas::snapshot(i.offscreen, i.session, a.file); }},
    {"video", {whole("FRAMES", 1, gas::MAX_VIDEO_FRAMES), file("FILE")},
     "run FRAMES frames into a video: .mp4 .webm .webp .gif, or\n"
     "PNG files frame-000001.png ... when FILE is a folder ending in /",
     [](Interpreter& i, const Arguments& a) {
         gas::record_video(i.offscreen, i.session, a.numbers[0], a.file, i.videos);
     }},
    {"video_rate", {whole("R", 1, gas::MAX_VIDEO_RATE)},
     "later videos show R pictures a second (1 to 240; default 60;\n"
     "a GIF shows at most 50)",
     [](Interpreter& i, const Arguments& a) { i.videos.rate = int(a.numbers[0]); }},
    {"video_quality", {whole("Q", 0, gas::MAX_VIDEO_QUALITY)},
     "later videos' quality, 0 (smallest) to 100 (best); default 75",
     [](Interpreter& i, const Arguments& a) { i.videos.quality = int(a.numbers[0]); }},
    {"save", {file("FILE")}, "write a checkpoint of the whole state",
     [](Interpreter& i, const Arguments& a) { gas::save_checkpoint(i.session, a.file); }},
    {"load", {file("FILE")}, "replace the whole state with a checkpoint's",
     [](Interpreter& i, const Arguments& a) { gas::load_checkpoint(i.session, a.file); }},
    {"export", {field("FIELD"), file("FILE")}, "write FIELD as a NumPy .npy file",
     [](Interpreter& i, const Arguments& a) { gas::export_field(i.session, a.words[0], a.file); }},
};

const Command* find_command(const char* name) {
    for (const Command& command : COMMAND_TABLE)
        if (std::strcmp(command.name, name) == 0) return &command;
    return nullptr;
}

// The command nearest `word`, named when it is a slip of the keys: one edit away for a word of
// up to 4 letters ("fram"), two for a longer one ("snapshto"); a short word two edits from a
// command ("fly", "key") is another word, not a slip.
[[noreturn]] void unknown_command(const char* word) {
    std::vector<const char*> names;
    for (const Command& command : COMMAND_TABLE) names.push_back(command.name);
    const char* nearest = gas::nearest_name(word, names, std::strlen(word) <= 4 ? 1 : 2);
    const std::string hint = nearest ? std::string(" (did you mean ") + nearest + "? " : " (";
    fail("unknown command: ", word, (hint + "'gas-replay --help' lists the commands)").c_str());
}

// The argument at `position` (from 1) of `command`, a whole number; an Error of kind argument
// when there is none such.
const Argument& whole_argument(const char* command, int position) {
    const Command* found = find_command(command);
    if (!found || position < 1 || position > found->argument_count() ||
        found->arguments[position - 1].kind != Kind::whole)
        throw gas::Error(gas::Error::Kind::argument,
                         std::string("no whole-number argument ") + std::to_string(position) +
                             " to " + gas::shown(command));
    return found->arguments[position - 1];
}

} // namespace

Arguments Interpreter::checked_arguments(const Command& command) {
    const int count = command.argument_count();
    const bool takes_file = command.takes_file();
    const int words = count - (takes_file ? 1 : 0); // before the file name
    int required = 0;
    while (required < words && !command.arguments[required].optional) ++required;
    const int given = line.count - 1;
    if (given < required) fail("missing argument to ", line.words[0]);
    if (!takes_file && given > words) fail("extra argument to ", line.words[0]);
    Arguments checked{};
    checked.given = std::min(given, count);
    for (int a = 0; a < std::min(given, words); ++a) {
        const Argument& argument = command.arguments[a];
        const char* word = line.words[a + 1];
        checked.words[a] = word;
        if (argument.kind == Kind::whole) {
            checked.numbers[a] = parse_integer(word, argument.lo, argument.hi);
        } else if (argument.kind == Kind::character) {
            if (std::strlen(word) != 1)
                fail((std::string(command.name) + " takes one character: ").c_str(), word);
        } else if (argument.kind == Kind::brush) {
            gas::Brush brush = gas::Brush::area;
            if (!gas::parse_brush(word, brush)) fail("not a brush: ", word, " (area or cell)");
            checked.numbers[a] = static_cast<long long>(brush);
        } else if (argument.kind == Kind::field) {
            // attention: the field's name is checked before the file name is looked for
            checked.words[a] = session.simulation().field(word).name;
        }
    }
    if (takes_file) checked.file = file_argument(line, count);
    return checked;
}

void Interpreter::run_command() {
    const Command* command = find_command(line.words[0]);
    if (!command) unknown_command(line.words[0]);
    command->run(*this, checked_arguments(*command));
}

namespace {

// The error `e` of the script's line `number`, as "line L: ..." of the same kind.
[[noreturn]] void fail_at_line(const gas::Error& e, long number) {
    throw gas::Error(e.kind(), "line " + std::to_string(number) + ": " + e.what(), e.error_number(),
                     e.path());
}

} // namespace

namespace gas {

Script::Script(Session& session, Offscreen& offscreen, std::FILE* out, const VideoOptions& videos)
    : interpreter_(new Interpreter{session, offscreen, out, videos, {}}) {}

Script::~Script() = default;

void Script::run(std::FILE* in, const char* input_name) {
    for (long number = 1;; ++number) {
        Interpreter::Read read = Interpreter::Read::line;
        try {
            read = interpreter_->read_line(in, number);
            if (read == Interpreter::Read::line) interpreter_->run_split_line();
        } catch (const Error& e) {
            fail_at_line(e, number);
        } catch (const std::bad_alloc&) {
            throw Error(Error::Kind::memory, "line " + std::to_string(number) + ": out of memory");
        }
        if (read == Interpreter::Read::end) return;
        if (read == Interpreter::Read::failed) {
            const int error = errno;
            throw Error(Error::Kind::file,
                        "cannot read " + shown(input_name) + ": " + std::strerror(error),
                        error, input_name);
        }
    }
}

std::string command_help() {
    constexpr int HELP_COLUMN = 24; // after "  " and the usage, padded
    std::string help;
    for (const Command& command : COMMAND_TABLE) {
        std::string usage = std::string("  ") + command.name;
        for (int a = 0; a < command.argument_count(); ++a) {
            const Argument& argument = command.arguments[a];
            usage += argument.optional ? std::string(" [") + argument.name + "]"
                                       : std::string(" ") + argument.name;
        }
        const std::string indent(HELP_COLUMN, ' ');
        // a usage too long for a blank before its help has the help on the lines below
        help += usage.size() < HELP_COLUMN ? usage + std::string(HELP_COLUMN - usage.size(), ' ')
                                           : usage + "\n" + indent;
        for (const char* c = command.help; *c; ++c)
            help += *c == '\n' ? "\n" + indent : std::string(1, *c);
        help += '\n';
    }
    return help;
}

NumberRange command_number_range(const char* command, int position) {
    const Argument& argument = whole_argument(command, position);
    return {argument.lo, argument.hi};
}

long long command_number(const char* command, int position, const char* word) {
    const Argument& argument = whole_argument(command, position);
    return parse_integer(word, argument.lo, argument.hi);
}

VideoOptions& Script::video_options() noexcept { return interpreter_->videos; }

void Script::run_line(const char* text) {
    const std::size_t length = std::strlen(text);
    if (length > MAX_LINE) fail("line longer than 4096 characters");
    std::memcpy(interpreter_->line.text, text, length + 1);
    interpreter_->run_split_line();
}

} // namespace gas
