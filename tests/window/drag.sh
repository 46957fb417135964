#!/usr/bin/env bash
# A drag paints white gas under the pointer: a stroke across the upper left of the window, then
# the button held at its end, moving between two pixels of one cell, which keeps repainting that
# cell without pushing the gas away. The gas fades and spreads within a fraction of a second, so
# the pictures are taken while the button is still held.
source "$(dirname "$0")/lib.sh"

start_black_window "$1"

stroke_y=150
stroke_start=100
# The held pointer moves between the first two pixels of a cell: one cell while cells are two
# pixels wide or more.
hold_x=$(cell_start 200 500)
read -r node_x node_y <<<"$(node_pixel "$hold_x" "$stroke_y" 500 500)"
spacing=$((500 / (GRID_N + 1) + 1))
# Two node spacings around the painted node: it sits up to one spacing up and right of the
# pointer, and the flow of the stroke may carry the gas along by about as much again.
near_end=$(square_around "$node_x" "$node_y" $((2 * spacing)))

# attention: the button is released only once the gas was seen, and the pointer keeps painting
# the cell while each look is taken. Held for a fixed time instead, it could be up before a look
# on a loaded machine, where frames and screenshots are slow.
drag_and_hold $(line_points "$stroke_start" "$stroke_y" "$hold_x" "$stroke_y" 25)

shots=0
white_near_end() {
    wiggle_held "$hold_x" "$stroke_y"
    shots=$((shots + 1))
    shot=$(screenshot "holding_$shots")
    stop_wiggle
    [ "$(count_pixels "$shot" white "$near_end")" -gt 0 ]
}
wait_until 30 white_near_end || fail "no white gas within $near_end, around the held pointer"
release_button
echo "white under the pointer in screenshot $shots"

# Rows count upward from the bottom: turned the wrong way, the stroke would show in the lower
# half. Columns the wrong way round would have put the white around x = 300, not under the
# pointer. (Where the stroke began is no test: its push carries that gas off to the right, at a
# speed that depends on the grid.)
[ "$(count_pixels "$shot" lit 500x200+0+300)" -eq 0 ] || fail "gas in the lower part of the window"

close_window
echo "frame rate $(frame_rate) fps"
