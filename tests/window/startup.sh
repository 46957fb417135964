#!/usr/bin/env bash
# Start-up: the window by its exact title at 500 x 500, the quick help read while the program
# still runs, t and y answered on standard output, and a black picture while nothing was painted,
# also in wireframe and with the velocity view.
source "$(dirname "$0")/lib.sh"

started=$(now_ms)
start_solver "$1"
echo "window after $(($(now_ms) - started)) ms"
[ "$(window_size)" = 500x500 ] || fail "window is $(window_size), not 500x500"
place_window

quick_help=(" Quick help:" " simply move mouse..." " a - toggle manual/auto animation"
            " w - toggle wireframe" " t - decrease dt" " y - increase dt" " v - vecror view")
wait_for_line 20 "${quick_help[-1]}"
solver_running || fail "gas-solver had ended before its quick help was read"
mapfile -t printed <"$SOLVER_OUT"
[ "${#printed[@]}" -eq 8 ] || fail "expected a banner and 7 help lines, got ${#printed[@]} lines"
[[ ${printed[0]} == " "[![:space:]]* ]] ||
    fail "the banner does not start with one space: \"${printed[0]}\""
for i in "${!quick_help[@]}"; do
    [ "${printed[i + 1]}" = "${quick_help[i]}" ] ||
        fail "help line $((i + 1)) is \"${printed[i + 1]}\", expected \"${quick_help[i]}\""
done

press t
wait_for_line 10 "dt = 0.499000"
press y
wait_for_line 10 "dt = 0.500000"
# Upper-case letters do nothing, so the next line is the one for this y.
press T Y y
wait_for_line 10 "dt = 0.501000"
[ "$(dt_lines)" = $'dt = 0.499000\ndt = 0.500000\ndt = 0.501000' ] ||
    fail "unexpected time-step lines: $(dt_lines)"

wait_for_frames 30 5
first=$(screenshot first)
[ "$(image_size "$first")" = 500x500 ] || fail "screenshot is $(image_size "$first")"
[ "$(count_pixels "$first" lit)" -eq 0 ] || fail "the first picture is not entirely black"

# Zero density gives black strip edges; zero velocity gives segments of no length.
press w v
wait_for_frames 30 5
overlays=$(screenshot wireframe_and_vectors)
[ "$(count_pixels "$overlays" lit)" -eq 0 ] ||
    fail "wireframe and velocity view of empty fields are not black"

close_window
echo "frame rate $(frame_rate) fps"
