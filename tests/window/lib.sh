# Helpers for driving gas-solver in a real X window: a private Xvfb, input through xdotool,
# pictures through ImageMagick. Source this file, then call start_solver PATH.
# Every process started here is stopped when the sourcing script exits.
#
# Settings read from the environment:
#   GAS_TEST_GRID       grid cells per side, given to the program as --grid (default 100)
#   GAS_WM_CLOSE        the wm_close helper, needed by close_window
#   WINDOW_PACE         gas-solver's --max-fps before the test's own arguments (default 0: the
#                       tests that need speed run unpaced); "default" gives none
#   GAS_SOLVER_PRELOAD  LD_PRELOAD for gas-solver alone (sanitizer builds), never for the tools
#   WINDOW_WORK_DIR     where logs and screenshots go (default: a new temporary directory)

set -euo pipefail

WINDOW_TITLE="Real-time 2D gas solver"
# attention: another `convert` may come first on PATH; only ImageMagick's reads pixels.
CONVERT=/usr/bin/convert
GRID_N=${GAS_TEST_GRID:-100}

XVFB_PID=""
SOLVER_PID=""
DRAG_PID=""
WINDOW=""

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

require_tools() {
    local tool
    for tool in Xvfb xdotool import compare "$CONVERT"; do
        command -v "$tool" >/dev/null ||
            fail "'$tool' is missing; the window tests need xvfb, xdotool and imagemagick" \
                 "(scripts/install-deps.sh test installs them)"
    done
}

make_work_dir() {
    if [ -n "${WINDOW_WORK_DIR:-}" ]; then
        WORK_DIR=$WINDOW_WORK_DIR
        rm -rf "$WORK_DIR"
        mkdir -p "$WORK_DIR"
    else
        WORK_DIR=$(mktemp -d "${TMPDIR:-/tmp}/gas-window.XXXXXX")
    fi
    SOLVER_OUT=$WORK_DIR/stdout
    SOLVER_ERR=$WORK_DIR/stderr
    TOOL_LOG=$WORK_DIR/tools.log
}

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# A finished child stays a zombie until waited for, and kill -0 still reaches a zombie.
process_running() {
    local state
    state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 1
    [ "$state" != Z ]
}

process_ended() { ! process_running "$1"; }

solver_running() { [ -n "$SOLVER_PID" ] && process_running "$SOLVER_PID"; }

# wait_until SECONDS COMMAND...: polls COMMAND until it succeeds; fails at once if gas-solver
# has died meanwhile. Returns 1 when the time is up.
wait_until() {
    local deadline=$(($(now_ms) + $1 * 1000))
    shift
    until "$@"; do
        if [ -n "$SOLVER_PID" ] && ! solver_running; then
            expect_no_sanitizer_report
            fail "gas-solver exited while waiting for: $*"
        fi
        [ "$(now_ms)" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

stop_process() {
    [ -n "$1" ] || return 0
    if process_running "$1"; then kill "$1" 2>/dev/null || true; fi
    wait "$1" 2>/dev/null || true
}

cleanup() {
    local status=$?
    stop_process "$DRAG_PID"
    stop_process "$SOLVER_PID"
    stop_process "$XVFB_PID"
    if [ "$status" -ne 0 ] && [ -n "${WORK_DIR:-}" ]; then
        echo "--- gas-solver stdout (last lines)" >&2
        tail -n 15 "$SOLVER_OUT" >&2 2>/dev/null || true
        echo "--- gas-solver stderr (last lines)" >&2
        tail -n 40 "$SOLVER_ERR" >&2 2>/dev/null || true
        echo "--- logs and screenshots kept in $WORK_DIR" >&2
    elif [ -z "${WINDOW_WORK_DIR:-}" ] && [ -n "${WORK_DIR:-}" ]; then
        rm -rf "$WORK_DIR"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

display_reported() { grep -q '^[0-9][0-9]*$' "$WORK_DIR/display"; }

display_answers() { xdotool getdisplaygeometry >/dev/null 2>>"$TOOL_LOG"; }

# Xvfb picks a free display number itself and writes it to the descriptor, so tests running side
# by side never share or race for a display.
# attention: other runs on this machine may hold displays from processes this one cannot see
# (another PID namespace on the same /tmp), whose locks Xvfb then takes for stale; a display so
# reported has been seen to refuse every connection. Such a server is replaced by a new one.
# attention: without -noreset the server resets whenever its last client leaves, and a client
# connecting meanwhile gets "Can't open display"; here the check that the display answers is
# such a last client, with gas-solver and xdotool connecting right after it.
start_display() {
    local attempt
    for attempt in 1 2 3; do
        : >"$WORK_DIR/display"
        Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$WORK_DIR/display" \
            2>>"$WORK_DIR/xvfb.log" &
        XVFB_PID=$!
        wait_until 20 display_reported || fail "Xvfb reported no display (see $WORK_DIR/xvfb.log)"
        DISPLAY=":$(head -n 1 "$WORK_DIR/display")"
        export DISPLAY
        if wait_until 10 display_answers; then return 0; fi
        echo "display $DISPLAY (attempt $attempt) refuses connections; starting another" >&2
        stop_process "$XVFB_PID"
        XVFB_PID=""
    done
    fail "no display of Xvfb answered (see $WORK_DIR/xvfb.log)"
}

# Sets WINDOW to the window whose title is exactly WINDOW_TITLE. xdotool's search is a
# case-insensitive regex, so every candidate's name is compared as well.
find_window() {
    local candidates id
    candidates=$(timeout 30 xdotool search --sync --onlyvisible --name "^${WINDOW_TITLE}\$" \
        2>>"$TOOL_LOG") || fail "no window titled \"$WINDOW_TITLE\" appeared"
    for id in $candidates; do
        if [ "$(xdotool getwindowname "$id")" = "$WINDOW_TITLE" ]; then WINDOW=$id; fi
    done
    [ -n "$WINDOW" ] || fail "windows were found, none titled exactly \"$WINDOW_TITLE\""
}

# start_solver PATH [ARGUMENT...]: a display of its own, gas-solver on it (--grid GRID_N, the pace
# of WINDOW_PACE, then the arguments), WINDOW found. The window is left where the toolkit put it; place_window moves it
# fully onto the screen. A work directory made beforehand with make_work_dir is kept.
start_solver() {
    local solver=$1
    [ -x "$solver" ] || fail "gas-solver not found or not executable: $solver"
    require_tools
    [ -n "${WORK_DIR:-}" ] || make_work_dir
    [ -n "$XVFB_PID" ] || start_display # one display for every start in a test
    local pace=(--max-fps "${WINDOW_PACE:-0}")
    [ "${WINDOW_PACE:-}" != default ] || pace=()
    # GLUT_FPS makes the toolkit report drawn frames on stderr, here every 250 ms.
    GLUT_FPS=250 env ${GAS_SOLVER_PRELOAD:+LD_PRELOAD="$GAS_SOLVER_PRELOAD"} \
        "$solver" --grid "$GRID_N" "${pace[@]}" "${@:2}" >"$SOLVER_OUT" 2>"$SOLVER_ERR" &
    SOLVER_PID=$!
    find_window
}

# start_black_window PATH: start_solver, the window placed in the corner, and its first frames
# drawn, which must still be black: nothing has painted gas yet.
start_black_window() {
    start_solver "$1"
    place_window
    wait_for_frames 30 3
    [ "$(count_pixels "$(screenshot before)" lit)" -eq 0 ] || fail "the window is not black at start"
}

window_size() { xdotool getwindowgeometry "$WINDOW" | sed -n 's/^ *Geometry: //p'; }

# place_window [X Y]: moves the window to (X, Y) on the screen, the corner by default. With no
# window manager the toolkit's own position is (-1, -1), which leaves the first row and column
# off screen and out of every screenshot.
place_window() {
    xdotool windowmove --sync "$WINDOW" "${1:-0}" "${2:-0}" 2>>"$TOOL_LOG"
}

# resize_window W H: returns once the window has the new size.
resize_window() {
    xdotool windowsize "$WINDOW" "$1" "$2" 2>>"$TOOL_LOG"
    wait_until 10 window_size_is "$1x$2" || fail "the window did not become $1 x $2"
}

window_size_is() { [ "$(window_size)" = "$1" ]; }

# press KEY...: key presses sent to the window, in order.
press() {
    xdotool key --window "$WINDOW" --delay 0 "$@" 2>>"$TOOL_LOG"
}

# Sets DRAG_ARGS to xdotool commands that press button 1 at the first of the points X Y X Y ...
# and move through the others, with PAUSE seconds after each move when PAUSE is not empty. Points
# may lie outside the window ("--" lets negative coordinates through). The button stays held.
# attention: the press goes without --window; a press sent to the window is synthetic, carries no
# button state, and the moves then arrive as passive motion, which the program ignores.
drag_commands() {
    local pause=$1
    DRAG_ARGS=(mousemove --window "$WINDOW" -- "$2" "$3" mousedown 1)
    shift 3
    while [ $# -ge 2 ]; do
        DRAG_ARGS+=(mousemove --window "$WINDOW" -- "$1" "$2")
        [ -z "$pause" ] || DRAG_ARGS+=(sleep "$pause")
        shift 2
    done
}

# drag X Y X Y ...: moves to the first point, holds button 1 through the others, releases.
drag() {
    drag_commands "" "$@"
    xdotool "${DRAG_ARGS[@]}" mouseup 1 2>>"$TOOL_LOG"
}

# drag_and_hold X Y X Y ...: as drag, but the button stays held until release_button, so that a
# test can look at the window for as long as it needs while the button is down.
drag_and_hold() {
    drag_commands "" "$@"
    xdotool "${DRAG_ARGS[@]}" 2>>"$TOOL_LOG"
}

# wiggle_held X Y: with the button held, moves the pointer from (X + 1, Y) to (X, Y), which
# paints that cell again, then goes on doing so in the background until stop_wiggle.
# attention: the background loop drops the traps, or its end would run cleanup and stop the
# program under test.
wiggle_held() {
    local moves=(mousemove --window "$WINDOW" -- $(($1 + 1)) "$2" mousemove --window "$WINDOW" -- "$1" "$2")
    xdotool "${moves[@]}" 2>>"$TOOL_LOG"
    (
        trap - EXIT INT TERM
        while :; do xdotool "${moves[@]}" 2>>"$TOOL_LOG"; done
    ) &
    DRAG_PID=$!
}

stop_wiggle() {
    stop_process "$DRAG_PID"
    DRAG_PID=""
}

release_button() { xdotool mouseup 1 2>>"$TOOL_LOG"; }

# drag_in_background PAUSE X Y X Y ...: the same drag, paced, in the background, so that
# screenshots can be taken while the button is held. drag_finish waits for its end.
drag_in_background() {
    drag_commands "$@"
    xdotool "${DRAG_ARGS[@]}" mouseup 1 2>>"$TOOL_LOG" &
    DRAG_PID=$!
}

drag_finish() {
    wait_until 60 process_ended "$DRAG_PID" || fail "a drag did not end within 60 s"
    wait "$DRAG_PID" || fail "xdotool failed during a drag (see $TOOL_LOG)"
    DRAG_PID=""
}

# line_points X0 Y0 X1 Y1 STEPS: STEPS + 1 points evenly from (X0, Y0) to (X1, Y1).
line_points() {
    local i
    for ((i = 0; i <= $5; ++i)); do
        printf '%d %d ' $(($1 + ($3 - $1) * i / $5)) $(($2 + ($4 - $2) * i / $5))
    done
}

# node_offset COORD SIZE: how far from the window's edge the grid node under a pointer
# coordinate is drawn, along one axis measured in the pointer's direction. The window spans
# GRID_N + 1 node spacings: the cell is COORD (N + 1) / SIZE truncated and capped at the last,
# and node c lies c + 1 spacings from the edge.
node_offset() {
    local cell=$(($1 * (GRID_N + 1) / $2))
    [ "$cell" -lt "$GRID_N" ] || cell=$((GRID_N - 1))
    echo $(((cell + 1) * $2 / (GRID_N + 1)))
}

# node_pixel X Y W H: "x y" in window pixels (y down) of the node that a drag at (X, Y) paints.
# Rows count upward from the bottom, so the vertical offset is taken from H - Y.
node_pixel() {
    echo "$(node_offset "$1" "$3") $(($4 - $(node_offset $(($4 - $2)) "$4")))"
}

# cell_start COORD SIZE: the first pixel of the cell under COORD along an axis of SIZE pixels.
cell_start() {
    local cell=$(($1 * (GRID_N + 1) / $2))
    echo $(((cell * $2 + GRID_N) / (GRID_N + 1)))
}

# square_around X Y HALF: the region of pixels at most HALF away from (X, Y) on both axes.
square_around() { echo "$((2 * $3 + 1))x$((2 * $3 + 1))+$(($1 - $3))+$(($2 - $3))"; }

# screenshot NAME: captures the window into WORK_DIR/NAME.png and prints that path.
screenshot() {
    local file=$WORK_DIR/$1.png
    import -window "$WINDOW" "$file" 2>>"$TOOL_LOG" || fail "import could not capture the window"
    echo "$file"
}

image_size() { "$CONVERT" "$1" -format '%wx%h' info:; }

# count_pixels FILE KIND [REGION]: pixels of one kind, in REGION (WxH+X+Y) or the whole picture.
#   lit    anything but black
#   white  white within 2 %: density of about 5.6 and more, the painted 25 among it
#   cyan   red 0, green and blue full, within 10 %: the velocity segments
count_pixels() {
    local select
    case $2 in
    lit) select=(-fill white +opaque black) ;;
    white) select=(-fuzz 2% -fill black +opaque white -fill white -opaque white) ;;
    cyan) select=(-fuzz 10% -fill black +opaque cyan -fill white -opaque cyan) ;;
    *) fail "count_pixels: unknown kind '$2'" ;;
    esac
    # Every pixel is now pure black or pure white, so the mean is the share of selected ones.
    "$CONVERT" "$1" ${3:+-crop "$3" +repage} "${select[@]}" -format '%[fx:int(mean*w*h+0.5)]' info:
}

# pixels_differing A B: how many pixels differ between two screenshots of the same size.
pixels_differing() {
    compare -metric AE "$1" "$2" null: 2>&1 || true
}

output_has_line() { grep -Fxq -- "$1" "$SOLVER_OUT"; }

# wait_for_line SECONDS LINE: until gas-solver has printed exactly LINE.
wait_for_line() {
    wait_until "$1" output_has_line "$2" || fail "gas-solver did not print \"$2\" within $1 s"
}

# The time-step lines printed so far.
dt_lines() { grep '^dt = ' "$SOLVER_OUT" || true; }

# expected_dt_lines KEYS: the lines a string of key presses should print, from the initial step
# of 0.5 in the same 64-bit sums and format as the program; keys other than t and y print nothing.
expected_dt_lines() {
    awk -v keys="$1" 'BEGIN {
        dt = 0.5
        for (i = 1; i <= length(keys); ++i) {
            key = substr(keys, i, 1)
            if (key != "t" && key != "y") continue
            dt += key == "t" ? -0.001 : 0.001
            printf "dt = %f\n", dt
        }
    }'
}

# The toolkit reports the frames it drew on stderr every GLUT_FPS milliseconds.
fps_reports() { grep -c '^freeglut: [0-9]* frames in' "$SOLVER_ERR" || true; }

# frames_after_report N: frames drawn in the reports after the Nth.
frames_after_report() {
    awk -v skip="$1" '/^freeglut: [0-9]+ frames in/ && ++seen > skip { n += $2 } END { print n + 0 }' \
        "$SOLVER_ERR"
}

frames_reached() { [ "$(frames_after_report "$1")" -ge "$2" ]; }

# wait_for_frames SECONDS N: until N frames have been drawn that began after this call. The
# report interval running now may hold earlier frames, so counting starts after its report.
wait_for_frames() {
    local skip=$(($(fps_reports) + 1))
    wait_until "$1" frames_reached "$skip" "$2" ||
        fail "gas-solver did not draw $2 frames within $1 s"
}

# frame_rate: frames per second over all reports so far.
frame_rate() {
    awk '/^freeglut: [0-9]+ frames in/ { n += $2; t += $5 }
         END { if (t > 0) printf "%.0f\n", n / t; else print "unknown" }' "$SOLVER_ERR"
}

# close_window: the window manager's close request; gas-solver must then exit with status 0 and
# have printed no sanitizer report.
close_window() {
    [ -n "${GAS_WM_CLOSE:-}" ] || fail "GAS_WM_CLOSE does not name the wm_close helper"
    "$GAS_WM_CLOSE" "$WINDOW" || fail "wm_close could not send the close request"
    local pid=$SOLVER_PID status=0
    SOLVER_PID=""
    wait_until 60 process_ended "$pid" || {
        SOLVER_PID=$pid
        fail "gas-solver still runs 60 s after the close request"
    }
    wait "$pid" || status=$?
    expect_no_sanitizer_report
    [ "$status" -eq 0 ] || fail "gas-solver exited with status $status after the close request"
}

expect_no_sanitizer_report() {
    if grep -Eq 'ERROR: [A-Za-z]+Sanitizer|runtime error:|SUMMARY: [A-Za-z]+Sanitizer' \
        "$SOLVER_ERR"; then
        fail "gas-solver printed a sanitizer report (see $SOLVER_ERR)"
    fi
}
