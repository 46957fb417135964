#!/usr/bin/env bash
# Builds the gas for the browser into build-web/ (or the folder given): FFTW, zlib and libpng
# from Debian's source packages and the library's own sources, compiled to WebAssembly with
# emcc; then
#   build-web/site/      the page: index.html and the page's files (copied from web/site/), and
#                        gas-solver.js (the ES module, from web/module/) and the compiled library's
#                        two cores: gas-solver-core.js and .wasm on one thread,
#                        gas-solver-core-threads.js, .wasm and .worker.js (.cjs) on threads.
#                        Serve it with scripts/serve-web.py (threads need its headers)
#   build-web/package/   the npm package of the module, and build-web/gas-solver-web-VERSION.tgz
# Everything is cached: a second run rebuilds only what changed. It installs the Debian packages
# it needs (scripts/install-deps.sh web). Debian's source packages come through a private apt
# source list and list folder, for the archive and suite the machine's own apt sources name; the
# machine's apt configuration is left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(mkdir -p "${1:-build-web}" && cd "${1:-build-web}" && pwd)
jobs=${GAS_BUILD_JOBS:-6}
scripts/install-deps.sh web
# attention: emcc's JavaScript optimizer needs acorn, which Debian's node-acorn puts here.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# apt-get with the private source list of Debian's source packages.
private_apt() {
    local as_root=()
    # attention: as root, apt hands downloads to its _apt user, who cannot write here.
    [ "$(id -u)" -eq 0 ] && as_root=(-o APT::Sandbox::User=root)
    flock /tmp/gas-apt.lock apt-get -q "${as_root[@]}" -o Dir::Etc::SourceList="$out/apt/sources.list" \
        -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists="$out/apt/lists" \
        -o Dir::Cache="$out/apt/cache" "$@"
}

# The source list: deb-src for the archive and release of this Debian that the machine's apt
# sources already use.
write_source_list() {
    local codename archive
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    archive=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' \
              "Codename: $codename" | awk -v release="$codename" '$2 == release {print $1; exit}')
    if [ -z "$archive" ]; then
        echo "build-web.sh: the machine's apt sources name no archive of Debian $codename" >&2
        exit 1
    fi
    mkdir -p "$out/apt/lists/partial" "$out/apt/cache/archives/partial"
    echo "deb-src $archive $codename main" >"$out/apt/sources.list"
}

# fetch_source PACKAGE: Debian's source package PACKAGE, unpacked with its patches into
# $out/sources/PACKAGE (once).
fetch_source() {
    local package=$1 folder=$out/sources
    [ -f "$folder/$package.unpacked" ] && return
    [ -f "$out/apt/sources.list" ] || { write_source_list && private_apt update -qq; }
    mkdir -p "$folder"
    rm -rf "${folder:?}/$package" "$folder/$package"-[0-9]*/
    (cd "$folder" && private_apt source -qq "$package" >/dev/null)
    mv "$folder/$package"-[0-9]*/ "$folder/$package"
    touch "$folder/$package.unpacked"
}

# build_once NAME CONFIGURATION COMMAND...: runs COMMAND in $out/sources/NAME unless the last
# run of NAME there finished with the same CONFIGURATION (a line of words).
build_once() {
    local name=$1 configuration=$2 stamp=$out/deps/$1.built
    shift 2
    [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$configuration" ] && return
    echo "build-web.sh: building $name for WebAssembly"
    rm -f "$stamp"
    (cd "$out/sources/$name" && "$@") >"$out/deps/$name.log" 2>&1 ||
        { tail -n 30 "$out/deps/$name.log" >&2; echo "build-web.sh: building $name failed; see $out/deps/$name.log" >&2; exit 1; }
    echo "$configuration" >"$stamp"
}

deps=$out/deps
mkdir -p "$deps"
# FFTW single precision, one thread: its threads library is there for the solver's calls, and
# the solver plans every transform for one thread in the browser, so FFTW starts none. Its
# codelets in 128-bit vectors become WebAssembly's SIMD; the transforms' plans are measured once
# (scripts/measure-web-plans.sh), for which FFTW needs a timer: WebAssembly has no cycle counter,
# so it takes the clock.
fftw_options="--enable-float --enable-threads --enable-generic-simd128 --with-slow-timer --disable-fortran --disable-shared --disable-doc"
fftw_cflags="-O3 -msimd128"
fftw_configuration="$fftw_options CFLAGS=$fftw_cflags"
fftw_build() {
    # configure knows no emscripten host; i686 is the nearest it takes.
    emconfigure ./configure --host=i686-pc-linux-gnu --build=x86_64-linux-gnu --prefix="$deps" \
        $fftw_options CFLAGS="$fftw_cflags" || return
    # The libraries and the header alone: FFTW's own tests and tools need threads to link.
    local folder
    for folder in support kernel simd-support dft rdft reodft api; do
        emmake make -C "$folder" -j"$jobs" || return
    done
    emmake make -j"$jobs" libfftw3f.la && emmake make -C threads -j"$jobs" &&
        emmake make install-libLTLIBRARIES install-pkgconfigDATA &&
        emmake make -C api install-includeHEADERS && emmake make -C threads install-libLTLIBRARIES
}
fetch_source fftw3
build_once fftw3 "$fftw_configuration" fftw_build

# zlib and libpng, for checkpoints and pictures.
zlib_configuration="--static CFLAGS=-O3"
zlib_build() {
    CFLAGS=-O3 emconfigure ./configure --static --prefix="$deps" &&
        emmake make -j"$jobs" libz.a && emmake make install
}
fetch_source zlib
build_once zlib "$zlib_configuration" zlib_build
png_configuration="--disable-shared --disable-hardware-optimizations CFLAGS=-O3"
png_build() {
    emconfigure ./configure --host=i686-pc-linux-gnu --build=x86_64-linux-gnu --prefix="$deps" \
        $png_configuration CPPFLAGS="-I$deps/include" LDFLAGS="-L$deps/lib" &&
        emmake make -j"$jobs" libpng16.la &&
        emmake make install-libLTLIBRARIES install-pkgincludeHEADERS install-nodist_pkgincludeHEADERS &&
        emmake make install-header-links
}
fetch_source libpng1.6
build_once libpng1.6 "$png_configuration" png_build

# The library and its C API, for the module; once configured, the build configures itself
# again when a CMake file changes.
if [ ! -f "$out/cmake/build.ninja" ]; then
    emcmake cmake -S "$root" -B "$out/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DGAS_WEB_DEPS="$deps" >"$out/cmake.log" 2>&1 || { cat "$out/cmake.log" >&2; exit 1; }
fi
cmake --build "$out/cmake" -j"$jobs"

# copy_changed FILE... FOLDER: copies the files whose contents differ from FOLDER's.
copy_changed() {
    local folder=${*: -1} file
    mkdir -p "$folder"
    for file in "${@:1:$#-1}"; do
        cmp -s "$file" "$folder/$(basename "$file")" || cp "$file" "$folder/"
    done
}

# The threaded core's workers run its script as a classic script in a page and as CommonJS under
# node, where the package's .js files are ES modules: the same script as .cjs beside it.
cmp -s "$out"/cmake/gas-solver-core-threads.worker.js "$out"/cmake/gas-solver-core-threads.worker.cjs ||
    cp "$out"/cmake/gas-solver-core-threads.worker.js "$out"/cmake/gas-solver-core-threads.worker.cjs
module=("$root"/web/module/gas-solver.js "$root"/web/module/gas-solver.d.ts)
for core in gas-solver-core gas-solver-core-threads; do
    module+=("$out/cmake/$core.js" "$out/cmake/$core.wasm")
done
module+=("$out"/cmake/gas-solver-core-threads.worker.js "$out"/cmake/gas-solver-core-threads.worker.cjs)
# The page's own files (index.html, its script and style) are the page's, in web/site/.
page=("$root"/web/site/*)
[ -e "${page[0]}" ] || { echo "build-web.sh: web/site/ holds no page" >&2; page=(); }
copy_changed "${page[@]}" "${module[@]}" "$out/site"
copy_changed "${module[@]}" "$root"/web/module/README.md "$out/cmake/package.json" "$root/LICENSE" \
    "$out/package"
version=$(sed -n 's/^ *"version": "\(.*\)",$/\1/p' "$out/package/package.json")
tarball=$out/gas-solver-web-$version.tgz
if [ ! -f "$tarball" ] || [ -n "$(find "$out/package" -newer "$tarball" -print -quit)" ]; then
    (cd "$out" && npm pack --silent ./package >/dev/null)
fi
echo "build-web.sh: built $out/site and $tarball"
