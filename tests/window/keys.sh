#!/usr/bin/env bash
# The display keys in the real window: a starts the scripted stirring, v overlays the velocity
# in cyan and removes it again, w turns the shaded strips into their edges and back.
source "$(dirname "$0")/lib.sh"

start_black_window "$1"

shots=0
take() {
    shots=$((shots + 1))
    shot=$(screenshot "$1_$shots")
}
# lit_share WxH+X+Y: percentage of lit pixels in that region of the last screenshot.
lit_share() {
    local size=${1%%+*}
    echo $((100 * $(count_pixels "$shot" lit "$1") / (${size%x*} * ${size#*x})))
}
gas_shows() { take stirring; [ "$(count_pixels "$shot" lit)" -gt 0 ]; }
picture_changed_from() { take stirring; [ "$(pixels_differing "$1" "$shot")" -gt 100 ]; }
cyan_at_least() { take vectors; [ "$(count_pixels "$shot" cyan)" -ge "$1" ]; }
cyan_gone() { take vectors; [ "$(count_pixels "$shot" cyan)" -eq 0 ]; }
centre_lit_at_least() { take strips; [ "$(lit_share "$centre")" -ge "$1" ]; }
centre_lit_at_most() { take strips; [ "$(lit_share "$centre")" -le "$1" ]; }

press a
wait_until 30 gas_shows || fail "a painted no gas: the scripted pointer did not start"
stirred=$shot
wait_for_frames 30 20
wait_until 30 picture_changed_from "$stirred" ||
    fail "the picture did not change while the scripted stirring ran"

# Each segment is 1000 pixels per unit of velocity long, so the stirred flow shows plainly.
press v
wait_until 30 cyan_at_least 500 || fail "v showed no velocity segments"
echo "velocity view: $(count_pixels "$shot" cyan) cyan pixels"
press v
wait_until 30 cyan_gone || fail "the second v left velocity segments on screen"

# The stirring path crosses the middle of the window, which it keeps filled with gas. Drawn
# as edges, the strips leave black gaps between the lines there.
centre="100x100+200+200"
wait_until 30 centre_lit_at_least 80 || fail "the middle of the window did not fill with gas"
filled=$(lit_share "$centre")
press w
wait_until 30 centre_lit_at_most 65 || fail "w left no black gaps between the strip edges"
echo "middle of the window lit: ${filled} % shaded, $(lit_share "$centre") % as wireframe"
press w
wait_until 30 centre_lit_at_least 80 || fail "the second w did not shade the strips again"

close_window
echo "frame rate $(frame_rate) fps"
