/*
 * Starts from emscripten's default context attributes and overrides just the version and the
 * unneeded buffers.
 */
#include "webgl_context.h"

namespace gas {

EMSCRIPTEN_WEBGL_CONTEXT_HANDLE create_webgl2_context(const char* target) {
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    attributes.majorVersion = 2;
    attributes.minorVersion = 0;
    attributes.alpha = attributes.depth = attributes.stencil = attributes.antialias = 0;
    const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = emscripten_webgl_create_context(target, &attributes);
    // Failure is a negative code, which a caller testing `!context` would take for a handle.
    return context > 0 ? context : 0;
}

} // namespace gas
