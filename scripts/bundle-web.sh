#!/usr/bin/env bash
# Bundles a web developer's tiny app (tests/web/bundled/) that imports the npm package by name,
# with each of Vite, esbuild and webpack 5 and none of their settings, into FOLDER/bundled/TOOL/,
# which the browser tests open in Chromium. The bundlers come from the npm registry into
# FOLDER/bundlers/ once (again only when the versions asked for change), and run offline then.
#   scripts/bundle-web.sh [FOLDER]    FOLDER: build-web by default, after scripts/build-web.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(cd "${1:-build-web}" && pwd)
tools=(vite@8 esbuild@0.28 webpack@5 webpack-cli@6)

cache=$out/bundlers
if [ "$(cat "$cache/installed" 2>/dev/null)" != "${tools[*]}" ]; then
    echo "bundle-web.sh: installing ${tools[*]} from the npm registry into $cache"
    rm -rf "$cache" && mkdir -p "$cache"
    (cd "$cache" && npm install --no-audit --no-fund --loglevel=error --prefix . "${tools[@]}" >/dev/null)
    echo "${tools[*]}" >"$cache/installed"
fi
bin=$cache/node_modules/.bin

version=$(sed -n 's/^ *"version": "\(.*\)",$/\1/p' "$out/package/package.json")
app=$out/bundled/app
rm -rf "$out/bundled" && mkdir -p "$app"
cp "$root"/tests/web/bundled/* "$app/"
(cd "$app" && npm install --offline --no-audit --no-fund --loglevel=error \
    "$out/gas-solver-web-$version.tgz" >/dev/null)

cd "$app"
"$bin/vite" build --logLevel warn --emptyOutDir --outDir "$out/bundled/vite"
"$bin/esbuild" esbuild-main.js --bundle --format=esm --loader:.wasm=file --log-level=warning \
    --outfile="$out/bundled/esbuild/main.js"
"$bin/webpack" --mode production --no-stats --entry ./main.js --output-path "$out/bundled/webpack"
cp index.html "$out/bundled/esbuild/"
cp index.html "$out/bundled/webpack/"
echo "bundle-web.sh: the app bundled by Vite, esbuild and webpack in $out/bundled"
