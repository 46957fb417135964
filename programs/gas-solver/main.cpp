// The window: toolkit set-up and the two callbacks that need the toolkit itself.
#include "render.h"
#include "simulation.h"
#include "viewer.h"

#include <GL/freeglut.h>

#include <cstdio>

static void on_idle() {
    run_frame();
    glutPostRedisplay();
}

int main(int argc, char** argv) {
    // Each console line shows at once, also through a pipe or into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(500, 500);
    glutCreateWindow("Real-time 2D gas solver");
    print_quick_help();
    glutDisplayFunc(on_display);
    glutReshapeFunc(on_reshape);
    glutIdleFunc(on_idle);
    glutKeyboardFunc(on_key);
    glutMotionFunc(on_pointer_drag);
    init_simulation();
    glutMainLoop();
    return 0;
}
