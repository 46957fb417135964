#!/usr/bin/env bash
# Takes the README's screenshot: gas-solver under a private Xvfb, a few strokes dragged across
# the window, the scripted stirring left running for a while, then the window saved as a PNG.
#   scripts/screenshot.sh [--vectors] [GAS_SOLVER [OUTPUT]]
# GAS_SOLVER defaults to build/gas-solver, OUTPUT to docs/screenshot.png; --vectors adds the
# velocity view; STIR_FRAMES (default 600) sets how many frames the stirring runs. Needs Xvfb,
# xdotool and ImageMagick (scripts/install-deps.sh test).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

vectors=0
if [ "${1:-}" = --vectors ]; then
    vectors=1
    shift
fi
solver=${1:-$root/build/gas-solver}
output=${2:-$root/docs/screenshot.png}

source "$root/tests/window/lib.sh"

start_solver "$solver"
place_window
wait_for_frames 30 3

# Three strokes through the middle, then the scripted pointer stirs them.
drag $(line_points 60 400 440 100 60)
drag $(line_points 80 120 420 360 60)
drag $(line_points 250 60 250 440 60)
press a
wait_for_frames 120 ${STIR_FRAMES:-600}
if [ "$vectors" -eq 1 ]; then
    press v
    wait_for_frames 30 5
fi

mkdir -p "$(dirname "$output")"
cp "$(screenshot picture)" "$output"
echo "saved $output ($(image_size "$output"))"
