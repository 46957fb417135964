#!/usr/bin/env bash
# Builds the handler and checkpoint fuzz targets with clang and libFuzzer (AddressSanitizer,
# UndefinedBehaviorSanitizer with float-to-int checks, no recovery) and runs them for FUZZ_SECONDS
# (default 60) in all, over scratch copies of the seed corpora, so the committed corpus does not
# grow.
# Usage: fuzz/run.sh [build-folder]   (default build-fuzz/ in the project root)
# GAS_REPLAY may name a gas-replay to save the checkpoint seeds with; else one is built here.
# Exits non-zero on a crash, a broken invariant or a sanitizer report; the failing input is kept
# in the build folder as crash-* (or leak-*, timeout-*), to replay with: <build>/handlers_fuzz FILE
# (or checkpoint_fuzz FILE)
# Each fuzzer's own output (corpus lines, recommended dictionary, final statistics) goes to
# <build>/checkpoint_fuzz.log and <build>/handlers_fuzz.log; a failure prints that log's end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build-fuzz}" && cd "${1:-$root/build-fuzz}" && pwd)
seconds=${FUZZ_SECONDS:-60}
checkpoint_seconds=$((seconds >= 4 ? seconds / 4 : 1))
handler_seconds=$((seconds - checkpoint_seconds >= 1 ? seconds - checkpoint_seconds : 1))
compiler=${FUZZ_CXX:-clang++-14}

sanitizers=(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
common=(-std=c++17 -O1 -g -fno-omit-frame-pointer "${sanitizers[@]}" -I"$root/include"
        -I"$root/lib/solver" -I"$root/lib/session" -I"$root/lib/files")
# The solver's per-cell loops get coverage counters but no comparison tracing: tracing every
# comparison there makes a frame five times slower and tells the fuzzer nothing about the session.
solver_coverage=(-fsanitize=fuzzer-no-link -fno-sanitize-coverage=trace-cmp)
read -r -a fftw_flags <<<"$(pkg-config --cflags fftw3f)"
read -r -a fftw_libs <<<"$(pkg-config --libs fftw3f)"
fftw_libs+=(-lfftw3f_threads -pthread) # the threaded transforms, which have no pkg-config file

# compile_objects SOURCE...: each source compiled into $build/NAME.o, the paths left in OBJECTS.
# Sources under lib/files/ get comparison tracing, the others solver_coverage.
compile_objects() {
    local source object coverage
    OBJECTS=()
    for source in "$@"; do
        object="$build/$(basename "$source" .cpp).o"
        coverage=("${solver_coverage[@]}")
        [[ $source == */lib/files/* ]] && coverage=(-fsanitize=fuzzer-no-link)
        "$compiler" "${common[@]}" "${coverage[@]}" "${fftw_flags[@]}" -c "$source" -o "$object"
        OBJECTS+=("$object")
    done
}

echo "fuzz: compiling the solver and the session"
compile_objects "$root"/lib/solver/*.cpp "$root"/lib/session/*.cpp
session_objects=("${OBJECTS[@]}")
echo "fuzz: building $build/handlers_fuzz"
"$compiler" "${common[@]}" -fsanitize=fuzzer "${fftw_flags[@]}" "$root/fuzz/handlers_fuzz.cpp" \
    "${session_objects[@]}" "${fftw_libs[@]}" -lm -o "$build/handlers_fuzz"

# The checkpoint reader that load uses, on sessions of the checkpoints' own size, 16 x 16 for the
# seeds: a checkpoint takes 8.5 kB there against 322 kB at 100, so the fuzzer goes through whole
# files quickly. The seeds are real checkpoints, saved by gas-replay --grid 16: GAS_REPLAY, or one
# built here by CMake. The reader gets comparison tracing.
echo "fuzz: building $build/checkpoint_fuzz"
compile_objects "$root"/lib/files/checkpoint.cpp "$root"/lib/files/atomic_file.cpp \
    "$root"/lib/files/file_errors.cpp "$root"/lib/files/temporary_files.cpp
"$compiler" "${common[@]}" -fsanitize=fuzzer "${fftw_flags[@]}" "$root/fuzz/checkpoint_fuzz.cpp" \
    "${session_objects[@]}" "${OBJECTS[@]}" "${fftw_libs[@]}" -lz -lm -o "$build/checkpoint_fuzz"
replay=${GAS_REPLAY:-}
if [ -z "$replay" ]; then
    echo "fuzz: building the seeds' gas-replay"
    cmake -S "$root" -B "$build/replay" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DGAS_BUILD_TESTS=OFF -DGAS_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build/replay" --target gas-replay >/dev/null
    replay=$build/replay/gas-replay
fi
replay_16=("$replay" --grid 16)

corpus=$(mktemp -d)
checkpoints=$(mktemp -d)
trap 'rm -rf "$corpus" "$checkpoints"' EXIT
cp "$root"/fuzz/corpus/* "$corpus"/
stir='reshape 500 500\ndrag 100 400\ndrag 140 380\nframe 12\nkey a\nframe 20\n'
below_zero=$(for _ in $(seq 510); do printf 'key t\\n'; done)
printf "save $checkpoints/fresh\n" | "${replay_16[@]}" >/dev/null
printf "${stir}save $checkpoints/stirred\n" | "${replay_16[@]}" >/dev/null
printf "${stir}${below_zero}key w\nkey v\nframe 5\nsave $checkpoints/negative_step\n" |
    "${replay_16[@]}" >/dev/null
# A checkpoint of format version 1, as the build before the brush wrote it.
cp "$root/tests/data/version1-grid16.ckpt" "$checkpoints/version1"
checkpoint_size=$(stat -c %s "$checkpoints/fresh")

# run_fuzzer NAME ARGUMENTS...: runs $build/NAME, its output into $build/NAME.log.
run_fuzzer() {
    local name=$1 log=$build/$1.log status=0
    shift
    "$build/$name" "$@" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log" >&2
        echo "fuzz: $name failed (exit status $status); its whole output is in $log" >&2
        return "$status"
    fi
    echo "fuzz: $name: $(sed -n 's/^stat::number_of_executed_units: //p' "$log") inputs, no failure"
}

echo "fuzz: running the checkpoint reader for ${checkpoint_seconds}s (output in $build/checkpoint_fuzz.log)"
run_fuzzer checkpoint_fuzz -max_total_time="$checkpoint_seconds" -timeout=10 \
    -max_len=$((2 * checkpoint_size)) -print_final_stats=1 -artifact_prefix="$build/" "$checkpoints"

echo "fuzz: running the handlers for ${handler_seconds}s (output in $build/handlers_fuzz.log)"
run_fuzzer handlers_fuzz -max_total_time="$handler_seconds" -timeout=10 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$build/" "$corpus"
