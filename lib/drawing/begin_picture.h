// The start of every picture the library draws, into the page's canvas or an offscreen
// framebuffer alike.
#pragma once

namespace gas {

// Binds `framebuffer` (0: the context's own) of the current context, puts the viewport over its
// width x height pixels and clears it to black.
void begin_picture(unsigned framebuffer, int width, int height);

} // namespace gas
