#!/usr/bin/env bash
# Installs what is missing, builds the release configuration into build/ and opens the window.
# Arguments go to the windowing toolkit, e.g. ./run.sh -display :1
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release
exec build/gas-solver "$@"
