/*
 * Draws the density as one textured quad and the velocities as lines, with GL objects that are
 * made once and kept between pictures. Building them compiles and links two programs, and any
 * failure there is thrown as an external Error with the driver's log. For each picture the node
 * spacing and the stride are worked out first. Then the density is uploaded and the quad drawn,
 * and the velocity segments are computed on the CPU and drawn over it. The texture and the segment
 * buffer remember the size they were allocated for, so pictures of an unchanged grid reuse their
 * storage.
 */
#include "field_shader.h"

#include "field_picture.h"
#include "field_shaders.h"

#include <GLES3/gl3.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The external kind matters: FieldDrawing::draw falls back to immediate mode only for errors of
// that kind and rethrows the others.
[[noreturn]] void fail(const std::string& message) {
    throw gas::Error(gas::Error::Kind::external, message);
}

// "#version 300 es" on OpenGL ES and WebGL 2, whose version string starts "OpenGL ES".
const char* version_line() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // A null version string, as glGetString gives on an error, takes the desktop line.
    return version && std::strncmp(version, "OpenGL ES", 9) == 0 ? "#version 300 es\n"
                                                                    : "#version 330 core\n";
}

// Unless `object`'s `status` is true, deletes it and fails with `message` and the driver's log.
template <typename GetStatus, typename GetLog, typename Delete>
void expect_done(GLuint object, GetStatus get_status, GLenum status, GetLog get_log,
                 Delete delete_object, const std::string& message) {
    GLint done = GL_FALSE;
    get_status(object, status, &done);
    if (done) return;
    // Starts empty so that the message still ends properly if the driver writes no log; a longer
    // log is cut to 2047 characters.
    char log[2048] = "";
    get_log(object, sizeof log, nullptr, log);
    // Deleted only after its log is read, and before the throw, because the caller never receives
    // the handle of an object that failed.
    delete_object(object);
    fail(message + log);
}

GLuint compile(GLenum stage, const char* const* parts, int part_count, const char* what) {
    const GLuint shader = glCreateShader(stage);
    // GL joins the parts in order into one source, so the version line has to be the first part.
    // The null lengths mean that each part ends at its terminating zero.
    glShaderSource(shader, part_count, parts, nullptr);
    glCompileShader(shader);
    expect_done(shader, glGetShaderiv, GL_COMPILE_STATUS, glGetShaderInfoLog, glDeleteShader,
                std::string("the ") + what + " shader does not compile here: ");
    return shader;
}

// A program of a vertex shader (after the pixel-to-clip function) and a fragment shader.
GLuint link(const char* vertex, const char* fragment, const char* what) {
    const char* version = version_line();
    const char* vertex_parts[] = {version, gas::shaders::PIXELS_TO_CLIP, vertex};
    const char* fragment_parts[] = {version, fragment};
    const GLuint vertex_shader = compile(GL_VERTEX_SHADER, vertex_parts, 3, what);
    GLuint fragment_shader = 0;
    try {
        fragment_shader = compile(GL_FRAGMENT_SHADER, fragment_parts, 2, what);
    } catch (...) {
        // The fragment shader has already deleted itself in expect_done; the vertex shader
        // compiled, so it is still held here.
        glDeleteShader(vertex_shader);
        throw;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex_shader);
    glAttachShader(program, fragment_shader);
    glLinkProgram(program);
    glDeleteShader(vertex_shader); // attention: deleted only once the program lets them go
    glDeleteShader(fragment_shader);
    // On a failed link, deleting the program also frees both shaders, which were only marked for
    // deletion while attached.
    expect_done(program, glGetProgramiv, GL_LINK_STATUS, glGetProgramInfoLog, glDeleteProgram,
                std::string("the ") + what + " shaders do not link here: ");
    return program;
}

constexpr int QUAD_FLOATS = 4 * 4; // four corners of pixel (x, y) and node (i, j)

} // namespace

// Where a program's uniforms are, looked up once when it is linked.
struct DensityUniforms {
    GLint clip_per_pixel, density, ramp, opening_ramp, node_pixels, wireframe, stride;
};
struct SegmentUniforms {
    GLint clip_per_pixel, segment_colour;
};

// Owns every GL name used here. The zero defaults are harmless to delete, since GL ignores the
// name 0.
struct gas::ShaderDrawing::Objects {
    GLuint density_program = 0, segment_program = 0;
    DensityUniforms density_uniforms{};
    SegmentUniforms segment_uniforms{};
    GLuint density_texture = 0;
    GLuint quad_array = 0, quad_buffer = 0;
    GLuint segment_array = 0, segment_buffer = 0;
    int texture_side = 0;           // of the density texture, 0 before the first picture
    GLsizeiptr segment_capacity = 0; // bytes of the segment buffer
    std::vector<float> segments;     // (x, y) of both ends of each, as the picture's buffer

    Objects() {
        density_program = link(shaders::DENSITY_VERTEX, shaders::DENSITY_FRAGMENT, "density");
        try {
            segment_program = link(shaders::SEGMENT_VERTEX, shaders::SEGMENT_FRAGMENT, "segment");
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the first
            // program is deleted by hand. Nothing else exists yet: the texture and the buffers are
            // made only after both links have succeeded.
            glDeleteProgram(density_program);
            throw;
        }
        const auto where = [](GLuint program, const char* name) {
            return glGetUniformLocation(program, name);
        };
        // The order here has to match the order of the fields in DensityUniforms, all of them
        // GLint. A name that the linked program does not use gives -1, which the glUniform calls
        // silently ignore.
        density_uniforms = {where(density_program, "clip_per_pixel"),
                            where(density_program, "density"),
                            where(density_program, "ramp"),
                            where(density_program, "opening_ramp"),
                            where(density_program, "node_pixels"),
                            where(density_program, "wireframe"),
                            where(density_program, "stride")};
        segment_uniforms = {where(segment_program, "clip_per_pixel"),
                            where(segment_program, "segment_colour")};
        glGenTextures(1, &density_texture);
        glGenVertexArrays(1, &quad_array);
        glGenBuffers(1, &quad_buffer);
        glBindVertexArray(quad_array);
        glBindBuffer(GL_ARRAY_BUFFER, quad_buffer);
        // Allocates the 64 bytes once; each picture then overwrites them in draw_density.
        glBufferData(GL_ARRAY_BUFFER, QUAD_FLOATS * sizeof(float), nullptr, GL_DYNAMIC_DRAW);
        // The vertex array records the buffer bound at this moment, so quad_buffer must be bound
        // first. A vertex is 16 bytes: the pixel at offset 0 and the node at offset 8, at the
        // locations 0 and 1 that the vertex shader declares.
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                              reinterpret_cast<const void*>(2 * sizeof(float)));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glGenVertexArrays(1, &segment_array);
        glGenBuffers(1, &segment_buffer);
        glBindVertexArray(segment_array);
        glBindBuffer(GL_ARRAY_BUFFER, segment_buffer);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
        glEnableVertexAttribArray(0);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    ~Objects() {
        glDeleteBuffers(1, &segment_buffer);
        glDeleteVertexArrays(1, &segment_array);
        glDeleteBuffers(1, &quad_buffer);
        glDeleteVertexArrays(1, &quad_array);
        glDeleteTextures(1, &density_texture);
        glDeleteProgram(segment_program);
        glDeleteProgram(density_program);
    }

    // Leaves the texture bound to unit 0 for the draw that follows. When it throws, no program or
    // vertex array has been bound yet, so the texture is the only binding left over.
    void upload_density(const View& view) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, density_texture);
        // Storage is allocated again only when the grid changes. A grid that is too large throws
        // before texture_side changes, so the field still describes the storage that the texture
        // has.
        if (texture_side != view.grid) {
            GLint largest = 0;
            glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
            if (view.grid > largest)
                fail("a grid of " + std::to_string(view.grid) + " x " + std::to_string(view.grid) +
                     " is larger than the largest texture here (" + std::to_string(largest) +
                     " a side)");
            // attention: a float texture is not filterable in OpenGL ES 3.0, and one whose
            // filters ask for mipmaps is incomplete: texelFetch then reads zeros.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, view.grid, view.grid, 0, GL_RED, GL_FLOAT,
                         nullptr);
            texture_side = view.grid;
        }
        // Rows of four-byte floats then have no padding. With an alignment of 8, a grid of 101
        // would have each row of 404 bytes read as 408, and the picture would shear.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, view.grid, view.grid, GL_RED, GL_FLOAT,
                        view.density);
    }

    void draw_density(const View& view, NodePixels spacing, int stride) {
        upload_density(view);
        // In the wireframe the quad reaches a pixel further on each side, for the outer lines'
        // outer halves.
        const float pad_x = view.wireframe ? 1.0f / spacing.x : 0.0f;
        // One pixel expressed in nodes, as the corners below are in nodes. At 100 nodes in 500
        // pixels the spacing is 4.95, so the pad is 0.202 and the left edge moves from pixel 4.95
        // to 3.95.
        const float pad_y = view.wireframe ? 1.0f / spacing.y : 0.0f;
        const float last = float(view.grid - 1);
        const float low_i = -pad_x, high_i = last + pad_x, low_j = -pad_y, high_j = last + pad_y;
        // Corners in triangle strip order: lower left, lower right, upper left, upper right. Pixel
        // and node are tied by the same linear relation at each corner, so the interpolated node
        // is right all over the quad.
        const float quad[QUAD_FLOATS] = {
            (low_i + 1.0f) * spacing.x,  (low_j + 1.0f) * spacing.y,  low_i,  low_j,
            (high_i + 1.0f) * spacing.x, (low_j + 1.0f) * spacing.y,  high_i, low_j,
            (low_i + 1.0f) * spacing.x,  (high_j + 1.0f) * spacing.y, low_i,  high_j,
            (high_i + 1.0f) * spacing.x, (high_j + 1.0f) * spacing.y, high_i, high_j,
        };
        const DensityUniforms& uniforms = density_uniforms;
        glUseProgram(density_program);
        set_clip_per_pixel(uniforms.clip_per_pixel, view);
        // Texture unit 0, where upload_density bound the density.
        glUniform1i(uniforms.density, 0);
        glUniform3fv(uniforms.ramp, 1, DENSITY_RAMP);
        glUniform3fv(uniforms.opening_ramp, 1, STRIP_OPENING_RAMP);
        glUniform2f(uniforms.node_pixels, spacing.x, spacing.y);
        glUniform1i(uniforms.wireframe, view.wireframe ? 1 : 0);
        // The shader uses the stride only to pick the wireframe's lines; a filled picture shows
        // every node.
        glUniform1i(uniforms.stride, stride);
        glBindVertexArray(quad_array);
        glBindBuffer(GL_ARRAY_BUFFER, quad_buffer);
        glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof quad, quad);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

    // One segment from every stride-th node, as the immediate mode draws it.
    void draw_segments(const View& view, NodePixels spacing, int stride) {
        const int n = view.grid;
        // Keeps the vector's memory, so later pictures of the same size need no allocation.
        segments.clear();
        for (int i = 0; i < n; i += stride)
            for (int j = 0; j < n; j += stride) {
                const Segment segment = velocity_segment(view, spacing, i, j);
                segments.insert(segments.end(), {segment.x0, segment.y0, segment.x1, segment.y1});
            }
        const auto bytes = GLsizeiptr(segments.size() * sizeof(float));
        glUseProgram(segment_program);
        set_clip_per_pixel(segment_uniforms.clip_per_pixel, view);
        glUniform3fv(segment_uniforms.segment_colour, 1, SEGMENT_COLOUR);
        glBindVertexArray(segment_array);
        glBindBuffer(GL_ARRAY_BUFFER, segment_buffer);
        // The buffer only grows. A smaller picture overwrites its front, and the draw call counts
        // just the new vertices, so old segments behind them are not drawn.
        if (bytes > segment_capacity) {
            glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
            segment_capacity = bytes;
        }
        glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, segments.data());
        // Two floats a vertex: 100 x 100 nodes at stride 1 give 40000 floats and 20000 vertices,
        // two for each of 10000 segments.
        glDrawArrays(GL_LINES, 0, GLsizei(segments.size() / 2));
    }

    // As the window's projection computes it: 2 / width in single precision, times the pixel.
    static void set_clip_per_pixel(GLint location, const View& view) {
        glUniform2f(location, 2.0f / float(view.width), 2.0f / float(view.height));
    }
};

namespace gas {

int node_stride(const View& view) noexcept {
    const NodePixels spacing = node_pixels(view);
    // The tighter axis decides, so that the other is spaced at least as widely. For 1024 nodes in
    // 500 pixels the spacing is 0.488, 4 / 0.488 is 8.2, and the stride is 9.
    const float closest = spacing.x < spacing.y ? spacing.x : spacing.y;
    const float stride = std::ceil(SMALLEST_NODE_PIXELS / closest); // at least 1
    // attention: a window of zero pixels spaces its nodes zero apart, an infinite stride.
    return stride < float(view.grid) ? int(stride) : view.grid;
}

ShaderDrawing::ShaderDrawing() : gl_(std::make_unique<Objects>()) {}
// Defined here, where Objects is complete, as unique_ptr needs that to delete it.
ShaderDrawing::~ShaderDrawing() = default;

void ShaderDrawing::draw(const View& view) {
    const NodePixels spacing = node_pixels(view);
    const int stride = node_stride(view);
    // The density goes first: there is no depth in these shaders, so the segments show on top only
    // because they are drawn later.
    gl_->draw_density(view, spacing, stride);
    if (view.show_vectors) gl_->draw_segments(view, spacing, stride);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

} // namespace gas
