#include "advection.h"
#include "threads.h"
#include "vector_clones.h"

#include <cstring>

static void pad_rows(const float* field, PaddedField& padded, int first, int last) {
    for (int j = first; j < last; ++j) {
        float* row = padded + PADDED_STRIDE * j;
        std::memcpy(row, field + GRID_N * j, sizeof(float) * GRID_N);
        row[GRID_N] = row[0];
    }
}

void pad_field(const float* field, PaddedField& padded) {
    for_row_blocks([field, &padded](int first, int last) { pad_rows(field, padded, first, last); });
    std::memcpy(padded + PADDED_STRIDE * GRID_N, padded, sizeof(float) * PADDED_STRIDE);
}

void wrap_pairs(PaddedPairs& padded) {
    for (int j = 0; j < GRID_N; ++j) {
        float* row = padded + 2 * PADDED_STRIDE * j;
        row[2 * GRID_N] = row[0];
        row[2 * GRID_N + 1] = row[1];
    }
    std::memcpy(padded + 2 * PADDED_STRIDE * GRID_N, padded, sizeof(float) * 2 * PADDED_STRIDE);
}

namespace {

constexpr float NEAR_LOW = -float(GRID_N); // departure points within a period either side
constexpr float NEAR_HIGH = float(2 * GRID_N);

// Departure point along one axis in grid units, from a cell centre in domain units.
inline float departure(float centre, float velocity, float dt) {
    return (centre - dt * velocity) * float(GRID_N) - 0.5f;
}

// 1 unless NEAR_LOW < p < NEAR_HIGH; NaN counts as far.
// attention: no && here, so that the loop around it vectorises.
inline int is_far(float p) { return int(!(p > NEAR_LOW)) | int(!(p < NEAR_HIGH)); }

// corner_along for NEAR_LOW < p < NEAR_HIGH, without remainders or guards.
inline int near_lower(float p, float& weight) {
    const int n = int(p) - (p < 0);
    weight = p - float(n);
    return n < 0 ? n + GRID_N : n >= GRID_N ? n - GRID_N : n;
}

struct RowPoints {
    alignas(32) float x[GRID_N]; // departure points in grid units
    alignas(32) float y[GRID_N];
};

// Departure points of a row; true when all of them lie within a period either side.
// attention: always_inline, so that the vector clones of trace_row vectorise it too.
[[gnu::always_inline]] inline bool trace_points(float y, const float* a, const float* b, float dt,
                                                RowPoints& p) {
    int far = 0;
    for (int i = 0; i < GRID_N; ++i) {
        p.x[i] = departure(HALF_CELL + CELL_SIZE * float(i), a[i], dt);
        p.y[i] = departure(y, b[i], dt);
        far |= is_far(p.x[i]) | is_far(p.y[i]);
    }
    return far == 0;
}

[[gnu::always_inline]] inline void trace_near(const RowPoints& p, RowStencil& st) {
    for (int i = 0; i < GRID_N; ++i) {
        const int col = near_lower(p.x[i], st.s[i]), row = near_lower(p.y[i], st.t[i]);
        st.corner[i] = col + PADDED_STRIDE * row;
    }
}

// Only a diverging flow gets here.
void trace_far(const RowPoints& p, RowStencil& st) {
    for (int i = 0; i < GRID_N; ++i) {
        const Corner cx = corner_along(p.x[i]), cy = corner_along(p.y[i]);
        st.corner[i] = cx.lower + PADDED_STRIDE * cy.lower;
        st.s[i] = cx.weight;
        st.t[i] = cy.weight;
    }
}

} // namespace

VECTOR_CLONES
void trace_row(int j, const float* a, const float* b, float dt, RowStencil& stencil) {
    RowPoints points;
    if (trace_points(HALF_CELL + CELL_SIZE * float(j), a, b, dt, points))
        trace_near(points, stencil);
    else
        trace_far(points, stencil);
}

namespace {

constexpr int ROW_BLOCKS = GRID_N - GRID_N % 4; // cells read four at a time; the rest one by one

inline Float4 joined(Float2 low, Float2 high) { return __builtin_shufflevector(low, high, 0, 1, 2, 3); }

inline void store_vector(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

inline Float4 bilinear(Float4 s, Float4 t, Float4 lower_left, Float4 lower_right,
                       Float4 upper_left, Float4 upper_right) {
    return (1 - s) * ((1 - t) * lower_left + t * upper_left) +
           s * ((1 - t) * lower_right + t * upper_right);
}

// Columns of a 4 x 4 block whose rows are the (x, y, next x, next y) of four cells: the x of
// the four cells, their y, their next x, their next y.
struct PairColumns {
    Float4 x, y, next_x, next_y;
};

inline PairColumns transposed(Float4 r0, Float4 r1, Float4 r2, Float4 r3) {
    const Float4 low01 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
    const Float4 low23 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
    const Float4 high01 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
    const Float4 high23 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    return {__builtin_shufflevector(low01, low23, 0, 1, 4, 5),
            __builtin_shufflevector(low01, low23, 2, 3, 6, 7),
            __builtin_shufflevector(high01, high23, 0, 1, 4, 5),
            __builtin_shufflevector(high01, high23, 2, 3, 6, 7)};
}

} // namespace

VECTOR_CLONES
void read_traced_row(const PaddedField& source, const RowStencil& st, float* out) {
    for (int i = 0; i < ROW_BLOCKS; i += 4) {
        const float* p[4] = {source + st.corner[i], source + st.corner[i + 1],
                             source + st.corner[i + 2], source + st.corner[i + 3]};
        // (left, right) corner pairs of cells i, i + 1 and of cells i + 2, i + 3, per row
        const Float4 lower01 = joined(load_vector<Float2>(p[0]), load_vector<Float2>(p[1]));
        const Float4 lower23 = joined(load_vector<Float2>(p[2]), load_vector<Float2>(p[3]));
        const Float4 upper01 = joined(load_vector<Float2>(p[0] + PADDED_STRIDE),
                                      load_vector<Float2>(p[1] + PADDED_STRIDE));
        const Float4 upper23 = joined(load_vector<Float2>(p[2] + PADDED_STRIDE),
                                      load_vector<Float2>(p[3] + PADDED_STRIDE));
        store_vector(out + i, bilinear(load_vector<Float4>(st.s + i), load_vector<Float4>(st.t + i),
                                       __builtin_shufflevector(lower01, lower23, 0, 2, 4, 6),
                                       __builtin_shufflevector(lower01, lower23, 1, 3, 5, 7),
                                       __builtin_shufflevector(upper01, upper23, 0, 2, 4, 6),
                                       __builtin_shufflevector(upper01, upper23, 1, 3, 5, 7)));
    }
    for (int i = ROW_BLOCKS; i < GRID_N; ++i) out[i] = read_traced(source, st, i);
}

VECTOR_CLONES
void read_traced_pair_row(const PaddedPairs& source, const RowStencil& st, float* out_x,
                          float* out_y) {
    for (int i = 0; i < ROW_BLOCKS; i += 4) {
        const float* p[4] = {source + 2 * st.corner[i], source + 2 * st.corner[i + 1],
                             source + 2 * st.corner[i + 2], source + 2 * st.corner[i + 3]};
        const PairColumns lower = transposed(load_vector<Float4>(p[0]), load_vector<Float4>(p[1]),
                                             load_vector<Float4>(p[2]), load_vector<Float4>(p[3]));
        const PairColumns upper = transposed(
            load_vector<Float4>(p[0] + 2 * PADDED_STRIDE), load_vector<Float4>(p[1] + 2 * PADDED_STRIDE),
            load_vector<Float4>(p[2] + 2 * PADDED_STRIDE), load_vector<Float4>(p[3] + 2 * PADDED_STRIDE));
        const Float4 s = load_vector<Float4>(st.s + i), t = load_vector<Float4>(st.t + i);
        store_vector(out_x + i, bilinear(s, t, lower.x, lower.next_x, upper.x, upper.next_x));
        store_vector(out_y + i, bilinear(s, t, lower.y, lower.next_y, upper.y, upper.next_y));
    }
    for (int i = ROW_BLOCKS; i < GRID_N; ++i) read_traced_pair(source, st, i, out_x[i], out_y[i]);
}
