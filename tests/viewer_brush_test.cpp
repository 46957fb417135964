// The brush `area` on sessions of their own at a table of grid sizes: one event puts into the box
// the push and the gas of the design's 100 x 100 event times the share of the box that the design
// cell's square covers, ((N + 1) / (101 N))^2, centred where the pointer is; at the window's edges
// and outside it, the capped design cell's square.
#include "gas-solver/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

constexpr double PAINTED = 25.0;

// The design cell's square along one axis of n cells, in cells: [c (n + 1) / 101, (c + 1) (n + 1)
// / 101), moved back to end at n where it would pass it (below 100 cells a side only).
struct Side {
    double start, end;
};
Side side_of(int design_cell, int n) {
    const double width = (n + 1) / 101.0;
    const double start = std::fmin(design_cell * width, n - width);
    return {start, start + width};
}

struct Totals {
    double force_x = 0, force_y = 0, gas = 0, centre_i = 0, centre_j = 0;
    bool outside = false; // a cell beyond the square's bounding cells touched
};

// Sums over the cells, times the cell's area 1 / n^2, and the density's centre in cells.
Totals totals_of(gas::Session& session, Side across, Side up) {
    const int n = session.grid();
    gas::Simulation& simulation = session.simulation();
    Totals t;
    double mass = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const std::size_t k = std::size_t(i) + std::size_t(n) * std::size_t(j);
            const double d = simulation.density()[k];
            t.force_x += simulation.force_x()[k];
            t.force_y += simulation.force_y()[k];
            mass += d;
            t.centre_i += d * (i + 0.5);
            t.centre_j += d * (j + 0.5);
            const bool inside = i >= std::floor(across.start) && i < std::ceil(across.end) &&
                                j >= std::floor(up.start) && j < std::ceil(up.end);
            if (d != 0 && !inside) t.outside = true;
        }
    t.centre_i /= mass;
    t.centre_j /= mass;
    const double area = 1.0 / (double(n) * double(n));
    t.force_x *= area;
    t.force_y *= area;
    t.gas = mass * area;
    return t;
}

double square_share(int n) {
    const double side = (n + 1) / (101.0 * n);
    return side * side;
}

class BrushSizes : public ::testing::TestWithParam<int> {};

// From the first position (0, 0) to the window's centre in a 500 x 500 window: the push is 0.1
// along the diagonal, the design cell (50, 50).
TEST_P(BrushSizes, OneEventPutsTheDesignsPushAndGasTimesTheSquaresShare) {
    const int n = GetParam();
    gas::Session session(n, 1);
    session.record_window_size(500, 500);
    session.on_pointer_drag(250, 250);
    const double push = 0.1 / std::sqrt(2.0), share = square_share(n);
    const Side side = side_of(50, n);
    const Totals t = totals_of(session, side, side);
    EXPECT_NEAR(t.force_x, push * share, 1e-6 * push * share);
    EXPECT_NEAR(t.force_y, push * share, 1e-6 * push * share);
    EXPECT_NEAR(t.gas, PAINTED * share, 1e-6 * PAINTED * share);
    // The same event at 100 x 100, measured: the totals within 2 % of its.
    gas::Session design(gas::DEFAULT_GRID, 1);
    design.record_window_size(500, 500);
    design.on_pointer_drag(250, 250);
    const Side design_side = side_of(50, gas::DEFAULT_GRID);
    const Totals d = totals_of(design, design_side, design_side);
    EXPECT_NEAR(t.force_x, d.force_x, 0.02 * d.force_x);
    EXPECT_NEAR(t.force_y, d.force_y, 0.02 * d.force_y);
    EXPECT_NEAR(t.gas, d.gas, 0.02 * d.gas);
    EXPECT_FALSE(t.outside);
    EXPECT_NEAR(t.centre_i, (side.start + side.end) / 2, 1e-9 * n);
    EXPECT_NEAR(t.centre_j, (side.start + side.end) / 2, 1e-9 * n);
}

// Events on the edges and beyond them land on the capped design cell's square, with the whole
// share.
TEST_P(BrushSizes, EventsAtAndBeyondTheEdgesForceTheCappedCellsSquare) {
    const int n = GetParam();
    struct Event {
        int x, y, design_i, design_j;
    };
    gas::Session session(n, 1);
    session.record_window_size(500, 500);
    gas::Simulation& simulation = session.simulation();
    // y turned bottom-up: y = 0 is the top row (cell 99), y = 499 the bottom one (cell 0).
    for (const Event e : {Event{499, 0, 99, 99}, Event{0, 499, 0, 0}, Event{-30, 650, 0, 0},
                          Event{2000000000, -2000000000, 99, 99}, Event{250, 0, 50, 99}}) {
        SCOPED_TRACE(testing::Message() << "event (" << e.x << ", " << e.y << ")");
        for (float* field : {simulation.density(), simulation.force_x(), simulation.force_y()})
            std::fill_n(field, std::size_t(n) * std::size_t(n), 0.0f);
        session.on_pointer_drag(e.x, e.y);
        const Totals t = totals_of(session, side_of(e.design_i, n), side_of(e.design_j, n));
        EXPECT_NEAR(t.gas, PAINTED * square_share(n), 1e-6 * PAINTED * square_share(n));
        EXPECT_FALSE(t.outside);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BrushSizes, testing::Values(64, 100, 128, 256, 1000, 1024, 2048),
                         testing::PrintToStringParamName());

// At 100 x 100 the square is the one cell under the pointer, whole: its density is set to 25,
// as brush cell sets it, and nothing else is touched.
TEST(BrushAtTheDesignsSize, IsTheOneCellUnderThePointer) {
    gas::Session area(100, 1), cell(100, 1);
    cell.settings().brush = gas::Brush::cell;
    for (gas::Session* s : {&area, &cell}) {
        s->record_window_size(500, 500);
        s->on_pointer_drag(120, 400);
        s->on_pointer_drag(123, 397);
    }
    for (int f = 0; f < gas::Simulation::FIELD_COUNT; ++f) {
        const gas::FieldView a = area.simulation().field(f), c = cell.simulation().field(f);
        for (int k = 0; k < a.rows * a.columns; ++k)
            ASSERT_EQ(a.values[k], c.values[k]) << a.name << " " << k;
    }
    EXPECT_EQ(area.simulation().density()[area.pointer_cell(123, 397)], 25.0f);
}

} // namespace
