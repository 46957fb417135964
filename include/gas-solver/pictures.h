// Pictures of what the window shows, drawn by a FieldDrawing into an offscreen OpenGL context that
// needs no X server (Mesa's EGL on its surfaceless platform, into a framebuffer object): the
// window's pixels, byte for byte. PNG files of them, and videos through the ffmpeg program.
#pragma once

#include "gas-solver/drawing.h"

#include <memory>
#include <vector>

namespace gas {

constexpr int MAX_PICTURE_SIDE = 8192; // pixels, either side

// width × height RGB pixels, 3 bytes each, rows top-down.
struct Picture {
    int width = 0, height = 0;
    const unsigned char* rgb = nullptr;
};

// An offscreen context and its framebuffer, made at the first picture and kept until the
// object goes. Used from one thread at a time; it is current on the calling thread only while
// a picture is drawn. A forked child of a process that drew cannot draw (the driver's threads
// stay in the parent): its pictures are Error::Kind::external.
class GAS_API Offscreen {
  public:
    explicit Offscreen(Renderer renderer = Renderer::by_grid);
    ~Offscreen();
    Offscreen(const Offscreen&) = delete;
    Offscreen& operator=(const Offscreen&) = delete;

    // Draws `view` and reads its pixels back, valid until the next picture. Error::Kind::argument
    // when a side of the window is outside 1 to MAX_PICTURE_SIDE ("`what` needs a window of ..."),
    // Error::Kind::external when no context or framebuffer of that size can be made.
    Picture picture(const View& view, const char* what = "a picture");
    Renderer renderer() const noexcept { return renderer_; }

    struct Context;

  private:
    Renderer renderer_;
    std::unique_ptr<Context> context_;
};

// Writes the session's current picture to `path` as a PNG (8-bit RGB), whole or not at all.
// Error::Kind::argument when the name does not end in .png.
GAS_API void snapshot(Offscreen& offscreen, const Session& session, const char* path);
// The bytes of the PNG file that snapshot writes.
GAS_API std::vector<unsigned char> snapshot_png(Offscreen& offscreen, const Session& session);

// What a long run reports as it goes, on the thread that started it: `begin` once with what
// runs ("video" or "frame") and how many frames it holds, `advance` after each one done (in
// order), `end` once when it stops, done or not. The library itself never writes to a terminal.
class GAS_API Progress {
  public:
    virtual ~Progress();
    virtual void begin(const char* what, long long total) = 0;
    virtual void advance(long long done) = 0;
    virtual void end() = 0;
};

constexpr int DEFAULT_VIDEO_RATE = 60;    // pictures a second
constexpr int MAX_VIDEO_RATE = 240;
constexpr long long MAX_VIDEO_FRAMES = 1000000; // over 4.6 hours at 60 pictures a second
constexpr int DEFAULT_VIDEO_QUALITY = 75; // 0 to 100: the encoders' own defaults
constexpr int MAX_DRAWING_CONTEXTS = 64;

struct VideoOptions {
    int rate = DEFAULT_VIDEO_RATE;       // 1 to MAX_VIDEO_RATE
    int quality = DEFAULT_VIDEO_QUALITY; // 0 (smallest) to 100 (best)
    int drawing_contexts = 0;            // 1 to MAX_DRAWING_CONTEXTS; 0: as the machine allows
    Progress* progress = nullptr;        // none when null
};

// Runs `frames` frames of the session as run_frame does, each followed by its picture, into a
// video at `path`, whose extension (.mp4 .webm .webp .gif) sets the format, or, when `path`
// ends in '/', into that existing folder as frame-000001.png and on, one PNG a picture. The
// pictures are drawn on several offscreen contexts at once (`offscreen` is one of them), each
// the same bytes as a snapshot of that frame. The video replaces `path` only when ffmpeg made
// all of it; otherwise `path` stays as it was. Error::Kind::argument, before any frame, for a
// frame count (1 to MAX_VIDEO_FRAMES), rate, quality or context count out of range.
// attention: the video's ffmpeg needs its exit status seen: a process that ignores SIGCHLD has
// it set back to its default action by the first video, for good.
GAS_API void record_video(Offscreen& offscreen, Session& session, long long frames,
                          const char* path, const VideoOptions& options = {});

} // namespace gas
