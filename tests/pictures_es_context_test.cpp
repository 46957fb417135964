// The shaders in an OpenGL ES 3.0 context, the API a WebGL 2 build has: they compile behind
// "#version 300 es" and draw what they draw in the desktop context.
#include "field_shader.h"
#include "gas-solver/pictures.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int SIDE = 300;

// An ES 3.0 context on EGL's surfaceless display with a SIDE x SIDE RGBA8 framebuffer object,
// current while the object lives.
struct EsContext {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint framebuffer = 0, colour = 0;
    std::string failure = make(); // why there is none, or ""

    // The reason it failed, or "" when the context is made and current.
    const char* make() {
        const auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!get_platform_display) return "no eglGetPlatformDisplayEXT";
        display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
            return "no surfaceless display";
        const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_ES3_BIT, EGL_NONE};
        EGLConfig config;
        EGLint count = 0;
        if (!eglBindAPI(EGL_OPENGL_ES_API) ||
            !eglChooseConfig(display, wanted, &config, 1, &count) || count < 1)
            return "no OpenGL ES 3 config";
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                                     EGL_NONE};
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
        if (context == EGL_NO_CONTEXT ||
            !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
            return "no OpenGL ES 3.0 context";
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &colour);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, SIDE, SIDE);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glViewport(0, 0, SIDE, SIDE);
        return "";
    }
    ~EsContext() {
        if (context == EGL_NO_CONTEXT) return;
        glDeleteRenderbuffers(1, &colour);
        glDeleteFramebuffers(1, &framebuffer);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
    }

    // The framebuffer's pixels as RGB, rows top-down as the offscreen pictures' are.
    std::vector<unsigned char> rgb_top_down() const {
        std::vector<unsigned char> rgba(std::size_t(SIDE) * SIDE * 4), rgb;
        glReadPixels(0, 0, SIDE, SIDE, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        for (int y = SIDE - 1; y >= 0; --y)
            for (int x = 0; x < SIDE; ++x)
                for (int c = 0; c < 3; ++c) rgb.push_back(rgba[(std::size_t(y) * SIDE + x) * 4 + c]);
        return rgb;
    }
};

TEST(EsContext, ShadersCompileAndDrawTheDesktopPicture) {
    const int n = 512;
    std::vector<float> density(std::size_t(n) * n), velocity_x(density.size()),
        velocity_y(density.size(), 0.003f);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            density[std::size_t(i) + std::size_t(n) * j] =
                float(0.3 + 0.3 * std::sin(0.04 * i) * std::cos(0.05 * j));
    for (int view_kind = 0; view_kind < 3; ++view_kind) {
        const gas::View view{n, density.data(), velocity_x.data(), velocity_y.data(), SIDE, SIDE,
                             view_kind == 1, view_kind == 2};
        static gas::Offscreen desktop(gas::Renderer::shader);
        const gas::Picture picture = desktop.picture(view);
        const std::vector<unsigned char> expected(picture.rgb, picture.rgb + SIDE * SIDE * 3);

        EsContext es;
        ASSERT_EQ(es.failure, "");
        ASSERT_EQ(std::strncmp(reinterpret_cast<const char*>(glGetString(GL_VERSION)),
                               "OpenGL ES", 9), 0);
        std::vector<unsigned char> drawn;
        {
            gas::ShaderDrawing drawing;
            glClear(GL_COLOR_BUFFER_BIT);
            drawing.draw(view);
            drawn = es.rgb_top_down();
        }
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // Only ties at edges and line ends may fall the other way in a bottom-up framebuffer.
        std::size_t differing = 0;
        for (std::size_t k = 0; k < drawn.size(); ++k) differing += drawn[k] != expected[k];
        EXPECT_LT(double(differing) / double(drawn.size()), 0.002) << "view " << view_kind;
    }
}

} // namespace
