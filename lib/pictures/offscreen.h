// Pictures of what the window shows, drawn by draw_fields into an offscreen GL context that needs
// no X server: Mesa's EGL on its surfaceless platform, rendering into a framebuffer object. The
// context is made at the first picture and kept for the life of the process.
#pragma once

#include <cstddef>

constexpr int MAX_PICTURE_SIDE = 8192; // pixels, either side

struct Picture {
    int width = 0, height = 0;
    const unsigned char* rgb =
        nullptr; // width * height * 3 bytes, rows top-down; valid until the next picture
};

// True when a picture of the window's current size can be taken: both sides 1 to MAX_PICTURE_SIDE.
bool picture_size_allowed(int width, int height);
// Draws the fields at the viewer's window size and settings and reads the pixels back. Changes
// no field and no setting. False, with the reason in `error`, when no context or framebuffer of
// that size can be made.
bool take_picture(Picture& picture, char* error, std::size_t error_size);
