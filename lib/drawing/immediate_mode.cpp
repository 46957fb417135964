// Immediate mode on desktop OpenGL: the design's picture, strip by strip.
#include "immediate_mode.h"

#include "field_picture.h"

#include <GL/gl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

void ramp_colour(float d) {
    glColor3f(gas::DENSITY_RAMP[0] * d, gas::DENSITY_RAMP[1] * d, gas::DENSITY_RAMP[2] * d);
}

// Strip r joins row r (lower) to row r + 1 (upper), alternating lower and upper vertices.
void draw_density_strip(const gas::View& view, int r, gas::NodePixels spacing) {
    const int n = view.grid;
    const float* lower = view.density + n * r;
    const float* upper = lower + n;
    const float lower_y = float(r + 1) * spacing.y, upper_y = float(r + 2) * spacing.y;
    glBegin(GL_TRIANGLE_STRIP);
    const float* opening = gas::STRIP_OPENING_RAMP;
    glColor3f(opening[0] * lower[0], opening[1] * lower[0], opening[2] * lower[0]);
    glVertex2f(spacing.x, lower_y);
    for (int c = 0; c < n - 1; ++c) {
        ramp_colour(upper[c]);
        glVertex2f(float(c + 1) * spacing.x, upper_y);
        ramp_colour(lower[c + 1]);
        glVertex2f(float(c + 2) * spacing.x, lower_y);
    }
    ramp_colour(upper[n - 1]);
    glVertex2f(float(n) * spacing.x, upper_y);
    glEnd();
}

void draw_velocity(const gas::View& view, gas::NodePixels spacing) {
    const int n = view.grid;
    const float* colour = gas::SEGMENT_COLOUR;
    glBegin(GL_LINES);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const gas::Segment segment = gas::velocity_segment(view, spacing, i, j);
            glColor3f(colour[0], colour[1], colour[2]);
            glVertex2f(segment.x0, segment.y0);
            glVertex2f(segment.x1, segment.y1);
        }
    glEnd();
}

} // namespace

namespace gas {

void draw_fields(const View& view) {
    const NodePixels spacing = node_pixels(view);
    glPolygonMode(GL_FRONT_AND_BACK, view.wireframe ? GL_LINE : GL_FILL);
    for (int r = 0; r < view.grid - 1; ++r) draw_density_strip(view, r, spacing);
    if (view.show_vectors) draw_velocity(view, spacing);
}

namespace immediate_mode {

bool available() noexcept { return true; }

void draw(const View& view) { draw_fields(view); }

void fill_polygons() { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }

// attention: process-wide, so that the many contexts of a video say it once.
void report_fallback(const char* reason) {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    std::string line = reason;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' '; // the driver's log may run over lines
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(stderr,
                 "%s: drawing in immediate mode, slowly at large grids, as %s; OpenGL 3.3 or "
                 "OpenGL ES 3.0 draws them faster\n",
                 program_invocation_short_name, line.c_str());
}

void set_pixel_projection(int width, int height) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, 0, height, -1, 1); // the window's projection: a unit a pixel, y up
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

} // namespace immediate_mode

} // namespace gas
