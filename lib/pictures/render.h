// Drawing of the fields with OpenGL immediate mode; the only viewer code that calls GL.
#pragma once

// Reshape callback: pixel-exact projection with the origin at the bottom-left corner.
void on_reshape(int width, int height);
// Display callback: clear, draw_fields, present.
void on_display();
// Density as one triangle strip per pair of neighbouring rows, then the optional velocity view.
void draw_fields();
