// The C API of the browser's build, which module/gas-solver.js wraps: one session with its
// script runner and offscreen pictures, everything it prints kept for the caller to take. A
// call that fails returns false (or null) and leaves its message and kind for gas_web_error.
#include "begin_picture.h"
#include "checkpoint.h"
#include "field_picture.h"
#include "field_shader.h"
#include "gas-solver/script.h"
#include "measured_plans.h"
#include "memory_error.h"
#include "webgl_context.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// What a stream writes, appended to a string.
ssize_t append_to_string(void* cookie, const char* bytes, size_t size) {
    static_cast<std::string*>(cookie)->append(bytes, size);
    return ssize_t(size);
}

std::FILE* string_stream(std::string& text) {
    const cookie_io_functions_t functions{nullptr, append_to_string, nullptr, nullptr};
    return fopencookie(&text, "w", functions);
}

// The page's canvas, as the window: a WebGL 2 context of its own, drawn into at its drawing
// buffer's size, which the page keeps equal to the session's window.
struct Canvas {
    EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = 0;
    std::optional<gas::FieldDrawing> drawing;

    Canvas() = default;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void draw(const gas::View& view) {
        emscripten_webgl_make_context_current(context);
        gas::begin_picture(0, view.width, view.height);
        if (view.width > 0 && view.height > 0) drawing->draw(view);
    }

    ~Canvas() {
        if (!context) return;
        emscripten_webgl_make_context_current(context);
        drawing.reset();
        emscripten_webgl_destroy_context(context);
    }
};

// attention: a load reads the whole checkpoint into memory beside the simulation, and memory
// here ends at 2 GiB: a grid is refused unless its own checkpoint read back (32 bytes a cell)
// and the 2D canvas's picture of it (4 bytes a cell, kept where there is no WebGL 2) fit beside
// its simulation (60 bytes a cell) at once, so that a session never saves a checkpoint it cannot
// load. The memory taken for the check stays with the module's heap, ready for the two.
void reserve_a_load(int n) {
    const std::uint64_t checkpoint = checkpoint_size(n) + 1; // one more: the reader's test of the end
    const std::uint64_t bytes = checkpoint + 4 * std::uint64_t(n) * std::uint64_t(n);
    void* trial = bytes <= SIZE_MAX ? std::malloc(std::size_t(bytes)) : nullptr;
    if (!trial) {
        const std::string what = "grid size " + std::to_string(n) +
                                 ": loading its checkpoint back beside its 2D canvas picture";
        throw_memory_error(what.c_str(), bytes);
    }
    // attention: the write keeps the compiler from dropping the malloc and free pair.
    *static_cast<volatile char*>(trial) = 0;
    std::free(trial);
}

// Makes the memory's ArrayBuffer anew (a growth by nothing), which empties every view of the
// old one, and takes the runtime's own views of the new one.
// attention: updateGlobalBufferAndViews is emscripten 3.1.6's internal name (Debian's emcc);
// later versions call it updateMemoryViews and take no argument.
EM_JS(void, renew_memory_buffer, (), {
    wasmMemory.grow(0);
    updateGlobalBufferAndViews(wasmMemory.buffer);
});

// The picture as a 2D canvas draws it where there is no WebGL 2: the density's texels coloured
// by the drawing's ramp, and the velocity view's segments.
struct FlatPicture {
    std::vector<unsigned char> texels; // n × n RGBA, top row first
    std::vector<float> layout; // node spacing x and y, stride, wireframe; segments x0 y0 x1 y1
};

// attention: the strips' opening vertex, on column 0, takes the opening ramp.
void colour_texels(const gas::View& view, std::vector<unsigned char>& texels) {
    const int n = view.grid;
    texels.resize(std::size_t(n) * std::size_t(n) * 4);
    for (int j = 0; j < n; ++j) {
        unsigned char* row = texels.data() + std::size_t(n - 1 - j) * std::size_t(n) * 4;
        for (int i = 0; i < n; ++i) {
            const float d = view.density[i + std::size_t(n) * std::size_t(j)];
            const float* ramp = i == 0 ? gas::STRIP_OPENING_RAMP : gas::DENSITY_RAMP;
            for (int c = 0; c < 3; ++c) {
                const float v = ramp[c] * d;
                // attention: clamped as GL clamps a colour, NaN included, before rounding to 8 bits
                row[4 * i + c] = (unsigned char)(v >= 1.0f ? 255 : v > 0.0f ? std::lround(v * 255.0f) : 0);
            }
            row[4 * i + 3] = 255;
        }
    }
}

void lay_out_segments(const gas::View& view, std::vector<float>& layout) {
    const gas::NodePixels spacing = gas::node_pixels(view);
    const int stride = gas::node_stride(view), n = view.grid;
    layout.assign({spacing.x, spacing.y, float(stride), view.wireframe ? 1.0f : 0.0f});
    if (!view.show_vectors) return;
    for (int i = 0; i < n; i += stride)
        for (int j = 0; j < n; j += stride) {
            const gas::Segment segment = gas::velocity_segment(view, spacing, i, j);
            layout.insert(layout.end(), {segment.x0, segment.y0, segment.x1, segment.y1});
        }
}

} // namespace

struct GasWeb {
    std::string printed; // since the last call began: a script's output, console lines
    std::string error;   // the last failure's message
    int error_kind = 0;  // and its gas::Error::Kind
    std::FILE* out = string_stream(printed);
    std::unique_ptr<gas::Session> session;
    gas::Offscreen offscreen;
    std::unique_ptr<gas::Script> script;
    std::optional<Canvas> canvas;
    FlatPicture flat;

    ~GasWeb() {
        canvas.reset();
        script.reset();
        session.reset();
        if (out) std::fclose(out);
    }

    // Runs `call`, true when it did not throw; what it printed is in `printed` either way.
    template <typename Call> bool attempt(Call call) {
        printed.clear();
        error.clear();
        bool done = false;
        try {
            call();
            done = true;
        } catch (const gas::Error& e) {
            error = e.what();
            error_kind = int(e.kind());
        } catch (const std::bad_alloc&) {
            error = "out of memory";
            error_kind = int(gas::Error::Kind::memory);
        } catch (const std::exception& e) {
            error = e.what();
            error_kind = int(gas::Error::Kind::external);
        }
        std::fflush(out);
        return done;
    }
};

extern "C" {

// A session on an n × n grid on `threads` threads (0 for the default), as gas-replay --threads
// takes them; its failure, if any, is in gas_web_error, and the caller destroys it either way.
EMSCRIPTEN_KEEPALIVE GasWeb* gas_web_create(int n, int threads) {
    gas::take_in_measured_plans();
    auto* web = new GasWeb;
    if (!web->out) {
        web->error = "cannot open the output stream";
        web->error_kind = int(gas::Error::Kind::memory);
        return web;
    }
    web->attempt([&] {
        web->session = std::make_unique<gas::Session>(n, threads, web->out);
        reserve_a_load(n);
        web->script = std::make_unique<gas::Script>(*web->session, web->offscreen, web->out);
    });
    if (!web->script) web->session.reset();
    return web;
}

EMSCRIPTEN_KEEPALIVE void gas_web_destroy(GasWeb* web) { delete web; }

// Empties every view of the memory taken before: after a call that may have moved or freed what
// they showed.
EMSCRIPTEN_KEEPALIVE void gas_web_forget_views() { renew_memory_buffer(); }

// Whether an n × n session's transforms are planned from the measured plans (for the tests).
EMSCRIPTEN_KEEPALIVE bool gas_web_has_measured_plans(int n) {
    return gas::take_in_measured_plans() && gas::has_measured_plans(n);
}

// The range of the whole number that argument `position` of the script's `command` takes, in
// range[0] and range[1]: the module checks its calls' numbers as the script does.
EMSCRIPTEN_KEEPALIVE void gas_web_number_range(const char* command, int position, double* range) {
    const gas::NumberRange numbers = gas::command_number_range(command, position);
    range[0] = double(numbers.lo);
    range[1] = double(numbers.hi);
}

EMSCRIPTEN_KEEPALIVE bool gas_web_ready(const GasWeb* web) { return web->script != nullptr; }
EMSCRIPTEN_KEEPALIVE const char* gas_web_error(const GasWeb* web) { return web->error.c_str(); }
EMSCRIPTEN_KEEPALIVE int gas_web_error_kind(const GasWeb* web) { return web->error_kind; }
// What the last call printed, until the next call.
EMSCRIPTEN_KEEPALIVE const char* gas_web_printed(const GasWeb* web) { return web->printed.c_str(); }

// Runs the `length` bytes at `text` as gas-replay runs a script; a NUL byte among them is a
// bad line, as in a file.
EMSCRIPTEN_KEEPALIVE bool gas_web_run(GasWeb* web, const char* text, std::size_t length) {
    return web->attempt([&] {
        if (length == 0) return;
        // attention: fmemopen refuses a buffer of no bytes, hence the test above.
        std::FILE* in = fmemopen(const_cast<char*>(text), length, "r");
        if (!in) throw gas::Error(gas::Error::Kind::memory, "cannot open the script as a stream");
        struct Close {
            std::FILE* in;
            ~Close() { std::fclose(in); }
        } close{in};
        web->script->run(in, "the script");
    });
}

EMSCRIPTEN_KEEPALIVE bool gas_web_frames(GasWeb* web, double count) {
    return web->attempt([&] {
        for (double k = 0; k < count; ++k) web->session->run_frame();
    });
}

EMSCRIPTEN_KEEPALIVE bool gas_web_key(GasWeb* web, int key) {
    return web->attempt([&] { web->session->on_key(static_cast<unsigned char>(key)); });
}

EMSCRIPTEN_KEEPALIVE bool gas_web_drag(GasWeb* web, int x, int y) {
    return web->attempt([&] { web->session->on_pointer_drag(x, y); });
}

EMSCRIPTEN_KEEPALIVE bool gas_web_reshape(GasWeb* web, int width, int height) {
    return web->attempt([&] { web->session->record_window_size(width, height); });
}

EMSCRIPTEN_KEEPALIVE bool gas_web_print_quick_help(GasWeb* web) {
    return web->attempt([&] { web->session->print_quick_help(); });
}

EMSCRIPTEN_KEEPALIVE int gas_web_grid(const GasWeb* web) { return web->session->grid(); }

// The threads the session's steps run on: the calling thread and its workers.
EMSCRIPTEN_KEEPALIVE int gas_web_threads(GasWeb* web) {
    return web->session->simulation().threads();
}

// The brush: 1 for cell, 0 for area.
EMSCRIPTEN_KEEPALIVE int gas_web_brush(const GasWeb* web) {
    return web->session->settings().brush == gas::Brush::cell;
}
EMSCRIPTEN_KEEPALIVE void gas_web_set_brush(GasWeb* web, int cell) {
    web->session->settings().brush = cell ? gas::Brush::cell : gas::Brush::area;
}

// The field called `name`: its values, and its rows and columns in shape[0] and shape[1]; null
// when there is none of that name.
EMSCRIPTEN_KEEPALIVE float* gas_web_field(GasWeb* web, const char* name, int* shape) {
    float* values = nullptr;
    web->attempt([&] {
        const gas::FieldView field = web->session->simulation().field(name);
        shape[0] = field.rows;
        shape[1] = field.columns;
        values = field.values;
    });
    return values;
}

// Writes the current picture to the PNG file `path`.
EMSCRIPTEN_KEEPALIVE bool gas_web_snapshot(GasWeb* web, const char* path) {
    return web->attempt([&] { gas::snapshot(web->offscreen, *web->session, path); });
}

// Shows the session on the canvas known to emscripten's context calls as `target`.
EMSCRIPTEN_KEEPALIVE bool gas_web_use_canvas(GasWeb* web, const char* target) {
    return web->attempt([&] {
        const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = gas::create_webgl2_context(target);
        if (!context)
            throw gas::Error(gas::Error::Kind::external, "the canvas gives no WebGL 2 context");
        web->canvas.reset();
        web->canvas.emplace();
        web->canvas->context = context;
        web->canvas->drawing.emplace();
    });
}

// Draws the current picture on the canvas.
EMSCRIPTEN_KEEPALIVE bool gas_web_draw(GasWeb* web) {
    return web->attempt([&] {
        if (!web->canvas) throw gas::Error(gas::Error::Kind::argument, "the session has no canvas to draw on");
        web->canvas->draw(gas::view_of(*web->session));
    });
}

// The picture for a 2D canvas: the texels' RGBA (n × n, top row first) at the returned
// address, and at *layout `*segments` segments in window pixels,
// y up (the velocity view's; none otherwise), after the spacing x and y, the stride and the
// wireframe flag. Null when it cannot be made.
EMSCRIPTEN_KEEPALIVE const unsigned char* gas_web_flat_picture(GasWeb* web, const float** layout,
                                                              int* segments) {
    const bool done = web->attempt([&] {
        const gas::View view = gas::view_of(*web->session);
        colour_texels(view, web->flat.texels);
        lay_out_segments(view, web->flat.layout);
    });
    if (!done) return nullptr;
    *layout = web->flat.layout.data();
    *segments = int((web->flat.layout.size() - 4) / 4);
    return web->flat.texels.data();
}

} // extern "C"
