// Immediate mode where the platform has it: desktop OpenGL's compatibility profile
// (immediate_mode.cpp). WebGL 2 has none (lib/web/no_immediate_mode.cpp): there the shaders draw
// every grid.
#pragma once

#include "gas-solver/drawing.h"

namespace gas::immediate_mode {

// Whether the platform draws in immediate mode at all.
bool available() noexcept;
// draw_fields; where there is no immediate mode, Error::Kind::argument.
void draw(const View& view);
// Polygons filled again, as the shaders need them after immediate mode's wireframe.
void fill_polygons();
// One line on standard error, the first time a drawing in this process falls back from the
// shaders to immediate mode: why (`reason`), and what would draw faster.
void report_fallback(const char* reason);
// Immediate mode's projection for a width x height viewport: a unit a pixel, origin lower left.
void set_pixel_projection(int width, int height);

} // namespace gas::immediate_mode
