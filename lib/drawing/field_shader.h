// Drawing of the fields by shaders, at a cost set by the window's pixels rather than the grid's
// cells (but for the upload of the density, one float a node): the density goes up as a texture
// and a fragment shader gives each pixel the colour the immediate-mode strips give it (the same
// ramp, clamping and interpolation over the same triangles); the wireframe and the velocity
// view are thinned to every node_stride-th node.
//
// The caller provides a current context of OpenGL ES 3.0 or WebGL 2, or of desktop OpenGL 3.3
// or later in either profile (the window's freeglut context and the offscreen EGL context are
// 4.5 compatibility contexts on Mesa's llvmpipe), with a viewport of view.width × view.height
// pixels. The shaders are GLSL ES 3.00 behind the version line "#version 300 es" on OpenGL ES and
// "#version 330 core" on desktop GL. This file and field_shader.cpp use only OpenGL ES 3.0's
// entry points (<GLES3/gl3.h>), so that a WebGL 2 build takes them alone.
#pragma once

#include "gas-solver/drawing.h"

#include <memory>

namespace gas {

// Nodes closer than this are thinned in the wireframe and the velocity view.
constexpr float SMALLEST_NODE_PIXELS = 4.0f; // 4.95 at 100 × 100 in 500 × 500: every node drawn

// The stride between the nodes that the wireframe and the velocity view draw: the smallest
// whole number that puts drawn nodes at least SMALLEST_NODE_PIXELS apart on both axes (1, every
// node, at the design's size; 9 at 1024 × 1024 in 500 × 500).
int node_stride(const View& view) noexcept;

class ShaderDrawing {
  public:
    // Compiles the shaders and makes the buffers in the current context; Error::Kind::external,
    // with the driver's log, when a shader does not compile or link.
    ShaderDrawing();
    // Deletes its GL objects: the context it was made in must be current, or gone.
    ~ShaderDrawing();
    ShaderDrawing(const ShaderDrawing&) = delete;
    ShaderDrawing& operator=(const ShaderDrawing&) = delete;

    // Draws `view` over what the framebuffer holds (the caller clears): the filled density or,
    // with view.wireframe, the rows, columns and diagonals of the mesh of every node_stride-th
    // node, coloured by the density under them; then, with view.show_vectors, a segment from
    // every node_stride-th node (i and j multiples of the stride, from node (0, 0)) along its
    // velocity, SEGMENT_PIXELS long per unit. Leaves no program, vertex array, buffer or texture
    // bound. Error::Kind::external when the grid is larger than the largest texture here.
    void draw(const View& view);

    struct Objects;

  private:
    std::unique_ptr<Objects> gl_;
};

} // namespace gas
