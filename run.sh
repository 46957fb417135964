#!/usr/bin/env bash
# Installs what is missing, builds the two programs into build/ (no tests, no gas-bench: the run
# preset) and opens the window. A second run finds nothing to rebuild.
# Arguments go to gas-solver, e.g. ./run.sh -display :1 or ./run.sh --grid 256
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh run
cmake --preset run >/dev/null
cmake --build --preset run
exec build/gas-solver "$@"
