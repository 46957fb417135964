// Offscreen on every platform: the framebuffer object at the picture's size, the draw, the
// read-back and their errors, in the platform's context (offscreen_context.h).
#include "offscreen.h"
#include "offscreen_context.h"

#include "begin_picture.h"
#include "immediate_mode.h"
#include "memory_error.h"

#include <GLES3/gl3.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int RGBA_BYTES = 4;

[[noreturn]] void fail(const std::string& message) {
    throw gas::Error(gas::Error::Kind::external, message);
}

std::string size_words(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

} // namespace

// attention: a class nested in an exported one is exported with it unless marked hidden, and so
// would be the static objects of its inline functions, as unique symbols that keep the library
// loaded after dlclose.
struct __attribute__((visibility("hidden"))) gas::Offscreen::Context {
    std::optional<gas::FieldDrawing> drawing; // while the context lives
    // attention: destroyed before `drawing`, so that a drawing whose context cannot be made
    // current again deletes nothing in whichever context is current then.
    OffscreenContext gl;
    GLuint framebuffer = 0, colour = 0;
    int width = 0, height = 0;            // of the colour buffer
    std::vector<unsigned char> rgba, rgb; // as read back, where it is RGBA; the picture, top-down

    explicit Context(gas::Renderer renderer) : drawing(std::in_place, renderer) {}

    void make_current() {
        gl.make_current();
        if (framebuffer) return;
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &colour);
    }

    // attention: a framebuffer is remade whenever either side changes.
    void size_framebuffer(int w, int h) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        if (w == width && h == height) return;
        GLint largest = 0, viewport[2] = {};
        glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
        if (w > largest || h > largest || w > viewport[0] || h > viewport[1])
            fail("offscreen pictures are at most " + size_words(largest, largest) + " here");
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE ||
            glGetError() != GL_NO_ERROR) {
            width = height = 0;
            fail("cannot make a " + size_words(w, h) + " offscreen framebuffer");
        }
        // attention: the size is kept only once the pixels have room for it.
        width = height = 0;
        // attention: size_t may have 32 bits (WebAssembly); the product of a large window's
        // sides would wrap.
        const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(h);
        const int read_bytes = OffscreenContext::READS_RGB_TOP_DOWN ? 0 : RGBA_BYTES;
        const std::uint64_t bytes = pixels * std::uint64_t(read_bytes + gas::RGB_BYTES);
        try {
            if (bytes > SIZE_MAX) throw std::bad_alloc();
            rgba.resize(std::size_t(pixels) * read_bytes);
            rgb.resize(std::size_t(pixels) * gas::RGB_BYTES);
        } catch (const std::bad_alloc&) {
            throw_memory_error("reading the picture back", bytes);
        }
        width = w;
        height = h;
    }

    void read_back(int w, int h) {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (OffscreenContext::READS_RGB_TOP_DOWN)
            glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        else
            glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        if (const GLenum failed = glGetError(); failed != GL_NO_ERROR)
            fail("offscreen drawing failed (" + OffscreenContext::gl_error(failed) + ")");
        if (OffscreenContext::READS_RGB_TOP_DOWN) return;
        const std::size_t columns = std::size_t(w), rows = std::size_t(h);
        for (std::size_t row = 0; row < rows; ++row) {
            const unsigned char* from = rgba.data() + (rows - 1 - row) * columns * RGBA_BYTES;
            unsigned char* to = rgb.data() + row * columns * gas::RGB_BYTES;
            for (std::size_t x = 0; x < columns; ++x)
                std::memcpy(to + x * gas::RGB_BYTES, from + x * RGBA_BYTES, gas::RGB_BYTES);
        }
    }

    void draw(const gas::View& view) {
        size_framebuffer(view.width, view.height);
        gas::begin_picture(framebuffer, view.width, view.height);
        gas::immediate_mode::set_pixel_projection(view.width, view.height);
        drawing->draw(view);
        read_back(view.width, view.height);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    ~Context() {
        if (!gl.make_current_to_end()) return;
        drawing.reset();
        glDeleteRenderbuffers(1, &colour);
        glDeleteFramebuffers(1, &framebuffer);
        gl.release();
    }
};

namespace gas {

Offscreen::Offscreen(Renderer renderer)
    : renderer_(renderer), context_(std::make_unique<Context>(renderer)) {}
Offscreen::~Offscreen() = default;

Picture Offscreen::picture(const View& view, const char* what) {
    expect_picture_size(view, what);
    context_->make_current();
    try {
        context_->draw(view);
    } catch (...) {
        context_->gl.release();
        throw;
    }
    context_->gl.release();
    return {view.width, view.height, context_->rgb.data()};
}

} // namespace gas
