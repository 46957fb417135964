#!/usr/bin/env bash
# Draws the desktop icon from a real frame: gas-replay paints three strokes into a 256 × 256
# window, lets the scripted pointer stir them, and takes a snapshot of what the window shows.
#   scripts/make-icon.sh [GAS_REPLAY [OUTPUT]]
# GAS_REPLAY defaults to build/gas-replay, OUTPUT to packaging/gas-solver.png (the icon that
# `cmake --install` puts under share/icons/hicolor/256x256/apps). Needs no display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
replay=${1:-$root/build/gas-replay}
output=${2:-$root/packaging/gas-solver.png}
size=256

# A stroke from (x0, y0) to (x1, y1) in `steps` drags, one frame apart, as a hand drags.
stroke() {
    local x0=$1 y0=$2 x1=$3 y1=$4 steps=$5 n
    for ((n = 0; n <= steps; n++)); do
        echo "drag $((x0 + (x1 - x0) * n / steps)) $((y0 + (y1 - y0) * n / steps))"
        echo "frame"
    done
}

{
    echo "reshape $size $size"
    stroke 30 205 225 50 40
    stroke 40 60 215 185 40
    stroke 128 30 128 225 40
    echo "key a"
    echo "frame 150"
    echo "snapshot $output"
} | "$replay" -
echo "saved $output"
