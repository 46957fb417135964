#include "advection.h"
#include "vector_clones.h"

#include <cstring>

VECTOR_CLONES
void pad_field(const float* field, PaddedField& padded) {
    for (int j = 0; j < GRID_N; ++j) {
        float* row = padded + PADDED_STRIDE * j;
        std::memcpy(row, field + GRID_N * j, sizeof(float) * GRID_N);
        row[GRID_N] = row[0];
    }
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
