#include "offscreen.h"
#include "signal_mask.h"

#include "memory_error.h"

#include <unistd.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <optional>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <new>

namespace {

constexpr int RGB_BYTES = 3;
constexpr int MAX_CONFIGS = 256;

[[noreturn]] void fail(gas::Error::Kind kind, const char* format, ...) {
    char message[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    throw gas::Error(kind, message);
}

bool has_word(const char* list, const char* word) {
    const std::size_t length = std::strlen(word);
    for (const char* at = list; at && (at = std::strstr(at, word)); at += length)
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
    return false;
}

// attention: llvmpipe rasterizes for all the contexts of one EGL display on one set of threads,
// one scene at a time, so contexts on one display draw largely in turn. Mesa keeps a display for
// each platform, native display and attribute list, so the surfaceless platform and the
// software device, each asked with no attribute list and with an empty one, are four displays
// with a rasterizer each, drawing the same pixels. Each new context takes the next of them.
constexpr int DISPLAY_CHOICES = 4;

// The next display for a context to take. attention: process-wide, as the displays themselves
// are: contexts made one after another, on any thread and by any caller, spread over them.
int next_display_choice() {
    static std::atomic<unsigned> made{0};
    return int(made.fetch_add(1, std::memory_order_relaxed) % DISPLAY_CHOICES);
}

// Mesa's software device, or EGL_NO_DEVICE_EXT when EGL offers no device platform.
EGLDeviceEXT software_device(const char* client_extensions) {
    if (!has_word(client_extensions, "EGL_EXT_platform_device")) return EGL_NO_DEVICE_EXT;
    const auto query_devices =
        reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    const auto query_device_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
        eglGetProcAddress("eglQueryDeviceStringEXT"));
    constexpr int MOST_DEVICES = 16;
    EGLDeviceEXT devices[MOST_DEVICES];
    EGLint count = 0;
    if (!query_devices || !query_device_string || !query_devices(MOST_DEVICES, devices, &count))
        return EGL_NO_DEVICE_EXT;
    for (EGLint d = 0; d < count; ++d)
        if (has_word(query_device_string(devices[d], EGL_EXTENSIONS), "EGL_MESA_device_software"))
            return devices[d];
    return EGL_NO_DEVICE_EXT;
}

// The display of `choice` (0 to DISPLAY_CHOICES - 1), the surfaceless one when there is no
// software device; EGL_NO_DISPLAY when none can be had.
EGLDisplay choose_display(const char* client_extensions, int choice) {
    const auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display) return EGL_NO_DISPLAY;
    static const EGLint no_attributes[] = {EGL_NONE};
    const EGLint* attributes = choice % 2 ? no_attributes : nullptr;
    if (choice >= 2)
        if (const EGLDeviceEXT device = software_device(client_extensions); device != EGL_NO_DEVICE_EXT)
            return get_platform_display(EGL_PLATFORM_DEVICE_EXT, device, attributes);
    return get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, attributes);
}

} // namespace

// attention: a class nested in an exported one is exported with it unless marked hidden, and so
// would be the static objects of its inline functions, as unique symbols that keep the library
// loaded after dlclose.
struct __attribute__((visibility("hidden"))) gas::Offscreen::Context {
    bool tried = false;  // the context is made once, failed or not
    std::string failure; // why it could not be made
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint framebuffer = 0, colour = 0;
    int width = 0, height = 0;         // of the colour buffer
    std::vector<unsigned char> pixels; // the last picture, top-down
    std::optional<gas::FieldDrawing> drawing; // while the context lives

    explicit Context(gas::Renderer renderer) : drawing(std::in_place, renderer) {}

    // attention: the first config that matches "at least 8 bits" can be 10-10-10-2, whose
    // pictures differ from the window's by one level here and there; only exactly 8-8-8-8 is
    // taken.
    bool choose_config(EGLConfig& chosen) {
        const EGLint wanted[] = {EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                                 EGL_ALPHA_SIZE, 8, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                 EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        std::vector<EGLConfig> configs(MAX_CONFIGS);
        EGLint count = 0;
        if (!eglChooseConfig(display, wanted, configs.data(), MAX_CONFIGS, &count)) return false;
        for (EGLint n = 0; n < count; ++n) {
            EGLint bits[4] = {};
            const EGLint channels[4] = {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE};
            for (int c = 0; c < 4; ++c) eglGetConfigAttrib(display, configs[n], channels[c], &bits[c]);
            if (bits[0] == 8 && bits[1] == 8 && bits[2] == 8 && bits[3] == 8) {
                chosen = configs[n];
                return true;
            }
        }
        return false;
    }

    // The process that first set up the driver, 0 before. attention: a fork copies none of the
    // driver's threads, and a child's drawing on the state it inherited waits for them for
    // good: such a child may not draw.
    static inline std::atomic<pid_t> drawing_process{0};

    static bool inherited_driver() {
        const pid_t process = drawing_process.load();
        return process != 0 && process != getpid();
    }

    // The reason it failed, or "" when the context is made and current.
    const char* make() {
        // attention: Mesa's first set-up of a display (loading the driver, starting LLVM) is not
        // safe on several threads at once; one context is made at a time, process-wide as the
        // driver's state is.
        static std::mutex making;
        const std::lock_guard<std::mutex> lock(making);
        const SignalsBlocked blocked; // for the driver's threads, started here
        if (inherited_driver())
            return "this process was forked from one that drew pictures, and a fork leaves the "
                   "drawing's threads behind (start it with spawn or forkserver to draw)";
        pid_t none = 0;
        drawing_process.compare_exchange_strong(none, getpid());
        const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (!has_word(client, "EGL_MESA_platform_surfaceless"))
            return "EGL has no surfaceless platform (Mesa's libegl-mesa0 is needed)";
        display = choose_display(client, next_display_choice());
        EGLint major = 0, minor = 0;
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
            return "cannot open EGL's surfaceless display";
        if (!has_word(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"))
            return "EGL cannot make a context current without a surface";
        EGLConfig config;
        if (!eglBindAPI(EGL_OPENGL_API) || !choose_config(config))
            return "EGL offers no desktop OpenGL config with 8 bits per channel";
        // No attributes: the highest compatibility-profile version, where immediate mode works.
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
        if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
            return "cannot make an OpenGL context";
        // attention: a framebuffer object keeps row 0 at the bottom, the window's framebuffer at
        // the top, and the rasterizer's tie rules for edges and line ends follow that layout:
        // drawn as is, a few edge pixels come out one level off and a few line ends one pixel
        // longer or shorter. With the clip origin at the upper left the object is laid out as
        // the window, the same calls give the same pixels, and the rows read back run top-down.
        glClipControl(GL_UPPER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
        if (glGetError() != GL_NO_ERROR) return "OpenGL lacks clip control (4.5)";
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &colour);
        return "";
    }

    void make_current() {
        if (!tried) {
            tried = true;
            failure = make();
            if (!failure.empty()) {
                if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
                context = EGL_NO_CONTEXT;
            }
        }
        if (context != EGL_NO_CONTEXT && inherited_driver())
            fail(gas::Error::Kind::external,
                 "no offscreen OpenGL: this context was made before the process forked, and a fork "
                 "leaves the drawing's threads behind (start the process with spawn or forkserver "
                 "to draw)");
        if (context == EGL_NO_CONTEXT)
            fail(gas::Error::Kind::external, "no offscreen OpenGL: %s", failure.c_str());
        if (eglGetCurrentContext() != context &&
            !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
            fail(gas::Error::Kind::external,
                 "cannot make the offscreen context current (EGL error 0x%x)", unsigned(eglGetError()));
    }

    void release() { eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

    // attention: a framebuffer is remade whenever either side changes.
    void size_framebuffer(int w, int h) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        if (w == width && h == height) return;
        GLint largest = 0, viewport[2] = {};
        glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
        if (w > largest || h > largest || w > viewport[0] || h > viewport[1])
            fail(gas::Error::Kind::external, "offscreen pictures are at most %d x %d here", largest,
                 largest);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE ||
            glGetError() != GL_NO_ERROR) {
            width = height = 0;
            fail(gas::Error::Kind::external, "cannot make a %d x %d offscreen framebuffer", w, h);
        }
        // attention: the size is kept only once the pixels have room for it.
        width = height = 0;
        const std::size_t bytes = std::size_t(w) * std::size_t(h) * RGB_BYTES;
        try {
            pixels.resize(bytes);
        } catch (const std::bad_alloc&) {
            throw_memory_error("reading the picture back", bytes);
        }
        width = w;
        height = h;
    }

    void draw(const gas::View& view) {
        size_framebuffer(view.width, view.height);
        glViewport(0, 0, view.width, view.height);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, view.width, 0, view.height, -1, 1); // the window's projection: a unit a pixel, y up
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClear(GL_COLOR_BUFFER_BIT);
        drawing->draw(view);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, view.width, view.height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        if (const GLenum failed = glGetError(); failed != GL_NO_ERROR)
            fail(gas::Error::Kind::external, "offscreen drawing failed (GL error 0x%x)", unsigned(failed));
    }

    ~Context() {
        if (context == EGL_NO_CONTEXT || inherited_driver()) return; // the parent's, kept
        if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
            drawing.reset();
            glDeleteRenderbuffers(1, &colour);
            glDeleteFramebuffers(1, &framebuffer);
            release();
        }
        eglDestroyContext(display, context);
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
        context_->release();
        throw;
    }
    context_->release();
    return {view.width, view.height, context_->pixels.data()};
}

} // namespace gas
