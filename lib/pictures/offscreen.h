// What the offscreen pictures check before any work.
#pragma once

#include "gas-solver/pictures.h"

// Error::Kind::argument, "`what` needs a window of 1 to MAX_PICTURE_SIDE pixels a side (reshape
// first), not WxH", unless both sides of the view's window are in that range.
void expect_picture_size(const gas::View& view, const char* what);
