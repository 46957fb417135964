// The two in-place transforms against their definitions, evaluated directly in double precision.
#include "solver_fixture.h"

#include <complex>
#include <initializer_list>
#include <vector>

namespace {

using Complex = std::complex<double>;
constexpr double TWO_PI = 6.283185307179586;

// Complex values of a spectrum (SPECTRAL_COLUMNS columns) or a grid (GRID_N columns) of GRID_N
// rows, by column and row.
struct Table {
    int columns;
    std::vector<Complex> values;
    explicit Table(int column_count)
        : columns(column_count), values(size_t(column_count) * GRID_N) {}
    Complex& at(int column, int row) { return values[size_t(column) + size_t(columns) * row]; }
    const Complex& at(int column, int row) const {
        return values[size_t(column) + size_t(columns) * row];
    }
};

// e^(sign 2 pi i m / GRID_N) for m = 0 .. GRID_N - 1: phases of index products taken mod GRID_N
// stay exact however large the product.
std::vector<Complex> unit_roots(int sign) {
    std::vector<Complex> roots(GRID_N);
    for (int m = 0; m < GRID_N; ++m)
        roots[m] = std::polar(1.0, sign * TWO_PI * m / GRID_N);
    return roots;
}

// Direct forward transform (exponent sign -1) of the grid values of `field`: coefficient (c, q)
// = sum over (i, j) of x(i, j) e^(-2 pi i (c i + q j) / GRID_N), c = 0 .. GRID_N / 2.
Table direct_forward(const float* field) {
    const std::vector<Complex> root = unit_roots(-1);
    Table along_rows(SPECTRAL_COLUMNS), result(SPECTRAL_COLUMNS);
    for (int j = 0; j < GRID_N; ++j)
        for (int c = 0; c < SPECTRAL_COLUMNS; ++c)
            for (int i = 0; i < GRID_N; ++i)
                along_rows.at(c, j) += double(field[spectral_cell(i, j)]) * root[(c * i) % GRID_N];
    for (int c = 0; c < SPECTRAL_COLUMNS; ++c)
        for (int q = 0; q < GRID_N; ++q)
            for (int j = 0; j < GRID_N; ++j)
                result.at(c, q) += along_rows.at(c, j) * root[(q * j) % GRID_N];
    return result;
}

// Direct inverse transform (exponent sign +1) of the coefficients of `field`, conjugate-symmetric
// or not: complex inverse transforms along j for each column c, then for each row the real
// inverse transform that reads only the real parts of c = 0 and c = GRID_N / 2:
//   x[i] = Re X0 + Re X_{N/2} (-1)^i
//          + 2 sum_{c=1}^{N/2-1} (Re X_c cos(2 pi c i/N) - Im X_c sin(2 pi c i/N)).
Table direct_inverse(const float* field) {
    const std::vector<Complex> root = unit_roots(+1);
    Table along_columns(SPECTRAL_COLUMNS), result(GRID_N);
    for (int c = 0; c < SPECTRAL_COLUMNS; ++c)
        for (int j = 0; j < GRID_N; ++j)
            for (int q = 0; q < GRID_N; ++q) {
                const int e = coefficient(c, q);
                along_columns.at(c, j) += Complex(field[e], field[e + 1]) * root[(q * j) % GRID_N];
            }
    for (int j = 0; j < GRID_N; ++j)
        for (int i = 0; i < GRID_N; ++i) {
            double x = along_columns.at(0, j).real() +
                       along_columns.at(GRID_N / 2, j).real() * (i % 2 ? -1 : 1);
            for (int c = 1; c < GRID_N / 2; ++c)
                x += 2 * (along_columns.at(c, j) * root[(c * i) % GRID_N]).real();
            result.at(i, j) = x;
        }
    return result;
}

double root_mean_square(const Table& table) {
    double sum = 0;
    for (const Complex& value : table.values)
        sum += std::norm(value);
    return std::sqrt(sum / double(table.values.size()));
}

using TransformTest = FreshState;

// A forward and an inverse transform multiply by GRID_N^2 and nothing else, on either field
// (the plans were made on spectral_x and run on both). The spare floats of each row hold junk
// that the forward transform must not read.
TEST_F(TransformTest, ForwardThenInverseReturnsTheGridValuesTimesTheScale) {
    for (float* field : {gas.spectral_x, gas.spectral_y}) {
        SCOPED_TRACE(field == gas.spectral_x ? "spectral_x" : "spectral_y");
        fill_random(field, SPECTRAL_SIZE, -1.0f, 1.0f, 11);
        for (int j = 0; j < GRID_N; ++j)
            field[spectral_cell(GRID_N, j)] = field[spectral_cell(GRID_N + 1, j)] = 1.0e6f;
        const std::vector<float> original(field, field + SPECTRAL_SIZE);
        forward_transform(field);
        inverse_transform(field);
        // Values of size 1: a single-precision transform of GRID_N^2 points errs by about
        // 6e-8 * log2(GRID_N^2) (about 1e-6 at 100) of the data's size; 1e-5 leaves margin and
        // is far below a wrong scale, a shifted element or junk read from the spare floats.
        for (int j = 0; j < GRID_N; ++j)
            for (int i = 0; i < GRID_N; ++i)
                ASSERT_NEAR(TRANSFORM_SCALE * field[spectral_cell(i, j)],
                            original[spectral_cell(i, j)], 1e-5)
                    << "cell (" << i << ", " << j << ")";
    }
}

TEST_F(TransformTest, ForwardMatchesTheDirectTransformWithSignMinusOne) {
    fill_random(gas.spectral_x, SPECTRAL_SIZE, -1.0f, 1.0f, 12);
    const Table expected = direct_forward(gas.spectral_x);
    forward_transform(gas.spectral_x);
    // Coefficients are sums of GRID_N^2 terms of size 1; single-precision rounding leaves about
    // 1e-6 of their typical size (see the round trip), a sign or index error leaves all of it.
    const double tolerance = 1e-5 * root_mean_square(expected);
    for (int q = 0; q < GRID_N; ++q)
        for (int c = 0; c < SPECTRAL_COLUMNS; ++c) {
            const int e = coefficient(c, q);
            ASSERT_LE(
                std::abs(Complex(gas.spectral_x[e], gas.spectral_x[e + 1]) - expected.at(c, q)),
                tolerance)
                << "coefficient c = " << c << ", row " << q;
        }
}

// The velocity step projects column c = GRID_N / 2 so that it is no longer conjugate-symmetric,
// and the result depends on how the inverse reads such data; the library documents only
// symmetric input, so the reading is pinned here with random data in every element, the
// imaginary parts of c = 0 and c = GRID_N / 2 included.
TEST_F(TransformTest, InverseOfDataThatIsNotSymmetricMatchesTheDirectDefinition) {
    fill_random(gas.spectral_x, SPECTRAL_SIZE, -1.0f, 1.0f, 13);
    const Table expected = direct_inverse(gas.spectral_x);
    inverse_transform(gas.spectral_x);
    // Same reasoning as for the forward transform. A reading that symmetrised the columns first,
    // or took the imaginary parts of c = 0 and c = GRID_N / 2, errs by a sizeable fraction of
    // the typical value.
    const double tolerance = 1e-5 * root_mean_square(expected);
    for (int j = 0; j < GRID_N; ++j)
        for (int i = 0; i < GRID_N; ++i)
            ASSERT_NEAR(gas.spectral_x[spectral_cell(i, j)], expected.at(i, j).real(), tolerance)
                << "cell (" << i << ", " << j << ")";
}

} // namespace
