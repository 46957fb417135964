#!/usr/bin/env bash
# The time step has no lower bound: 600 presses of t take it from 0.5 through zero to -0.1. The
# program prints every step, keeps running and drawing with the negative step while gas is
# stirred (the flow may diverge, nothing may crash), still answers y, and closes with status 0.
source "$(dirname "$0")/lib.sh"

start_solver "$1"
place_window
wait_for_frames 30 3

presses=$(printf 't%.0s' $(seq 600))
expected=$(expected_dt_lines "$presses")
press $(grep -o . <<<"$presses")
wait_for_line 60 "dt = -0.100000"
[ "$(dt_lines | tail -n 1)" = "dt = -0.100000" ] || fail "the last line is $(dt_lines | tail -n 1)"
[ "$(dt_lines)" = "$expected" ] || fail "the 600 time-step lines differ from the 64-bit sums"
# Rounding leaves the 500th step just below zero.
[ "$(dt_lines | sed -n 500p)" = "dt = -0.000000" ] || fail "press 500 printed $(dt_lines | sed -n 500p)"

press a
drag $(line_points 100 250 400 250 60)
wait_for_frames 120 300
[ "$(image_size "$(screenshot running)")" = 500x500 ] || fail "no full picture with the negative step"

press y
answer=$(expected_dt_lines "${presses}y" | tail -n 1)
wait_for_line 30 "$answer"

close_window
echo "frame rate $(frame_rate) fps"
