// Drawing of the fields with OpenGL immediate mode into the current context, whose projection
// maps one unit to a pixel with the origin at the bottom-left corner: the window's drawing and
// every offscreen picture's.
#pragma once

#include "gas-solver/session.h"

namespace gas {

// What a picture shows: the fields it reads and the settings that shape it. The fields may be
// the simulation's own or a copy of them.
struct View {
    int grid;                 // n: the fields hold n × n floats
    const float* density;
    const float* velocity_x;
    const float* velocity_y;
    int width, height;        // the window, in pixels
    int wireframe;
    int show_vectors;
};

// The session's current view, reading its simulation's own fields.
GAS_API View view_of(const Session& session) noexcept;

// Density as one triangle strip per pair of neighbouring rows, then the optional velocity view.
GAS_API void draw_fields(const View& view);

} // namespace gas
