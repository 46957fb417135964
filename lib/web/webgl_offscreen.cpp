// Offscreen pictures where the platform has WebGL 2 rather than EGL (the browser's build): a
// WebGL 2 context of its own on a canvas nobody sees, drawn into a framebuffer object. Where
// there is no canvas at all (node), a picture is an Error of kind external.
#include "offscreen.h"

#include "memory_error.h"
#include "webgl_context.h"

#include <GLES3/gl3.h>
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int RGBA_BYTES = 4, RGB_BYTES = 3;

[[noreturn]] void fail(const std::string& message) {
    throw gas::Error(gas::Error::Kind::external, message);
}

} // namespace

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

struct gas::Offscreen::Context {
    explicit Context(gas::Renderer renderer) : renderer(renderer) {}

    gas::Renderer renderer;
    char name[40] = "";
    EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = 0;
    std::optional<gas::FieldDrawing> drawing;
    GLuint framebuffer = 0, colour = 0;
    int width = 0, height = 0;            // of the colour buffer
    std::vector<unsigned char> rgba, rgb; // read back bottom-up; the picture top-down

    void make_current() {
        if (!context) {
            std::snprintf(name, sizeof name, "!gas-offscreen-%p", static_cast<void*>(this));
            if (!gas_web_new_canvas(name))
                fail("pictures need WebGL 2, and there is no canvas here (node has none; a "
                     "browser has)");
            context = gas::create_webgl2_context(name);
            if (!context) {
                gas_web_forget_canvas(name);
                fail("pictures need WebGL 2, which this browser does not give");
            }
            emscripten_webgl_make_context_current(context);
            glGenFramebuffers(1, &framebuffer);
            glGenRenderbuffers(1, &colour);
            drawing.emplace(renderer);
        }
        emscripten_webgl_make_context_current(context);
    }

    void size_framebuffer(int w, int h) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        if (w == width && h == height) return;
        GLint largest = 0;
        glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
        if (w > largest || h > largest)
            fail("offscreen pictures are at most " + std::to_string(largest) + " x " +
                 std::to_string(largest) + " here");
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            width = height = 0;
            fail("cannot make a " + std::to_string(w) + " x " + std::to_string(h) +
                 " offscreen framebuffer");
        }
        width = w;
        height = h;
    }

    // attention: WebGL reads RGBA for sure (RGB only where the context says so), and the rows
    // of a framebuffer object bottom-up; the picture is RGB, top-down.
    void draw(const gas::View& view) {
        size_framebuffer(view.width, view.height);
        glViewport(0, 0, view.width, view.height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        drawing->draw(view);
        const std::size_t w = std::size_t(view.width), h = std::size_t(view.height);
        // attention: size_t has 32 bits here; the product of a large window's sides would wrap.
        const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(h);
        try {
            if (pixels * RGBA_BYTES > SIZE_MAX) throw std::bad_alloc();
            rgba.resize(w * h * RGBA_BYTES);
            rgb.resize(w * h * RGB_BYTES);
        } catch (const std::bad_alloc&) {
            throw_memory_error("reading the picture back", pixels * (RGBA_BYTES + RGB_BYTES));
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, view.width, view.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        if (const GLenum failed = glGetError(); failed != GL_NO_ERROR)
            fail("offscreen drawing failed (WebGL error " + std::to_string(failed) + ")");
        for (std::size_t row = 0; row < h; ++row) {
            const unsigned char* from = rgba.data() + (h - 1 - row) * w * RGBA_BYTES;
            unsigned char* to = rgb.data() + row * w * RGB_BYTES;
            for (std::size_t x = 0; x < w; ++x)
                std::memcpy(to + x * RGB_BYTES, from + x * RGBA_BYTES, RGB_BYTES);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    ~Context() {
        if (!context) return;
        emscripten_webgl_make_context_current(context);
        drawing.reset();
        glDeleteRenderbuffers(1, &colour);
        glDeleteFramebuffers(1, &framebuffer);
        emscripten_webgl_destroy_context(context);
        gas_web_forget_canvas(name);
    }
};

namespace gas {

Offscreen::Offscreen(Renderer renderer)
    : renderer_(renderer), context_(std::make_unique<Context>(renderer)) {}
Offscreen::~Offscreen() = default;

Picture Offscreen::picture(const View& view, const char* what) {
    expect_picture_size(view, what);
    context_->make_current();
    context_->draw(view);
    return {view.width, view.height, context_->rgb.data()};
}

} // namespace gas
