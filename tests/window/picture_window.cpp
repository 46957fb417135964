// A window of the program's own kind that shows fixed fields instead of running the gas: the
// density and velocity are read from `dump` lines of gas-replay, so that the window's pixels can
// be compared with gas-replay's offscreen pictures of the same state. Same display mode, the
// same reshape, display and key callbacks; the idle callback only redraws.
//   picture_window FIELDS_FILE
#include "render.h"
#include "simulation.h"
#include "viewer.h"

#include <GL/freeglut.h>

#include <cstdio>
#include <cstring>

namespace {

float* field_named(const char* name) {
    if (std::strcmp(name, "density") == 0) return gas.density;
    if (std::strcmp(name, "velocity_x") == 0) return gas.velocity_x;
    if (std::strcmp(name, "velocity_y") == 0) return gas.velocity_y;
    return nullptr;
}

// Each line: a field's name and its FIELD_SIZE values, as `dump` prints them (%.9g: exact).
bool read_fields(const char* path) {
    std::FILE* in = std::fopen(path, "r");
    if (!in) return false;
    char name[32];
    int fields = 0;
    while (std::fscanf(in, "%31s", name) == 1) {
        float* values = field_named(name);
        if (!values) break;
        int read = 0;
        while (read < FIELD_SIZE && std::fscanf(in, "%f", &values[read]) == 1) ++read;
        if (read != FIELD_SIZE) break;
        ++fields;
    }
    const bool whole = std::feof(in) && fields == 3;
    std::fclose(in);
    return whole;
}

void on_idle() { glutPostRedisplay(); }

} // namespace

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    if (argc != 2 || !read_fields(argv[1])) {
        std::fprintf(stderr,
                     "picture_window: give a file of density, velocity_x and velocity_y dumps\n");
        return 2;
    }
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(500, 500);
    glutCreateWindow("gas picture");
    glutDisplayFunc(on_display);
    glutReshapeFunc(on_reshape);
    glutIdleFunc(on_idle);
    glutKeyboardFunc(on_key);
    glutMainLoop();
    return 0;
}
