// draw_fields against the recorder: the exact call stream, and the colours and positions that the
// drawing rules fix on small fixtures.
#include "gas-solver/drawing.h"
#include "gl_recorder.h"
#include "solver_fixture.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The float nearest 1 / (GRID_N + 1): division of exact operands rounds to nearest.
const float NODE_FRACTION = 1.0f / float(GRID_N + 1);

// A window of 6 x 4 pixels per node spacing: 606 x 404 at 100.
const int SPACED_WIDTH = 6 * (GRID_N + 1);
const int SPACED_HEIGHT = 4 * (GRID_N + 1);

struct ColouredVertex {
    float red, green, blue, x, y;
};

struct Primitive {
    double mode;
    std::vector<ColouredVertex> vertices;
};

// The glBegin ... glEnd blocks of a recording, each vertex with the colour current when it came.
std::vector<Primitive> primitives_of(const std::vector<GlCall>& calls) {
    std::vector<Primitive> blocks;
    float colour[3] = {0, 0, 0};
    bool inside = false;
    for (const GlCall& call : calls) {
        const auto& a = call.args;
        switch (call.entry) {
        case GlEntry::Begin:
            EXPECT_FALSE(inside) << "glBegin inside a block";
            blocks.push_back({a[0], {}});
            inside = true;
            break;
        case GlEntry::End:
            EXPECT_TRUE(inside) << "glEnd outside a block";
            inside = false;
            break;
        case GlEntry::Color3f:
            colour[0] = float(a[0]), colour[1] = float(a[1]), colour[2] = float(a[2]);
            break;
        case GlEntry::Vertex2f:
            if (!inside) {
                ADD_FAILURE() << "glVertex2f outside a block";
                break;
            }
            blocks.back().vertices.push_back(
                {colour[0], colour[1], colour[2], float(a[0]), float(a[1])});
            break;
        default:
            break;
        }
    }
    EXPECT_FALSE(inside) << "last block not ended";
    return blocks;
}

float node_x(int i) {
    return float(i + 1) * (float(viewer.window_width) * NODE_FRACTION);
}
float node_y(int j) {
    return float(j + 1) * (float(viewer.window_height) * NODE_FRACTION);
}
float& density_at(int i, int j) {
    return gas.density[i + GRID_N * j];
}

GlCall colour_call(float red, float green, float blue) {
    return {GlEntry::Color3f, {red, green, blue}};
}
GlCall vertex_call(float x, float y) {
    return {GlEntry::Vertex2f, {x, y}};
}

// The stream the drawing rules ask for in the present state. Strip r sends vertex v from the lower
// row r when v is even and from the upper row r + 1 when v is odd, at column v / 2; the opening
// vertex takes (10d, d, d), every other vertex the ramp (2.38d, 1.27d, 0.18d).
std::vector<GlCall> expected_stream() {
    std::vector<GlCall> calls{
        {GlEntry::PolygonMode, {GL_FRONT_AND_BACK, double(viewer.wireframe ? GL_LINE : GL_FILL)}}};
    for (int r = 0; r < GRID_N - 1; ++r) {
        calls.push_back({GlEntry::Begin, {GL_TRIANGLE_STRIP}});
        for (int v = 0; v < 2 * GRID_N; ++v) {
            const int i = v / 2, j = r + v % 2;
            const float d = density_at(i, j);
            calls.push_back(v == 0 ? colour_call(10.0f * d, d, d)
                                   : colour_call(2.38f * d, 1.27f * d, 0.18f * d));
            calls.push_back(vertex_call(node_x(i), node_y(j)));
        }
        calls.push_back({GlEntry::End});
    }
    if (!viewer.show_vectors)
        return calls;
    calls.push_back({GlEntry::Begin, {GL_LINES}});
    for (int i = 0; i < GRID_N; ++i)
        for (int j = 0; j < GRID_N; ++j) {
            const int k = i + GRID_N * j;
            calls.push_back(colour_call(0.0f, 1.28f, 2.55f));
            calls.push_back(vertex_call(node_x(i), node_y(j)));
            calls.push_back(vertex_call(node_x(i) + 1000.0f * gas.velocity_x[k],
                                        node_y(j) + 1000.0f * gas.velocity_y[k]));
        }
    calls.push_back({GlEntry::End});
    return calls;
}

std::vector<GlCall> record_draw() {
    recorded_gl_calls.clear();
    gas::draw_fields(gas::view_of(test_session()));
    return recorded_gl_calls;
}

void reset_state(int width, int height) {
    ::reset_state();
    record_window_size(width, height);
}

// A different density at every node, so that any mix-up of rows, columns or neighbours shows.
void fill_distinct_density() {
    for (int k = 0; k < FIELD_SIZE; ++k)
        gas.density[k] = 0.001f * float(k + 1);
}

// Velocity (i, -j) / 1024 at node (i, j): 1000 times it is exact in float, so the end points
// round once, in the sum, whether or not the compiler fuses the product into it.
void fill_dyadic_velocity() {
    for (int i = 0; i < GRID_N; ++i)
        for (int j = 0; j < GRID_N; ++j) {
            gas.velocity_x[i + GRID_N * j] = float(i) / 1024.0f;
            gas.velocity_y[i + GRID_N * j] = -float(j) / 1024.0f;
        }
}

struct StreamCase {
    const char* name;
    int width, height;
    void (*prepare)();
};

void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.name;
}

class RenderStream : public testing::TestWithParam<StreamCase> {};

TEST_P(RenderStream, MatchesTheDrawingRulesCallByCall) {
    reset_state(GetParam().width, GetParam().height);
    GetParam().prepare();
    const std::vector<GlCall> actual = record_draw();
    const std::vector<GlCall> expected = expected_stream();
    for (std::size_t k = 0; k < actual.size() && k < expected.size(); ++k)
        if (actual[k] != expected[k]) {
            ADD_FAILURE() << "call " << k << ": got " << actual[k] << ", expected " << expected[k];
            return;
        }
    EXPECT_EQ(actual.size(), expected.size());
}

void leave_zero() {}

void fill_for_wireframe() {
    fill_distinct_density();
    viewer.wireframe = 1;
}

void fill_for_velocity_view() {
    fill_distinct_density();
    fill_dyadic_velocity();
    viewer.show_vectors = 1;
}

// Both the 606 x 404 layout and windows whose spacing is not a whole number of pixels.
const StreamCase STREAM_CASES[] = {
    {"ZeroDensity", SPACED_WIDTH, SPACED_HEIGHT, leave_zero},
    {"DistinctDensity", SPACED_WIDTH, SPACED_HEIGHT, fill_distinct_density},
    {"Wireframe", 500, 500, fill_for_wireframe},
    {"VelocityView", 500, 333, fill_for_velocity_view},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, RenderStream, testing::ValuesIn(STREAM_CASES),
                         [](const testing::TestParamInfo<StreamCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

class RenderFields : public testing::Test {
  protected:
    void SetUp() override { reset_state(SPACED_WIDTH, SPACED_HEIGHT); }
};

TEST_F(RenderFields, OneStripOfAlternatingRowsPerPairOfRows) {
    const std::vector<Primitive> strips = primitives_of(record_draw());
    ASSERT_EQ(strips.size(), std::size_t(GRID_N - 1));
    for (int r = 0; r < GRID_N - 1; ++r) {
        EXPECT_EQ(strips[r].mode, GL_TRIANGLE_STRIP);
        ASSERT_EQ(strips[r].vertices.size(), std::size_t(2 * GRID_N));
        for (int v = 0; v < 2 * GRID_N; ++v) {
            const ColouredVertex& vertex = strips[r].vertices[v];
            const float want_x = 6.0f * float(v / 2 + 1), want_y = 4.0f * float(r + v % 2 + 1);
            if (GRID_N == 100) {
                // 606 * fl(1/101) and 404 * fl(1/101) round to 6 and 4 exactly.
                ASSERT_EQ(vertex.x, want_x) << "strip " << r << " vertex " << v;
                ASSERT_EQ(vertex.y, want_y) << "strip " << r << " vertex " << v;
            } else {
                // Three roundings (1/(N+1), the spacing, the node) stay within 4 ulps.
                ASSERT_FLOAT_EQ(vertex.x, want_x) << "strip " << r << " vertex " << v;
                ASSERT_FLOAT_EQ(vertex.y, want_y) << "strip " << r << " vertex " << v;
            }
        }
    }
}

TEST_F(RenderFields, NodeSpacingIsTheFloatNearestOneOverGridPlusOne) {
    record_window_size(1, 1);
    const ColouredVertex first = primitives_of(record_draw()).at(0).vertices.at(0);
    EXPECT_EQ(first.x, NODE_FRACTION);
    EXPECT_EQ(first.y, NODE_FRACTION);
    if (GRID_N == 100) {
        EXPECT_EQ(first.x, 0.00990099f);
    }
}

// Density 0.1 down column 0: red only where a node opens a strip, dark brown where it is the
// upper vertex at column 0 (rows 1 to GRID_N - 1), black everywhere else.
TEST_F(RenderFields, OpeningVertexIsRedWhereTheRampIsDarkBrown) {
    for (int j = 0; j < GRID_N; ++j)
        density_at(0, j) = 0.1f;
    const std::vector<Primitive> strips = primitives_of(record_draw());
    ASSERT_EQ(strips.size(), std::size_t(GRID_N - 1));
    // 0.1 and 2.38, 1.27, 0.18 are not exact in float: products within 4 ulps of the decimals.
    for (int r = 0; r < GRID_N - 1; ++r) {
        const std::vector<ColouredVertex>& vertices = strips[r].vertices;
        ASSERT_EQ(vertices.size(), std::size_t(2 * GRID_N));
        EXPECT_FLOAT_EQ(vertices[0].red, 1.0f) << "strip " << r;
        EXPECT_FLOAT_EQ(vertices[0].green, 0.1f) << "strip " << r;
        EXPECT_FLOAT_EQ(vertices[0].blue, 0.1f) << "strip " << r;
        EXPECT_FLOAT_EQ(vertices[1].red, 0.238f) << "strip " << r;
        EXPECT_FLOAT_EQ(vertices[1].green, 0.127f) << "strip " << r;
        EXPECT_FLOAT_EQ(vertices[1].blue, 0.018f) << "strip " << r;
        for (int v = 2; v < 2 * GRID_N; ++v) {
            const ColouredVertex& vertex = vertices[v];
            EXPECT_TRUE(vertex.red == 0 && vertex.green == 0 && vertex.blue == 0)
                << "strip " << r << " vertex " << v << " not black";
        }
    }
}

// The pointer's 25.0 goes to GL as it is: clamping is GL's business.
TEST_F(RenderFields, ColoursAreNotClamped) {
    const int middle = GRID_N / 2;
    density_at(0, middle) = 25.0f;
    density_at(middle, middle) = 25.0f;
    const std::vector<Primitive> strips = primitives_of(record_draw());
    ASSERT_EQ(strips.size(), std::size_t(GRID_N - 1));
    const ColouredVertex opening = strips[middle].vertices.at(0);
    const ColouredVertex as_lower = strips[middle].vertices.at(2 * middle);
    const ColouredVertex as_upper = strips[middle - 1].vertices.at(2 * middle + 1);
    const ColouredVertex opening_as_upper = strips[middle - 1].vertices.at(1);
    EXPECT_EQ(opening.red, 250.0f);
    EXPECT_EQ(opening.green, 25.0f);
    EXPECT_EQ(opening.blue, 25.0f);
    for (const ColouredVertex& ramp : {as_lower, as_upper, opening_as_upper}) {
        // 2.38, 1.27 and 0.18 are rounded to float: within 4 ulps of the decimal products.
        EXPECT_FLOAT_EQ(ramp.red, 59.5f);
        EXPECT_FLOAT_EQ(ramp.green, 31.75f);
        EXPECT_FLOAT_EQ(ramp.blue, 4.5f);
    }
}

TEST_F(RenderFields, PolygonModeFollowsTheWireframeFlagOnEveryCall) {
    struct Case {
        int wireframe;
        GLenum mode;
    };
    for (const Case& c : {Case{1, GL_LINE}, Case{0, GL_FILL}, Case{1, GL_LINE}, Case{0, GL_FILL}}) {
        viewer.wireframe = c.wireframe;
        const std::vector<GlCall> calls = record_draw();
        const GlCall polygon_mode{GlEntry::PolygonMode, {GL_FRONT_AND_BACK, double(c.mode)}};
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), polygon_mode) << "wireframe " << c.wireframe;
        EXPECT_EQ(
            std::count_if(calls.begin(), calls.end(),
                          [](const GlCall& call) { return call.entry == GlEntry::PolygonMode; }),
            1);
    }
}

TEST_F(RenderFields, VelocityViewIsOneCyanLineBlockAfterTheStrips) {
    fill_dyadic_velocity();
    EXPECT_EQ(primitives_of(record_draw()).size(), std::size_t(GRID_N - 1)) << "overlay while off";

    viewer.show_vectors = 1;
    const std::vector<Primitive> blocks = primitives_of(record_draw());
    ASSERT_EQ(blocks.size(), std::size_t(GRID_N));
    const Primitive& lines = blocks.back();
    EXPECT_EQ(lines.mode, GL_LINES);
    ASSERT_EQ(lines.vertices.size(), std::size_t(2 * FIELD_SIZE));
    for (int s = 0; s < FIELD_SIZE; ++s) {
        const int i = s / GRID_N, j = s % GRID_N; // columns outer, rows inner
        const ColouredVertex& start = lines.vertices[2 * s];
        const ColouredVertex& end = lines.vertices[2 * s + 1];
        ASSERT_TRUE(start.red == 0.0f && start.green == 1.28f && start.blue == 2.55f)
            << "segment " << s;
        ASSERT_EQ(start.x, node_x(i)) << "segment " << s;
        ASSERT_EQ(start.y, node_y(j)) << "segment " << s;
        // 1000 pixels per unit: (i, -j) / 1024 of velocity is (i, -j) * 0.9765625 pixels, exact,
        // so the one rounding left is that of the sum.
        ASSERT_EQ(end.x, start.x + float(i) * 0.9765625f) << "segment " << s;
        ASSERT_EQ(end.y, start.y - float(j) * 0.9765625f) << "segment " << s;
    }
}

} // namespace
