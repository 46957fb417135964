// Test stand-in for the GL, GLU and GLUT entry points that the drawing calls. Linked in place of
// the real libraries, it appends every call with its arguments to recorded_gl_calls.
#pragma once

#include <array>
#include <ostream>
#include <vector>

enum class GlEntry {
    Clear,
    MatrixMode,
    LoadIdentity,
    Viewport,
    PolygonMode,
    Begin,
    End,
    Color3f,
    Vertex2f,
    Flush,
    Ortho2D,
    SwapBuffers,
};

// Every argument type involved (GLenum, GLbitfield, GLint, GLsizei, GLfloat, GLdouble) converts
// to double exactly, so one array holds them all; unused places stay 0.
struct GlCall {
    GlEntry entry;
    std::array<double, 4> args{};
};

bool operator==(const GlCall& a, const GlCall& b);
inline bool operator!=(const GlCall& a, const GlCall& b) {
    return !(a == b);
}
// Shows a call as it was written, e.g. glColor3f(1, 0.100000001, 0.100000001).
std::ostream& operator<<(std::ostream& out, const GlCall& call);

extern std::vector<GlCall> recorded_gl_calls;
