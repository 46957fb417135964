// The shaders of ShaderDrawing, in GLSL ES 3.00 without the version line, which the drawing
// puts first ("#version 300 es" or "#version 330 core"): the same text compiles on both.
#pragma once

namespace gas::shaders {

// Pixels to clip space as the window's projection maps them: a unit a pixel, origin lower left.
constexpr const char* PIXELS_TO_CLIP = R"(
uniform vec2 clip_per_pixel; // (2 / width, 2 / height)
vec4 clip_position(vec2 pixel) {
    return vec4(pixel * clip_per_pixel - 1.0, 0.0, 1.0);
}
)";

// The quad over the grid: each corner's pixel and its place in nodes, node (i, j) at (i, j).
constexpr const char* DENSITY_VERTEX = R"(
layout(location = 0) in vec2 pixel;
layout(location = 1) in vec2 node;
out vec2 at_node;
void main() {
    at_node = node;
    gl_Position = clip_position(pixel);
}
)";

// Each pixel as the immediate-mode strips colour it: strip r joins rows r and r + 1 and splits
// cell (c, r) along the diagonal from node (c, r + 1) to node (c + 1, r); the vertex colours are
// clamped, then interpolated.
constexpr const char* DENSITY_FRAGMENT = R"(
precision highp float;
precision highp int;
uniform highp sampler2D density; // one float a node, texel (i, j) for node (i, j)
uniform vec3 ramp;               // colour per unit of density, before clamping
uniform vec3 opening_ramp;       // the same for the first vertex of each strip
uniform vec2 node_pixels;        // pixels between neighbouring nodes
uniform bool wireframe;
uniform int stride;              // the wireframe's mesh joins every stride-th node
in vec2 at_node;
out vec4 colour;

float density_at(ivec2 node) {
    return texelFetch(density, node, 0).r;
}

vec3 ramp_colour(float d) {
    return clamp(ramp * d, 0.0, 1.0);
}

vec3 strip_colour(vec2 at) {
    ivec2 cell = clamp(ivec2(floor(at)), ivec2(0), textureSize(density, 0) - 2);
    vec2 f = at - vec2(cell);
    vec3 lower_right = ramp_colour(density_at(cell + ivec2(1, 0)));
    vec3 upper_left = ramp_colour(density_at(cell + ivec2(0, 1)));
    if (f.x + f.y <= 1.0) {
        float d = density_at(cell);
        vec3 lower_left = cell.x == 0 ? clamp(opening_ramp * d, 0.0, 1.0) : ramp_colour(d);
        return lower_left + f.x * (lower_right - lower_left) + f.y * (upper_left - lower_left);
    }
    vec3 upper_right = ramp_colour(density_at(cell + ivec2(1, 1)));
    return upper_right + (1.0 - f.x) * (upper_left - upper_right) +
           (1.0 - f.y) * (lower_right - upper_right);
}

// Whether a line at `offset` pixels from the pixel centre, along the line's minor axis, passes
// through the pixel: one pixel a row or column of the line, as GL's lines have. attention: a
// line on a pixel border (node 9 at 1024 in 500 pixels) is half a pixel from two centres, give
// or take the interpolation's rounding; the bias puts it in one of them, always the same.
bool crosses(float offset) {
    return offset >= -0.499 && offset < 0.501;
}

// Whether the pixel at `at` lies on a row, column or diagonal of the mesh, or on the grid's last
// row or column, which close it.
bool on_mesh(vec2 at, vec2 last) {
    vec2 span = float(stride) * node_pixels; // a mesh cell, in pixels
    vec2 in_cells = at / float(stride);
    vec2 to_line = (floor(in_cells + 0.5) - in_cells) * span;
    vec2 to_last = (last - at) * node_pixels;
    vec2 f = fract(in_cells);
    float to_diagonal = (1.0 - f.x - f.y) * min(span.x, span.y);
    return crosses(to_line.x) || crosses(to_line.y) || crosses(to_last.x) || crosses(to_last.y) ||
           crosses(to_diagonal);
}

void main() {
    vec2 last = vec2(textureSize(density, 0) - 1);
    if (wireframe && !on_mesh(at_node, last)) discard;
    colour = vec4(strip_colour(clamp(at_node, vec2(0.0), last)), 1.0);
}
)";

// The velocity view's segments, given in pixels.
constexpr const char* SEGMENT_VERTEX = R"(
layout(location = 0) in vec2 pixel;
void main() {
    gl_Position = clip_position(pixel);
}
)";

constexpr const char* SEGMENT_FRAGMENT = R"(
precision highp float;
uniform vec3 segment_colour;
out vec4 colour;
void main() {
    colour = vec4(clamp(segment_colour, 0.0, 1.0), 1.0);
}
)";

} // namespace gas::shaders
