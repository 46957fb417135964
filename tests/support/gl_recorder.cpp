/*
 * Lets code that draws run without a window or a context and leaves its calls behind for
 * comparison. Each C function below turns its arguments into doubles and hands them to record,
 * which adds them to one global list in call order. Nothing here empties that list, so a caller
 * interested in a single drawing has to clear it first.
 */
#include "gl_recorder.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glu.h>

#include <cstddef>
#include <iomanip>

std::vector<GlCall> recorded_gl_calls;

namespace {

struct EntryInfo {
    const char* name;
    int argument_count;
};

// In the order of GlEntry.
constexpr EntryInfo ENTRY_INFO[] = {
    {"glClear", 1},       {"glMatrixMode", 1}, {"glLoadIdentity", 0}, {"glViewport", 4},
    {"glPolygonMode", 2}, {"glBegin", 1},      {"glEnd", 0},          {"glColor3f", 3},
    {"glVertex2f", 2},    {"glFlush", 0},      {"gluOrtho2D", 4},     {"glutSwapBuffers", 0},
};

void record(GlEntry entry, std::array<double, 4> args = {}) {
    recorded_gl_calls.push_back({entry, args});
}

} // namespace

// Exact, without tolerance: 0.1f is recorded as about 0.10000000149, so an expected value written
// as plain 0.1 differs. All four places count, unused ones too.
bool operator==(const GlCall& a, const GlCall& b) {
    return a.entry == b.entry && a.args == b.args;
}

std::ostream& operator<<(std::ostream& out, const GlCall& call) {
    // The enumerator serves as the row number, unchecked: Ortho2D is 10 and finds the eleventh
    // row. A new entry needs its row at the same position.
    const EntryInfo& info = ENTRY_INFO[std::size_t(call.entry)];
    out << info.name << '(' << std::setprecision(9);
    for (int k = 0; k < info.argument_count; ++k)
        out << (k ? ", " : "") << call.args[k];
    return out << ')';
}

// Same prototypes as the headers declare; a mismatch would not compile.
extern "C" {

void GLAPIENTRY glClear(GLbitfield mask) {
    record(GlEntry::Clear, {double(mask)});
}
void GLAPIENTRY glMatrixMode(GLenum mode) {
    record(GlEntry::MatrixMode, {double(mode)});
}
void GLAPIENTRY glLoadIdentity(void) {
    record(GlEntry::LoadIdentity);
}
void GLAPIENTRY glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    record(GlEntry::Viewport, {double(x), double(y), double(width), double(height)});
}
void GLAPIENTRY glPolygonMode(GLenum face, GLenum mode) {
    record(GlEntry::PolygonMode, {double(face), double(mode)});
}
void GLAPIENTRY glBegin(GLenum mode) {
    record(GlEntry::Begin, {double(mode)});
}
void GLAPIENTRY glEnd(void) {
    record(GlEntry::End);
}
void GLAPIENTRY glColor3f(GLfloat red, GLfloat green, GLfloat blue) {
    // Float to double is not a narrowing conversion, so the braces take these without the cast
    // that integer arguments need.
    record(GlEntry::Color3f, {red, green, blue});
}
void GLAPIENTRY glVertex2f(GLfloat x, GLfloat y) {
    record(GlEntry::Vertex2f, {x, y});
}
void GLAPIENTRY glFlush(void) {
    record(GlEntry::Flush);
}
void GLAPIENTRY gluOrtho2D(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top) {
    record(GlEntry::Ortho2D, {left, right, bottom, top});
}
void FGAPIENTRY glutSwapBuffers(void) {
    record(GlEntry::SwapBuffers);
}

} // extern "C"
