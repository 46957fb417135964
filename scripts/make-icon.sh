#!/usr/bin/env bash
# Draws the desktop icon from a real frame: the README's picture, stirred in a 256 x 256 window
# for 150 frames.
#   scripts/make-icon.sh [GAS_REPLAY [OUTPUT]]
# GAS_REPLAY defaults to build/gas-replay, OUTPUT to packaging/gas-solver.png (the icon that
# `cmake --install` puts under share/icons/hicolor/256x256/apps). Needs no display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
WINDOW_SIZE=256 STIR_FRAMES=150 exec "$root/scripts/screenshot.sh" "${1:-$root/build/gas-replay}" \
    "${2:-$root/packaging/gas-solver.png}"
