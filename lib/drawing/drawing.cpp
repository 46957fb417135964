#include "gas-solver/drawing.h"

#include <GL/gl.h>

namespace {

constexpr float VECTOR_PIXELS = 1000.0f; // per unit of velocity

void ramp_colour(float d) { glColor3f(2.38f * d, 1.27f * d, 0.18f * d); }

// Strip r joins row r (lower) to row r + 1 (upper), alternating lower and upper vertices.
// attention: the opening vertex takes (10d, d, d), not the ramp.
void draw_density_strip(const gas::View& view, int r, float cw, float ch) {
    const int n = view.grid;
    const float* lower = view.density + n * r;
    const float* upper = lower + n;
    const float lower_y = float(r + 1) * ch, upper_y = float(r + 2) * ch;
    glBegin(GL_TRIANGLE_STRIP);
    glColor3f(10.0f * lower[0], lower[0], lower[0]);
    glVertex2f(cw, lower_y);
    for (int c = 0; c < n - 1; ++c) {
        ramp_colour(upper[c]);
        glVertex2f(float(c + 1) * cw, upper_y);
        ramp_colour(lower[c + 1]);
        glVertex2f(float(c + 2) * cw, lower_y);
    }
    ramp_colour(upper[n - 1]);
    glVertex2f(float(n) * cw, upper_y);
    glEnd();
}

void draw_velocity(const gas::View& view, float cw, float ch) {
    const int n = view.grid;
    glBegin(GL_LINES);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int k = i + n * j;
            const float x = float(i + 1) * cw, y = float(j + 1) * ch;
            glColor3f(0.0f, 1.28f, 2.55f);
            glVertex2f(x, y);
            glVertex2f(x + VECTOR_PIXELS * view.velocity_x[k], y + VECTOR_PIXELS * view.velocity_y[k]);
        }
    glEnd();
}

} // namespace

namespace gas {

View view_of(const Session& session) noexcept {
    const Simulation& simulation = session.simulation();
    const ViewerSettings& s = session.settings();
    return {simulation.grid(),  simulation.density(), simulation.velocity_x(),
            simulation.velocity_y(), s.window_width, s.window_height,
            s.wireframe,        s.show_vectors};
}

void draw_fields(const View& view) {
    // The grid fills the window less one node spacing on each side: 1 / (n + 1), 0.00990099
    // at 100.
    const float node_spacing = 1.0f / float(view.grid + 1);
    const float cw = float(view.width) * node_spacing;
    const float ch = float(view.height) * node_spacing;
    glPolygonMode(GL_FRONT_AND_BACK, view.wireframe ? GL_LINE : GL_FILL);
    for (int r = 0; r < view.grid - 1; ++r) draw_density_strip(view, r, cw, ch);
    if (view.show_vectors) draw_velocity(view, cw, ch);
}

} // namespace gas
