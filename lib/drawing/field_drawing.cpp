// FieldDrawing on every platform: immediate mode where the renderer and the platform take it,
// else the shaders, and immediate mode again where by_grid's shaders cannot be had.
#include "begin_picture.h"
#include "field_shader.h"
#include "immediate_mode.h"

#include <GLES3/gl3.h>

namespace gas {

void begin_picture(unsigned framebuffer, int width, int height) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

FieldDrawing::FieldDrawing(Renderer renderer) : renderer_(renderer) {}
FieldDrawing::~FieldDrawing() = default;

void FieldDrawing::draw(const View& view) {
    const bool by_grid = renderer_ == Renderer::by_grid && immediate_mode::available() &&
                         view.grid <= LARGEST_IMMEDIATE_GRID;
    if (renderer_ == Renderer::immediate || by_grid) {
        immediate_mode::draw(view);
        return;
    }
    try {
        if (!shader_) shader_ = std::make_unique<ShaderDrawing>();
        immediate_mode::fill_polygons(); // attention: immediate mode may have left lines
        shader_->draw(view);
    } catch (const Error& error) {
        // Shaders that do not build here: by_grid then draws every grid in immediate mode, where
        // the platform has it; a grid above the largest texture: this one only.
        if (renderer_ != Renderer::by_grid || error.kind() != Error::Kind::external ||
            !immediate_mode::available())
            throw;
        if (!shader_) renderer_ = Renderer::immediate;
        glBindTexture(GL_TEXTURE_2D, 0); // attention: a failed upload leaves the texture bound
        immediate_mode::report_fallback(error.what());
        immediate_mode::draw(view);
    }
}

} // namespace gas
