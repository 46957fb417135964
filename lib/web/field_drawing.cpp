// FieldDrawing where the platform has WebGL 2 and no immediate mode (the browser's build): every
// grid by the shaders; immediate mode, asked for by name, is refused.
#include "field_shader.h"

namespace gas {

FieldDrawing::FieldDrawing(Renderer renderer) : renderer_(renderer) {}
FieldDrawing::~FieldDrawing() = default;

void FieldDrawing::draw(const View& view) {
    if (renderer_ == Renderer::immediate)
        throw Error(Error::Kind::argument, "WebGL 2 has no immediate mode; the shaders draw here");
    if (!shader_) shader_ = std::make_unique<ShaderDrawing>();
    shader_->draw(view);
}

} // namespace gas
