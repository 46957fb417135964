#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the release build (unit, replay and
# window tests under Xvfb), the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# the suite at a second grid size, and a bounded fuzzing run.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test

werror=OFF
[ -n "${CI:-}" ] && werror=ON
jobs=$(nproc)

run_suite() {
    local preset=$1
    echo "=== $preset"
    cmake --preset "$preset" -DGAS_WERROR=$werror >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
}

run_suite release
run_suite sanitize
run_suite grid64
echo "=== fuzz"
FUZZ_SECONDS=${FUZZ_SECONDS:-60} fuzz/run.sh build-fuzz
