#!/usr/bin/env bash
# Builds the handler fuzz target with clang and libFuzzer (AddressSanitizer, UndefinedBehavior-
# Sanitizer with float-to-int checks, no recovery) and runs it for FUZZ_SECONDS (default 60) over
# a scratch copy of the seed corpus, so the committed corpus does not grow.
# Usage: fuzz/run.sh [build-folder]   (default build-fuzz/ in the project root)
# Exits non-zero on a crash, a broken invariant or a sanitizer report; the failing input is kept
# in the build folder as crash-* (or leak-*, timeout-*), to replay with: <build>/handlers_fuzz FILE
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build-fuzz}" && cd "${1:-$root/build-fuzz}" && pwd)
seconds=${FUZZ_SECONDS:-60}
compiler=${FUZZ_CXX:-clang++-14}

sanitizers=(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
common=(-std=c++17 -O1 -g -fno-omit-frame-pointer "${sanitizers[@]}" -DGAS_GRID_N=100
        -I"$root/solver" -I"$root/viewer")
# The solver's per-cell loops get coverage counters but no comparison tracing: tracing every
# comparison there makes a frame five times slower and tells the fuzzer nothing about the session.
solver_coverage=(-fsanitize=fuzzer-no-link -fno-sanitize-coverage=trace-cmp)
read -r -a fftw_flags <<<"$(pkg-config --cflags fftw3f)"
read -r -a fftw_libs <<<"$(pkg-config --libs fftw3f)"

echo "fuzz: building $build/handlers_fuzz"
objects=()
for source in "$root"/solver/*.cpp; do
    object="$build/solver_$(basename "$source" .cpp).o"
    "$compiler" "${common[@]}" "${solver_coverage[@]}" "${fftw_flags[@]}" -c "$source" -o "$object"
    objects+=("$object")
done
"$compiler" "${common[@]}" -fsanitize=fuzzer "${fftw_flags[@]}" "$root/fuzz/handlers_fuzz.cpp" \
    "$root/viewer/settings.cpp" "$root/viewer/pointer.cpp" "${objects[@]}" "${fftw_libs[@]}" -lm \
    -o "$build/handlers_fuzz"

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$root"/fuzz/corpus/* "$corpus"/

echo "fuzz: running for ${seconds}s"
"$build/handlers_fuzz" -max_total_time="$seconds" -timeout=10 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$build/" "$corpus"
