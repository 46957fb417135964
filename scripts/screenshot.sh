#!/usr/bin/env bash
# Makes the README's pictures with gas-replay, no display needed: three strokes dragged across
# the window, the scripted stirring switched on, then either a snapshot after a while of
# stirring or, when OUTPUT ends in .mp4, .webm, .webp or .gif, a video of the stirring.
#   scripts/screenshot.sh [--vectors] [GAS_REPLAY [OUTPUT]]
#   scripts/screenshot.sh build/gas-replay docs/stirring.webp     # the README's animation
# GAS_REPLAY defaults to build/gas-replay, OUTPUT to docs/screenshot.png; --vectors adds the
# velocity view. WINDOW_SIZE (default 500) sets the square window's side, the strokes scaled to
# it; STIR_FRAMES (default 600) how many frames the stirring runs before a snapshot,
# VIDEO_FRAMES (default 240, four seconds) how many a video shows. A video needs ffmpeg
# (scripts/install-deps.sh test).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

vectors=0
if [ "${1:-}" = --vectors ]; then
    vectors=1
    shift
fi
replay=${1:-$root/build/gas-replay}
output=${2:-$root/docs/screenshot.png}
[ -x "$replay" ] || { echo "screenshot.sh: gas-replay not found: $replay" >&2; exit 1; }

size=${WINDOW_SIZE:-500}

# stroke X0 Y0 X1 Y1: the pointer dragged along the line in 60 pieces, a frame after each, as
# the window runs frames while a hand moves; each piece is a gas-replay stroke. The points are
# given for a 500 x 500 window and scaled to the size.
stroke() {
    local i x y last_x last_y
    for ((i = 0; i <= 60; ++i)); do
        x=$((($1 + ($3 - $1) * i / 60) * size / 500))
        y=$((($2 + ($4 - $2) * i / 60) * size / 500))
        [ "$i" -eq 0 ] && echo "drag $x $y" || echo "stroke $last_x $last_y $x $y"
        echo "frame"
        last_x=$x last_y=$y
    done
}

mkdir -p "$(dirname "$output")"
{
    echo "reshape $size $size"
    stroke 60 400 440 100
    stroke 80 120 420 360
    stroke 250 60 250 440
    echo "key a"
    [ "$vectors" -eq 0 ] || echo "key v"
    case $output in
    *.mp4 | *.webm | *.webp | *.gif) echo "video ${VIDEO_FRAMES:-240} $output" ;;
    *) echo "frame ${STIR_FRAMES:-600}" && echo "snapshot $output" ;;
    esac
} | "$replay"
echo "saved $output ($(du -h "$output" | cut -f1))"
