#!/usr/bin/env bash
# The time step has no lower bound, and a step far below zero must not end the simulation: stir,
# press t until the step is below the one where the damping of the highest wave number,
# exp(0.001 |dt| r) with r = 2 (N / 2)^2, overflows a float (every frame then ends at rest: -18
# at 100 cells), let it run, press y back to the start step as it runs, drag: new white gas
# appears under the pointer and moves along the push. Every step is printed, and the program
# closes with status 0.
source "$(dirname "$0")/lib.sh"

start_black_window "$1"

rest_step=$(awk -v n="$GRID_N" 'BEGIN { printf "%.4f", log(3.4028234e38) / (0.001 * n * n / 2) }')
# From the start step 0.5, 100 presses past the rest step, and never fewer than to -18.1.
presses=$(awk -v s="$rest_step" 'BEGIN { p = int((0.5 + s) / 0.001) + 100
                                         print (p > 18600 ? p : 18600) }')
echo "$presses presses of t, below -$rest_step"

# Stirred gas, pushed and painted by hand and by the scripted pointer.
press a
drag $(line_points 100 250 400 250 60)
wait_for_frames 30 20
press a

down=$(printf 't%.0s' $(seq "$presses"))
press $(grep -o . <<<"$down")
lowest=$(expected_dt_lines "$down" | tail -n 1)
wait_for_line 120 "$lowest"
[ "$(dt_lines)" = "$(expected_dt_lines "$down")" ] ||
    fail "the $presses time-step lines differ from the 64-bit sums"
# Rounding leaves the 500th step just below zero.
[ "$(dt_lines | sed -n 500p)" = "dt = -0.000000" ] || fail "press 500 printed $(dt_lines | sed -n 500p)"

# At rest the gas only fades, 0.995 a frame: after 400 frames nothing painted before is white.
wait_for_frames 120 400
[ "$(image_size "$(screenshot at_rest)")" = 500x500 ] || fail "no full picture at $lowest"
[ "$(count_pixels "$WORK_DIR/at_rest.png" white)" -eq 0 ] || fail "white gas left at $lowest"

# Frames run on while y is pressed. Those at the steps passed on the way, from the rest step up
# to zero, grow the flow again from the faint remains of the old pushes: it must be at rest again
# once the step is positive.
press $(grep -o . <<<"${down//t/y}")
wait_for_line 120 "$(expected_dt_lines "$down${down//t/y}" | tail -n 1)"
wait_for_frames 30 5

# A stroke to the right along the top, then the button held on one cell and the pointer moved
# between two of its pixels during each look, which keeps painting the cell: white under the
# pointer while held, and white carried to the right of it by the stroke's push.
# attention: the button is released only once both were seen. Held for a fixed time instead, it
# could be up before a look on a loaded machine, where frames and screenshots are slow.
stroke_y=80
hold_x=$(cell_start 250 500)
read -r node_x node_y <<<"$(node_pixel "$hold_x" "$stroke_y" 500 500)"
spacing=$((500 / (GRID_N + 1) + 1))
near_end=$(square_around "$node_x" "$node_y" $((2 * spacing)))
beyond_end="150x$((4 * spacing + 1))+$((node_x + 3 * spacing))+$((node_y - 2 * spacing))"
drag_and_hold $(line_points 100 "$stroke_y" "$hold_x" "$stroke_y" 25)

shots=0
white_in() {
    wiggle_held "$hold_x" "$stroke_y"
    shots=$((shots + 1))
    shot=$(screenshot "after_$shots")
    stop_wiggle
    [ "$(count_pixels "$shot" white "$1")" -gt 0 ]
}
wait_until 30 white_in "$near_end" || fail "no white gas within $near_end, under the held pointer"
wait_until 30 white_in "$beyond_end" || fail "no white gas carried into $beyond_end by the push"
release_button
echo "white beyond the stroke's end in screenshot $shots"

close_window
echo "frame rate $(frame_rate) fps"
