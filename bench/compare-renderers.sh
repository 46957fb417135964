#!/usr/bin/env bash
# The pictures and figures of docs/performance.md's renderer comparison: one stirred state at
# 512 x 512 and 1024 x 1024 (the same solver bytes in both builds), drawn by REFERENCE_FOLDER's
# gas-replay at that size (a fixed-size build: build-512/gas-replay, build-1024/gas-replay, in
# immediate mode) and by GAS_REPLAY --grid N; prints mean, largest difference, differing values
# and PSNR per view and writes the side-by-side pictures (reference left) into docs/.
#   compare-renderers.sh GAS_REPLAY REFERENCE_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
replay=$(realpath "$1")
reference=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
    echo "reshape 500 500"
    for k in $(seq 0 200); do
        echo "drag $((60 + 380 * k / 200)) $((400 - 300 * k / 200 + (k % 2) * 40))"
        echo "frame"
    done
    echo "key a"
    echo "frame 900"
    echo "snapshot filled.png"
    echo "key v"
    echo "snapshot velocity.png"
    echo "key v"
    echo "key w"
    echo "snapshot wireframe.png"
} >"$work/state.txt"
echo "| grid | view | mean (levels) | largest | values differing | PSNR (dB) |"
echo "|---|---|---|---|---|---|"
for grid in 512 1024; do
    mkdir -p "$work/reference$grid" "$work/shaders$grid"
    (cd "$work/reference$grid" && "$reference/build-$grid/gas-replay" "$work/state.txt" >/dev/null)
    (cd "$work/shaders$grid" && "$replay" --grid "$grid" "$work/state.txt" >/dev/null)
    for view in filled velocity wireframe; do
        /usr/bin/python3 - "$work/reference$grid/$view.png" "$work/shaders$grid/$view.png" \
            "$grid" "$view" <<'PYTHON'
import subprocess, sys
import numpy as np
def rgb(path):
    raw = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                         check=True).stdout
    return np.frombuffer(raw, np.uint8).astype(np.int32)
a, b = rgb(sys.argv[1]), rgb(sys.argv[2])
d = np.abs(a - b)
mse = float((d.astype(np.float64) ** 2).mean())
psnr = "∞" if mse == 0 else f"{10 * np.log10(255 ** 2 / mse):.1f}"
print(f"| {sys.argv[3]} | {sys.argv[4]} | {d.mean():.4f} | {d.max()} | {(d > 0).sum()} of {d.size} | {psnr} |")
PYTHON
    done
done
side_by_side() {
    /usr/bin/convert "$work/reference$1/$2.png" -size 8x500 xc:white "$work/shaders$1/$2.png" \
        +append -strip "$3"
}
side_by_side 512 filled docs/renderers-512.png
side_by_side 1024 filled docs/renderers-1024.png
side_by_side 512 velocity docs/renderers-512-velocity.png
side_by_side 1024 wireframe docs/renderers-1024-wireframe.png
