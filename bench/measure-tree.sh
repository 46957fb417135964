# Sourced by the measuring scripts, which set $root: build_measure_tree LOG [TARGET...]
# configures and builds the release tree $root/build-measure (gas-bench on, tests off), all of
# it or the targets given, and shows LOG only when that fails.
build_measure_tree() {
    local log=$1 target targets=()
    shift
    for target; do targets+=(--target "$target"); done
    if ! { cmake -S "$root" -B "$root/build-measure" -G Ninja -DCMAKE_BUILD_TYPE=Release \
                 -DGAS_BUILD_TESTS=OFF -DGAS_BUILD_BENCH=ON &&
           cmake --build "$root/build-measure" "${targets[@]}"; } >"$log" 2>&1; then
        cat "$log" >&2
        exit 1
    fi
}
