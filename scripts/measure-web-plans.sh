#!/usr/bin/env bash
# Measures the browser build's transform plans and keeps them in lib/web/measured_plans.inc,
# which the build compiles in: FFTW_MEASURE under node for the grid sizes given (default: the
# page's 100, and 128), with the FFTW that scripts/build-web.sh builds. Run it again when that
# FFTW or its configuration changes (the tests find plans that no longer fit), on a quiet
# machine: it takes about two minutes.
# attention: only sizes that run on one thread by default. From 256 up a session runs on a team,
# whose threaded plans are FFTW's estimate; they give the bits of the one-thread estimate, not of
# a measured one-thread plan, so a measured size there would keep its team to one-thread
# transforms.
#   scripts/measure-web-plans.sh [--build build-web] [N...]
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-web
if [ "${1:-}" = --build ]; then out=$2; shift 2; fi
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 128)
scripts/build-web.sh "$out" >/dev/null
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
cmake --build "$out/cmake" --target gas-measure-plans >/dev/null
target=lib/web/measured_plans.inc
partial=$(mktemp "$target.XXXXXX")
trap 'rm -f "$partial"' EXIT
{
    echo "// FFTW's wisdom for the browser's transforms at ${sizes[*]}, written by"
    echo "// scripts/measure-web-plans.sh on $(date -u +%Y-%m-%d): not to be edited by hand."
    echo 'R"wisdom('
    node "$out/cmake/gas-measure-plans.cjs" "${sizes[@]}"
    echo ')wisdom"'
} >"$partial"
sync "$partial"
mv "$partial" "$target"
trap - EXIT
echo "measure-web-plans.sh: wrote $target"
