#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the release build (unit, replay and
# window tests under Xvfb, the solver's tests at a second grid size too), the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the suite under ThreadSanitizer with the
# solver on several threads (a data race fails), the install and the Debian package, and a
# bounded fuzzing run.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test

werror=OFF
[ -n "${CI:-}" ] && werror=ON
jobs=$(nproc)

passed=0
run_suite() {
    local preset=$1 log
    echo "=== $preset"
    cmake --preset "$preset" -DGAS_WERROR=$werror >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    log=$(mktemp)
    ctest --preset "$preset" -j "$jobs" | tee "$log"
    passed=$((passed + $(grep -c ' Passed ' "$log")))
    rm -f "$log"
}

run_suite release
run_suite sanitize
run_suite tsan
echo "=== install and package"
scripts/check-install.sh build
echo "=== fuzz"
GAS_REPLAY=$PWD/build/gas-replay FUZZ_SECONDS=${FUZZ_SECONDS:-60} fuzz/run.sh build-fuzz
echo "test.sh: $passed passed, 0 failed"
