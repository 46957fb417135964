#include "viewer.h"

#include "simulation.h"

#include <climits>
#include <cmath>
#include <cstdint>

constexpr int64_t POINTER_SCALE = GRID_N + 1; // 101 at 100: the window spans GRID_N + 1 cells
constexpr double PUSH_LENGTH = 0.1;
constexpr float PAINTED_DENSITY = 25.0f;
// Angular frequencies of the stirring path; they differ by 1/175 so its shape keeps changing.
constexpr double PATH_FREQUENCY_X = 10.0 + 1.0 / 175.0;
constexpr double PATH_FREQUENCY_Y = 10.0;

// Cell along one axis: the coordinate c over the window dimension, times GRID_N + 1, truncated;
// 0 when that is negative or the dimension is 0, capped at the last cell.
// attention: exact, in 64-bit integers. Dividing first in floating point lands just below a
// whole number where a cell starts exactly on a pixel, and |c| * (GRID_N + 1) overflows int.
static int cell_along(int64_t c, int size) {
    const int64_t scaled = c * POINTER_SCALE;
    if (size == 0 || scaled == 0 || (scaled < 0) != (size < 0)) return 0;
    const int64_t cell = (scaled < 0 ? -scaled : scaled) / (size < 0 ? -int64_t(size) : size);
    return cell >= GRID_N - 1 ? GRID_N - 1 : int(cell);
}

static int saturate_to_int(int64_t v) {
    return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : int(v);
}

// attention: 64-bit, since H - y and the differences below overflow int for far-off events.
static int64_t bottom_up(int y) { return int64_t(viewer.window_height) - y; }

int pointer_cell(int x, int y) {
    const int ci = cell_along(x, viewer.window_width);
    const int cj = cell_along(bottom_up(y), viewer.window_height);
    return ci + GRID_N * cj;
}

void on_pointer_drag(int x, int y) {
    const int64_t yy = bottom_up(y);
    double dx = double(int64_t(x) - viewer.last_pointer_x);
    double dy = double(yy - viewer.last_pointer_y);
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len != 0) {
        dx *= PUSH_LENGTH / len;
        dy *= PUSH_LENGTH / len;
    }
    const int k = pointer_cell(x, y);
    gas.force_x[k] = float(gas.force_x[k] + dx);
    gas.force_y[k] = float(gas.force_y[k] + dy);
    gas.density[k] = PAINTED_DENSITY;
    viewer.last_pointer_x = x;
    viewer.last_pointer_y = saturate_to_int(yy);
}

// cos(angle) * amplitude truncated; an infinite angle (no finite sim_time gives one) counts as 0.
static int path_offset(double angle, int amplitude) {
    const double c = std::cos(angle);
    return std::isfinite(c) ? int(c * amplitude) : 0;
}

// The path is centred in the window with a fifth of each dimension as amplitude, the horizontal
// coordinate from the width and the vertical from the height, as on_pointer_drag scales them.
void scripted_pointer(double t) {
    const int w = viewer.window_width, h = viewer.window_height;
    on_pointer_drag(w / 2 - path_offset(PATH_FREQUENCY_X * t, w / 5),
                    h / 2 - path_offset(PATH_FREQUENCY_Y * t, h / 5));
}
