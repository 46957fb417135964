#!/usr/bin/env bash
# Measures the figures of docs/performance.md again and prints them as markdown:
#   1. per grid size, the medians of BM_Frame and BM_Transforms on one thread from a release
#      build of gas-bench (in build-measure);
#   2. per grid size of THREAD_GRID_SIZES, the same on every thread count gas-bench runs, with
#      the speed-up and parallel efficiency;
#   3. per grid size of IDENTITY_GRID_SIZES, that the stirred replay script dumps the same bytes
#      on 1, 2, 3, 7 and 16 threads (exits 1 if not);
#   4. the window's frames per second at its default grid under a private Xvfb, with the
#      scripted stirring on, without and with the velocity view;
#   5. one offscreen picture (BM_Snapshot), and gas-replay's throughput writing 600 frames of the
#      scripted stirring at 500 x 500 into an .mp4, against `frame 600` alone (needs ffmpeg).
# The environment may set GRID_SIZES, THREAD_GRID_SIZES, IDENTITY_GRID_SIZES, REPETITIONS (per
# benchmark), FPS_REPORTS (per window run; freeglut reports every 2 s) and VIDEO_RUNS (runs of
# each replay script, median taken). Progress goes to standard error, the tables to standard
# output.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

read -r -a grid_sizes <<<"${GRID_SIZES:-64 100 128 256 512}"
read -r -a thread_grid_sizes <<<"${THREAD_GRID_SIZES:-256 512 1024}"
read -r -a identity_grid_sizes <<<"${IDENTITY_GRID_SIZES:-256 1024}"
identity_threads=(1 2 3 7 16)
repetitions=${REPETITIONS:-10}
fps_reports=${FPS_REPORTS:-5}
window_title='Real-time 2D gas solver'

source bench/private-xvfb.sh

note() { echo "measure: $*" >&2; }

tree=$root/build-measure

source "$root/bench/measure-tree.sh"

# Configures and builds the release tree, showing the log only on failure.
build_tree() {
    note "building in $tree"
    build_measure_tree "$work/build.log"
}

# Runs gas-bench at grid size $1 on the thread counts matching regex $2 and prints table rows
# from the JSON report: one per thread count, with speed-up and efficiency when $3 is "threads".
bench_rows() {
    local json=$work/bench-$1-$3.json
    note "benchmarking grid $1 ($repetitions repetitions, threads $2)"
    "$tree/gas-bench" --benchmark_filter="^BM_(Frame|Transforms)/grid:$1/threads:($2)\$" \
        --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
        --benchmark_out="$json" --benchmark_out_format=json >/dev/null
    python3 - "$json" "$1" "$3" <<'EOF'
import json, sys

report = json.load(open(sys.argv[1]))
grid, table = sys.argv[2], sys.argv[3]
to_microseconds = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
median, used = {}, {}
for b in report["benchmarks"]:
    if b.get("aggregate_name", "median") == "median":  # one repetition: no aggregates
        name, threads = b["run_name"].split(f"/grid:{grid}/threads:")
        median[name, int(threads)] = b["real_time"] * to_microseconds[b["time_unit"]]
        used[int(threads)] = int(b["threads_used"])
for threads in sorted(used):
    frame, transforms = median["BM_Frame", threads], median["BM_Transforms", threads]
    if table != "threads":
        print(f"| {grid} | {frame:.1f} | {transforms:.1f} | {frame / transforms:.2f} |")
        continue
    speed_up = median["BM_Frame", 1] / frame
    asked = "default" if threads == 0 else threads
    print(f"| {grid} | {asked} ({used[threads]}) | {frame:.1f} | {transforms:.1f} | "
          f"{speed_up:.2f} | {100 * speed_up / used[threads]:.0f} % |")
EOF
}

# Replays the stirred script at grid size $1 on each of identity_threads; fails unless every
# run's output has the same bytes.
identity_row() {
    local script=$root/tests/data/replay_stir.txt first= sum
    note "replaying at grid $1 on ${identity_threads[*]} threads"
    for threads in "${identity_threads[@]}"; do
        sum=$("$tree/gas-replay" --grid "$1" --threads "$threads" "$script" | md5sum)
        [ -n "$first" ] || first=$sum
        if [ "$sum" != "$first" ]; then
            note "grid $1: the dumps on $threads threads differ from those on ${identity_threads[0]}"
            exit 1
        fi
    done
    echo "| $1 | ${identity_threads[*]} | identical |"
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
    GLUT_FPS=2000 "$tree/gas-solver" >/dev/null 2>"$log" &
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

build_tree

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "gas-bench, median of $repetitions repetitions (real time), on $(nproc) x $cpu:"
echo
echo "| grid | BM_Frame median (µs) | BM_Transforms median (µs) | ratio |"
echo "|---|---|---|---|"
for n in "${grid_sizes[@]}"; do bench_rows "$n" 1 one; done
echo
echo "ratio: BM_Frame / BM_Transforms."
echo
echo "| grid | threads asked (used) | BM_Frame median (µs) | BM_Transforms median (µs) | speed-up | efficiency |"
echo "|---|---|---|---|---|---|"
for n in "${thread_grid_sizes[@]}"; do bench_rows "$n" '[0-9]+' threads; done
echo
echo "speed-up: BM_Frame on one thread / on N; efficiency: speed-up / threads used."
echo
echo "| grid | threads | stirred replay dumps |"
echo "|---|---|---|"
for n in "${identity_grid_sizes[@]}"; do identity_row "$n"; done
echo

start_xvfb "$work"
note "window frame rates on $DISPLAY"
window_fps a
stirring=$fps_median
window_fps a v
stirring_with_vectors=$fps_median
echo "Window at its default grid, 500 x 500 under Xvfb, median of $fps_reports reports of 2 s:"
echo
echo "| scripted stirring | frames per second |"
echo "|---|---|"
echo "| without the velocity view | $stirring |"
echo "| with the velocity view | $stirring_with_vectors |"

# Seconds gas-replay of the default grid takes for the script on its standard input.
replay_seconds() {
    local started=$EPOCHREALTIME
    "$tree/gas-replay" >/dev/null
    python3 -c "print(f'{$EPOCHREALTIME - $started:.3f}')"
}

# The median of VIDEO_RUNS timings of the replay script $1.
median_replay_seconds() {
    local run
    for ((run = 0; run < ${VIDEO_RUNS:-5}; ++run)); do printf '%b' "$1" | replay_seconds; done |
        python3 -c 'import statistics, sys; print(f"{statistics.median(map(float, sys.stdin)):.3f}")'
}

note "offscreen picture and video throughput"
snapshot_ms=$("$tree/gas-bench" --benchmark_filter='^BM_Snapshot/grid:100/renderer:0$' \
    --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_format=json | python3 -c '
import json, sys
to_ms = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name", "median") == "median":  # one repetition: no aggregates
        milliseconds = b["real_time"] * to_ms[b["time_unit"]]
        print(f"{milliseconds:.2f}")')
stirring_script='reshape 500 500\nkey a\n'
frames_seconds=$(median_replay_seconds "${stirring_script}frame 600\n")
video_seconds=$(median_replay_seconds "${stirring_script}video 600 $work/stirring.mp4\n")
echo
echo "Offscreen picture at 500 x 500 in immediate mode (BM_Snapshot, median of $repetitions): $snapshot_ms ms."
echo
echo "gas-replay, 600 frames of scripted stirring at 500 x 500, median of ${VIDEO_RUNS:-5} runs:"
echo
echo "| script | seconds | frames per second |"
echo "|---|---|---|"
for row in "frame 600:$frames_seconds" "video 600 stirring.mp4:$video_seconds"; do
    python3 -c "import sys; s = float(sys.argv[2]); print(f'| \`{sys.argv[1]}\` | {s:.2f} | {600 / s:.0f} |')" \
        "${row%:*}" "${row##*:}"
done
