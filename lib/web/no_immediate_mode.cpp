// WebGL 2 has no immediate mode: the shaders draw every grid, and immediate mode asked for by
// name is refused.
#include "immediate_mode.h"

namespace gas::immediate_mode {

bool available() noexcept { return false; }

void draw(const View&) {
    throw Error(Error::Kind::argument, "WebGL 2 has no immediate mode; the shaders draw here");
}

void fill_polygons() {}

// attention: never called: with no immediate mode there is nothing to fall back to.
void report_fallback(const char*) {}

void set_pixel_projection(int, int) {} // the shaders take their pixels' clip coordinates

} // namespace gas::immediate_mode
