// The window's reshape and display callbacks, on the program's one session.
#include "window.h"

#include "gas-solver/drawing.h"

#include <GL/freeglut.h>
#include <GL/glu.h>

void on_reshape(int width, int height) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0, width, 0, height);
    window_session().record_window_size(width, height);
}

void on_display() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // attention: never destroyed: at exit the toolkit may already have destroyed its context.
    static gas::FieldDrawing& drawing = *new gas::FieldDrawing;
    drawing.draw(gas::view_of(window_session()));
    glFlush();
    glutSwapBuffers();
}
