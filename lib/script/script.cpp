#include "gas-solver/script.h"

#include "gas-solver/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <new>

namespace {

constexpr int MAX_LINE = 4096;
constexpr int MAX_WORDS = 7; // one more word than any command has (stroke: 6), to tell "extra argument"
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
    if (errno == ERANGE || value < lo || value > hi) {
        char range[64];
        std::snprintf(range, sizeof range, " (from %lld to %lld)", lo, hi);
        fail("number out of range: ", word, range);
    }
    return value;
}

int parse_int(const char* word) { return int(parse_integer(word, INT_MIN, INT_MAX)); }

const char* const COMMANDS[] = {"reshape", "drag", "stroke", "key", "frame", "dump", "state",
                                "save", "load", "export", "snapshot", "video", "video_rate",
                                "video_quality", "brush"};

// The command nearest `word`, named when it is a slip of the keys: one edit away for a word of
// up to 4 letters ("fram"), two for a longer one ("snapshto"); a short word two edits from a
// command ("fly", "key") is another word, not a slip.
[[noreturn]] void unknown_command(const char* word) {
    const char* nearest = gas::nearest_name(word, {std::begin(COMMANDS), std::end(COMMANDS)},
                                            std::strlen(word) <= 4 ? 1 : 2);
    const std::string hint = nearest ? std::string(" (did you mean ") + nearest + "? " : " (";
    fail("unknown command: ", word, (hint + "'gas-replay --help' lists the commands)").c_str());
}

// a + round(span * k / events), halves away from zero, in exact integers.
int along(int a, int64_t span, int64_t k, int64_t events) {
    const int64_t scaled = span * k;
    const int64_t rounded = (scaled >= 0 ? scaled + events / 2 : scaled - events / 2) / events;
    return int(a + rounded);
}

} // namespace

struct gas::Script::Interpreter {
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
    void stroke() {
        expect_arguments(line, 4, 5);
        const int x0 = parse_int(line.words[1]), y0 = parse_int(line.words[2]);
        const int x1 = parse_int(line.words[3]), y1 = parse_int(line.words[4]);
        const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
        const int64_t longer = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
        const int64_t by_length =
            (longer + STROKE_PIXELS_PER_EVENT - 1) / STROKE_PIXELS_PER_EVENT; // rounded up
        const int64_t events = line.count == 6
                                   ? parse_integer(line.words[5], 1, MAX_STROKE_EVENTS)
                                   : std::clamp<int64_t>(by_length, 1, MAX_STROKE_EVENTS);
        for (int64_t k = 1; k <= events; ++k)
            session.on_pointer_drag(along(x0, dx, k, events), along(y0, dy, k, events));
    }

    void video() {
        if (line.count < 2) fail("missing argument to ", line.words[0]);
        const long long frames = parse_integer(line.words[1], 1, gas::MAX_VIDEO_FRAMES);
        record_video(offscreen, session, frames, file_argument(line, 2), videos);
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

    void run_command() {
        const char* command = line.words[0];
        if (std::strcmp(command, "reshape") == 0) {
            expect_arguments(line, 2, 2);
            session.record_window_size(parse_int(line.words[1]), parse_int(line.words[2]));
        } else if (std::strcmp(command, "drag") == 0) {
            expect_arguments(line, 2, 2);
            session.on_pointer_drag(parse_int(line.words[1]), parse_int(line.words[2]));
        } else if (std::strcmp(command, "stroke") == 0) {
            stroke();
        } else if (std::strcmp(command, "key") == 0) {
            expect_arguments(line, 1, 1);
            if (std::strlen(line.words[1]) != 1) fail("key takes one character: ", line.words[1]);
            session.on_key(static_cast<unsigned char>(line.words[1][0]));
        } else if (std::strcmp(command, "frame") == 0) {
            expect_arguments(line, 0, 1);
            frames(line.count == 2 ? parse_integer(line.words[1], 0, MAX_FRAMES) : 1);
        } else if (std::strcmp(command, "dump") == 0) {
            expect_arguments(line, 1, 1);
            dump(line.words[1]);
        } else if (std::strcmp(command, "state") == 0) {
            expect_arguments(line, 0, 0);
            print_state();
        } else if (std::strcmp(command, "save") == 0) {
            save_checkpoint(session, file_argument(line, 1));
        } else if (std::strcmp(command, "load") == 0) {
            load_checkpoint(session, file_argument(line, 1));
        } else if (std::strcmp(command, "export") == 0) {
            expect_arguments(line, 1, MAX_WORDS - 1);
            // attention: the field's name is checked before the file name is looked for
            const char* name = session.simulation().field(line.words[1]).name;
            export_field(session, name, file_argument(line, 2));
        } else if (std::strcmp(command, "snapshot") == 0) {
            snapshot(offscreen, session, file_argument(line, 1));
        } else if (std::strcmp(command, "video") == 0) {
            video();
        } else if (std::strcmp(command, "video_rate") == 0) {
            expect_arguments(line, 1, 1);
            videos.rate = int(parse_integer(line.words[1], 1, MAX_VIDEO_RATE));
        } else if (std::strcmp(command, "video_quality") == 0) {
            expect_arguments(line, 1, 1);
            videos.quality = int(parse_integer(line.words[1], 0, 100));
        } else if (std::strcmp(command, "brush") == 0) {
            expect_arguments(line, 1, 1);
            if (!gas::parse_brush(line.words[1], session.settings().brush))
                fail("not a brush: ", line.words[1], " (area or cell)");
        } else {
            unknown_command(command);
        }
    }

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

VideoOptions& Script::video_options() noexcept { return interpreter_->videos; }

void Script::run_line(const char* text) {
    const std::size_t length = std::strlen(text);
    if (length > MAX_LINE) fail("line longer than 4096 characters");
    std::memcpy(interpreter_->line.text, text, length + 1);
    interpreter_->run_split_line();
}

} // namespace gas
