#!/usr/bin/env bash
# Stress: thousands of drag moves, inside the window and far outside it, while keys toggle every
# mode and the window shrinks to 1 x 1 and grows to 800 x 600. Afterwards the program still
# answers a key, paints under the pointer at the new size, and closes with status 0.
source "$(dirname "$0")/lib.sh"

start_solver "$1"
# Away from the screen's corner, so that the moves reach left of and above the window as well.
place_window 150 150
wait_for_frames 30 3

RANDOM=2024
flood=(250 250)
for _ in $(seq 3000); do flood+=($((RANDOM % 800 - 150)) $((RANDOM % 800 - 150))); done
flood_started=$(now_ms)
drag_in_background 0.001 "${flood[@]}"

# Every round toggles a, w and v twice and lowers and raises the step once, so it ends with all
# modes off; the t/y pairs check the order and count of the printed steps.
key_round=(a w v t a v w y)
pressed=()
press_rounds() {
    local i
    for ((i = 0; i < $1; ++i)); do
        press "${key_round[@]}"
        pressed+=("${key_round[@]}")
    done
}
press_rounds 5
resize_window 1 1
wait_for_frames 60 20
press_rounds 5
resize_window 800 600
press_rounds 5
drag_finish
echo "3000 moves and ${#pressed[@]} keys in $(($(now_ms) - flood_started)) ms"

press y
expected=$(expected_dt_lines "$(printf '%s' "${pressed[@]}")y")
wait_for_line 30 "${expected##*$'\n'}"
[ "$(dt_lines)" = "$expected" ] || fail "the time-step lines differ from the keys pressed"

# The pointer at the new size: paint at a spot where no earlier gas is still white.
target_y=450
target_x=$(cell_start 600 800) # held between this and the next pixel, both in one cell
read -r node_x node_y <<<"$(node_pixel "$target_x" "$target_y" 800 600)"
spacing=$((800 / (GRID_N + 1) + 1))
near_target=$(square_around "$node_x" "$node_y" $((2 * spacing)))
shots=0
white_at_target() {
    shots=$((shots + 1))
    shot=$(screenshot "after_$shots")
    [ "$(count_pixels "$shot" white "$near_target")" -gt 0 ]
}
no_white_at_target() { ! white_at_target; }
wait_until 60 no_white_at_target || fail "white gas from the flood stays at $near_target"
[ "$(image_size "$shot")" = 800x600 ] || fail "screenshot is $(image_size "$shot"), not 800x600"

# attention: held until the gas is seen, the cell repainted during each look (see drag.sh).
drag_and_hold "$target_x" "$target_y" $((target_x + 1)) "$target_y"
white_while_held() {
    wiggle_held "$target_x" "$target_y"
    white_at_target
    local seen=$?
    stop_wiggle
    return $seen
}
wait_until 30 white_while_held || fail "no white gas under the pointer at $near_target"
release_button

close_window
# Without --show-fps, no frame-rate line of the program's own, however long it ran.
! grep -q 'frames/s$' "$SOLVER_ERR" || fail "a frame-rate line without --show-fps"
echo "frame rate $(frame_rate) fps"
