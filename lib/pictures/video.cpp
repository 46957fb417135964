#include "video.h"

#include "temporary_files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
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
            if (std::strcmp(dot, format.extension) == 0) return &format;
    return nullptr;
}

// SIGPIPE ignored, so that a write to an ffmpeg that has gone fails instead of ending the run.
// attention: SIGCHLD at its default, as an ignored one (inherited from whoever started the run)
// has the kernel reap ffmpeg unseen, with no exit status left to wait for.
void set_signals(Video& video) {
    struct sigaction ignore {}, default_action {};
    ignore.sa_handler = SIG_IGN;
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&ignore.sa_mask);
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGPIPE, &ignore, &video.broken_pipe);
    sigaction(SIGCHLD, &default_action, &video.child_ended);
}

void restore_signals(Video& video) {
    sigaction(SIGPIPE, &video.broken_pipe, nullptr);
    sigaction(SIGCHLD, &video.child_ended, nullptr);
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(video.messages), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // SIGPIPE is ignored here while the video runs; ffmpeg gets it back at its default.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int failure = posix_spawnp(&video.ffmpeg, "ffmpeg", &actions, &attributes,
                                     const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failure == 0) {
        note_helper_process(video.ffmpeg);
        return true;
    }
    video.ffmpeg = -1;
    if (failure == ENOENT)
        return refuse(video, "video needs the ffmpeg program, which is not on PATH: install the "
                             "Debian package \"ffmpeg\"");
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
    restore_signals(video);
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
    set_signals(video);
    size_pipe(frames[1], video.picture_bytes);
    const bool started = start_ffmpeg(video, *format, width, height, options, frames[0]);
    close(frames[0]);
    video.frames_fd = frames[1];
    if (!started) end_video(video);
    return started;
}

bool video_add(Video& video, const gas::Picture& picture) {
    if (write_all(video.frames_fd, picture.rgb, video.picture_bytes)) return true;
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
