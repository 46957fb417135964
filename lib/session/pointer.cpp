#include "gas-solver/session.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

constexpr double PUSH_LENGTH = 0.1;
constexpr float PAINTED_DENSITY = 25.0f;
// Angular frequencies of the stirring path; they differ by 1/175 so its shape keeps changing.
constexpr double PATH_FREQUENCY_X = 10.0 + 1.0 / 175.0;
constexpr double PATH_FREQUENCY_Y = 10.0;

// Cell along one axis of n cells: the coordinate c over the window dimension, times n + 1 (101
// at 100: the window spans n + 1 cells), truncated; 0 when that is negative or the dimension is
// 0, capped at the last cell.
// attention: exact, in 64-bit integers. Dividing first in floating point lands just below a
// whole number where a cell starts exactly on a pixel, and |c| * (n + 1) overflows int.
int cell_along(int64_t c, int size, int n) {
    const int64_t scaled = c * (int64_t(n) + 1);
    if (size == 0 || scaled == 0 || (scaled < 0) != (size < 0)) return 0;
    const int64_t cell = (scaled < 0 ? -scaled : scaled) / (size < 0 ? -int64_t(size) : size);
    return cell >= n - 1 ? n - 1 : int(cell);
}

// The brush `area` covers one cell of the design's grid, mapped onto the simulation's the way the
// pointer is: the window spans DESIGN_SPAN design cells and n + 1 grid cells.
constexpr int DESIGN_GRID = 100;
constexpr int64_t DESIGN_SPAN = DESIGN_GRID + 1;

// The design cell c's square along one axis of n grid cells, in units of 1 / DESIGN_SPAN of a
// grid cell: from c (n + 1) for n + 1 units, moved back inside the grid where it would pass its
// end (below 100 cells only, the last design cell's), as the cell index is capped.
struct SquareSide {
    int64_t start, end;
    int first, last; // the grid cells it overlaps
};

SquareSide square_side(int design_cell, int n) {
    const int64_t side = int64_t(n) + 1;
    const int64_t start = std::min(design_cell * side, DESIGN_SPAN * n - side);
    const int64_t end = start + side;
    return {start, end, int(start / DESIGN_SPAN), int((end - 1) / DESIGN_SPAN)};
}

// How much of grid cell g the side covers, 0 to DESIGN_SPAN.
int64_t overlap(const SquareSide& s, int g) {
    return std::min(s.end, DESIGN_SPAN * (g + 1)) - std::max(s.start, DESIGN_SPAN * g);
}

int saturate_to_int(int64_t v) { return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : int(v); }

// attention: 64-bit, since H - y and the differences below overflow int for far-off events.
int64_t bottom_up(int y, int height) { return int64_t(height) - y; }

// cos(angle) * amplitude truncated; an infinite angle (no finite sim_time gives one) counts as 0.
int path_offset(double angle, int amplitude) {
    const double c = std::cos(angle);
    return std::isfinite(c) ? int(c * amplitude) : 0;
}

} // namespace

namespace gas {

int Session::pointer_cell(int x, int y) const noexcept {
    const int n = grid();
    const int ci = cell_along(x, settings_.window_width, n);
    const int cj = cell_along(bottom_up(y, settings_.window_height), settings_.window_height, n);
    return ci + n * cj;
}

void Session::on_pointer_drag(int x, int y) noexcept {
    ViewerSettings& s = settings_;
    const int64_t yy = bottom_up(y, s.window_height);
    double dx = double(int64_t(x) - s.last_pointer_x);
    double dy = double(yy - s.last_pointer_y);
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len != 0) {
        dx *= PUSH_LENGTH / len;
        dy *= PUSH_LENGTH / len;
    }
    if (s.brush == Brush::cell)
        push_cell(pointer_cell(x, y), dx, dy);
    else
        push_area(cell_along(x, s.window_width, DESIGN_GRID),
                  cell_along(yy, s.window_height, DESIGN_GRID), dx, dy);
    s.last_pointer_x = x;
    s.last_pointer_y = saturate_to_int(yy);
}

void Session::push_cell(int k, double dx, double dy) noexcept {
    Simulation& simulation = *simulation_;
    simulation.force_x()[k] = float(simulation.force_x()[k] + dx);
    simulation.force_y()[k] = float(simulation.force_y()[k] + dy);
    simulation.density()[k] = PAINTED_DENSITY;
}

// Each cell takes the share w of the square it overlaps: force += push · w, density moves toward
// the painted value by w and is set to it where w = 1. At 100 × 100 the square is one cell, w = 1.
void Session::push_area(int design_ci, int design_cj, double dx, double dy) noexcept {
    const int n = grid();
    const SquareSide across = square_side(design_ci, n), up = square_side(design_cj, n);
    constexpr int64_t WHOLE = DESIGN_SPAN * DESIGN_SPAN; // a cell the square covers whole
    Simulation& simulation = *simulation_;
    float* const force_x = simulation.force_x();
    float* const force_y = simulation.force_y();
    float* const density = simulation.density();
    for (int j = up.first; j <= up.last; ++j) {
        const int64_t height = overlap(up, j);
        for (int i = across.first; i <= across.last; ++i) {
            const int64_t covered = overlap(across, i) * height;
            const std::size_t k = std::size_t(i) + std::size_t(n) * std::size_t(j);
            const double w = double(covered) / double(WHOLE);
            force_x[k] = float(force_x[k] + dx * w);
            force_y[k] = float(force_y[k] + dy * w);
            density[k] = covered == WHOLE ? PAINTED_DENSITY
                                          : float(density[k] + w * (PAINTED_DENSITY - density[k]));
        }
    }
}

// The path is centred in the window with a fifth of each dimension as amplitude, the horizontal
// coordinate from the width and the vertical from the height, as on_pointer_drag scales them.
void Session::scripted_pointer(double t) noexcept {
    const int w = settings_.window_width, h = settings_.window_height;
    on_pointer_drag(w / 2 - path_offset(PATH_FREQUENCY_X * t, w / 5),
                    h / 2 - path_offset(PATH_FREQUENCY_Y * t, h / 5));
}

} // namespace gas
