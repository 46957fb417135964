#include "render.h"

#include "simulation.h"
#include "viewer.h"

#include <GL/gl.h>

// The grid fills the window less one node spacing on each side.
constexpr float NODE_SPACING = 1.0f / (GRID_N + 1); // 0.00990099 at 100
constexpr float VECTOR_PIXELS = 1000.0f;             // per unit of velocity

static void ramp_colour(float d) { glColor3f(2.38f * d, 1.27f * d, 0.18f * d); }

// Strip r joins row r (lower) to row r + 1 (upper), alternating lower and upper vertices.
// attention: the opening vertex takes (10d, d, d), not the ramp.
static void draw_density_strip(int r, float cw, float ch) {
    const float* lower = gas.density + GRID_N * r;
    const float* upper = lower + GRID_N;
    const float lower_y = float(r + 1) * ch, upper_y = float(r + 2) * ch;
    glBegin(GL_TRIANGLE_STRIP);
    glColor3f(10.0f * lower[0], lower[0], lower[0]);
    glVertex2f(cw, lower_y);
    for (int c = 0; c < GRID_N - 1; ++c) {
        ramp_colour(upper[c]);
        glVertex2f(float(c + 1) * cw, upper_y);
        ramp_colour(lower[c + 1]);
        glVertex2f(float(c + 2) * cw, lower_y);
    }
    ramp_colour(upper[GRID_N - 1]);
    glVertex2f(float(GRID_N) * cw, upper_y);
    glEnd();
}

static void draw_velocity(float cw, float ch) {
    glBegin(GL_LINES);
    for (int i = 0; i < GRID_N; ++i)
        for (int j = 0; j < GRID_N; ++j) {
            const int k = i + GRID_N * j;
            const float x = float(i + 1) * cw, y = float(j + 1) * ch;
            glColor3f(0.0f, 1.28f, 2.55f);
            glVertex2f(x, y);
            glVertex2f(x + VECTOR_PIXELS * gas.velocity_x[k], y + VECTOR_PIXELS * gas.velocity_y[k]);
        }
    glEnd();
}

void draw_fields() {
    const float cw = float(viewer.window_width) * NODE_SPACING;
    const float ch = float(viewer.window_height) * NODE_SPACING;
    glPolygonMode(GL_FRONT_AND_BACK, viewer.wireframe ? GL_LINE : GL_FILL);
    for (int r = 0; r < GRID_N - 1; ++r) draw_density_strip(r, cw, ch);
    if (viewer.show_vectors) draw_velocity(cw, ch);
}
