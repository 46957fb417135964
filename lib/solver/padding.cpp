/*
 * Fills the repeated last column and row of padded fields, so that a bilinear read across the
 * periodic edge needs no wrapping.
 */
#include "advection.h"
#include "threads.h"

#include <cstring>

static void pad_rows(const Grid& grid, const float* field, float* padded, int first, int last) {
    const int n = grid.n;
    for (int j = first; j < last; ++j) {
        float* row = padded + grid.padded_stride * j;
        std::memcpy(row, field + n * j, sizeof(float) * std::size_t(n));
        // At n = 100 rows are 101 floats apart, and element 100 repeats element 0.
        row[n] = row[0];
    }
}

void pad_field(const Grid& grid, Workers& workers, const float* field, float* padded) {
    for_row_blocks(workers, grid.n, [&grid, field, padded](int first, int last, int) {
        pad_rows(grid, field, padded, first, last);
    });
    // Must follow the row copies: row 0 goes over with its wrapped column, which also sets the far
    // corner to cell (0, 0).
    std::memcpy(padded + grid.padded_stride * grid.n, padded,
                sizeof(float) * std::size_t(grid.padded_stride));
}

void wrap_pairs(const Grid& grid, float* padded) {
    const int n = grid.n;
    for (int j = 0; j < n; ++j) {
        float* row = padded + 2 * grid.padded_stride * j;
        // Two floats per cell, so the repeated pair sits at 2n and 2n + 1.
        row[2 * n] = row[0];
        row[2 * n + 1] = row[1];
    }
    std::memcpy(padded + 2 * grid.padded_stride * n, padded,
                sizeof(float) * 2 * std::size_t(grid.padded_stride));
}
