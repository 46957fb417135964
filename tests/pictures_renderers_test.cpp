// The two renderers drawing the same fields offscreen: the shaders' filled picture against the
// immediate mode's within the documented bounds (a mean of 4 levels, a PSNR of 30 dB, and few
// values differing at all), at the design's size and above; and what the shaders' thinned wireframe and velocity view show at a
// large grid, on fields whose picture is known.
#include "field_shader.h"
#include "gas-solver/pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

gas::Offscreen& immediate_offscreen() {
    static gas::Offscreen offscreen(gas::Renderer::immediate);
    return offscreen;
}

gas::Offscreen& shader_offscreen() {
    static gas::Offscreen offscreen(gas::Renderer::shader);
    return offscreen;
}

std::vector<unsigned char> pixels_of(gas::Offscreen& offscreen, const gas::View& view) {
    const gas::Picture picture = offscreen.picture(view);
    return {picture.rgb, picture.rgb + std::size_t(picture.width) * picture.height * 3};
}

struct Difference {
    double mean_levels, psnr_db; // over every channel of every pixel
    int largest;                 // levels
    double share_differing;      // of the channel values
};

Difference difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    double sum = 0, squares = 0;
    int largest = 0;
    std::size_t differing = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const int d = std::abs(int(a[k]) - int(b[k]));
        sum += d;
        squares += double(d) * d;
        largest = std::max(largest, d);
        differing += d != 0;
    }
    const double mse = squares / double(a.size());
    return {sum / double(a.size()), mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse),
            largest, double(differing) / double(a.size())};
}

// A session stirred by hand and by the scripted pointer in a 500 x 500 window.
std::unique_ptr<gas::Session> stirred(int n) {
    auto session = std::make_unique<gas::Session>(n, 0, nullptr);
    session->record_window_size(500, 500);
    for (int k = 0; k <= 40; ++k) {
        session->on_pointer_drag(60 + 380 * k / 40, 400 - 300 * k / 40);
        session->run_frame();
    }
    session->settings().auto_animation = 1;
    for (int frame = 0; frame < 60; ++frame) session->run_frame();
    return session;
}

// Density over the whole grid with detail down to a few cells, both sides of the ramp's
// clamping; the velocity at rest.
struct Pattern {
    int n;
    std::vector<float> density, velocity_x, velocity_y;
    explicit Pattern(int grid)
        : n(grid), density(std::size_t(grid) * grid), velocity_x(density.size()),
          velocity_y(density.size()) {
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                density[std::size_t(i) + std::size_t(n) * j] = float(
                    0.3 + 0.25 * std::sin(0.05 * i) * std::cos(0.031 * j) +
                    0.15 * std::sin(0.9 * i + 1.3 * j));
    }
    gas::View view(int width, int height) const {
        return {n, density.data(), velocity_x.data(), velocity_y.data(), width, height, 0, 0};
    }
};

struct Case {
    int grid, width, height;
};

TEST(Renderers, ShadersFilledPictureIsTheImmediateModesWithinTheBounds) {
    for (const Case c : {Case{100, 500, 500}, Case{256, 500, 500}, Case{512, 500, 500},
                         Case{512, 606, 404}, Case{1024, 500, 500}, Case{1024, 1100, 700}}) {
        const auto session = stirred(c.grid);
        session->record_window_size(c.width, c.height);
        const Pattern pattern(c.grid);
        for (const gas::View view : {gas::view_of(*session), pattern.view(c.width, c.height)}) {
            const Difference d = difference(pixels_of(immediate_offscreen(), view),
                                            pixels_of(shader_offscreen(), view));
            EXPECT_LE(d.mean_levels, 4.0) << c.grid << " at " << c.width << " x " << c.height;
            EXPECT_GE(d.psnr_db, 30.0) << c.grid << " at " << c.width << " x " << c.height;
            // The same triangles, interpolated alike: only rounding and ties at their edges
            // differ (measured: at most 0.15 % of the values, most by one level).
            EXPECT_LT(d.share_differing, 0.005) << c.grid << " at " << c.width << " x " << c.height;
        }
    }
}

// Where every node is drawn (nodes 4.95 pixels apart), the shaders' segments are the immediate
// mode's.
TEST(Renderers, VelocityViewAtTheDesignsSizeIsTheImmediateModes) {
    const auto session = stirred(100);
    session->settings().show_vectors = 1;
    const gas::View view = gas::view_of(*session);
    ASSERT_EQ(gas::node_stride(view), 1);
    const Difference d = difference(pixels_of(immediate_offscreen(), view),
                                    pixels_of(shader_offscreen(), view));
    EXPECT_LE(d.mean_levels, 4.0);
    EXPECT_GE(d.psnr_db, 30.0);
}

constexpr int LARGE = 1024;
constexpr int SIDE = 500;
// Nodes 500 / 1025 = 0.488 pixels apart: every 9th is drawn, 4.39 pixels apart, from node 0 to
// node 1017: 114 a side.
constexpr int STRIDE = 9, DRAWN_A_SIDE = 114;

bool lit(const std::vector<unsigned char>& rgb, int x, int y) {
    const unsigned char* p = &rgb[(std::size_t(y) * SIDE + x) * 3];
    return p[0] || p[1] || p[2];
}

TEST(Renderers, LargeGridVelocityViewDrawsOneSegmentFromEveryStrideThNode) {
    Pattern fields(LARGE);
    std::fill(fields.density.begin(), fields.density.end(), 0.0f);
    std::fill(fields.velocity_x.begin(), fields.velocity_x.end(), 0.002f); // 2 pixels right
    gas::View view = fields.view(SIDE, SIDE);
    view.show_vectors = 1;
    ASSERT_EQ(gas::node_stride(view), STRIDE);
    const gas::Picture picture = shader_offscreen().picture(view);
    long long other = 0;
    std::vector<int> rows_lit;
    for (int y = 0; y < SIDE; ++y) {
        int segments = 0, run = 0; // in this row; cyan pixels up to x
        for (int x = 0; x <= SIDE; ++x) {
            const unsigned char* p = picture.rgb + (std::size_t(y) * SIDE + x) * 3;
            const bool cyan = x < SIDE && p[0] == 0 && p[1] == 255 && p[2] == 255;
            if (x < SIDE && !cyan && (p[0] || p[1] || p[2])) ++other;
            if (cyan) {
                ++run;
                continue;
            }
            // 2 pixels long, 4.39 apart: never touching.
            if (run > 0) {
                EXPECT_LE(run, 3) << "at " << x << ", " << y;
            }
            segments += run > 0;
            run = 0;
        }
        if (segments == 0) continue;
        rows_lit.push_back(y);
        EXPECT_EQ(segments, DRAWN_A_SIDE) << "row " << y;
    }
    EXPECT_EQ(other, 0);
    ASSERT_EQ(rows_lit.size(), std::size_t(DRAWN_A_SIDE));
    // Row y of the picture is 500 - (j + 1) * 0.488 pixels up from the bottom, for j = 9 k.
    const float spacing = float(SIDE) / float(LARGE + 1);
    for (int k = 0; k < DRAWN_A_SIDE; ++k) {
        const float up = float(STRIDE * k + 1) * spacing;
        EXPECT_NEAR(rows_lit[std::size_t(DRAWN_A_SIDE - 1 - k)], SIDE - up, 1.0) << "row " << k;
    }
}

TEST(Renderers, LargeGridWireframeIsTheMeshOfEveryStrideThNodeInTheDensitysColour) {
    Pattern fields(LARGE);
    std::fill(fields.density.begin(), fields.density.end(), 0.3f);
    gas::View view = fields.view(SIDE, SIDE);
    const std::vector<unsigned char> filled = pixels_of(shader_offscreen(), view);
    view.wireframe = 1;
    const std::vector<unsigned char> mesh = pixels_of(shader_offscreen(), view);
    long long lit_pixels = 0, off_colour = 0;
    int full_columns = 0, full_rows = 0;
    // Inside the grid's square, clear of its outer lines' neighbours.
    const int low = 3, high = SIDE - 4;
    for (int y = low; y <= high; ++y)
        for (int x = low; x <= high; ++x)
            if (lit(mesh, x, y)) {
                ++lit_pixels;
                for (int c = 0; c < 3; ++c)
                    off_colour += mesh[(std::size_t(y) * SIDE + x) * 3 + c] !=
                                  filled[(std::size_t(y) * SIDE + x) * 3 + c];
            }
    for (int x = low; x <= high; ++x) {
        bool all = true;
        for (int y = low; y <= high && all; ++y) all = lit(mesh, x, y);
        full_columns += all;
    }
    for (int y = low; y <= high; ++y) {
        bool all = true;
        for (int x = low; x <= high && all; ++x) all = lit(mesh, x, y);
        full_rows += all;
    }
    EXPECT_EQ(off_colour, 0);
    // Columns of nodes 9 k from 0 to 1017 and the last, 1023; the outermost lie outside
    // [low, high], as they do in rows.
    EXPECT_EQ(full_columns, DRAWN_A_SIDE - 1);
    EXPECT_EQ(full_rows, DRAWN_A_SIDE - 1);
    // Rows, columns and diagonals one pixel wide, 4.39 pixels apart: about 3 pixels in 6.6.
    const double lit_share = double(lit_pixels) / double((high - low + 1) * (high - low + 1));
    EXPECT_GT(lit_share, 0.5);
    EXPECT_LT(lit_share, 0.75);
}

} // namespace

namespace {

// The mesh of the shaders' wireframe on a uniform density, in windows of every shape: which pixel
// columns and rows are lit from one end of the mesh to the other, against where its lines must
// be. Drawn nodes are k nodes apart on both axes, k the smallest whole number that puts them at
// least 4 pixels apart on the axis where nodes lie closer; the lines join nodes 0, k, 2k, ...
// and the grid's last row and column close the mesh. A line at pixel coordinate p (node i at
// (i + 1) width / (n + 1)) lights the pixel whose centre is within half a pixel of it.
struct MeshCase {
    int grid, width, height;
};

struct Mesh {
    int width, height;
    std::vector<unsigned char> rgb; // top-down
    bool lit(int x, int y_up) const {
        const unsigned char* p = &rgb[(std::size_t(height - 1 - y_up) * width + x) * 3];
        return p[0] || p[1] || p[2];
    }
};

// The pixels (in x, or in y from the bottom) of the mesh's lines on an axis of `pixels` pixels.
std::vector<double> line_places(int grid, int pixels, int stride) {
    std::vector<double> places;
    const double node_pixels = double(pixels) / (grid + 1);
    for (int i = 0; i < grid; i += stride) places.push_back((i + 1) * node_pixels - 0.5);
    if ((grid - 1) % stride != 0) places.push_back(grid * node_pixels - 0.5);
    return places;
}

// The columns (or rows, `across` false) lit over the whole span from `from` to `to` across them.
std::vector<int> full_lines(const Mesh& mesh, bool columns, int from, int to) {
    std::vector<int> full;
    const int count = columns ? mesh.width : mesh.height;
    for (int a = 0; a < count; ++a) {
        bool all = true;
        for (int b = from; b <= to && all; ++b) all = columns ? mesh.lit(a, b) : mesh.lit(b, a);
        if (all) full.push_back(a);
    }
    return full;
}

bool near_any(double place, const std::vector<int>& lines) {
    for (const int line : lines)
        if (std::abs(line - place) <= 1.0) return true;
    return false;
}

TEST(Renderers, ShadersWireframeDrawsEveryLineOfTheThinnedMeshInAnyWindow) {
    const std::vector<MeshCase> cases = {
        {100, 606, 404}, {100, 300, 700}, {100, 501, 333}, {64, 700, 300},
        {256, 1100, 300}, {512, 500, 900}, {1024, 1100, 700}, {300, 257, 1000},
    };
    for (const MeshCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.grid) + " in " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        Pattern fields(c.grid);
        std::fill(fields.density.begin(), fields.density.end(), 0.3f);
        gas::View view = fields.view(c.width, c.height);
        view.wireframe = 1;
        const Mesh mesh{c.width, c.height, pixels_of(shader_offscreen(), view)};
        const double closest = std::min(double(c.width), double(c.height)) / (c.grid + 1);
        const int stride = std::min(c.grid, int(std::ceil(4.0 / closest - 1e-9)));
        const std::vector<double> columns = line_places(c.grid, c.width, stride);
        const std::vector<double> rows = line_places(c.grid, c.height, stride);
        // Lines lit from the first line across them to the last, a pixel short of each.
        const std::vector<int> full_columns =
            full_lines(mesh, true, int(std::ceil(rows.front())) + 1, int(rows.back()) - 1);
        const std::vector<int> full_rows =
            full_lines(mesh, false, int(std::ceil(columns.front())) + 1, int(columns.back()) - 1);
        for (const double place : columns) EXPECT_TRUE(near_any(place, full_columns)) << "no column at " << place;
        for (const double place : rows) EXPECT_TRUE(near_any(place, full_rows)) << "no row at " << place;
        for (const int column : full_columns) {
            std::vector<int> near;
            for (const double place : columns) near.push_back(int(std::lround(place)));
            EXPECT_TRUE(near_any(column, near)) << "a column at " << column << " off the mesh";
        }
        for (const int row : full_rows) {
            std::vector<int> near;
            for (const double place : rows) near.push_back(int(std::lround(place)));
            EXPECT_TRUE(near_any(row, near)) << "a row at " << row << " off the mesh";
        }
        // Each cell's diagonal, from its upper left corner to its lower right, lights a pixel at
        // every step along its longer extent, as GL draws a line: the one within half a pixel of
        // it, give or take one. (The lines around the cell come as close.)
        const bool x_major = c.width >= c.height;
        const std::size_t whole_columns = (c.grid - 1) / stride + 1, whole_rows = whole_columns;
        long long missing = 0, steps = 0;
        for (std::size_t ci = 0; ci + 1 < whole_columns; ++ci)
            for (std::size_t ri = 0; ri + 1 < whole_rows; ++ri) {
                const double left = columns[ci], right = columns[ci + 1];
                const double low = rows[ri], high = rows[ri + 1];
                const double a0 = x_major ? left : low, a1 = x_major ? right : high;
                const double b0 = x_major ? high : right, b1 = x_major ? low : left;
                for (int a = int(std::lround(a0)) + 2; a <= int(std::lround(a1)) - 2; ++a) {
                    const double b = b0 + (a - a0) / (a1 - a0) * (b1 - b0);
                    auto on = [&](int k) { return x_major ? mesh.lit(a, k) : mesh.lit(k, a); };
                    const int nearest = int(std::lround(b));
                    ++steps;
                    missing += !(on(nearest - 1) || on(nearest) || on(nearest + 1));
                }
            }
        EXPECT_GT(steps, 0);
        EXPECT_EQ(missing, 0) << "of " << steps << " steps along the diagonals";
    }
}

// Immediate mode leaves GL's polygon mode at lines after a wireframe; a picture drawn next by the
// shaders (a larger grid) is the same as a fresh context's, filled or as a wireframe.
TEST(Renderers, AShaderPictureAfterAnImmediateWireframeIsAFreshOnes) {
    Pattern small(100), large(512);
    gas::View wireframe = small.view(500, 500);
    wireframe.wireframe = 1;
    for (const int mesh : {0, 1}) {
        SCOPED_TRACE(mesh ? "wireframe" : "filled");
        gas::View next = large.view(500, 500);
        next.wireframe = mesh;
        gas::Offscreen used(gas::Renderer::by_grid);
        pixels_of(used, wireframe);
        const std::vector<unsigned char> after = pixels_of(used, next);
        gas::Offscreen fresh(gas::Renderer::by_grid);
        EXPECT_EQ(after, pixels_of(fresh, next));
    }
}

} // namespace
