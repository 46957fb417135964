#!/usr/bin/env bash
# The window's pace under Xvfb, where nothing syncs the swaps: unpaced (--max-fps 0) it draws as
# fast as it can, by default at most about 60 frames a second, with --max-fps 30 at most about 30.
# The rates are compared loosely, as the toolkit counts them over a few seconds; a machine that
# cannot draw faster than 45 frames a second unpaced cannot tell them apart, and skips.
source "$(dirname "$0")/lib.sh"

SKIPPED=77

# rate_with PACE: sets RATE to the frame rate the toolkit counts over about 3 s after the first second, the
# solver started with WINDOW_PACE=PACE and then closed. With --show-fps it says its pace first.
rate_with() {
    WINDOW_PACE=$1 start_solver "$SOLVER" --show-fps
    wait_for_frames 30 1
    local skip
    skip=$(fps_reports)
    sleep 3
    local frames seconds
    frames=$(frames_after_report "$skip")
    seconds=$(awk -v skip="$skip" '/^freeglut: [0-9]+ frames in/ && ++seen > skip { t += $5 }
                                   END { print t + 0 }' "$SOLVER_ERR")
    PACE_LINE=$(grep '^gas-solver: frames' "$SOLVER_ERR" || true)
    close_window
    WINDOW=""
    RATE=$(awk -v n="$frames" -v t="$seconds" 'BEGIN { if (t > 0) printf "%.1f\n", n / t; else print 0 }')
}

SOLVER=$1
make_work_dir
rate_with 0
unpaced=$RATE
echo "unpaced: $unpaced frames/s ($PACE_LINE)"
[ "$PACE_LINE" = "gas-solver: frames unpaced (--max-fps 0)" ] || fail "unpaced, it said: $PACE_LINE"

rate_with default
paced=$RATE
echo "default: $paced frames/s ($PACE_LINE)"
[ "$PACE_LINE" = "gas-solver: frames paced to at most 60 a second: nothing here syncs the swaps" ] ||
    fail "by default, under Xvfb, it said: $PACE_LINE"
awk -v r="$paced" 'BEGIN { exit !(r <= 70) }' || fail "by default it drew $paced frames/s"

rate_with 30
thirty=$RATE
echo "--max-fps 30: $thirty frames/s ($PACE_LINE)"
awk -v r="$thirty" 'BEGIN { exit !(r <= 35) }' || fail "at --max-fps 30 it drew $thirty frames/s"

# The caps above hold on any machine; the rates reach them only where it draws faster unpaced.
if awk -v r="$unpaced" 'BEGIN { exit !(r < 45) }'; then
    echo "SKIP: unpaced it draws only $unpaced frames a second here, too few to see a pace of 30"
    exit "$SKIPPED"
fi
awk -v r="$paced" 'BEGIN { exit !(r > 20) }' || fail "by default it drew only $paced frames/s"
awk -v r="$thirty" 'BEGIN { exit !(r > 10) }' || fail "at --max-fps 30 it drew only $thirty frames/s"
