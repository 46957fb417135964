#!/usr/bin/env bash
# Builds the handler and checkpoint fuzz targets with clang and libFuzzer (AddressSanitizer,
# UndefinedBehaviorSanitizer with float-to-int checks, no recovery) and runs them for FUZZ_SECONDS
# (default 60) in all, over scratch copies of the seed corpora, so the committed corpus does not
# grow.
# Usage: fuzz/run.sh [build-folder]   (default build-fuzz/ in the project root)
# Exits non-zero on a crash, a broken invariant or a sanitizer report; the failing input is kept
# in the build folder as crash-* (or leak-*, timeout-*), to replay with: <build>/handlers_fuzz FILE
# (or checkpoint_fuzz FILE)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build-fuzz}" && cd "${1:-$root/build-fuzz}" && pwd)
seconds=${FUZZ_SECONDS:-60}
checkpoint_seconds=$((seconds >= 4 ? seconds / 4 : 1))
handler_seconds=$((seconds - checkpoint_seconds >= 1 ? seconds - checkpoint_seconds : 1))
compiler=${FUZZ_CXX:-clang++-14}

sanitizers=(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
common=(-std=c++17 -O1 -g -fno-omit-frame-pointer "${sanitizers[@]}" -DGAS_GRID_N=100
        -I"$root/lib/solver" -I"$root/lib/session")
# The solver's per-cell loops get coverage counters but no comparison tracing: tracing every
# comparison there makes a frame five times slower and tells the fuzzer nothing about the session.
solver_coverage=(-fsanitize=fuzzer-no-link -fno-sanitize-coverage=trace-cmp)
read -r -a fftw_flags <<<"$(pkg-config --cflags fftw3f)"
read -r -a fftw_libs <<<"$(pkg-config --libs fftw3f)"

# compile_objects FLAGS PREFIX SOURCE...: each source compiled with the flags of the array named
# FLAGS into $build/PREFIX_NAME.o, the paths left in OBJECTS. Sources under lib/files/ get
# comparison tracing, the others solver_coverage.
compile_objects() {
    local -n flags=$1
    local prefix=$2 source object coverage
    shift 2
    OBJECTS=()
    for source in "$@"; do
        object="$build/${prefix}_$(basename "$source" .cpp).o"
        coverage=("${solver_coverage[@]}")
        [[ $source == */lib/files/* ]] && coverage=(-fsanitize=fuzzer-no-link)
        "$compiler" "${flags[@]}" "${coverage[@]}" "${fftw_flags[@]}" -c "$source" -o "$object"
        OBJECTS+=("$object")
    done
}

echo "fuzz: building $build/handlers_fuzz"
compile_objects common solver "$root"/lib/solver/*.cpp
"$compiler" "${common[@]}" -fsanitize=fuzzer "${fftw_flags[@]}" "$root/fuzz/handlers_fuzz.cpp" \
    "$root/lib/session/settings.cpp" "$root/lib/session/pointer.cpp" "${OBJECTS[@]}" "${fftw_libs[@]}" -lm \
    -o "$build/handlers_fuzz"

# The checkpoint reader that load uses, on a 16 x 16 grid: a checkpoint takes 8.5 kB there
# against 322 kB at 100, so the fuzzer goes through whole files quickly. Its seeds are real
# checkpoints, saved by gas-replay built at that size. The reader gets comparison tracing.
small=("${common[@]/-DGAS_GRID_N=100/-DGAS_GRID_N=16}" -I"$root/lib/files")
echo "fuzz: building $build/checkpoint_fuzz"
compile_objects small small "$root"/lib/solver/*.cpp "$root"/lib/session/settings.cpp \
    "$root"/lib/session/pointer.cpp "$root"/lib/files/checkpoint.cpp "$root"/lib/files/atomic_file.cpp \
    "$root"/lib/files/temporary_files.cpp
"$compiler" "${small[@]}" -fsanitize=fuzzer "${fftw_flags[@]}" "$root/fuzz/checkpoint_fuzz.cpp" \
    "${OBJECTS[@]}" "${fftw_libs[@]}" -lz -lm -o "$build/checkpoint_fuzz"
echo "fuzz: building the seeds' gas-replay at 16 x 16"
cmake -S "$root" -B "$build/grid16" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGAS_GRID_N=16 \
    -DGAS_BUILD_TESTS=OFF -DGAS_BUILD_BENCH=OFF >/dev/null
cmake --build "$build/grid16" --target gas-replay >/dev/null
replay_16=$build/grid16/gas-replay

corpus=$(mktemp -d)
checkpoints=$(mktemp -d)
trap 'rm -rf "$corpus" "$checkpoints"' EXIT
cp "$root"/fuzz/corpus/* "$corpus"/
stir='reshape 500 500\ndrag 100 400\ndrag 140 380\nframe 12\nkey a\nframe 20\n'
below_zero=$(for _ in $(seq 510); do printf 'key t\\n'; done)
printf "save $checkpoints/fresh\n" | "$replay_16" >/dev/null
printf "${stir}save $checkpoints/stirred\n" | "$replay_16" >/dev/null
printf "${stir}${below_zero}key w\nkey v\nframe 5\nsave $checkpoints/negative_step\n" |
    "$replay_16" >/dev/null
checkpoint_size=$(stat -c %s "$checkpoints/fresh")

echo "fuzz: running the checkpoint reader for ${checkpoint_seconds}s"
"$build/checkpoint_fuzz" -max_total_time="$checkpoint_seconds" -timeout=10 \
    -max_len=$((2 * checkpoint_size)) -print_final_stats=1 -artifact_prefix="$build/" "$checkpoints"

echo "fuzz: running the handlers for ${handler_seconds}s"
"$build/handlers_fuzz" -max_total_time="$handler_seconds" -timeout=10 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$build/" "$corpus"
