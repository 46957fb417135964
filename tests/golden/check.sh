#!/usr/bin/env bash
# Today's bytes: the scripts beside this file, run by gas-replay at 64, 100 and 256 cells a side
# on several thread counts, print and write exactly what the fixed-size builds of the solver that
# came before the run-time grid printed and wrote (digests.txt, made with those builds): at 100
# with the default brush, elsewhere with `--brush cell`, the forcing those builds had. The grid
# size and brush that `state` lines now end with are left out of the comparison, and the
# checkpoint is compared as the version 1 file of its state, the version those builds wrote.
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
            brush=()
            [ "$grid" = 100 ] || brush=(--brush cell)
            (cd "$folder" &&
                "$replay" --grid "$grid" "${brush[@]}" --threads "$threads" "$here/$script.txt" |
                sed 's/ grid=[0-9]* brush=[a-z]*$//' >out.txt)
            [ ! -e "$folder/stirred.ckpt" ] || /usr/bin/python3 "$here/as_version1.py" "$folder/stirred.ckpt"
        done
    done
    if ! (cd "$work/$threads" && sha256sum --quiet -c "$here/digests.txt"); then
        echo "check.sh: on $threads threads the bytes differ from the fixed-size builds'" >&2
        failed=1
    fi
done
exit $failed
