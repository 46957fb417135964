// Advection of whole rows: each cell's value is read where the flow over dt came from, the
// back-trace from its centre and a bilinear read on the periodic grid. Split so that the corner
// arithmetic of a row vectorises, serves every field carried along the same flow, and reads the
// source through a copy whose wrapped neighbours need no index arithmetic.
#pragma once

#include "sampler.h"

#include <cstring>

// A Field with column 0 repeated after column GRID_N - 1 and row 0 after row GRID_N - 1, so that
// the corners of a departure point are p, p + 1, p + PADDED_STRIDE and p + PADDED_STRIDE + 1,
// and the two corners of a row can be read as one pair.
constexpr int PADDED_STRIDE = GRID_N + 1;
constexpr int PADDED_CELLS = PADDED_STRIDE * PADDED_STRIDE;
using PaddedField = float[PADDED_CELLS];
// The same for two fields at once, the x and y value of each cell side by side.
using PaddedPairs = float[2 * PADDED_CELLS];

// Copies a Field into padded form, its rows shared by the worker pool.
void pad_field(const float* field, PaddedField& padded);
// Completes padded pairs whose first GRID_N pairs of each of the first GRID_N rows are set.
void wrap_pairs(PaddedPairs& padded);

// Departure points of the GRID_N cells of one row: lower corner in padded cells and the
// weights of the upper column (s) and the upper row (t).
struct RowStencil {
    alignas(32) int corner[GRID_N];
    alignas(32) float s[GRID_N];
    alignas(32) float t[GRID_N];
};

// Back-traces the cells of row j over dt with the velocity (a[i], b[i]) of each cell i.
void trace_row(int j, const float* a, const float* b, float dt, RowStencil& stencil);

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

// Bilinear read of a padded source at the departure point of cell i.
inline float read_traced(const PaddedField& source, const RowStencil& st, int i) {
    const float* p = source + st.corner[i];
    const float s = st.s[i], t = st.t[i];
    return (1 - s) * ((1 - t) * p[0] + t * p[PADDED_STRIDE]) +
           s * ((1 - t) * p[1] + t * p[PADDED_STRIDE + 1]);
}

// Bilinear read of both fields of padded pairs at the departure point of cell i.
inline void read_traced_pair(const PaddedPairs& source, const RowStencil& st, int i, float& x,
                             float& y) {
    const float* p = source + 2 * st.corner[i];
    const float s = st.s[i], t = st.t[i];
    x = (1 - s) * ((1 - t) * p[0] + t * p[2 * PADDED_STRIDE]) +
        s * ((1 - t) * p[2] + t * p[2 * PADDED_STRIDE + 2]);
    y = (1 - s) * ((1 - t) * p[1] + t * p[2 * PADDED_STRIDE + 1]) +
        s * ((1 - t) * p[3] + t * p[2 * PADDED_STRIDE + 3]);
}

// read_traced for every cell of a row, into out[0 .. GRID_N - 1].
void read_traced_row(const PaddedField& source, const RowStencil& st, float* out);
// read_traced_pair for every cell of a row.
void read_traced_pair_row(const PaddedPairs& source, const RowStencil& st, float* out_x,
                          float* out_y);
