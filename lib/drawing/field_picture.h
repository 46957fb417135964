// What a picture of the fields is, whichever renderer draws it: where the grid lies in the
// window, the density's colour ramp and the velocity view's segments. No GL here.
#pragma once

#include "gas-solver/drawing.h"

#include <cstddef>

namespace gas {

// Colour of density d, before GL clamps each channel to [0, 1]: d times this.
constexpr float DENSITY_RAMP[3] = {2.38f, 1.27f, 0.18f};
// attention: the first vertex of each row's strip takes d times this instead of the ramp.
constexpr float STRIP_OPENING_RAMP[3] = {10.0f, 1.0f, 1.0f};
constexpr float SEGMENT_COLOUR[3] = {0.0f, 1.28f, 2.55f}; // clamped by GL to (0, 1, 1)
constexpr float SEGMENT_PIXELS = 1000.0f;                 // a segment's length per unit of velocity

// Pixels between neighbouring nodes: node (i, j) lies at ((i + 1) * x, (j + 1) * y), so the
// grid fills the window less one node spacing on each side (1 / (n + 1), 0.00990099 at 100).
struct NodePixels {
    float x, y;
};
inline NodePixels node_pixels(const View& view) noexcept {
    const float node_spacing = 1.0f / float(view.grid + 1);
    return {float(view.width) * node_spacing, float(view.height) * node_spacing};
}

// The velocity view's segment from node (i, j), in window pixels: from the node along its
// velocity, SEGMENT_PIXELS long per unit.
struct Segment {
    float x0, y0, x1, y1;
};
inline Segment velocity_segment(const View& view, NodePixels spacing, int i, int j) noexcept {
    const std::size_t k = std::size_t(i) + std::size_t(view.grid) * std::size_t(j);
    const float x = float(i + 1) * spacing.x, y = float(j + 1) * spacing.y;
    return {x, y, x + SEGMENT_PIXELS * view.velocity_x[k], y + SEGMENT_PIXELS * view.velocity_y[k]};
}

} // namespace gas
