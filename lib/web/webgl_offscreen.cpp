// The offscreen context where the platform has WebGL 2 rather than EGL (the browser's build): a
// WebGL 2 context of its own on a canvas nobody sees. Where there is no canvas at all (node), a
// picture is an Error of kind external.
#include "offscreen_context.h"

#include "gas-solver/error.h"
#include "webgl_context.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <cstdio>
#include <string>

// A new canvas for a WebGL context, known to emscripten's context calls by `name`: an
// OffscreenCanvas, else an element of the page's document; 0 where neither exists.
EM_JS(int, gas_web_new_canvas, (const char* name), {
    let canvas = null;
    if (typeof OffscreenCanvas !== 'undefined') canvas = new OffscreenCanvas(1, 1);
    else if (typeof document !== 'undefined') canvas = document.createElement('canvas');
    if (!canvas) return 0;
    specialHTMLTargets[UTF8ToString(name)] = canvas;
    return 1;
});

EM_JS(void, gas_web_forget_canvas, (const char* name), {
    delete specialHTMLTargets[UTF8ToString(name)];
});

struct OffscreenContext::Platform {
    char name[40] = "";
    EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = 0;
};

const bool OffscreenContext::READS_RGB_TOP_DOWN = false;

std::string OffscreenContext::gl_error(unsigned error) {
    return "WebGL error " + std::to_string(error);
}

OffscreenContext::OffscreenContext() : platform_(std::make_unique<Platform>()) {}

OffscreenContext::~OffscreenContext() {
    if (!platform_->context) return;
    emscripten_webgl_destroy_context(platform_->context);
    gas_web_forget_canvas(platform_->name);
}

void OffscreenContext::make_current() {
    Platform& p = *platform_;
    if (!p.context) {
        std::snprintf(p.name, sizeof p.name, "!gas-offscreen-%p", static_cast<void*>(this));
        if (!gas_web_new_canvas(p.name))
            throw gas::Error(gas::Error::Kind::external,
                             "pictures need WebGL 2, and there is no canvas here (node has none; "
                             "a browser has)");
        p.context = gas::create_webgl2_context(p.name);
        if (!p.context) {
            gas_web_forget_canvas(p.name);
            throw gas::Error(gas::Error::Kind::external,
                             "pictures need WebGL 2, which this browser does not give");
        }
    }
    emscripten_webgl_make_context_current(p.context);
}

bool OffscreenContext::make_current_to_end() noexcept {
    return platform_->context &&
           emscripten_webgl_make_context_current(platform_->context) == EMSCRIPTEN_RESULT_SUCCESS;
}

// attention: a WebGL context stays current; whoever draws next (the page's canvas, another
// offscreen context) makes its own current first.
void OffscreenContext::release() noexcept {}
