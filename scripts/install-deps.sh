#!/usr/bin/env bash
# Installs the Debian packages the project needs and the machine lacks.
#   scripts/install-deps.sh build   compiler, CMake and the libraries
#   scripts/install-deps.sh test    the above, plus Xvfb, xdotool, ImageMagick, clang for fuzzing
#                                   and LLVM's OpenMP for ThreadSanitizer
set -euo pipefail

build_packages=(g++ cmake ninja-build pkg-config libfftw3-dev freeglut3-dev libglu1-mesa-dev
                libgl-dev libx11-dev libgtest-dev libbenchmark-dev)
test_packages=(xvfb libgl1-mesa-dri xdotool imagemagick clang-14 libclang-rt-14-dev
               libomp-14-dev) # LLVM's OpenMP runtime and its ThreadSanitizer tool, archer

wanted=("${build_packages[@]}")
[ "${1:-build}" = test ] && wanted+=("${test_packages[@]}")

missing=()
for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
elif command -v sudo >/dev/null && [ -t 0 ]; then
    as_root=(sudo)
else
    echo "These Debian packages are missing and this user cannot install them:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
