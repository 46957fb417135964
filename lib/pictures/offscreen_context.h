// The platform's half of Offscreen: a GL context of its own, made at the first picture. EGL makes
// it where there is desktop OpenGL (egl_context.cpp), WebGL 2 on a canvas nobody sees in the
// browser (lib/web/webgl_offscreen.cpp); offscreen.cpp draws into it and reads it back, the same
// on both.
#pragma once

#include <memory>
#include <string>

class OffscreenContext {
  public:
    OffscreenContext();
    // Destroys the context; the GL objects made in it must be deleted first.
    ~OffscreenContext();
    OffscreenContext(const OffscreenContext&) = delete;
    OffscreenContext& operator=(const OffscreenContext&) = delete;

    // Makes the context at the first call, and it current on the calling thread. Error::Kind::
    // external, with the same reason at every call, when it cannot be had.
    void make_current();
    // Makes it current for the deletion of its GL objects: false when it was never made or
    // cannot be made current.
    bool make_current_to_end() noexcept;
    // Lets go of it on the calling thread, after a picture.
    void release() noexcept;

    // attention: how the platform reads a picture back: RGB rows top-down where the context is
    // laid out as the window (EGL, clip origin upper left), else RGBA rows bottom-up (WebGL
    // reads RGBA for sure, RGB only where the context says so).
    static const bool READS_RGB_TOP_DOWN;
    // The GL error `error` in the platform's words: "GL error 0x502", "WebGL error 1282".
    static std::string gl_error(unsigned error);

    struct Platform;

  private:
    std::unique_ptr<Platform> platform_;
};
