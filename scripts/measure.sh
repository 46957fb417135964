#!/usr/bin/env bash
# Measures the figures of the README's performance table again and prints them as markdown:
#   1. per grid size, the medians of BM_Frame and BM_Transforms from a release build of
#      gas-bench (one tree per size, build-measure-N);
#   2. the window's frames per second at the default grid under a private Xvfb, with the
#      scripted stirring on, without and with the velocity view;
#   3. one offscreen picture (BM_Snapshot), and gas-replay's throughput writing 600 frames of the
#      scripted stirring at 500 x 500 into an .mp4, against `frame 600` alone (needs ffmpeg).
# The environment may set GRID_SIZES, REPETITIONS (per benchmark), FPS_REPORTS (per window
# run; freeglut reports every 2 s) and VIDEO_RUNS (runs of each replay script, median taken). Progress goes to standard error, the tables to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

read -r -a grid_sizes <<<"${GRID_SIZES:-64 100 128 256 512}"
repetitions=${REPETITIONS:-10}
fps_reports=${FPS_REPORTS:-5}
window_grid=100 # the program's own grid size
window_title='Real-time 2D gas solver'

work=$(mktemp -d)
xvfb_pid=
solver_pid=
cleanup() {
    if [ -n "$solver_pid" ]; then kill "$solver_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

note() { echo "measure: $*" >&2; }

# Configures and builds the release tree for grid size $1, showing the log only on failure.
build_tree() {
    local tree=$root/build-measure-$1 log=$work/build-$1.log
    note "building GRID_N=$1 in $tree"
    if ! { cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
                 -DGAS_BUILD_TESTS=OFF -DGAS_BUILD_BENCH=ON -DGAS_GRID_N="$1" &&
           cmake --build "$tree"; } >"$log" 2>&1; then
        cat "$log" >&2
        exit 1
    fi
}

# Runs gas-bench of grid size $1 and prints its table row from the JSON report.
bench_row() {
    local json=$work/bench-$1.json
    note "benchmarking GRID_N=$1 ($repetitions repetitions)"
    "$root/build-measure-$1/gas-bench" --benchmark_filter='BM_Frame|BM_Transforms' \
        --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
        --benchmark_out="$json" --benchmark_out_format=json >/dev/null
    python3 - "$json" "$1" <<'EOF'
import json, sys

report = json.load(open(sys.argv[1]))
grid = sys.argv[2]
if report["context"].get("GRID_N") != grid:
    sys.exit(f"measure: gas-bench reports GRID_N {report['context'].get('GRID_N')}, not {grid}")
to_microseconds = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
median = {b["run_name"]: b["real_time"] * to_microseconds[b["time_unit"]]
          for b in report["benchmarks"] if b.get("aggregate_name") == "median"}
frame, transforms = median["BM_Frame"], median["BM_Transforms"]
print(f"| {grid} | {frame:.1f} | {transforms:.1f} | {frame / transforms:.2f} |")
EOF
}

# Starts a private Xvfb on a free display number and exports DISPLAY.
start_xvfb() {
    local display_file=$work/display
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ "$(wc -l <"$display_file")" -ge 1 ] && break
        sleep 0.1
    done
    if [ "$(wc -l <"$display_file")" -lt 1 ]; then
        cat "$work/xvfb.log" >&2
        note "Xvfb did not start"
        exit 1
    fi
    export DISPLAY=:$(head -n 1 "$display_file")
}

# The frame rates freeglut has reported in log file $1 so far, one a line.
reported_fps() { sed -n 's/^freeglut: .* = \([0-9.]*\) FPS$/\1/p' "$1"; }

# Waits until log file $1 holds $2 reports; false if the window stops reporting.
wait_for_reports() {
    local deadline=$((SECONDS + 4 * $2 + 10))
    while [ "$(reported_fps "$1" | wc -l)" -lt "$2" ]; do
        [ $SECONDS -lt $deadline ] && kill -0 "$solver_pid" 2>/dev/null || return 1
        sleep 0.5
    done
}

# Runs the window, presses the keys given as arguments and sets fps_median to the median of the
# next fps_reports whole reports.
# attention: not in a command substitution, whose subshell would keep solver_pid from cleanup.
window_fps() {
    local log=$work/window-$*.log window
    GLUT_FPS=2000 "$root/build-measure-$window_grid/gas-solver" >/dev/null 2>"$log" &
    solver_pid=$!
    if ! window=$(timeout 20 xdotool search --sync --onlyvisible --name "^$window_title\$"); then
        cat "$log" >&2
        note "no window titled '$window_title' appeared"
        exit 1
    fi
    window=${window%%$'\n'*}
    for key in "$@"; do
        xdotool key --window "$window" "$key" 2>/dev/null # no window manager: a focus warning
    done
    # The report under way while the keys arrive covers both modes: skip it.
    local skipped=$(($(reported_fps "$log" | wc -l) + 1))
    if ! wait_for_reports "$log" $((skipped + fps_reports)); then
        cat "$log" >&2
        note "the window stopped reporting its frame rate"
        exit 1
    fi
    kill "$solver_pid"
    wait "$solver_pid" 2>/dev/null || true
    solver_pid=
    fps_median=$(reported_fps "$log" | sed -n "$((skipped + 1)),$((skipped + fps_reports))p" |
        python3 -c 'import statistics, sys; print(f"{statistics.median(map(float, sys.stdin)):.1f}")')
}

for n in "${grid_sizes[@]}"; do build_tree "$n"; done
[ -x "$root/build-measure-$window_grid/gas-solver" ] || build_tree "$window_grid"

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "gas-bench, median of $repetitions repetitions (real time), on $(nproc) x $cpu:"
echo
echo "| GRID_N | BM_Frame median (µs) | BM_Transforms median (µs) | ratio |"
echo "|---|---|---|---|"
for n in "${grid_sizes[@]}"; do bench_row "$n"; done
echo
echo "ratio: BM_Frame / BM_Transforms."
echo

start_xvfb
note "window frame rates on $DISPLAY"
window_fps a
stirring=$fps_median
window_fps a v
stirring_with_vectors=$fps_median
echo "Window at GRID_N = $window_grid, 500 x 500 under Xvfb, median of $fps_reports reports of 2 s:"
echo
echo "| scripted stirring | frames per second |"
echo "|---|---|"
echo "| without the velocity view | $stirring |"
echo "| with the velocity view | $stirring_with_vectors |"

# Seconds gas-replay of the default grid takes for the script on its standard input.
replay_seconds() {
    local started=$EPOCHREALTIME
    "$root/build-measure-$window_grid/gas-replay" >/dev/null
    python3 -c "print(f'{$EPOCHREALTIME - $started:.3f}')"
}

# The median of VIDEO_RUNS timings of the replay script $1.
median_replay_seconds() {
    local run
    for ((run = 0; run < ${VIDEO_RUNS:-5}; ++run)); do printf '%b' "$1" | replay_seconds; done |
        python3 -c 'import statistics, sys; print(f"{statistics.median(map(float, sys.stdin)):.3f}")'
}

note "offscreen picture and video throughput"
snapshot_ms=$("$root/build-measure-$window_grid/gas-bench" --benchmark_filter=BM_Snapshot \
    --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_format=json | python3 -c '
import json, sys
to_ms = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        milliseconds = b["real_time"] * to_ms[b["time_unit"]]
        print(f"{milliseconds:.2f}")')
stirring_script='reshape 500 500\nkey a\n'
frames_seconds=$(median_replay_seconds "${stirring_script}frame 600\n")
video_seconds=$(median_replay_seconds "${stirring_script}video 600 $work/stirring.mp4\n")
echo
echo "Offscreen picture at 500 x 500 (BM_Snapshot, median of $repetitions): $snapshot_ms ms."
echo
echo "gas-replay, 600 frames of scripted stirring at 500 x 500, median of ${VIDEO_RUNS:-5} runs:"
echo
echo "| script | seconds | frames per second |"
echo "|---|---|---|"
for row in "frame 600:$frames_seconds" "video 600 stirring.mp4:$video_seconds"; do
    python3 -c "import sys; s = float(sys.argv[2]); print(f'| \`{sys.argv[1]}\` | {s:.2f} | {600 / s:.0f} |')" \
        "${row%:*}" "${row##*:}"
done
