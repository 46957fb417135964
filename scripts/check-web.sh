#!/usr/bin/env bash
# The browser build's checks: builds the site and the npm package (scripts/build-web.sh) and the
# tiny app bundled by Vite, esbuild and webpack (scripts/bundle-web.sh), which tests/browser/
# opens; runs the node tests of tests/web/ against the native gas-replay, then installs the package's tarball
# with npm install --offline into an empty folder, runs a program there under node and checks
# a TypeScript consumer against the package's declarations.
#   scripts/check-web.sh [FOLDER]     FOLDER: build-web by default; GAS_REPLAY names the native
#                                     gas-replay (default build/gas-replay)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-web}
replay=${GAS_REPLAY:-$PWD/build/gas-replay}
[ -x "$replay" ] || { echo "check-web.sh: no gas-replay at $replay (build the release preset)" >&2; exit 1; }
scripts/build-web.sh "$out"
scripts/bundle-web.sh "$out"

echo "== node tests against $replay"
GAS_REPLAY=$replay GAS_WEB_MODULE=$out/package/gas-solver.js node --test tests/web/

echo "== the npm tarball, installed offline into an empty folder"
version=$(sed -n 's/^ *"version": "\(.*\)",$/\1/p' "$out/package/package.json")
tarball=$(cd "$out" && pwd)/gas-solver-web-$version.tgz
consumer=$(mktemp -d)
trap 'rm -rf "$consumer"' EXIT
(cd "$consumer" && npm install --offline --no-audit --no-fund --loglevel=error "$tarball")
cp tests/web/consumer/uses-package.mjs tests/web/consumer/uses-types.mts "$consumer/"
GAS_REPLAY=$replay node "$consumer/uses-package.mjs"
echo "== its TypeScript declarations, against a consumer's calls (Debian's tsc)"
(cd "$consumer" && tsc --noEmit --strict --target es2022 --module node16 --moduleResolution node16 \
    --lib es2022,dom uses-types.mts)
