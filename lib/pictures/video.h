// Videos of the window's pictures through Debian's ffmpeg program: raw RGB frames on a pipe to its
// standard input, the encoding written under a temporary name beside the destination (see
// atomic_file.h) and renamed into place only when ffmpeg read every picture, exited with status 0,
// reported no error and wrote a file that is not empty.
//
// ffmpeg runs in a process group of its own, so that the signals of a terminal (Ctrl-C) and of
// a group reach the program alone, whose handler decides; it is killed when the thread that
// started it ends. A video changes no signal's action but an ignored SIGCHLD's (below), and
// several videos may run at once on several threads.
#pragma once

#include "atomic_file.h"
#include "gas-solver/pictures.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

struct Video {
    AtomicFile file;               // the temporary file ffmpeg writes; renamed on success
    pid_t ffmpeg = -1;             // -1 when not running
    int frames_fd = -1;            // the write end of ffmpeg's standard input
    std::FILE* messages = nullptr; // ffmpeg's standard error: a nameless temporary file
    std::size_t picture_bytes = 0;
    bool frames_lost = false;       // a write to ffmpeg failed: the video must not be kept
    char error[2 * PATH_MAX + 512]; // what went wrong, in words, after a false return
    gas::Error::Kind kind = gas::Error::Kind::external; // and what sort of failure
};

// Checks the extension (.mp4, .webm, .webp or .gif), makes the temporary file (atomic_begin: a
// destination that is not a regular file, or a name too long, is refused here, before any
// picture) and starts ffmpeg for pictures of width x height at the options' rate and quality.
// False, and nothing left behind, when any fails.
bool video_begin(Video& video, const char* path, int width, int height,
                 const gas::VideoOptions& options);
// Hands one picture to ffmpeg; blocks while the pipe is full. False when ffmpeg stopped reading.
bool video_add(Video& video, const gas::Picture& picture);
// Ends the input, waits for ffmpeg and renames its file into place when the video is whole (see
// above). Otherwise removes the temporary file and says in `error` what was wrong, how ffmpeg
// ended and its last message.
bool video_finish(Video& video);
// Stops ffmpeg and removes the temporary file; the destination is untouched.
void video_abandon(Video& video);
