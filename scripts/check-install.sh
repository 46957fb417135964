#!/usr/bin/env bash
# Checks what a user gets: ./run.sh's lean build, `cmake --install` into a scratch prefix, the
# Debian package under lintian and its desktop entry, and in both that the installed README's
# links lead to installed files.
#   scripts/check-install.sh BUILD   (BUILD: a built release folder, e.g. build/)
# Needs the test packages (scripts/install-deps.sh test). Exits non-zero at the first failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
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

echo "--- ./run.sh's build links the two programs alone and needs no test library"
cmake --preset run -B "$scratch/run" --no-warn-unused-cli -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
programs=$(ninja -C "$scratch/run" -t targets all | sed -n 's/: .*EXECUTABLE_LINKER.*//p' | sort)
[ "$(echo $programs)" = "gas-replay gas-solver" ] || fail "run preset links: $(echo $programs)"

echo "--- cmake --install into a scratch prefix"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/gas-solver bin/gas-replay share/man/man1/gas-solver.1.gz \
    share/man/man1/gas-replay.1.gz share/applications/gas-solver.desktop \
    share/icons/hicolor/256x256/apps/gas-solver.png share/doc/gas-solver/README.md \
    share/doc/gas-solver/copyright; do
    [ -s "$prefix/$file" ] || fail "not installed: $file"
done
[ "$("$prefix/bin/gas-replay" --version)" = "gas-replay $version" ] ||
    fail "installed gas-replay --version does not print $version"
# One drag at the window's centre, then two frames of the default time step 0.5.
state=$(printf 'reshape 500 500\ndrag 250 250\nframe 2\nstate\n' | "$prefix/bin/gas-replay")
[[ "$state" == *" sim_time=1 "*" window=500x500 last_pointer=250,250" ]] ||
    fail "installed gas-replay printed: $state"
check_links "$prefix/share/doc/gas-solver"
desktop-file-validate "$prefix/share/applications/gas-solver.desktop" ||
    fail "desktop entry not valid"

echo "--- the Debian package"
deb=$(scripts/package.sh "$scratch/package" | tail -n 1)
lintian --fail-on error "$deb" || fail "lintian found errors in $deb"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libfftw3-single3* ]] || fail "dependencies not found by dpkg-shlibdeps: $depends"
dpkg-deb -x "$deb" "$scratch/root"
[ "$("$scratch/root/usr/bin/gas-replay" --version)" = "gas-replay $version" ] ||
    fail "packaged gas-replay does not run"
check_links "$scratch/root/usr/share/doc/gas-solver"
echo "check-install: all passed ($deb: $(stat -c %s "$deb") bytes)"
