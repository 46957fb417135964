#!/usr/bin/env bash
# Builds the Debian packages from a clean build folder and prints the path of each .deb, one a
# line: gas-solver (the programs), libgas-solver0 (the shared library), libgas-solver-dev
# (headers, CMake package, pkg-config file), python3-gas-solver (the Python module).
#   scripts/package.sh [BUILD_FOLDER]   (default build-package/ in the project root)
# Compiler and linker flags are Debian's own (dpkg-buildflags, every hardening feature on); CPack
# strips the binaries and dpkg-shlibdeps finds the runtime dependencies. Needs dpkg-dev.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-package}")
cd "$root"

# Only ever empties a build folder, never a folder that holds something else.
if [ -e "$build" ] && [ -n "$(ls -A "$build")" ] && [ ! -e "$build/CMakeCache.txt" ]; then
    echo "package.sh: $build is not empty and not a build folder; not removing it" >&2
    exit 1
fi
rm -rf "$build"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake reads no CPPFLAGS: they go in with the compiler flags.
CFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS

cmake --preset package -B "$build" >/dev/null
cmake --build "$build" >&2
(cd "$build" && cpack -G DEB >/dev/null)
shopt -s nullglob
debs=("$build"/*.deb)
[ ${#debs[@]} -ge 4 ] || { echo "package.sh: expected 4 packages, made ${#debs[@]}" >&2; exit 1; }
printf '%s\n' "${debs[@]}"
