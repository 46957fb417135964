#!/usr/bin/env bash
# Checks what a user gets: ./run.sh's lean build, `cmake --install` into a scratch prefix, a
# program of the user's own built against that prefix (with CMake and with pkg-config), the
# Python module through pip and a wheel, the Debian packages under lintian, and, as root, the
# packages installed with apt and the same program built against them; in the prefix and in the
# package, that the installed README's links lead to installed files.
#   tests/check-install.sh BUILD   (BUILD: a built release folder, e.g. build/)
# Needs the test packages (scripts/install-deps.sh test). Exits non-zero at the first failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
installed_packages=()
cleanup() {
    [ ${#installed_packages[@]} -eq 0 ] || apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "${installed_packages[@]}" >/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
cd "$root"
fail() {
    echo "check-install: $*" >&2
    exit 1
}
# check_links DOC: every relative link in the Markdown pages under DOC leads to a file there.
check_links() {
    local page target
    while IFS= read -r page; do
        while IFS= read -r target; do
            case $target in '' | http://* | https://* | mailto:*) continue ;; esac
            [ -f "$(dirname "$page")/$target" ] || fail "${page#"$1"/} links $target, which is not installed"
        done < <(grep -oE '\]\([^)#]*' "$page" | cut -c3-)
    done < <(find "$1" -name '*.md')
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "$build/CMakeCache.txt names no project version"

echo "--- ./run.sh's build links the two programs and the library alone and needs no test library"
cmake --preset run -B "$scratch/run" --no-warn-unused-cli -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
programs=$(ninja -C "$scratch/run" -t targets all | sed -n 's/: .*\(EXECUTABLE\|SHARED_LIBRARY\)_LINKER.*//p' | sort)
[ "$(echo $programs)" = "gas-replay gas-solver libgas-solver.so.$version" ] ||
    fail "run preset links: $(echo $programs)"

# check_example PREFIX: the example program, built against PREFIX with CMake and with pkg-config,
# runs and writes its four files.
check_example() {
    local prefix=$1 out=$scratch/example-$RANDOM
    mkdir -p "$out/cmake" "$out/pkg-config"
    cmake -S examples/side-by-side -B "$out/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$out/build" >/dev/null
    "$out/build/side-by-side" "$out/cmake" >/dev/null || fail "the CMake-built example failed"
    local pc_dir
    pc_dir=$(dirname "$(find "$prefix" -name gas-solver.pc | head -n 1)")
    # shellcheck disable=SC2046
    g++ -std=c++17 examples/side-by-side/side_by_side.cpp -o "$out/side-by-side" \
        $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs gas-solver) \
        -Wl,-rpath,"$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=libdir gas-solver)"
    "$out/side-by-side" "$out/pkg-config" >/dev/null || fail "the pkg-config-built example failed"
    for file in density-64.npy density-256.npy gas-64.png gas-256.png; do
        [ -s "$out/cmake/$file" ] || fail "the example wrote no $file"
        cmp -s "$out/cmake/$file" "$out/pkg-config/$file" || fail "the two builds differ in $file"
    done
}

echo "--- cmake --install into a scratch prefix, and a program built against it"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
for file in bin/gas-solver bin/gas-replay share/man/man1/gas-solver.1.gz \
    share/man/man1/gas-replay.1.gz share/applications/gas-solver.desktop \
    share/icons/hicolor/256x256/apps/gas-solver.png share/doc/gas-solver/README.md \
    share/doc/gas-solver/copyright include/gas-solver/simulation.h \
    "$libdir/libgas-solver.so.0" "$libdir/pkgconfig/gas-solver.pc" \
    "$libdir/cmake/GasSolver/GasSolverConfig.cmake"; do
    [ -s "$prefix/$file" ] || fail "not installed: $file"
done
[ "$(objdump -p "$prefix/$libdir/libgas-solver.so.0" | awk '$1 == "SONAME" {print $2}')" = \
    libgas-solver.so.0 ] || fail "the library's SONAME is not libgas-solver.so.0"
# The version node's own symbol (type A, GAS_SOLVER_0) aside.
exported=$(nm -D --defined-only "$prefix/$libdir/libgas-solver.so.0" | c++filt |
    awk '$2 != "A" {$1 = $2 = ""; print}')
outside=$(grep -v 'gas::' <<<"$exported" || true)
[ -z "$outside" ] || fail "the library exports more than its API: $outside"
[ "$("$prefix/bin/gas-replay" --version)" = "gas-replay $version" ] ||
    fail "installed gas-replay --version does not print $version"
# One drag at the window's centre, then two frames of the default time step 0.5.
state=$(printf 'reshape 500 500\ndrag 250 250\nframe 2\nstate\n' | "$prefix/bin/gas-replay")
[[ "$state" == *" sim_time=1 "*" window=500x500 last_pointer=250,250 grid=100 brush=area" ]] ||
    fail "installed gas-replay printed: $state"
check_links "$prefix/share/doc/gas-solver"
desktop-file-validate "$prefix/share/applications/gas-solver.desktop" ||
    fail "desktop entry not valid"
check_example "$prefix"

echo "--- the Python module through pip install . and a wheel, each in a fresh venv"
python/check-pip.sh "$build/gas-replay" || fail "the Python module through pip"

echo "--- the Debian packages"
mapfile -t debs < <(scripts/package.sh "$scratch/package" 2>/dev/null)
[ ${#debs[@]} -eq 4 ] || fail "scripts/package.sh made ${#debs[@]} packages, not 4"
for deb in "${debs[@]}"; do
    lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
    lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian found errors in $deb"
done
programs_deb=$(printf '%s\n' "${debs[@]}" | grep '/gas-solver_')
dpkg-deb -x "$programs_deb" "$scratch/root"
check_links "$scratch/root/usr/share/doc/gas-solver"
depends=$(dpkg-deb -f "$programs_deb" Depends)
[[ "$depends" == *libgas-solver0* ]] || fail "gas-solver does not depend on libgas-solver0: $depends"
library_deb=$(printf '%s\n' "${debs[@]}" | grep '/libgas-solver0_')
[[ "$(dpkg-deb -f "$library_deb" Depends)" == *libfftw3-single3* ]] ||
    fail "dependencies not found by dpkg-shlibdeps: $(dpkg-deb -f "$library_deb" Depends)"

if [ "$(id -u)" -ne 0 ]; then
    echo "check-install: not root, so the packages are not installed with apt (all else passed)"
    exit 0
fi
echo "--- the packages installed together with apt, and a program built against them"
# attention: the packages are the machine's, so a second run at once would replace or purge them
# under this one: the rest of the check, its clean-up included, holds the machine's lock.
exec {apt_lock}>/var/lock/gas-solver-check-install.lock
flock "$apt_lock"
for deb in "${debs[@]}"; do
    installed_packages+=("$(dpkg-deb -f "$deb" Package)")
done
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${debs[@]}" >/dev/null 2>&1 ||
    fail "apt-get could not install ${debs[*]}"
[ "$(/usr/bin/gas-replay --version)" = "gas-replay $version" ] || fail "packaged gas-replay does not run"
check_example /usr
python_deb=$(printf '%s\n' "${debs[@]}" | grep '/python3-gas-solver_')
python/check-package.sh "$python_deb" $(printf '%s\n' "${debs[@]}" | grep -v '/python3-gas-solver_') ||
    fail "the Python package does not install or run"
echo "check-install: all passed"
