// The offscreen context where there is desktop OpenGL: Mesa's EGL on its surfaceless platform
// (or its software device), needing no display.
#include "offscreen_context.h"
#include "signal_mask.h"

#include "gas-solver/error.h"

#include <unistd.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int MAX_CONFIGS = 256;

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

struct OffscreenContext::Platform {
    bool tried = false;  // the context is made once, failed or not
    std::string failure; // why it could not be made
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;

    // The process that first set up the driver, 0 before. attention: a fork copies none of the
    // driver's threads, and a child's drawing on the state it inherited waits for them for
    // good: such a child may not draw.
    static inline std::atomic<pid_t> drawing_process{0};

    static bool inherited_driver() {
        const pid_t process = drawing_process.load();
        return process != 0 && process != getpid();
    }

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
        return "";
    }
};

const bool OffscreenContext::READS_RGB_TOP_DOWN = true;

std::string OffscreenContext::gl_error(unsigned error) {
    char words[32];
    std::snprintf(words, sizeof words, "GL error 0x%x", error);
    return words;
}

OffscreenContext::OffscreenContext() : platform_(std::make_unique<Platform>()) {}

OffscreenContext::~OffscreenContext() {
    if (platform_->context != EGL_NO_CONTEXT && !Platform::inherited_driver())
        eglDestroyContext(platform_->display, platform_->context);
}

void OffscreenContext::make_current() {
    Platform& p = *platform_;
    if (!p.tried) {
        p.tried = true;
        p.failure = p.make();
        if (!p.failure.empty()) {
            if (p.context != EGL_NO_CONTEXT) eglDestroyContext(p.display, p.context);
            p.context = EGL_NO_CONTEXT;
        }
    }
    if (p.context != EGL_NO_CONTEXT && Platform::inherited_driver())
        throw gas::Error(gas::Error::Kind::external,
                         "no offscreen OpenGL: this context was made before the process forked, "
                         "and a fork leaves the drawing's threads behind (start the process with "
                         "spawn or forkserver to draw)");
    if (p.context == EGL_NO_CONTEXT)
        throw gas::Error(gas::Error::Kind::external, "no offscreen OpenGL: " + p.failure);
    if (eglGetCurrentContext() != p.context &&
        !eglMakeCurrent(p.display, EGL_NO_SURFACE, EGL_NO_SURFACE, p.context)) {
        char message[96];
        std::snprintf(message, sizeof message,
                      "cannot make the offscreen context current (EGL error 0x%x)",
                      unsigned(eglGetError()));
        throw gas::Error(gas::Error::Kind::external, message);
    }
}

bool OffscreenContext::make_current_to_end() noexcept {
    const Platform& p = *platform_;
    // attention: a forked child leaves the context it inherited to the parent
    return p.context != EGL_NO_CONTEXT && !Platform::inherited_driver() &&
           eglMakeCurrent(p.display, EGL_NO_SURFACE, EGL_NO_SURFACE, p.context);
}

void OffscreenContext::release() noexcept {
    eglMakeCurrent(platform_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}
