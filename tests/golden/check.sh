#!/usr/bin/env bash
# Today's bytes: the scripts beside this file, run by gas-replay at 64, 100 and 256 cells a side
# on several thread counts, print and write exactly what the fixed-size builds of the solver that
# came before the run-time grid printed and wrote (digests.txt, made with those builds). The
# grid size that `state` lines now end with is left out of the comparison.
#   check.sh GAS_REPLAY
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
replay=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for threads in 1 4 14; do
    for grid in 64 100 256; do
        for script in stirred negative_step; do
            folder=$work/$threads/$grid-$script
            mkdir -p "$folder"
            (cd "$folder" && "$replay" --grid "$grid" --threads "$threads" "$here/$script.txt" |
                sed 's/ grid=[0-9]*$//' >out.txt)
        done
    done
    if ! (cd "$work/$threads" && sha256sum --quiet -c "$here/digests.txt"); then
        echo "check.sh: on $threads threads the bytes differ from the fixed-size builds'" >&2
        failed=1
    fi
done
exit $failed
