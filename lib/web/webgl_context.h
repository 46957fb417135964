// The WebGL 2 contexts the library draws into, the page's canvas and the offscreen pictures'
// alike.
#pragma once

#include <emscripten/html5.h>

namespace gas {

// A WebGL 2 context on the canvas known to emscripten's context calls as `target`, without
// alpha, depth, stencil or antialiasing, as the window's framebuffer; 0 where the browser gives
// none.
EMSCRIPTEN_WEBGL_CONTEXT_HANDLE create_webgl2_context(const char* target);

} // namespace gas
