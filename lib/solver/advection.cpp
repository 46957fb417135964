#include "advection.h"
#include "threads.h"
#include "vector_clones.h"

#include <cstring>

static void pad_rows(const Grid& grid, const float* field, float* padded, int first, int last) {
    const int n = grid.n;
    for (int j = first; j < last; ++j) {
        float* row = padded + grid.padded_stride * j;
        std::memcpy(row, field + n * j, sizeof(float) * std::size_t(n));
        row[n] = row[0];
    }
}

void pad_field(const Grid& grid, int workers, const float* field, float* padded) {
    for_row_blocks(workers, grid.n, [&grid, field, padded](int first, int last, int) {
        pad_rows(grid, field, padded, first, last);
    });
    std::memcpy(padded + grid.padded_stride * grid.n, padded,
                sizeof(float) * std::size_t(grid.padded_stride));
}

void wrap_pairs(const Grid& grid, float* padded) {
    const int n = grid.n;
    for (int j = 0; j < n; ++j) {
        float* row = padded + 2 * grid.padded_stride * j;
        row[2 * n] = row[0];
        row[2 * n + 1] = row[1];
    }
    std::memcpy(padded + 2 * grid.padded_stride * n, padded,
                sizeof(float) * 2 * std::size_t(grid.padded_stride));
}

namespace {

// Departure point along one axis in grid units, from a cell centre in domain units.
inline float departure(float centre, float velocity, float dt, float cells) {
    return (centre - dt * velocity) * cells - 0.5f;
}

// 1 unless -n < p < 2n (departure points within a period either side); NaN counts as far.
// attention: no && here, so that the loop around it vectorises.
inline int is_far(float p, float near_low, float near_high) {
    return int(!(p > near_low)) | int(!(p < near_high));
}

// corner_along for -n < p < 2n, without remainders or guards.
inline int near_lower(float p, int n, float& weight) {
    const int whole = int(p) - (p < 0);
    weight = p - float(whole);
    return whole < 0 ? whole + n : whole >= n ? whole - n : whole;
}

// Departure points of a row into st.x, st.y; true when all of them lie within a period either
// side.
// attention: always_inline, so that the vector clones of trace_row vectorise it too.
[[gnu::always_inline]] inline bool trace_points(const Grid& grid, float y, const float* a,
                                                const float* b, float dt, RowStencil& st) {
    const int n = grid.n;
    const float cells = float(n), near_low = -float(n), near_high = float(2 * n);
    const float half_cell = grid.half_cell, cell_size = grid.cell_size;
    float* px = st.x;
    float* py = st.y;
    int far = 0;
    for (int i = 0; i < n; ++i) {
        px[i] = departure(half_cell + cell_size * float(i), a[i], dt, cells);
        py[i] = departure(y, b[i], dt, cells);
        far |= is_far(px[i], near_low, near_high) | is_far(py[i], near_low, near_high);
    }
    return far == 0;
}

[[gnu::always_inline]] inline void trace_near(const Grid& grid, RowStencil& st) {
    const int n = grid.n, stride = grid.padded_stride;
    const float* px = st.x;
    const float* py = st.y;
    int* corner = st.corner;
    float* s = st.s;
    float* t = st.t;
    for (int i = 0; i < n; ++i) {
        const int col = near_lower(px[i], n, s[i]), row = near_lower(py[i], n, t[i]);
        corner[i] = col + stride * row;
    }
}

// Only a diverging flow gets here.
void trace_far(const Grid& grid, RowStencil& st) {
    for (int i = 0; i < grid.n; ++i) {
        const Corner cx = corner_along(st.x[i], grid.n), cy = corner_along(st.y[i], grid.n);
        st.corner[i] = cx.lower + grid.padded_stride * cy.lower;
        st.s[i] = cx.weight;
        st.t[i] = cy.weight;
    }
}

} // namespace

VECTOR_CLONES
void trace_row(const Grid& grid, int j, const float* a, const float* b, float dt,
               RowStencil& stencil) {
    if (trace_points(grid, grid.half_cell + grid.cell_size * float(j), a, b, dt, stencil))
        trace_near(grid, stencil);
    else
        trace_far(grid, stencil);
}

namespace {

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

// Cells read four at a time; the rest one by one.
inline int row_blocks(int n) { return n - n % 4; }

} // namespace

VECTOR_CLONES
void read_traced_row(const Grid& grid, const float* source, const RowStencil& st, float* out) {
    const int stride = grid.padded_stride, blocks = row_blocks(grid.n);
    for (int i = 0; i < blocks; i += 4) {
        const float* p[4] = {source + st.corner[i], source + st.corner[i + 1],
                             source + st.corner[i + 2], source + st.corner[i + 3]};
        // (left, right) corner pairs of cells i, i + 1 and of cells i + 2, i + 3, per row
        const Float4 lower01 = joined(load_vector<Float2>(p[0]), load_vector<Float2>(p[1]));
        const Float4 lower23 = joined(load_vector<Float2>(p[2]), load_vector<Float2>(p[3]));
        const Float4 upper01 = joined(load_vector<Float2>(p[0] + stride),
                                      load_vector<Float2>(p[1] + stride));
        const Float4 upper23 = joined(load_vector<Float2>(p[2] + stride),
                                      load_vector<Float2>(p[3] + stride));
        store_vector(out + i, bilinear(load_vector<Float4>(st.s + i), load_vector<Float4>(st.t + i),
                                       __builtin_shufflevector(lower01, lower23, 0, 2, 4, 6),
                                       __builtin_shufflevector(lower01, lower23, 1, 3, 5, 7),
                                       __builtin_shufflevector(upper01, upper23, 0, 2, 4, 6),
                                       __builtin_shufflevector(upper01, upper23, 1, 3, 5, 7)));
    }
    for (int i = blocks; i < grid.n; ++i) out[i] = read_traced(source, stride, st, i);
}

VECTOR_CLONES
void read_traced_pair_row(const Grid& grid, const float* source, const RowStencil& st,
                          float* out_x, float* out_y) {
    const int stride = grid.padded_stride, blocks = row_blocks(grid.n);
    for (int i = 0; i < blocks; i += 4) {
        const float* p[4] = {source + 2 * st.corner[i], source + 2 * st.corner[i + 1],
                             source + 2 * st.corner[i + 2], source + 2 * st.corner[i + 3]};
        const PairColumns lower = transposed(load_vector<Float4>(p[0]), load_vector<Float4>(p[1]),
                                             load_vector<Float4>(p[2]), load_vector<Float4>(p[3]));
        const PairColumns upper = transposed(
            load_vector<Float4>(p[0] + 2 * stride), load_vector<Float4>(p[1] + 2 * stride),
            load_vector<Float4>(p[2] + 2 * stride), load_vector<Float4>(p[3] + 2 * stride));
        const Float4 s = load_vector<Float4>(st.s + i), t = load_vector<Float4>(st.t + i);
        store_vector(out_x + i, bilinear(s, t, lower.x, lower.next_x, upper.x, upper.next_x));
        store_vector(out_y + i, bilinear(s, t, lower.y, lower.next_y, upper.y, upper.next_y));
    }
    for (int i = blocks; i < grid.n; ++i) read_traced_pair(source, stride, st, i, out_x[i], out_y[i]);
}
