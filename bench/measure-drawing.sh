#!/usr/bin/env bash
# Measures the drawing figures of docs/performance.md and prints them as markdown:
#   1. BM_DrawFields for both renderers, BM_DrawBufferStrips and BM_Snapshot for both, at 100 to
#      2048 (gas-bench under a private Xvfb, medians of REPETITIONS);
#   2. BM_Frame at GRID (default 1024) on the default thread team, beside the drawing;
#   3. the window's frames a second at --grid GRID, 500 x 500, scripted stirring on, without and
#      with the velocity view: this build and, when REFERENCE names an earlier build folder, that
#      one, alternated RUNS times (medians of freeglut's reports);
#   4. a 240-picture .mp4 of the scripted stirring at --grid GRID by gas-replay, and the same
#      240 frames without pictures, alternated with REFERENCE's the same way (median seconds).
#   measure-drawing.sh [TREE]   TREE: a release build folder (default build/); BENCHMARKS: a
#   gas-bench filter in place of the drawing benchmarks
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$(cd "${1:-build}" && pwd)
reference=${REFERENCE:-}
grid=${GRID:-1024}
runs=${RUNS:-3}
repetitions=${REPETITIONS:-5}
window_title='Real-time 2D gas solver'
python=/usr/bin/python3 # Debian's, with NumPy; another may come first on PATH

source bench/private-xvfb.sh
note() { echo "measure-drawing: $*" >&2; }
median() { "$python" -c 'import statistics, sys; print(f"{statistics.median(map(float, sys.stdin)):.2f}")'; }

start_xvfb "$work"

echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
note "gas-bench drawing and pictures"
"$tree/gas-bench" --benchmark_filter="${BENCHMARKS:-^BM_(DrawFields|DrawBufferStrips|Snapshot)/}|^BM_Frame/grid:$grid/threads:0\$" \
    --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/bench.json" --benchmark_out_format=json >/dev/null 2>"$work/bench.log" ||
    { cat "$work/bench.log" >&2; exit 1; }
"$python" - "$work/bench.json" <<'PYTHON'
import json, re, sys
to_ms = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
times = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name", "median") == "median":
        times[b["run_name"]] = b["real_time"] * to_ms[b["time_unit"]]
grids = [100, 256, 512, 1024, 2048]
print("| grid | immediate | immediate, velocity | shaders | shaders, velocity | buffer strips | snapshot, immediate | snapshot, shaders |")
print("|---|---|---|---|---|---|---|---|")
for n in grids:
    cell = lambda name: f"{times[name]:.2f}" if name in times else "–"
    print(f"| {n} | " + " | ".join([
        cell(f"BM_DrawFields/grid:{n}/overlay:0/renderer:0"), cell(f"BM_DrawFields/grid:{n}/overlay:1/renderer:0"),
        cell(f"BM_DrawFields/grid:{n}/overlay:0/renderer:1"), cell(f"BM_DrawFields/grid:{n}/overlay:1/renderer:1"),
        cell(f"BM_DrawBufferStrips/grid:{n}/overlay:0"),
        cell(f"BM_Snapshot/grid:{n}/renderer:0"), cell(f"BM_Snapshot/grid:{n}/renderer:1")]) + " |")
for name, t in times.items():
    if name.startswith("BM_Frame/"):
        print(f"\n{name} (the solver's frame on the default team): {t:.2f} ms")
PYTHON
echo "(milliseconds, medians of $repetitions; load average after: $(cut -d' ' -f1-3 /proc/loadavg))"

# window_fps SOLVER KEY...: the median of freeglut's reports 3 to 8 at --grid $grid, after KEYs.
# attention: not in a command substitution, whose subshell would keep solver_pid from cleanup.
window_fps() {
    local solver=$1 log=$work/window.log window
    shift
    GLUT_FPS=1000 "$solver" --grid "$grid" >/dev/null 2>"$log" &
    solver_pid=$!
    window=$(timeout 60 xdotool search --sync --onlyvisible --name "^$window_title\$") ||
        { cat "$log" >&2; note "no window appeared"; exit 1; }
    for key in "$@"; do xdotool key --window "${window%%$'\n'*}" "$key" 2>/dev/null; done
    local deadline=$((SECONDS + 60))
    while [ "$(grep -c '^freeglut: ' "$log" || true)" -lt 8 ] && [ $SECONDS -lt $deadline ]; do sleep 0.5; done
    kill "$solver_pid"
    wait "$solver_pid" 2>/dev/null || true
    solver_pid=
    fps=$(sed -n 's/^freeglut: .* = \([0-9.]*\) FPS$/\1/p' "$log" | sed -n 3,8p | median)
}

builds=("$tree")
[ -z "$reference" ] || builds+=("$(cd "$reference" && pwd)")
declare -A fps_runs video_runs frame_runs
# replay_seconds BUILD COMMAND: the seconds BUILD's gas-replay takes for the stirring and COMMAND.
replay_seconds() {
    local started=$EPOCHREALTIME
    printf 'reshape 500 500\nkey a\n%s\n' "$2" | "$1/gas-replay" --grid "$grid" >/dev/null
    "$python" -c "print($EPOCHREALTIME - $started)"
}
for ((run = 0; run < runs; ++run)); do
    for build in "${builds[@]}"; do
        note "run $((run + 1)) of $runs: $build"
        window_fps "$build/gas-solver" a
        fps_runs[$build,plain]+="$fps "
        window_fps "$build/gas-solver" a v
        fps_runs[$build,vectors]+="$fps "
        video_runs[$build]+="$(replay_seconds "$build" "video 240 $work/stirring.mp4") "
        frame_runs[$build]+="$(replay_seconds "$build" "frame 240") "
    done
done
echo
echo "Window at --grid $grid, 500 x 500, scripted stirring, medians of $runs alternated runs;"
echo "240-picture .mp4 of the same by gas-replay (load average after: $(cut -d' ' -f1-3 /proc/loadavg)):"
echo
echo "| build | frames/s | frames/s, velocity view | .mp4 seconds | pictures/s | frames alone, seconds |"
echo "|---|---|---|---|---|---|"
for build in "${builds[@]}"; do
    plain=$(tr ' ' '\n' <<<"${fps_runs[$build,plain]}" | grep . | median)
    vectors=$(tr ' ' '\n' <<<"${fps_runs[$build,vectors]}" | grep . | median)
    seconds=$(tr ' ' '\n' <<<"${video_runs[$build]}" | grep . | median)
    frames=$(tr ' ' '\n' <<<"${frame_runs[$build]}" | grep . | median)
    echo "| $build | $plain | $vectors | $seconds | $("$python" -c "print(f'{240 / $seconds:.0f}')") | $frames |"
done
