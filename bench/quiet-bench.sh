#!/usr/bin/env bash
# Measures the default thread setting against a reference build's default with no busy
# processes started, and prints the quiet table of docs/threads.md: at each grid, gas-replay
# runs FRAMES frames of the scripted stirring (a session as a user runs it, start-up and the
# team's tuning included) on the reference build's default, on this build's default and on
# each of this build's fixed COUNTS, all of them in a random order in each repetition, each
# also to its first frame alone, whose time is the start-up's; the table shows medians of the
# wall-clock time a frame (the run's time less the start-up's) and of the start-up's, with the
# load average over the runs.
#   quiet-bench.sh REFERENCE [GAS_REPLAY]
# REFERENCE holds the reference builds of fixed grid size, one folder a grid, REFERENCE/build-N/
# gas-replay (the builds of 388af27: /work/ref-388af27). GAS_REPLAY is this build's (default: a
# release build in build-measure). The environment may set GRIDS (default "512 1024"), FRAMES
# (default 3000), COUNTS (default "14") and REPETITIONS (default 5). Progress goes to standard
# error, the table to standard output. Without busy processes a run takes about 4 minutes; on a
# machine that others keep busy the reference build's threads can take a hundred times as long.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
    echo "usage: quiet-bench.sh REFERENCE [GAS_REPLAY]: REFERENCE/build-N/gas-replay for each grid N" >&2
    exit 2
fi
reference=$(cd "$1" && pwd)
replay=${2:+$(realpath "$2")}
cd "$(dirname "$0")/.."
root=$(pwd)
read -r -a grids <<<"${GRIDS:-512 1024}"
read -r -a counts <<<"${COUNTS:-14}"
frames=${FRAMES:-3000}
repetitions=${REPETITIONS:-5}

for grid in "${grids[@]}"; do
    if [ ! -x "$reference/build-$grid/gas-replay" ]; then
        echo "quiet-bench: no reference build for grid $grid: $reference/build-$grid/gas-replay" >&2
        exit 2
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
note() { echo "quiet-bench: $*" >&2; }

if [ -z "$replay" ]; then
    source "$root/bench/measure-tree.sh"
    note "building gas-replay in $root/build-measure"
    build_measure_tree "$work/build.log" gas-replay
    replay=$root/build-measure/gas-replay
fi

# The window's size, the scripted stirring on, and the frames; and the same up to the first frame,
# whose time is the start-up's.
printf 'reshape 500 500\nkey a\nframe %s\n' "$frames" >"$work/frames.txt"
printf 'reshape 500 500\nkey a\nframe 1\n' >"$work/start.txt"
unset OMP_NUM_THREADS

# Runs `$@` on script $1 and prints the wall-clock time it took in nanoseconds.
timed() {
    local script=$1 started ended
    shift
    started=$(date +%s%N)
    "$@" "$script" >/dev/null 2>"$work/error" || { cat "$work/error" >&2; exit 1; }
    ended=$(date +%s%N)
    echo $((ended - started))
}

# Runs variant $2 (reference, default or a thread count) at grid $1, start-up and frames, and
# appends "grid variant frame-ns start-up-ns load" to $work/runs.
run_variant() {
    local grid=$1 variant=$2 command start all
    case $variant in
        reference) command=("$reference/build-$grid/gas-replay") ;;
        default) command=("$replay" --quiet --grid "$grid") ;;
        *) command=("$replay" --quiet --grid "$grid" --threads "$variant") ;;
    esac
    start=$(timed "$work/start.txt" "${command[@]}")
    all=$(timed "$work/frames.txt" "${command[@]}")
    echo "$grid $variant $(((all - start) / (frames - 1))) $start $(cut -d' ' -f1 /proc/loadavg)" >>"$work/runs"
}

variants=(reference default "${counts[@]}")
for ((repetition = 1; repetition <= repetitions; ++repetition)); do
    note "repetition $repetition of $repetitions (load average $(cut -d' ' -f1 /proc/loadavg))"
    for grid in "${grids[@]}"; do
        for variant in $(printf '%s\n' "${variants[@]}" | shuf); do run_variant "$grid" "$variant"; done
    done
done

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "gas-replay, $frames frames of the scripted stirring: wall-clock time a frame (ms; the run's"
echo "time less that of a run to the first frame) and, in brackets, the start-up's (ms; the run to"
echo "the first frame); medians of $repetitions interleaved repetitions, on $(nproc) x $cpu:"
echo
python3 - "$work/runs" "${grids[*]}" "${counts[*]}" <<'PYTHON'
import statistics, sys

runs, grids, counts = sys.argv[1], sys.argv[2].split(), sys.argv[3].split()
times, starts, loads = {}, {}, {}
for line in open(runs):
    grid, variant, frame_ns, start_ns, load = line.split()
    times.setdefault((grid, variant), []).append(int(frame_ns) * 1e-6)
    starts.setdefault((grid, variant), []).append(int(start_ns) * 1e-6)
    loads.setdefault(grid, []).append(float(load))
header = "| grid | load average | reference default | default |"
header += "".join(f" `--threads {c}` |" for c in counts) + " default / reference |"
header += "".join(f" {c} threads / reference |" for c in counts)
print(header)
print("|---" * (header.count("|") - 1) + "|")
for grid in grids:
    median = {v: statistics.median(t) for (g, v), t in times.items() if g == grid}
    start = {v: statistics.median(t) for (g, v), t in starts.items() if g == grid}
    shown = lambda v: f" {median[v]:.2f} ({start[v]:.0f}) |"
    reference = median["reference"]
    row = f"| {grid} | {min(loads[grid]):.1f} to {max(loads[grid]):.1f} |" + shown("reference")
    row += shown("default") + "".join(shown(c) for c in counts)
    row += f" {median['default'] / reference:.2f} |"
    row += "".join(f" {median[c] / reference:.2f} |" for c in counts)
    print(row)
PYTHON
