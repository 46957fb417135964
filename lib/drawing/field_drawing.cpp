// FieldDrawing on every platform: immediate mode where the renderer and the platform take it,
// else the shaders.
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
    if (!shader_) shader_ = std::make_unique<ShaderDrawing>();
    immediate_mode::fill_polygons(); // attention: immediate mode may have left lines
    shader_->draw(view);
}

} // namespace gas
