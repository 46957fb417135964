// The window program's one session and its toolkit callbacks. The toolkit's callbacks carry no
// user pointer, so the session lives in a static of the program.
#pragma once

#include "gas-solver/session.h"

gas::Session& window_session();

// Reshape callback: pixel-exact projection with the origin at the bottom-left corner.
void on_reshape(int width, int height);
// Display callback: clear, draw the fields (FieldDrawing), present.
void on_display();
