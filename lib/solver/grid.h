// Geometry of an n × n periodic grid over the unit square, from its size alone.
#pragma once

// Cell (i, j), i the column (x, rightward), j the row (y, upward), sits at i + n j in a grid
// field. Transform rows hold n reals, or n / 2 + 1 complex pairs: cell (i, j) at i + stride j in
// real form, coefficient c of row j at 2c + stride j (real part) and the element after it.
struct Grid {
    explicit Grid(int cells) noexcept
        : n(cells), field_size(cells * cells), spectral_columns(cells / 2 + 1),
          spectral_stride(2 * spectral_columns), spectral_size(cells * spectral_stride),
          padded_stride(cells + 1), padded_cells(padded_stride * padded_stride),
          transform_scale(1.0f / (float(cells) * float(cells))) {}

    int n;
    int field_size;       // n²
    int spectral_columns; // n / 2 + 1: 51 at 100
    int spectral_stride;  // n + 2: 102 at 100
    int spectral_size;    // n (n + 2)
    // A padded field repeats column 0 after column n - 1 and row 0 after row n - 1.
    int padded_stride;    // n + 1
    int padded_cells;     // (n + 1)²
    float transform_scale; // 1 / n²: 0.0001 at 100, undoes a forward and an inverse transform
};
