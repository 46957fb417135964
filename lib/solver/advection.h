// Advection of whole rows: each cell's value is read where the flow over dt came from, the
// back-trace from its centre and a bilinear read on the periodic grid. Split so that the corner
// arithmetic of a row vectorises, serves every field carried along the same flow, and reads the
// source through a copy whose wrapped neighbours need no index arithmetic.
//
// The row functions are templates on the grid size N, inlined into the row loops of the steps:
// N = 0 reads the size from the Grid at run time, any other N is a size the compiler knows
// (kernels.h), and both do the same operations in the same order, so they give the same bits.
#pragma once

#include "sampler.h"
#include "state.h"

#include <cstring>

// A padded field is a grid field with column 0 repeated after column n - 1 and row 0 after row
// n - 1, rows of n + 1, so that the corners of a departure point are p, p + 1, p + n + 1 and
// p + n + 2, and the two corners of a row can be read as one pair. Padded pairs hold two fields
// at once, the x and y value of each cell side by side.

// Copies a grid field into padded form, its rows shared by `workers`.
void pad_field(const Grid& grid, Workers& workers, const float* field, float* padded);
// Completes padded pairs whose first n pairs of each of the first n rows are set.
void wrap_pairs(const Grid& grid, float* padded);

// The bilinear reads below blend the four corners as (1 - s)((1 - t) lower left + t upper left)
// + s((1 - t) lower right + t upper right). The row readers do it for four cells at a time in
// small vectors of the compiler's vector extension, lane by lane the same operations, so they
// give the same bits as the single-cell reads.
typedef float Float2 __attribute__((vector_size(8)));
typedef float Float4 __attribute__((vector_size(16)));

template <typename Vector> inline Vector load_vector(const float* p) {
    Vector v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_vector(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

// The grid size: N when it is known at compile time, else the Grid's.
template <int N> inline int cells(const Grid& grid) { return N ? N : grid.n; }

// Bilinear read of a padded source of rows of `stride` at the departure point of cell i.
inline float read_traced(const float* source, int stride, const RowStencil& st, int i) {
    const float* p = source + st.corner[i];
    const float s = st.s[i], t = st.t[i];
    return (1 - s) * ((1 - t) * p[0] + t * p[stride]) + s * ((1 - t) * p[1] + t * p[stride + 1]);
}

// Bilinear read of both fields of padded pairs at the departure point of cell i.
inline void read_traced_pair(const float* source, int stride, const RowStencil& st, int i,
                             float& x, float& y) {
    const float* p = source + 2 * st.corner[i];
    const float s = st.s[i], t = st.t[i];
    x = (1 - s) * ((1 - t) * p[0] + t * p[2 * stride]) +
        s * ((1 - t) * p[2] + t * p[2 * stride + 2]);
    y = (1 - s) * ((1 - t) * p[1] + t * p[2 * stride + 1]) +
        s * ((1 - t) * p[3] + t * p[2 * stride + 3]);
}

namespace advection {

// Departure point along one axis in grid units, from a cell centre in domain units.
inline float departure(float centre, float velocity, float dt, float n) {
    return (centre - dt * velocity) * n - 0.5f;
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

// Departure points of a row into x, y; true when all of them lie within a period either side.
template <int N>
[[gnu::always_inline]] inline bool trace_points(int n, float y, const float* __restrict a,
                                                const float* __restrict b, float dt,
                                                float* __restrict x_out, float* __restrict y_out) {
    const float size = float(n), near_low = -float(n), near_high = float(2 * n);
    const float half_cell = 0.5f / float(n), cell_size = 1.0f / float(n);
    int far = 0;
    for (int i = 0; i < (N ? N : n); ++i) {
        x_out[i] = departure(half_cell + cell_size * float(i), a[i], dt, size);
        y_out[i] = departure(y, b[i], dt, size);
        far |= is_far(x_out[i], near_low, near_high) | is_far(y_out[i], near_low, near_high);
    }
    return far == 0;
}

template <int N>
[[gnu::always_inline]] inline void trace_near(int n, const float* __restrict px,
                                              const float* __restrict py, int* __restrict corner,
                                              float* __restrict s, float* __restrict t) {
    for (int i = 0; i < (N ? N : n); ++i) {
        const int col = near_lower(px[i], n, s[i]), row = near_lower(py[i], n, t[i]);
        corner[i] = col + (n + 1) * row;
    }
}

// Only a diverging flow gets here.
inline void trace_far(int n, RowStencil& st) {
    for (int i = 0; i < n; ++i) {
        const Corner cx = corner_along(st.x[i], n), cy = corner_along(st.y[i], n);
        st.corner[i] = cx.lower + (n + 1) * cy.lower;
        st.s[i] = cx.weight;
        st.t[i] = cy.weight;
    }
}

inline Float4 joined(Float2 low, Float2 high) { return __builtin_shufflevector(low, high, 0, 1, 2, 3); }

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

} // namespace advection

// Back-traces the cells of row j over dt with the velocity (a[i], b[i]) of each cell i.
template <int N>
[[gnu::always_inline]] inline void trace_row(const Grid& grid, int j, const float* a,
                                             const float* b, float dt, RowStencil& st) {
    const int n = cells<N>(grid);
    const float y = 0.5f / float(n) + 1.0f / float(n) * float(j);
    // The stencil's arrays start on 64-byte boundaries (state.h).
    float* x = static_cast<float*>(__builtin_assume_aligned(st.x, 64));
    float* y_points = static_cast<float*>(__builtin_assume_aligned(st.y, 64));
    if (advection::trace_points<N>(n, y, a, b, dt, x, y_points))
        advection::trace_near<N>(n, x, y_points, static_cast<int*>(__builtin_assume_aligned(st.corner, 64)),
                                 static_cast<float*>(__builtin_assume_aligned(st.s, 64)),
                                 static_cast<float*>(__builtin_assume_aligned(st.t, 64)));
    else
        advection::trace_far(n, st);
}

// read_traced for every cell of a row, into out[0 .. n - 1].
template <int N>
[[gnu::always_inline]] inline void read_traced_row(const Grid& grid, const float* source,
                                                   const RowStencil& st, float* out) {
    using namespace advection;
    const int n = cells<N>(grid), stride = n + 1, blocks = n - n % 4; // four cells at a time
    // attention: the stencil's arrays in locals, as the stores below (memcpy) may alias anything
    // and would otherwise have them read from the stencil again for every block.
    const int* const corner = st.corner;
    const float* const st_s = st.s;
    const float* const st_t = st.t;
    for (int i = 0; i < blocks; i += 4) {
        const float* p[4] = {source + corner[i], source + corner[i + 1], source + corner[i + 2],
                             source + corner[i + 3]};
        // (left, right) corner pairs of cells i, i + 1 and of cells i + 2, i + 3, per row
        const Float4 lower01 = joined(load_vector<Float2>(p[0]), load_vector<Float2>(p[1]));
        const Float4 lower23 = joined(load_vector<Float2>(p[2]), load_vector<Float2>(p[3]));
        const Float4 upper01 = joined(load_vector<Float2>(p[0] + stride),
                                      load_vector<Float2>(p[1] + stride));
        const Float4 upper23 = joined(load_vector<Float2>(p[2] + stride),
                                      load_vector<Float2>(p[3] + stride));
        store_vector(out + i, bilinear(load_vector<Float4>(st_s + i), load_vector<Float4>(st_t + i),
                                       __builtin_shufflevector(lower01, lower23, 0, 2, 4, 6),
                                       __builtin_shufflevector(lower01, lower23, 1, 3, 5, 7),
                                       __builtin_shufflevector(upper01, upper23, 0, 2, 4, 6),
                                       __builtin_shufflevector(upper01, upper23, 1, 3, 5, 7)));
    }
    for (int i = blocks; i < n; ++i) out[i] = read_traced(source, stride, st, i);
}

// read_traced_pair for every cell of a row.
template <int N>
[[gnu::always_inline]] inline void read_traced_pair_row(const Grid& grid, const float* source,
                                                        const RowStencil& st, float* out_x,
                                                        float* out_y) {
    using namespace advection;
    const int n = cells<N>(grid), stride = n + 1, blocks = n - n % 4;
    const int* const corner = st.corner; // in locals: see read_traced_row
    const float* const st_s = st.s;
    const float* const st_t = st.t;
    for (int i = 0; i < blocks; i += 4) {
        const float* p[4] = {source + 2 * corner[i], source + 2 * corner[i + 1],
                             source + 2 * corner[i + 2], source + 2 * corner[i + 3]};
        const PairColumns lower = transposed(load_vector<Float4>(p[0]), load_vector<Float4>(p[1]),
                                             load_vector<Float4>(p[2]), load_vector<Float4>(p[3]));
        const PairColumns upper = transposed(
            load_vector<Float4>(p[0] + 2 * stride), load_vector<Float4>(p[1] + 2 * stride),
            load_vector<Float4>(p[2] + 2 * stride), load_vector<Float4>(p[3] + 2 * stride));
        const Float4 s = load_vector<Float4>(st_s + i), t = load_vector<Float4>(st_t + i);
        store_vector(out_x + i, bilinear(s, t, lower.x, lower.next_x, upper.x, upper.next_x));
        store_vector(out_y + i, bilinear(s, t, lower.y, lower.next_y, upper.y, upper.next_y));
    }
    for (int i = blocks; i < n; ++i) read_traced_pair(source, stride, st, i, out_x[i], out_y[i]);
}
