// Pictures of what the window shows, drawn by draw_fields into an offscreen OpenGL context that
// needs no X server (Mesa's EGL on its surfaceless platform, into a framebuffer object): the
// window's pixels, byte for byte. PNG files of them, and videos through the ffmpeg program.
#pragma once

#include "gas-solver/drawing.h"

#include <memory>

namespace gas {

constexpr int MAX_PICTURE_SIDE = 8192; // pixels, either side

// width × height RGB pixels, 3 bytes each, rows top-down.
struct Picture {
    int width = 0, height = 0;
    const unsigned char* rgb = nullptr;
};

// An offscreen context and its framebuffer, made at the first picture and kept until the
// object goes. Used from one thread at a time; it is current on the calling thread only while
// a picture is drawn.
class GAS_API Offscreen {
  public:
    Offscreen();
    ~Offscreen();
    Offscreen(const Offscreen&) = delete;
    Offscreen& operator=(const Offscreen&) = delete;

    // Draws `view` and reads its pixels back, valid until the next picture. Error::Kind::argument
    // when a side of the window is outside 1 to MAX_PICTURE_SIDE ("`what` needs a window of ..."),
    // Error::Kind::external when no context or framebuffer of that size can be made.
    Picture picture(const View& view, const char* what = "a picture");

    struct Context;

  private:
    std::unique_ptr<Context> context_;
};

// Writes the session's current picture to `path` as a PNG (8-bit RGB), whole or not at all.
GAS_API void snapshot(Offscreen& offscreen, const Session& session, const char* path);

// Runs `frames` frames of the session as run_frame does, each followed by its picture, into a
// video at `path`, whose extension (.mp4 .webm .webp .gif) sets the format. The video replaces
// `path` only when ffmpeg made all of it; otherwise `path` stays as it was.
GAS_API void record_video(Offscreen& offscreen, Session& session, long long frames,
                          const char* path);

} // namespace gas
