// Advection of whole rows: each cell's value is read where the flow over dt came from, the
// back-trace from its centre and a bilinear read on the periodic grid. Split so that the corner
// arithmetic of a row vectorises, serves every field carried along the same flow, and reads the
// source through a copy whose wrapped neighbours need no index arithmetic.
#pragma once

#include "sampler.h"
#include "state.h"

#include <cstring>

// A padded field is a grid field with column 0 repeated after column n - 1 and row 0 after row
// n - 1, rows of n + 1, so that the corners of a departure point are p, p + 1, p + n + 1 and
// p + n + 2, and the two corners of a row can be read as one pair. Padded pairs hold two fields
// at once, the x and y value of each cell side by side.

// Copies a grid field into padded form, its rows shared by `workers`.
void pad_field(const Grid& grid, int workers, const float* field, float* padded);
// Completes padded pairs whose first n pairs of each of the first n rows are set.
void wrap_pairs(const Grid& grid, float* padded);

// Back-traces the cells of row j over dt with the velocity (a[i], b[i]) of each cell i.
void trace_row(const Grid& grid, int j, const float* a, const float* b, float dt,
               RowStencil& stencil);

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

// read_traced for every cell of a row, into out[0 .. n - 1].
void read_traced_row(const Grid& grid, const float* source, const RowStencil& st, float* out);
// read_traced_pair for every cell of a row.
void read_traced_pair_row(const Grid& grid, const float* source, const RowStencil& st,
                          float* out_x, float* out_y);
