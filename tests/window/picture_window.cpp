// A window of the program's own kind that shows fixed fields instead of running the gas: the
// density and velocity are read from `dump` lines of gas-replay, so that the window's pixels can
// be compared with gas-replay's offscreen pictures of the same state. Same display mode, the
// same reshape, display and key callbacks, on a session of its own; the idle callback only
// redraws.
//   picture_window --grid N FIELDS_FILE
#include "window.h"

#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

std::unique_ptr<gas::Session> session;

float* field_named(const char* name) {
    gas::Simulation& simulation = session->simulation();
    if (std::strcmp(name, "density") == 0) return simulation.density();
    if (std::strcmp(name, "velocity_x") == 0) return simulation.velocity_x();
    if (std::strcmp(name, "velocity_y") == 0) return simulation.velocity_y();
    return nullptr;
}

// Each line: a field's name and its n² values, as `dump` prints them (%.9g: exact).
bool read_fields(const char* path) {
    std::FILE* in = std::fopen(path, "r");
    if (!in) return false;
    const int cells = session->grid() * session->grid();
    char name[32];
    int fields = 0;
    while (std::fscanf(in, "%31s", name) == 1) {
        float* values = field_named(name);
        if (!values) break;
        int read = 0;
        while (read < cells && std::fscanf(in, "%f", &values[read]) == 1) ++read;
        if (read != cells) break;
        ++fields;
    }
    const bool whole = std::feof(in) && fields == 3;
    std::fclose(in);
    return whole;
}

void on_idle() { glutPostRedisplay(); }
void on_key(unsigned char key, int, int) { session->on_key(key); }

} // namespace

gas::Session& window_session() { return *session; }

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    if (argc != 4 || std::strcmp(argv[1], "--grid") != 0) {
        std::fprintf(stderr, "usage: picture_window --grid N FIELDS_FILE\n");
        return 2;
    }
    try {
        session = std::make_unique<gas::Session>(std::atoi(argv[2]));
    } catch (const gas::Error& e) {
        std::fprintf(stderr, "picture_window: %s\n", e.what());
        return 2;
    }
    if (!read_fields(argv[3])) {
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
