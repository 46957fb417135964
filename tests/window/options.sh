#!/usr/bin/env bash
# Both programs' command lines, read alike and answered before any display is opened: a table of
# words and what each program answers to them (exit status and first line of standard error),
# then gas-solver's --help and --version and its message when there is no display.
#   options.sh GAS_SOLVER GAS_REPLAY VERSION
set -euo pipefail

solver=$1
replay=$2
version=$3
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
unset DISPLAY

# run PROGRAM ARGUMENT...: sets OUT, ERR and STATUS; gas-replay reads the one line "state".
run() {
    local out_file err_file
    out_file=$(mktemp)
    err_file=$(mktemp)
    STATUS=0
    "$@" >"$out_file" 2>"$err_file" <<<"state" || STATUS=$?
    OUT=$(cat "$out_file")
    ERR=$(cat "$err_file")
    rm -f "$out_file" "$err_file"
}

usage_of() {
    case $1 in
    gas-solver) echo "usage: gas-solver [--grid N] [--brush area|cell] [--max-fps N] [--show-fps] [TOOLKIT OPTION]..." ;;
    gas-replay) echo "usage: gas-replay [OPTION]... [SCRIPT]" ;;
    esac
}

# Each row: the programs it holds for (both, solver, replay), then the words after a bar, then the
# expected first line of standard error after "PROGRAM: " (a usage error, exit status 2).
while IFS='|' read -r programs words message; do
    [ -n "$programs" ] || continue
    read -r -a argv <<<"$words"
    for name in gas-solver gas-replay; do
        case $programs in both) ;; solver) [ "$name" = gas-solver ] || continue ;;
                          replay) [ "$name" = gas-replay ] || continue ;; esac
        program=$solver
        [ "$name" = gas-solver ] || program=$replay
        run "$program" "${argv[@]}"
        what="$name $words"
        [ "$STATUS" -eq 2 ] || fail "$what: exit status $STATUS, not 2 ($ERR)"
        [ -z "$OUT" ] || fail "$what printed \"$OUT\""
        expected="$name: $message"$'\n'"$(usage_of "$name")"$'\n'"Try '$name --help'."
        [ "$ERR" = "$expected" ] || fail "$what: standard error is"$'\n'"$ERR"$'\n'"not"$'\n'"$expected"
    done
done <<'TABLE'
both|--bogus|unknown option: --bogus
solver|--show-fsp|unknown option: --show-fsp; did you mean --show-fps?
replay|--show-fps|unknown option: --show-fps
both|--grd 64|unknown option: --grd; did you mean --grid?
both|--versions|unknown option: --versions; did you mean --version?
both|-x|unknown option: -x
both|--|unknown option: --
both|--grid|--grid needs a value: --grid VALUE or --grid=VALUE
both|--grid=|--grid takes an even whole number from 8, got ''
both|--grid 7|--grid takes an even whole number from 8, got '7'
both|--grid=101|--grid takes an even whole number from 8, got '101'
both|--grid 64x|--grid takes an even whole number from 8, got '64x'
both|--grid=-2|--grid takes an even whole number from 8, got '-2'
both|--brush disc|--brush takes area or cell, got 'disc'
both|--brush=Cell|--brush takes area or cell, got 'Cell'
both|--brush=|--brush takes area or cell, got ''
both|--brush|--brush needs a value: --brush VALUE or --brush=VALUE
both|--help=yes|--help takes no value: --help=yes
both|--version=1|--version takes no value: --version=1
solver|--max-fps=x|--max-fps takes a whole number from 0 to 1000, got 'x'
solver|--max-fps 1001|--max-fps takes a whole number from 0 to 1000, got '1001'
solver|--show-fps=1|--show-fps takes no value: --show-fps=1
solver|-display=:1|unknown option: -display=:1
solver|-display|-display needs a value: -display VALUE
solver|script.txt|unexpected argument: script.txt
replay|--threads=0|--threads takes a whole number from 1 to 256, got '0'
replay|--draw-threads 65|--draw-threads takes a whole number from 1 to 64, got '65'
replay|--quiet=no|--quiet takes no value: --quiet=no
replay|a.txt b.txt|more than one script: b.txt
TABLE

# Both spellings of a value are taken, by both programs: gas-replay runs at the grid and with the
# brush given, and gas-solver gets as far as the display.
for words in "--grid 64 --brush cell" "--grid=64 --brush=cell"; do
    read -r -a argv <<<"$words"
    run "$replay" "${argv[@]}"
    [ "$STATUS" -eq 0 ] && [[ $OUT == *" grid=64 brush=cell" ]] || fail "gas-replay $words: $STATUS, $OUT $ERR"
    run "$solver" "${argv[@]}" --max-fps=30
    [ "$STATUS" -eq 1 ] || fail "gas-solver $words: exited with $STATUS: $ERR"
    [[ $ERR == "gas-solver: cannot open the display '': "* ]] || fail "gas-solver $words: \"$ERR\""
done

run "$solver" --help
[ "$STATUS" -eq 0 ] || fail "--help exited with $STATUS: $ERR"
[ -z "$ERR" ] || fail "--help wrote to standard error: $ERR"
[ "${OUT%%$'\n'*}" = "$(usage_of gas-solver)" ] || fail "--help does not start with the usage: ${OUT%%$'\n'*}"
for entry in "--grid N" "--brush area|cell" "--max-fps N" "--show-fps" "--help" "--version"; do
    grep -q -- "^  $entry " <<<"$OUT" || fail "--help does not list $entry"
done

# Options may come in any order; the first of --help and --version answers.
for program in "$solver" "$replay"; do
    run "$program" --grid=64 --version
    [ "$STATUS" -eq 0 ] || fail "--version exited with $STATUS: $ERR"
    [ "$OUT" = "$(basename "$program") $version" ] || fail "--version printed \"$OUT\""
done
echo "both command lines answered alike"
