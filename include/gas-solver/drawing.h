// Drawing of the fields into the current OpenGL context, whose viewport is the view's window:
// the window's drawing and every offscreen picture's.
#pragma once

#include "gas-solver/session.h"

#include <memory>

namespace gas {

// What a picture shows: the fields it reads and the settings that shape it. The fields may be
// the simulation's own or a copy of them.
struct View {
    int grid;                 // n: the fields hold n × n floats
    const float* density;
    const float* velocity_x;
    const float* velocity_y;
    int width, height;        // the window, in pixels
    int wireframe;
    int show_vectors;
};

// The session's current view, reading its simulation's own fields.
GAS_API View view_of(const Session& session) noexcept;

// Grids up to this size are drawn in immediate mode, the design's picture byte for byte; larger
// ones by shaders, at a cost that grows with the window's pixels rather than the grid's cells.
constexpr int LARGEST_IMMEDIATE_GRID = 256;

enum class Renderer {
    by_grid,   // immediate mode up to LARGEST_IMMEDIATE_GRID, shaders above where they can be had
    immediate, // every grid in immediate mode
    shader,    // every grid by shaders
};

class ShaderDrawing;

// Draws views into one context: made with it (no GL call until the first picture), used while
// it is current, destroyed while it is current or after it is gone. Immediate mode needs a
// compatibility profile, the shaders OpenGL 3.3.
class GAS_API FieldDrawing {
  public:
    explicit FieldDrawing(Renderer renderer = Renderer::by_grid);
    ~FieldDrawing();
    FieldDrawing(const FieldDrawing&) = delete;
    FieldDrawing& operator=(const FieldDrawing&) = delete;

    // Draws `view` with the projection a unit a pixel, origin lower left, over what the
    // framebuffer holds. Renderer::shader: Error::Kind::external when the shaders cannot be had
    // here (below OpenGL 3.3, or a grid above the largest texture). Renderer::by_grid then draws
    // in immediate mode, from there on where the shaders do not build, else that grid only, and
    // says so once a process in a line on standard error.
    void draw(const View& view);

  private:
    Renderer renderer_; // by_grid turns immediate once the shaders failed to build
    std::unique_ptr<ShaderDrawing> shader_; // made at the first picture drawn by shaders
};

// Immediate mode under the current projection: the density as one triangle strip per pair of
// neighbouring rows, then the optional velocity view.
GAS_API void draw_fields(const View& view);

} // namespace gas
