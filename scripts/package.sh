#!/usr/bin/env bash
# Builds the Debian package from a clean build folder and prints the path of the .deb as its
# last line.
#   scripts/package.sh [BUILD_FOLDER]   (default build-package/ in the project root)
# Compiler and linker flags are Debian's own (dpkg-buildflags, every hardening feature on); CPack
# strips the programs and dpkg-shlibdeps finds the runtime dependencies. Needs dpkg-dev.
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
cmake --build "$build"
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package.sh: no package made" >&2; exit 1; }
echo "${debs[0]}"
