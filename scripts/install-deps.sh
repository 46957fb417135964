#!/usr/bin/env bash
# Installs the Debian packages the project needs and the machine lacks.
#   scripts/install-deps.sh run     what ./run.sh needs: the build list less the test libraries
#                                   and the Python module's
#   scripts/install-deps.sh build   compiler, CMake and the libraries
#   scripts/install-deps.sh python  what `pip install .` needs: the run list, pybind11, Python's
#                                   headers, venv, pip, setuptools, wheel and NumPy
#   scripts/install-deps.sh test    the above, plus Xvfb, xdotool, ImageMagick and clang for fuzzing,
#                                   ffmpeg and webp, lintian and the other package checkers, NumPy
#                                   and pytest, pip, venv, build and Dask distributed, Jupyter's
#                                   nbconvert and IPython's kernel, Chromium with its driver,
#                                   selenium and PIL for the page's tests, Firefox ESR, and the
#                                   web list
#   scripts/install-deps.sh web     what scripts/build-web.sh and the web tests need: emscripten,
#                                   node's acorn for it, dpkg-dev to unpack source packages and
#                                   TypeScript's compiler (node and npm are the machine's own)
# python3-matplotlib is optional: examples/python/stir.py draws its figure with it when it is there.
set -euo pipefail

build_packages=(g++ cmake ninja-build pkg-config libfftw3-dev freeglut3-dev libglu1-mesa-dev
                libgl-dev libx11-dev libgtest-dev libbenchmark-dev zlib1g-dev)
test_packages=(xvfb libgl1-mesa-dri xdotool imagemagick clang-14 libclang-rt-14-dev python3-numpy)
build_packages+=(scdoc)                                 # manual pages
test_packages+=(dpkg-dev lintian desktop-file-utils)    # the Debian package and its checks
# The page's tests in headless Chromium, and the pictures they read.
test_packages+=(chromium chromium-driver python3-selenium python3-pil)
# A second engine for the page: Firefox ESR, headless (no WebGL) and under Xvfb.
test_packages+=(firefox-esr)
# Offscreen pictures: EGL and GL entry points, Mesa's EGL and software renderer, libpng. Videos
# and their tests: ffmpeg (with ffprobe) and webp (webpmux).
build_packages+=(libegl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri libpng-dev)
build_packages+=(libgles-dev) # the shaders' drawing: OpenGL ES 3.0's header
test_packages+=(ffmpeg webp)
# The Python module gas_solver (built unless GAS_BUILD_PYTHON=OFF) and its tests.
build_packages+=(pybind11-dev python3-dev)
test_packages+=(python3-pytest) # python3-numpy is on the list above
# The browser build (scripts/build-web.sh) and its tests.
web_packages=(emscripten node-acorn dpkg-dev node-typescript)
test_packages+=("${web_packages[@]}")
# pip install . and wheels (setuptools drives the CMake build), and the ensembles on Dask.
test_packages+=(python3-venv python3-pip python3-setuptools python3-wheel python3-build
                python3-distributed)
# A notebook run in the pip venv through its own kernel.
test_packages+=(jupyter-nbconvert python3-ipykernel)
# Only the tests, gas-bench and the Python module need these; ./run.sh builds none of them.
unneeded_by_run=(libgtest-dev libbenchmark-dev pybind11-dev python3-dev)

# pip builds the module alone: the programs' libraries, not the tests'.
python_packages=(pybind11-dev python3-dev python3-venv python3-pip python3-setuptools python3-wheel
                 python3-numpy)

wanted=("${build_packages[@]}")
[ "${1:-build}" = test ] && wanted+=("${test_packages[@]}")
[ "${1:-build}" = web ] && wanted=("${web_packages[@]}")
if [ "${1:-build}" = run ] || [ "${1:-build}" = python ]; then
    wanted=()
    for package in "${build_packages[@]}"; do
        [[ " ${unneeded_by_run[*]} " == *" $package "* ]] || wanted+=("$package")
    done
    [ "$1" = python ] && wanted+=("${python_packages[@]}")
fi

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
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
