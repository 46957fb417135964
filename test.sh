#!/usr/bin/env bash
# Runs every test. It takes several minutes and keeps every core busy (GAS_TEST_JOBS=N runs N
# jobs at a time instead). It first installs the Debian packages it needs and the machine lacks
# (scripts/install-deps.sh test: compiler, CMake and libraries, GoogleTest and Google Benchmark,
# Xvfb, xdotool, ImageMagick, clang and LLVM's OpenMP, ffmpeg and webp, NumPy, lintian and the
# packaging tools, emscripten, Chromium and selenium, Firefox ESR), as root with apt-get, otherwise
# through sudo.
# Stages: the release build (unit, replay and window tests under Xvfb, the solver's tests at a
# second grid size too), the Python tests that signal children once more as a runner may start
# them (under nohup, in the background of a non-interactive shell), the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the suite under ThreadSanitizer with the
# solver on several threads (a data race fails), the install, a program built on the installed
# library, and the Debian packages, a bounded fuzzing run, and the browser's build
# (tests/check-web.sh: the site and the npm package built with emscripten, tested under node
# against the release build's gas-replay, and a tiny app bundled by Vite, esbuild and webpack
# from npm), and the page in headless Chromium and Firefox ESR (tests/browser/). The terminal
# shows one line per stage and the count at the end; each stage's whole output is in
# build-logs/STAGE.log.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test

werror=OFF
[ -n "${CI:-}" ] && werror=ON
jobs=${GAS_TEST_JOBS:-$(nproc)}
logs=$PWD/build-logs
mkdir -p "$logs"

passed=0
failed=0
# report STAGE STARTED PASSED FAILED: the stage's line, and the counts added to the totals.
report() {
    local stage=$1 seconds=$((SECONDS - $2))
    passed=$((passed + $3))
    failed=$((failed + $4))
    printf '%-22s %4d passed, %d failed  (%d min %02d s)\n' "$stage" "$3" "$4" \
        $((seconds / 60)) $((seconds % 60))
    if [ "$4" -ne 0 ]; then
        echo "    see build-logs/$stage.log"
    fi
}

# A build that fails stops the run: nothing after it can be tested.
stop() {
    tail -n 30 "$2" >&2
    echo "test.sh: $1 failed; its whole output is in $2" >&2
    echo "test.sh: $passed passed, $((failed + 1)) failed"
    exit 1
}

run_suite() {
    local preset=$1 log=$logs/$1.log started=$SECONDS
    { cmake --preset "$preset" -DGAS_WERROR=$werror && cmake --build --preset "$preset" -j "$jobs"; } \
        >"$log" 2>&1 || stop "building $preset" "$log"
    ctest --preset "$preset" -j "$jobs" >>"$log" 2>&1 || true
    # ctest's lines: "  3/97 Test  #3: Name ....   Passed    0.12 sec", or ***Failed, ***Skipped...
    local ran ok skipped
    ran=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$log" || true)
    ok=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' "$log" || true)
    skipped=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped ' "$log" || true)
    [ "$ran" -gt 0 ] || stop "ctest --preset $preset (no test ran)" "$log"
    report "$preset" "$started" "$ok" $((ran - ok - skipped))
    sed -n '/^The following tests FAILED:/,/^Errors while running CTest/{/^[[:space:]]*[0-9]/p}' "$log"
}

# run_check STAGE COMMAND...: a check that passes or fails as a whole.
run_check() {
    local stage=$1 log=$logs/$1.log started=$SECONDS
    shift
    if "$@" >"$log" 2>&1; then
        report "$stage" "$started" 1 0
    else
        report "$stage" "$started" 0 1
    fi
}

# As a runner may start a job: under nohup (SIGHUP ignored) and in the background of a
# non-interactive shell (SIGINT and SIGQUIT ignored), where a test that signals a child must set
# the child's actions itself.
in_background() { bash -c 'nohup "$@" </dev/null & wait $!' in_background "$@"; }

# run_pytest STAGE TEST...: a pytest suite as a stage, counted from pytest's verbose lines;
# launch=in_background starts it that way.
run_pytest() {
    local stage=$1 log=$logs/$1.log started=$SECONDS ok failed_here
    shift
    ${launch:-} /usr/bin/python3 -m pytest -v -p no:cacheprovider "$@" >"$log" 2>&1 || true
    ok=$(grep -cE '^[^ ]+::.* PASSED' "$log" || true)
    failed_here=$(grep -cE '^[^ ]+::.* (FAILED|ERROR)' "$log" || true)
    [ $((ok + failed_here)) -gt 0 ] || failed_here=1 # no test ran
    report "$stage" "$started" "$ok" "$failed_here"
}

run_suite release
launch=in_background GAS_REPLAY=$PWD/build/gas-replay PYTHONPATH=$PWD/build/python \
    run_pytest python-in-background python/tests/test_signals.py python/tests/test_interrupt.py \
    python/tests/test_deliveries.py
run_suite sanitize
run_suite tsan
run_check install-and-package tests/check-install.sh build
run_check web env GAS_REPLAY="$PWD/build/gas-replay" tests/check-web.sh build-web
GAS_REPLAY=$PWD/build/gas-replay GAS_WEB_SITE=$PWD/build-web/site run_pytest browser tests/browser
run_check fuzz env GAS_REPLAY="$PWD/build/gas-replay" FUZZ_SECONDS="${FUZZ_SECONDS:-60}" fuzz/run.sh build-fuzz
echo "test.sh: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
