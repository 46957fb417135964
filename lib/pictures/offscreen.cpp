#include "offscreen.h"

#include "render.h"
#include "viewer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int RGB_BYTES = 3;
constexpr int MAX_CONFIGS = 256;

struct Offscreen {
    bool tried = false;     // the context is made once, failed or not
    char failure[256] = ""; // why it could not be made
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint framebuffer = 0, colour = 0;
    int width = 0, height = 0;         // of the colour buffer
    std::vector<unsigned char> pixels; // the last picture, top-down
};

Offscreen offscreen;

bool refuse(char* error, std::size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(error, size, format, arguments);
    va_end(arguments);
    return false;
}

bool has_word(const char* list, const char* word) {
    const std::size_t length = std::strlen(word);
    for (const char* at = list; at && (at = std::strstr(at, word)); at += length)
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
    return false;
}

// attention: the first config that matches "at least 8 bits" can be 10-10-10-2, whose pictures
// differ from the window's by one level here and there; only exactly 8-8-8-8 is taken.
bool choose_config(EGLConfig& chosen) {
    const EGLint wanted[] = {EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                             EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                             EGL_NONE};
    static EGLConfig configs[MAX_CONFIGS];
    EGLint count = 0;
    if (!eglChooseConfig(offscreen.display, wanted, configs, MAX_CONFIGS, &count)) return false;
    for (EGLint n = 0; n < count; ++n) {
        EGLint bits[4] = {};
        const EGLint channels[4] = {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE};
        for (int c = 0; c < 4; ++c)
            eglGetConfigAttrib(offscreen.display, configs[n], channels[c], &bits[c]);
        if (bits[0] == 8 && bits[1] == 8 && bits[2] == 8 && bits[3] == 8) {
            chosen = configs[n];
            return true;
        }
    }
    return false;
}

bool make_context() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!has_word(client, "EGL_MESA_platform_surfaceless"))
        return refuse(offscreen.failure, sizeof offscreen.failure,
                      "EGL has no surfaceless platform (Mesa's libegl-mesa0 is needed)");
    const auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display)
        offscreen.display =
            get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (offscreen.display == EGL_NO_DISPLAY || !eglInitialize(offscreen.display, &major, &minor))
        return refuse(offscreen.failure, sizeof offscreen.failure,
                      "cannot open EGL's surfaceless display (error 0x%x)",
                      unsigned(eglGetError()));
    if (!has_word(eglQueryString(offscreen.display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"))
        return refuse(offscreen.failure, sizeof offscreen.failure,
                      "EGL cannot make a context current without a surface");
    EGLConfig config;
    if (!eglBindAPI(EGL_OPENGL_API) || !choose_config(config))
        return refuse(offscreen.failure, sizeof offscreen.failure,
                      "EGL offers no desktop OpenGL config with 8 bits per channel");
    // No attributes: the highest compatibility-profile version, where immediate mode works.
    offscreen.context = eglCreateContext(offscreen.display, config, EGL_NO_CONTEXT, nullptr);
    if (offscreen.context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(offscreen.display, EGL_NO_SURFACE, EGL_NO_SURFACE, offscreen.context))
        return refuse(offscreen.failure, sizeof offscreen.failure,
                      "cannot make an OpenGL context (EGL error 0x%x)", unsigned(eglGetError()));
    // attention: a framebuffer object keeps row 0 at the bottom, the window's framebuffer at the
    // top, and the rasterizer's tie rules for edges and line ends follow that layout: drawn as
    // is, a few edge pixels come out one level off and a few line ends one pixel longer or
    // shorter. With the clip origin at the upper left the object is laid out as the window, the
    // same calls give the same pixels, and the rows read back run top-down.
    glClipControl(GL_UPPER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    if (glGetError() != GL_NO_ERROR)
        return refuse(offscreen.failure, sizeof offscreen.failure,
                      "OpenGL lacks clip control (4.5)");
    glGenFramebuffers(1, &offscreen.framebuffer);
    glGenRenderbuffers(1, &offscreen.colour);
    return true;
}

bool context_ready(char* error, std::size_t size) {
    if (!offscreen.tried) {
        offscreen.tried = true;
        if (!make_context()) offscreen.context = EGL_NO_CONTEXT;
    }
    if (offscreen.context == EGL_NO_CONTEXT)
        return refuse(error, size, "no offscreen OpenGL: %s", offscreen.failure);
    // Another context of the process (a window's) may have been made current meanwhile.
    if (eglGetCurrentContext() != offscreen.context &&
        !eglMakeCurrent(offscreen.display, EGL_NO_SURFACE, EGL_NO_SURFACE, offscreen.context))
        return refuse(error, size, "cannot make the offscreen context current (EGL error 0x%x)",
                      unsigned(eglGetError()));
    return true;
}

bool framebuffer_ready(int width, int height, char* error, std::size_t size) {
    glBindFramebuffer(GL_FRAMEBUFFER, offscreen.framebuffer);
    if (width == offscreen.width && height == offscreen.height) return true;
    GLint largest = 0, viewport[2] = {};
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    if (width > largest || height > largest || width > viewport[0] || height > viewport[1])
        return refuse(error, size, "offscreen pictures are at most %d x %d here", largest, largest);
    glBindRenderbuffer(GL_RENDERBUFFER, offscreen.colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              offscreen.colour);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE ||
        glGetError() != GL_NO_ERROR) {
        offscreen.width = offscreen.height = 0;
        return refuse(error, size, "cannot make a %d x %d offscreen framebuffer", width, height);
    }
    offscreen.width = width;
    offscreen.height = height;
    offscreen.pixels.resize(std::size_t(width) * std::size_t(height) * RGB_BYTES);
    return true;
}

} // namespace

bool picture_size_allowed(int width, int height) {
    return width >= 1 && width <= MAX_PICTURE_SIDE && height >= 1 && height <= MAX_PICTURE_SIDE;
}

bool take_picture(Picture& picture, char* error, std::size_t error_size) {
    const int width = viewer.window_width, height = viewer.window_height;
    if (!context_ready(error, error_size) || !framebuffer_ready(width, height, error, error_size))
        return false;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, 0, height, -1, 1); // the window's projection: one unit a pixel, y up
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClear(GL_COLOR_BUFFER_BIT);
    draw_fields();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, offscreen.pixels.data());
    if (const GLenum failure = glGetError(); failure != GL_NO_ERROR)
        return refuse(error, error_size, "offscreen drawing failed (GL error 0x%x)",
                      unsigned(failure));
    picture = {width, height, offscreen.pixels.data()};
    return true;
}
