#!/usr/bin/env bash
# --show-fps: the pace at start, then every five seconds one line on standard error, "N frames in S seconds = F frames/s",
# whose N and S agree with F, and F with the rate the toolkit itself counts. The second line's
# count starts after the first and covers a stop of the process longer than five seconds: its S
# is the time that really passed, and its N only the frames drawn since the first line.
source "$(dirname "$0")/lib.sh"

fps_line='^[0-9]+ frames in [0-9]+\.[0-9] seconds = [0-9]+\.[0-9]{3} frames/s$'
fps_lines() { grep -E "$fps_line" "$SOLVER_ERR" || true; }
fps_lines_printed() { [ "$(fps_lines | wc -l)" -ge "$1" ]; }

# check_line LINE MIN_S MAX_S: N / S is F, with S from MIN_S up to below MAX_S.
check_line() {
    local frames seconds rate
    read -r frames _ _ seconds _ _ rate _ <<<"$1"
    # S is rounded to a tenth of a second, F to a thousandth of a frame.
    awk -v n="$frames" -v s="$seconds" -v f="$rate" -v lo="$2" -v hi="$3" 'BEGIN {
        d = n / s - f; tolerance = 0.05 * n / (s * s) + 0.001
        exit !(n > 0 && s >= lo && s < hi && d * d <= tolerance * tolerance) }' ||
        fail "N / S is not F, or S not from $2 s to $3 s, in \"$1\""
}

start_solver "$1" --show-fps
place_window
press a
wait_until 30 fps_lines_printed 1 ||
    fail "no frame-rate line within 30 s: $(grep -v '^freeglut' "$SOLVER_ERR")"
# The toolkit's own count over about the same time as the first line.
toolkit=$(frame_rate)
# A second of drawing, then the process stopped for 5 s: the frame after it ends the count.
sleep 1
kill -STOP "$SOLVER_PID"
sleep 5
kill -CONT "$SOLVER_PID"
wait_until 30 fps_lines_printed 2 || fail "no second frame-rate line within 30 s"
close_window

first=$(fps_lines | sed -n 1p)
second=$(fps_lines | sed -n 2p)
echo "$first"
echo "$second"
check_line "$first" 5.0 6.0
check_line "$second" 6.0 30.0
read -r frames_first _ <<<"$first"
read -r frames_second _ <<<"$second"
[ "$frames_second" -lt "$frames_first" ] ||
    fail "the second line counts the first one's frames too: \"$second\" after \"$first\""
# Every line on standard error is the toolkit's report or the program's, whose first says its pace.
pace_line=$(head -n 1 "$SOLVER_ERR")
[ "$pace_line" = "gas-solver: frames unpaced (--max-fps 0)" ] || fail "the first line is \"$pace_line\""
others=$(tail -n +2 "$SOLVER_ERR" | grep -Ev "$fps_line|^freeglut: [0-9]+ frames in" || true)
[ -z "$others" ] || fail "other lines on standard error: $others"
read -r _ _ _ _ _ _ rate _ <<<"$first"
awk -v f="$rate" -v t="$toolkit" 'BEGIN { exit !(t > 0 && f > 0.75 * t && f < 1.33 * t) }' ||
    fail "the line says $rate frames/s, the toolkit counted $toolkit"
echo "toolkit: $toolkit fps"
