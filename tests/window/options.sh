#!/usr/bin/env bash
# What gas-solver answers without a display: --help and --version print and exit 0, a --grid that
# no simulation runs and a --brush that is none are usage errors, and with no display at all it
# says how to get one.
#   options.sh GAS_SOLVER VERSION
set -euo pipefail

solver=$1
version=$2
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
unset DISPLAY

# run ARGUMENT...: sets OUT, ERR and STATUS.
run() {
    local out_file err_file
    out_file=$(mktemp)
    err_file=$(mktemp)
    STATUS=0
    "$solver" "$@" >"$out_file" 2>"$err_file" || STATUS=$?
    OUT=$(cat "$out_file")
    ERR=$(cat "$err_file")
    rm -f "$out_file" "$err_file"
}

run --help
[ "$STATUS" -eq 0 ] || fail "--help exited with $STATUS: $ERR"
[ -z "$ERR" ] || fail "--help wrote to standard error: $ERR"
[ "${OUT%%$'\n'*}" = "usage: gas-solver [--grid N] [--brush area|cell] [--show-fps] [TOOLKIT OPTION]..." ] ||
    fail "--help does not start with the usage: ${OUT%%$'\n'*}"
for entry in "--grid N" "--brush area|cell" "--show-fps" "--help" "--version"; do
    grep -q -- "^  $entry " <<<"$OUT" || fail "--help does not list $entry"
done

# Options may come in any order; the first of --help and --version answers.
run --grid 64 --version
[ "$STATUS" -eq 0 ] || fail "--version exited with $STATUS: $ERR"
[ "$OUT" = "gas-solver $version" ] || fail "--version printed \"$OUT\""

for grid in 7 101 6 0 -2 x "" 64x; do
    run --grid "$grid"
    [ "$STATUS" -eq 2 ] || fail "--grid '$grid' exited with $STATUS"
    [ -z "$OUT" ] || fail "--grid '$grid' printed \"$OUT\""
    [ "${ERR%%$'\n'*}" = "gas-solver: --grid takes an even whole number from 8, got '$grid'" ] ||
        fail "--grid '$grid': \"${ERR%%$'\n'*}\""
done

for brush in disc Cell ""; do
    run --brush "$brush"
    [ "$STATUS" -eq 2 ] || fail "--brush '$brush' exited with $STATUS"
    [ "${ERR%%$'\n'*}" = "gas-solver: --brush takes area or cell, got '$brush'" ] ||
        fail "--brush '$brush': \"${ERR%%$'\n'*}\""
done

run --grid 64 --brush cell
[ "$STATUS" -eq 1 ] || fail "no display: exited with $STATUS"
[[ $ERR == "gas-solver: cannot open the display '': "* ]] || fail "no display: \"$ERR\""
echo "options answered without a display"
