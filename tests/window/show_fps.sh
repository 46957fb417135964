#!/usr/bin/env bash
# --show-fps: the pace at start, then every five seconds one line on standard error, "N frames in S seconds = F frames/s",
# whose N and S agree with F, and F with the rate the toolkit itself counts.
source "$(dirname "$0")/lib.sh"

fps_line='^[0-9]+ frames in [0-9]+\.[0-9] seconds = [0-9]+\.[0-9]{3} frames/s$'
fps_lines() { grep -E "$fps_line" "$SOLVER_ERR" || true; }
fps_line_printed() { [ -n "$(fps_lines)" ]; }

start_solver "$1" --show-fps
place_window
press a
wait_until 30 fps_line_printed || fail "no frame-rate line within 30 s: $(grep -v '^freeglut' "$SOLVER_ERR")"
close_window

line=$(fps_lines | head -n 1)
echo "$line"
read -r frames _ _ seconds _ _ rate _ <<<"$line"
# S is rounded to a tenth of a second, F to a thousandth of a frame.
awk -v n="$frames" -v s="$seconds" -v f="$rate" 'BEGIN {
    d = n / s - f; tolerance = 0.05 * n / (s * s) + 0.001
    exit !(n > 0 && s >= 5.0 && s < 6.0 && d * d <= tolerance * tolerance) }' ||
    fail "N / S is not F in \"$line\""
# Every line on standard error is the toolkit's report or the program's, whose first says its pace.
pace_line=$(head -n 1 "$SOLVER_ERR")
[ "$pace_line" = "gas-solver: frames unpaced (--max-fps 0)" ] || fail "the first line is \"$pace_line\""
others=$(tail -n +2 "$SOLVER_ERR" | grep -Ev "$fps_line|^freeglut: [0-9]+ frames in" || true)
[ -z "$others" ] || fail "other lines on standard error: $others"
# The toolkit's own count over about the same time gives about the same rate.
toolkit=$(frame_rate)
awk -v f="$rate" -v t="$toolkit" 'BEGIN { exit !(t > 0 && f > 0.75 * t && f < 1.33 * t) }' ||
    fail "the line says $rate frames/s, the toolkit counted $toolkit"
echo "toolkit: $toolkit fps"
