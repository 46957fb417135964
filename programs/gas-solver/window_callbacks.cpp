// The window's reshape and display callbacks. Kept apart from draw_fields, which needs plain GL
// only, so that offscreen pictures link neither the toolkit nor GLU.
#include "render.h"

#include "viewer.h"

#include <GL/freeglut.h>
#include <GL/glu.h>

void on_reshape(int width, int height) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0, width, 0, height);
    record_window_size(width, height);
}

void on_display() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    draw_fields();
    glFlush();
    glutSwapBuffers();
}
