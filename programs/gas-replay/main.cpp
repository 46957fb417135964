// gas-replay: drives the window's handlers from a script, without a window or a display.
#include "../command-line/command_line.h"
#include "gas-solver/files.h"
#include "gas-solver/script.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

const char USAGE[] = "usage: gas-replay [OPTION]... [SCRIPT]\n";

// --help: what runs, the options, then the commands, as the script's table lists them.
const char HELP_START[] =
    "Runs the gas solver's window handlers from SCRIPT, one command a line, without a window\n"
    "or a display. SCRIPT - or none reads standard input. Blank lines and lines starting\n"
    "with # are skipped; a bad line stops the run with exit status 2.\n"
    "\n"
    "Options:\n"
    "  --grid N              simulate N x N cells (even, at least 8; default 100)\n"
    "  --brush area|cell     start with this brush (default area; see the command)\n"
    "  --threads N           share each frame's work among N threads (1 to 256)\n"
    "  --draw-threads N      draw a video's pictures on N threads, each with its own\n"
    "                        offscreen context (1 to 64; default: as the machine allows)\n"
    "  --quiet               no progress line on standard error during long commands\n"
    "  --help                print this help and exit\n"
    "  --version             print the version and exit\n"
    "\n"
    "Commands:\n";
const char HELP_END[] = "\n"
                        "See gas-replay(1).\n";

// The exit status: output lost on a full disk is a failure, not a result.
int finish_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "gas-replay: cannot write standard output: %s\n", std::strerror(errno));
        return 2;
    }
    return 0;
}

struct Options {
    const char* script = nullptr;
    int grid = gas::DEFAULT_GRID;
    gas::Brush brush = gas::Brush::area;
    int threads = 0;        // the default
    int draw_threads = 0;   // the default
    bool quiet = false;
};

// Options may stand anywhere; the one script is a file name or "-".
Options parse_command_line(int argc, char** argv) {
    const CommandLine command_line("gas-replay", USAGE,
                                   {{"--grid", true},
                                    {"--brush", true},
                                    {"--threads", true},
                                    {"--draw-threads", true},
                                    {"--quiet", false},
                                    {"--help", false},
                                    {"--version", false}});
    Options options;
    for (int a = 1; a < argc; ++a) {
        const char *option = nullptr, *value = nullptr;
        if (!command_line.take(argc, argv, a, option, value)) {
            if (options.script) command_line.usage_error("more than one script: " + gas::shown(argv[a]));
            options.script = argv[a];
        } else if (std::strcmp(option, "--threads") == 0) {
            options.threads = command_line.number(option, value, 1, gas::MAX_THREADS, false,
                                                  "a whole number from 1 to 256");
        } else if (std::strcmp(option, "--draw-threads") == 0) {
            options.draw_threads = command_line.number(option, value, 1, gas::MAX_DRAWING_CONTEXTS,
                                                       false, "a whole number from 1 to 64");
        } else if (std::strcmp(option, "--quiet") == 0) {
            options.quiet = true;
        } else if (std::strcmp(option, "--grid") == 0) {
            options.grid = command_line.grid(option, value);
        } else if (std::strcmp(option, "--brush") == 0) {
            options.brush = command_line.brush(option, value);
        } else if (std::strcmp(option, "--help") == 0) {
            std::printf("%s%s%s%s", USAGE, HELP_START, gas::command_help().c_str(), HELP_END);
            std::exit(finish_output());
        } else {
            std::printf("gas-replay %s\n", GAS_VERSION);
            std::exit(finish_output());
        }
    }
    return options;
}

[[noreturn]] void fail(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "gas-replay: %s\n", message.c_str());
    std::exit(2);
}

// One line on standard error, a terminal, rewritten in place while a video or a long `frame N`
// runs: frames done of all and, once a few seconds of them have been timed, their rate and the
// time left. A `frame N` shows it only once it has run for a second; the line is cleared when
// the command ends, and by a signal that ends the run.
class TerminalProgress : public gas::Progress {
  public:
    void begin(const char* what, long long total) override {
        what_ = what;
        total_ = total;
        start_ = Clock::now();
        next_update_ = start_ + (std::strcmp(what, "video") == 0 ? UPDATE_EVERY : FIRST_FRAME_LINE);
        timed_from_ = -1;
    }

    void advance(long long done) override {
        const Clock::time_point now = Clock::now();
        if (now < next_update_ || done == total_) return; // the last one: end() comes next
        next_update_ = now + UPDATE_EVERY;
        if (timed_from_ < 0 && now - start_ >= START_UP) {
            timed_from_ = done;
            timed_since_ = now;
        }
        const char* unit = std::strcmp(what_, "video") == 0 ? "pictures" : "frames";
        shown_.store(true);
        std::fprintf(stderr, "\r\033[K%s: %lld of %lld %s", what_, done, total_, unit);
        const double seconds = Seconds(now - timed_since_).count();
        if (timed_from_ >= 0 && now - timed_since_ >= TIMED) {
            const double rate = double(done - timed_from_) / seconds;
            std::fprintf(stderr, ", %.0f a second, ", rate);
            if (rate > 0)
                std::fprintf(stderr, "%.0f s left", double(total_ - done) / rate + 0.5);
            else
                std::fputs("time left unknown", stderr);
        }
        std::fflush(stderr);
    }

    void end() override {
        if (shown_.exchange(false)) std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

    // For a signal handler: clears the line, if one is shown.
    static void clear_on_signal() {
        if (shown_.exchange(false)) {
            [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, "\r\033[K", 4);
        }
    }

  private:
    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;
    static constexpr Clock::duration FIRST_FRAME_LINE = std::chrono::seconds(1);
    static constexpr Clock::duration UPDATE_EVERY = std::chrono::milliseconds(100); // readable, cheap
    // The first second (contexts made, ffmpeg starting) runs slower than the rest: the rate is
    // timed after it, over two seconds at least.
    static constexpr Clock::duration START_UP = std::chrono::seconds(1);
    static constexpr Clock::duration TIMED = std::chrono::seconds(2);
    // attention: a signal handler reads it; the terminal has one line to clear, process-wide.
    static std::atomic<bool> shown_;
    const char* what_ = "";
    long long total_ = 0;
    Clock::time_point start_, next_update_, timed_since_;
    long long timed_from_ = -1; // frames done when the timing began; -1 before
};

std::atomic<bool> TerminalProgress::shown_{false};

// SIGINT, SIGTERM and SIGHUP end the run without a temporary file left behind and with the
// progress line cleared; one ignored by whoever started the run (nohup) stays ignored. SIGXFSZ is
// ignored, so that a write past the file size limit fails with its error ("File too large")
// instead of ending the run unseen.
void set_signals() {
    gas::end_cleanly_on({SIGINT, SIGTERM, SIGHUP}, TerminalProgress::clear_on_signal);
    std::signal(SIGXFSZ, SIG_IGN);
}

// attention: the offscreen renderer allocates and frees each picture's working memory; glibc would
// give it back to the kernel every time and fault it in again for the next picture, a tenth of a
// video's processor time (docs/video.md). Freed memory is kept up to 64 MiB, and blocks below
// 32 MiB (glibc's largest threshold) come from the heap.
void keep_freed_memory() {
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse_command_line(argc, argv);
    set_signals();
    keep_freed_memory();
    std::FILE* in = stdin;
    const char* input_name = "standard input";
    if (options.script && std::strcmp(options.script, "-") != 0) {
        input_name = options.script;
        if (!(in = std::fopen(options.script, "r")))
            fail("cannot read " + gas::shown(options.script) + ": " + std::strerror(errno));
    } else if (isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "gas-replay: reading commands from standard input, one a line; end "
                             "with Ctrl-D. 'gas-replay --help' lists them.\n");
    }
    std::unique_ptr<gas::Session> session;
    try {
        session = std::make_unique<gas::Session>(options.grid, options.threads);
        session->settings().brush = options.brush;
    } catch (const gas::Error& e) {
        // A grid size or memory that cannot be had is the user's; FFTW failing is not.
        std::fprintf(stderr, "gas-replay: %s\n", e.what());
        return e.kind() == gas::Error::Kind::external ? 1 : 2;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "gas-replay: out of memory for a %d x %d grid\n", options.grid,
                     options.grid);
        return 2;
    }
    try {
        gas::Offscreen offscreen;
        TerminalProgress progress;
        gas::VideoOptions videos;
        videos.drawing_contexts = options.draw_threads;
        if (!options.quiet && isatty(STDERR_FILENO)) videos.progress = &progress;
        gas::Script script(*session, offscreen, stdout, videos);
        script.run(in, input_name);
    } catch (const gas::Error& e) {
        fail(e.what());
    } catch (const std::bad_alloc&) {
        fail("out of memory");
    }
    return finish_output();
}
