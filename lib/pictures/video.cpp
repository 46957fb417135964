#include "video.h"

#include "temporary_files.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

constexpr int RGB_BYTES = 3;
// The pipe holds at most two pictures, so the simulation runs at most two pictures ahead of the
// encoder and a stalled disk stops it there; capped for large windows, as the kernel caps it.
constexpr int QUEUED_PICTURES = 2;
constexpr int LARGEST_PIPE = 4 << 20;
constexpr int USUAL_PIPE_LIMIT = 1 << 20; // /proc/sys/fs/pipe-max-size for users without privilege
constexpr long MESSAGE_TAIL = 4096;       // bytes of ffmpeg's messages read for the last line
constexpr int SHOWN_MESSAGE = 400;        // characters of that line put into our own message

// How a format's encoder takes a quality of 0 to 100, 75 being its own default.
enum class Quality { none, crf, percent };

struct Format {
    const char* extension;
    const char* arguments[16]; // after the input, before the quality and -f; nullptr-terminated
    const char* muxer;
    Quality quality;
    int default_crf, worst_crf; // Quality::crf: the encoder's default and its largest
    int fastest_rate;           // pictures a second, at most
};

// attention: GIF counts time in hundredths of a second, and players (ffmpeg's muxer too) turn a
// delay below 2 into 10: 60 a second would play at about 21. A GIF shows at most 50 pictures a
// second; below that, its muxer rounds each picture's time stamp, so delays of 100 / R rounded
// down and up alternate and average R.
constexpr int GIF_FASTEST_RATE = 50;
constexpr int X264_DEFAULT_CRF = 23, X264_WORST_CRF = 51;
constexpr int VP9_DEFAULT_CRF = 32, VP9_WORST_CRF = 63; // ffmpeg's, when no bit rate is given

// yuv420p halves the colour resolution, so H.264 wants even sides: an odd one gets a black
// column or row added. VP9 takes odd sides as they are. The colour conversion named in the
// filter chain runs on several threads (threads=0: as many as cores), where the one ffmpeg
// would add runs on one and holds the encoder back; the pictures are the same bytes.
const Format FORMATS[] = {
    {".mp4",
     {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2,scale=threads=0,format=yuv420p", "-c:v", "libx264",
      "-preset", "veryfast", "-pix_fmt", "yuv420p", nullptr},
     "mp4", Quality::crf, X264_DEFAULT_CRF, X264_WORST_CRF, gas::MAX_VIDEO_RATE},
    // -b:v 0: constant quality, which is also what VP9 does by default without a bit rate.
    {".webm",
     {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-deadline", "realtime", "-cpu-used", "8",
      "-row-mt", "1", "-b:v", "0", nullptr},
     "webm", Quality::crf, VP9_DEFAULT_CRF, VP9_WORST_CRF, gas::MAX_VIDEO_RATE},
    {".webp", {"-c:v", "libwebp_anim", "-loop", "0", nullptr}, "webp", Quality::percent, 0, 0,
     gas::MAX_VIDEO_RATE},
    // One palette for the whole video, made from all its pictures: ffmpeg holds every picture
    // until the input ends, then maps them all to it. The ordered dither made smaller files,
    // closer to the pictures, than error diffusion (docs/video.md).
    {".gif",
     {"-vf", "split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=bayer:bayer_scale=5", "-loop",
      "0", nullptr},
     "gif", Quality::none, 0, 0, GIF_FASTEST_RATE},
};

// Quality 75 is the encoder's default CRF, 100 is CRF 0 and 0 the worst, linearly between.
int crf_of(const Format& format, int quality) {
    const int standard = gas::DEFAULT_VIDEO_QUALITY, best = 100;
    if (quality >= standard)
        return (format.default_crf * (best - quality) + (best - standard) / 2) / (best - standard);
    return format.default_crf +
           ((format.worst_crf - format.default_crf) * (standard - quality) + standard / 2) / standard;
}

bool refuse(Video& video, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(video.error, sizeof video.error, format, arguments);
    va_end(arguments);
    return false;
}

const Format* format_of(const char* path) {
    const char* name = std::strrchr(path, '/');
    const char* dot = std::strrchr(name ? name + 1 : path, '.');
    if (dot)
        for (const Format& format : FORMATS)
            if (strcasecmp(dot, format.extension) == 0) return &format; // .MP4 as .mp4
    return nullptr;
}

// attention: with SIGCHLD ignored (inherited from whoever started the process, or a host's
// choice) the kernel reaps ffmpeg unseen, with no exit status left to wait for. It is set back
// to its default action for good: restored after a video, it would lose the status of another
// video still running on another thread.
void keep_exit_statuses() {
    struct sigaction now {};
    if (sigaction(SIGCHLD, nullptr, &now) != 0) return;
    if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN) {
        now.sa_handler = SIG_DFL;
        now.sa_flags = 0;
    } else if (now.sa_flags & SA_NOCLDWAIT) {
        now.sa_flags &= ~SA_NOCLDWAIT;
    } else {
        return;
    }
    sigaction(SIGCHLD, &now, nullptr);
}

// Writes all of `data` to ffmpeg's input; false, with errno EPIPE, when ffmpeg has gone, whatever
// SIGPIPE's action. attention: the kernel sends SIGPIPE to the writing thread; it is blocked for
// the write and taken back when the write raised it, so that neither a default action ends the
// process nor the process's action has to change.
bool write_to_ffmpeg(int fd, const void* data, std::size_t size) {
    sigset_t broken_pipe, saved, pending;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &broken_pipe, &saved);
    const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    const bool written = write_all(fd, data, size);
    const int error = errno;
    if (!written && error == EPIPE && !was_pending) {
        const timespec now{};
        while (sigtimedwait(&broken_pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = error;
    return written;
}

// Room in the pipe for QUEUED_PICTURES, or as much of it as the kernel grants.
void size_pipe(int fd, std::size_t picture_bytes) {
    const int wanted = int(std::min<std::size_t>(QUEUED_PICTURES * picture_bytes, LARGEST_PIPE));
    if (fcntl(fd, F_SETPIPE_SZ, wanted) < 0)
        fcntl(fd, F_SETPIPE_SZ, std::min(wanted, USUAL_PIPE_LIMIT));
}

// The argument vector: raw frames on standard input, the format's encoder, the temporary file.
// attention: the output goes as "file:" and the path, so that a folder starting with '-' is no
// option and one like "pipe:" no protocol; the temporary name has no usable extension, so the
// muxer is named with -f.
void build_arguments(const Format& format, const char* size, const char* rate,
                     const char* quality, const char* output, const char* (&argv)[40]) {
    const char* head[] = {"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", // quiet
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size, "-r", rate,
                          "-i", "pipe:0"};
    int count = 0;
    for (const char* word : head) argv[count++] = word;
    for (const char* const* word = format.arguments; *word; ++word) argv[count++] = *word;
    if (format.quality != Quality::none) {
        argv[count++] = format.quality == Quality::crf ? "-crf" : "-quality";
        argv[count++] = quality;
    }
    for (const char* word : {"-f", format.muxer, "-y", output}) argv[count++] = word;
    argv[count] = nullptr;
}

// The ffmpeg program found on PATH (as execvp looks), into `found`; false when there is none.
bool find_ffmpeg(char (&found)[PATH_MAX]) {
    const char* path = std::getenv("PATH");
    if (!path) path = "/bin:/usr/bin";
    for (const char* start = path;; ++start) {
        const char* end = std::strchr(start, ':');
        const int length = int(end ? end - start : std::strlen(start));
        // an empty entry is the current folder
        const int written = std::snprintf(found, sizeof found, "%.*s%sffmpeg", length, start,
                                          length == 0 ? "" : "/");
        struct stat status;
        if (written < int(sizeof found) && stat(found, &status) == 0 && S_ISREG(status.st_mode) &&
            access(found, X_OK) == 0)
            return true;
        if (!end) return false;
        start = end;
    }
}

// `fd` as `target` in a child about to run a program: open across exec.
void place_fd(int fd, int target) {
    if (fd == target)
        fcntl(fd, F_SETFD, 0);
    else
        dup2(fd, target);
}

// The child's side of start_ffmpeg, between fork and exec: async-signal-safe calls only. Its own
// process group; killed when the thread that started it ends; standard input the frames, output
// nothing, error the messages file; the signals caught in the parent and SIGPIPE at their
// defaults, the parent's mask. On failure, errno goes to `report`.
[[noreturn]] void run_ffmpeg(const char* program, char* const* argv, int input, int messages,
                             int report, pid_t parent, const sigset_t& mask) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction now {};
        if (sigaction(signal_number, nullptr, &now) != 0) continue;
        const bool caught = (now.sa_flags & SA_SIGINFO) != 0 ||
                            (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN);
        if (caught || signal_number == SIGPIPE) sigaction(signal_number, &default_action, nullptr);
    }
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == parent) {
        const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
        place_fd(input, STDIN_FILENO);
        place_fd(nothing, STDOUT_FILENO);
        place_fd(messages, STDERR_FILENO);
        syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        execve(program, argv, environ);
    }
    const int error = errno;
    [[maybe_unused]] const ssize_t reported = write(report, &error, sizeof error);
    _exit(127);
}

bool start_ffmpeg(Video& video, const Format& format, int width, int height,
                  const gas::VideoOptions& options, int input) {
    char size[32], rate[16], quality[16];
    std::snprintf(size, sizeof size, "%dx%d", width, height);
    std::snprintf(rate, sizeof rate, "%d", std::min(options.rate, format.fastest_rate));
    std::snprintf(quality, sizeof quality, "%d",
                  format.quality == Quality::crf ? crf_of(format, options.quality) : options.quality);
    char output[sizeof video.file.temp_path + 8];
    std::snprintf(output, sizeof output, "file:%s", video.file.temp_path);
    const char* argv[40];
    build_arguments(format, size, rate, quality, output, argv);
    char program[PATH_MAX];
    if (!find_ffmpeg(program))
        return refuse(video, "video needs the ffmpeg program, which is not on PATH: install the "
                             "Debian package \"ffmpeg\"");
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return refuse(video, "cannot run ffmpeg: %s", std::strerror(errno));
    // attention: ffmpeg is started and noted inside a Making, so that a signal at any moment on
    // any thread finds it.
    pid_t child = -1;
    int failure = EINTR; // the process is ending
    {
        const Making making;
        if (making.allowed()) {
            const pid_t parent = getpid();
            child = fork();
            if (child == 0)
                run_ffmpeg(program, const_cast<char* const*>(argv), input, fileno(video.messages),
                           report[1], parent, making.mask());
            failure = child < 0 ? errno : note_helper_process(child) ? 0 : ENOMEM;
        }
    }
    close(report[1]);
    if (child > 0) {
        int exec_error = 0;
        ssize_t got;
        while ((got = read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
        }
        if (got == ssize_t(sizeof exec_error)) failure = exec_error;
        if (failure != 0) {
            kill(child, SIGKILL);
            forget_helper_process(child);
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    close(report[0]);
    if (failure == 0) {
        video.ffmpeg = child;
        return true;
    }
    return refuse(video, "cannot run ffmpeg: %s", std::strerror(failure));
}

// The last line ffmpeg wrote to its standard error, or "" when it wrote nothing.
void last_message(Video& video, char* line, std::size_t size) {
    char tail[MESSAGE_TAIL + 1];
    std::size_t length = 0;
    if (std::fseek(video.messages, 0, SEEK_END) == 0) {
        const long end = std::ftell(video.messages);
        std::fseek(video.messages, std::max(0L, end - MESSAGE_TAIL), SEEK_SET);
        length = std::fread(tail, 1, MESSAGE_TAIL, video.messages);
    }
    while (length > 0 && (tail[length - 1] == '\n' || tail[length - 1] == '\r')) --length;
    tail[length] = '\0';
    const char* start = tail + length;
    while (start > tail && start[-1] != '\n' && start[-1] != '\r') --start;
    std::snprintf(line, size, "%.*s", SHOWN_MESSAGE, start);
}

// How ffmpeg ended, in `status`; false, with errno set, when that cannot be learnt.
// attention: ffmpeg is forgotten by the signal clean-up before its process is reaped, so that a
// handler never signals a process id that the system may have handed on.
bool wait_for_ffmpeg(Video& video, int& status) {
    siginfo_t ending{};
    while (waitid(P_PID, id_t(video.ffmpeg), &ending, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    forget_helper_process(video.ffmpeg);
    pid_t ended;
    while ((ended = waitpid(video.ffmpeg, &status, 0)) < 0 && errno == EINTR) {
    }
    video.ffmpeg = -1;
    return ended > 0;
}

// The size of what ffmpeg wrote into the temporary file; 0 when it cannot be learnt.
off_t written_size(const Video& video) {
    struct stat status;
    return fstat(video.file.fd, &status) == 0 ? status.st_size : 0;
}

void close_frames(Video& video) {
    if (video.frames_fd >= 0) close(video.frames_fd);
    video.frames_fd = -1;
}

// Closes everything of the video and removes its temporary file, if one is still there.
void end_video(Video& video) {
    atomic_abandon(video.file);
    close_frames(video);
    if (video.messages) std::fclose(video.messages);
    video.messages = nullptr;
}

// Says what went wrong, how ffmpeg ended and its last message, and ends the video.
bool refuse_ended(Video& video, const char* what, int status) {
    char line[SHOWN_MESSAGE + 1];
    last_message(video, line, sizeof line);
    char how[64];
    if (WIFEXITED(status))
        std::snprintf(how, sizeof how, "exit status %d", WEXITSTATUS(status));
    else
        std::snprintf(how, sizeof how, "signal %d", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    end_video(video);
    return refuse(video, "%s (%s)%s%s", what, how, *line ? ": " : "", line);
}

// What is wrong with a video whose ffmpeg ended with `status`, or nullptr when it is whole:
// ffmpeg read every picture, exited with 0, said nothing at the error level and wrote a file.
// attention: on a full disk ffmpeg reports the failed write and still exits with 0.
const char* fault_of(Video& video, int status) {
    if (video.frames_lost) return "ffmpeg stopped reading pictures";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "ffmpeg failed";
    if (std::fseek(video.messages, 0, SEEK_END) != 0 || std::ftell(video.messages) != 0)
        return "ffmpeg reported an error";
    if (written_size(video) == 0) return "ffmpeg wrote an empty file";
    return nullptr;
}

} // namespace

bool video_begin(Video& video, const char* path, int width, int height,
                 const gas::VideoOptions& options) {
    video.ffmpeg = -1;
    video.frames_fd = -1;
    video.frames_lost = false;
    video.picture_bytes = std::size_t(width) * std::size_t(height) * RGB_BYTES;
    video.kind = gas::Error::Kind::argument;
    const Format* format = format_of(path);
    if (!format) return refuse(video, "%s: a video name ends in .mp4, .webm, .webp or .gif", path);
    video.kind = gas::Error::Kind::file;
    if (!atomic_begin(video.file, path)) return refuse(video, "%s: %s", path, video.file.error);
    video.kind = gas::Error::Kind::external;
    int frames[2];
    video.messages = std::tmpfile();
    if (!video.messages || pipe2(frames, O_CLOEXEC) != 0) {
        const int error = errno;
        if (video.messages) std::fclose(video.messages);
        video.messages = nullptr;
        atomic_abandon(video.file);
        return refuse(video, "cannot set up ffmpeg's input and messages: %s", std::strerror(error));
    }
    keep_exit_statuses();
    size_pipe(frames[1], video.picture_bytes);
    const bool started = start_ffmpeg(video, *format, width, height, options, frames[0]);
    close(frames[0]);
    video.frames_fd = frames[1];
    if (!started) end_video(video);
    return started;
}

bool video_add(Video& video, const gas::Picture& picture) {
    if (write_to_ffmpeg(video.frames_fd, picture.rgb, video.picture_bytes)) return true;
    video.frames_lost = true;
    return false;
}

bool video_finish(Video& video) {
    close_frames(video);
    int status = 0;
    if (!wait_for_ffmpeg(video, status)) {
        const int error = errno;
        end_video(video);
        return refuse(video, "cannot learn how ffmpeg ended: %s", std::strerror(error));
    }
    if (const char* fault = fault_of(video, status)) return refuse_ended(video, fault, status);
    const bool committed = atomic_commit(video.file);
    if (!committed) video.kind = gas::Error::Kind::file;
    if (!committed)
        std::snprintf(video.error, sizeof video.error, "%s: %s", video.file.path, video.file.error);
    end_video(video);
    return committed;
}

void video_abandon(Video& video) {
    close_frames(video);
    if (video.ffmpeg > 0) {
        kill(video.ffmpeg, SIGTERM);
        int status;
        wait_for_ffmpeg(video, status);
    }
    end_video(video);
}
