#!/usr/bin/env bash
# Measures a frame while other processes keep cores busy, and prints the table of
# docs/threads.md: for each count of busy processes, that many processes each spinning on one
# core run for the whole measurement, and gas-bench's BM_Frame (the stirred state, the same
# frame the window runs) is timed at each grid on the default thread setting and on each fixed
# count, repetitions of all of them interleaved in random order, medians taken.
#   busy-bench.sh [GAS_BENCH]   (default: a release build in build-measure)
# The environment may set BUSY (counts of busy processes, default "0 4 8 14"), GRIDS (default
# "512 1024"), COUNTS (fixed thread counts, default "1 2 3 4 6 8 10 12 14") and REPETITIONS
# (default 5). Progress goes to standard error, the table to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

read -r -a busy_counts <<<"${BUSY:-0 4 8 14}"
read -r -a grids <<<"${GRIDS:-512 1024}"
read -r -a counts <<<"${COUNTS:-1 2 3 4 6 8 10 12 14}"
repetitions=${REPETITIONS:-5}

work=$(mktemp -d)
busy_pids=()
stop_busy() {
    if [ ${#busy_pids[@]} -gt 0 ]; then kill "${busy_pids[@]}" 2>/dev/null || true; fi
    wait "${busy_pids[@]}" 2>/dev/null || true
    busy_pids=()
}
trap 'stop_busy; rm -rf "$work"' EXIT

note() { echo "busy-bench: $*" >&2; }

bench=${1:-}
if [ -z "$bench" ]; then
    source "$root/bench/measure-tree.sh"
    note "building gas-bench in $root/build-measure"
    build_measure_tree "$work/build.log" gas-bench
    bench=$root/build-measure/gas-bench
fi

# Starts $1 processes that each keep one core busy until stop_busy.
start_busy() {
    for ((k = 0; k < $1; ++k)); do
        (exec -a gas-busy bash -c 'while :; do :; done') &
        busy_pids+=($!)
    done
}

thread_regex=0$(printf '|%s' "${counts[@]}")
grid_regex=$(IFS='|'; echo "${grids[*]}")
for busy in "${busy_counts[@]}"; do
    note "$busy busy processes: grids ${grids[*]}, default and ${counts[*]} threads"
    start_busy "$busy"
    load_before=$(cut -d' ' -f1 /proc/loadavg)
    "$bench" --benchmark_filter="^BM_Frame/grid:($grid_regex)/threads:($thread_regex)\$" \
        --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
        --benchmark_min_time=1 --benchmark_report_aggregates_only=true \
        --benchmark_out="$work/busy-$busy.json" --benchmark_out_format=json \
        >/dev/null 2>"$work/busy-$busy.log" || { cat "$work/busy-$busy.log" >&2; exit 1; }
    echo "$busy $load_before $(cut -d' ' -f1 /proc/loadavg)" >>"$work/loads"
    stop_busy
done

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "BM_Frame, median of $repetitions repetitions (real time, ms), on $(nproc) x $cpu:"
echo
python3 - "$work" "${grids[*]}" "${busy_counts[*]}" <<'PYTHON'
import json, sys

work, grids, busy_counts = sys.argv[1], sys.argv[2].split(), sys.argv[3].split()
to_ms = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
loads = {line.split()[0]: line.split()[1:] for line in open(f"{work}/loads")}
print("| grid | busy processes | load average (before, after) | default (team) | `--threads 1` "
      "| best fixed count | default / one thread | default / best |")
print("|---|---|---|---|---|---|---|---|")
for grid in grids:
    for busy in busy_counts:
        report = json.load(open(f"{work}/busy-{busy}.json"))
        median, team = {}, {}
        for b in report["benchmarks"]:
            name = b["run_name"]
            # With one repetition there are no aggregates, only the run itself.
            if b.get("aggregate_name", "median") != "median" or f"/grid:{grid}/" not in name:
                continue
            threads = int(name.rsplit(":", 1)[1])
            median[threads] = b["real_time"] * to_ms[b["time_unit"]]
            team[threads] = b["team"]
        fixed = {t: ms for t, ms in median.items() if t > 0}
        best = min(fixed, key=fixed.get)
        default, one = median[0], median[1]
        print(f"| {grid} | {busy} | {' → '.join(loads[busy])} | {default:.2f} ({team[0]:g}) | "
              f"{one:.2f} | {fixed[best]:.2f} ({best}) | {default / one:.2f} | "
              f"{default / fixed[best]:.2f} |")
PYTHON
