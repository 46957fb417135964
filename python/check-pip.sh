#!/usr/bin/env bash
# Checks the module as Python users get it, offline, from a copy of the source tree as a fresh
# clone has it: `pip install --no-build-isolation --no-index .` into a `python3 -m venv
# --system-site-packages` environment (NumPy from Debian), and the wheel of `python3 -m build
# --wheel --no-isolation` installed with `pip install --no-index` into another. In each the module
# is the environment's own, needs none of the project's shared libraries and has no run path, and
# the Python tests pass with it, run outside the build; the pip venv runs examples/python/stroke.ipynb
# on a Jupyter kernel of its own and shows two pictures. The source distribution of `python3 -m
# build --sdist` holds all that the module's build needs.
#   python/check-pip.sh GAS_REPLAY   (a built gas-replay, which the tests compare with)
# Needs python3-venv, python3-pip, python3-build, python3-setuptools, python3-wheel and the build
# packages, and jupyter-nbconvert with python3-ipykernel for the notebook (scripts/install-deps.sh
# test).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
replay=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "check-pip: $*" >&2
    exit 1
}
python=/usr/bin/python3 # Debian's, with NumPy (see docs/python.md)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-${GAS_TEST_JOBS:-$(nproc)}}

# The tracked files and the new ones not ignored, as a clone of this tree would have them.
source=$scratch/source
mkdir "$source"
git -C "$root" ls-files -z --cached --others --exclude-standard |
    tar -C "$root" --null --no-recursion -T - -cf - | tar -C "$source" -xf -
[ -f "$source/pyproject.toml" ] || fail "the copy of the source has no pyproject.toml"

# check_environment VENV: the module VENV imports is its own, complete, and the tests pass.
check_environment() {
    local venv=$1 module
    module=$(cd "$scratch" && env -u PYTHONPATH "$venv/bin/python" -c \
        'import gas_solver; print(gas_solver.__file__)') || fail "$venv cannot import gas_solver"
    [[ "$module" == "$venv/lib/"* ]] || fail "$venv imports gas_solver from $module"
    local dynamic
    dynamic=$(readelf -d "$module")
    grep -q 'libgas-solver' <<<"$dynamic" && fail "the module needs libgas-solver: $dynamic"
    grep -qE 'RPATH|RUNPATH' <<<"$dynamic" && fail "the module has a run path: $dynamic"
    [ "$(nm -D --defined-only "$module" | awk '{print $3}')" = PyInit_gas_solver ] ||
        fail "the module exports more than its entry point"
    (cd "$scratch" && env -u PYTHONPATH GAS_REPLAY="$replay" PYTHONDONTWRITEBYTECODE=1 \
        "$venv/bin/python" -m pytest -q -p no:cacheprovider "$source/python/tests") ||
        fail "the Python tests fail with the module of $venv"
}

echo "--- pip install --no-build-isolation --no-index . into a fresh venv"
"$python" -m venv --system-site-packages "$scratch/pip-venv"
(cd "$source" && "$scratch/pip-venv/bin/pip" install -q --no-build-isolation --no-index . \
    >"$scratch/pip.log" 2>&1) || { cat "$scratch/pip.log"; fail "pip install . failed"; }
version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ "$("$scratch/pip-venv/bin/pip" show gas-solver | sed -n 's/^Version: //p')" = "$version" ] ||
    fail "pip does not show gas-solver $version"
check_environment "$scratch/pip-venv"

echo "--- examples/python/stroke.ipynb through the venv's own Jupyter kernel, as docs/python.md has it"
# Debian's kernel runs /usr/bin/python3, which does not see the venv's module: the venv gets one.
"$scratch/pip-venv/bin/python" -m ipykernel install --prefix "$scratch/pip-venv" --name gas-venv \
    >"$scratch/kernel.log" 2>&1 || { cat "$scratch/kernel.log"; fail "no kernel for the venv"; }
(cd "$scratch" && env -u PYTHONPATH JUPYTER_PATH="$scratch/pip-venv/share/jupyter" \
    jupyter nbconvert --to notebook --execute --ExecutePreprocessor.kernel_name=gas-venv \
    --output-dir "$scratch" --output executed "$source/examples/python/stroke.ipynb" \
    >"$scratch/notebook.log" 2>&1) || { cat "$scratch/notebook.log"; fail "the notebook failed"; }
"$python" - "$scratch/executed.ipynb" <<'CHECK' || fail "the notebook's pictures are not the window's"
import base64, json, struct, sys
cells = json.load(open(sys.argv[1]))["cells"]
pictures = [base64.b64decode(output["data"]["image/png"]) for cell in cells
            for output in cell.get("outputs", []) if "image/png" in output.get("data", {})]
assert len(pictures) == 2, f"{len(pictures)} PNG outputs"
for png in pictures:  # the signature, then IHDR's width and height: the window's 400 x 400
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", png[16:24]) == (400, 400)
assert pictures[0] != pictures[1]  # the velocity view and 60 more frames
CHECK

echo "--- python3 -m build --wheel --no-isolation, installed with pip --no-index into a fresh venv"
(cd "$source" && "$python" -m build --wheel --no-isolation --outdir "$scratch/dist" \
    >"$scratch/build.log" 2>&1) || { cat "$scratch/build.log"; fail "python3 -m build --wheel failed"; }
wheels=("$scratch"/dist/*.whl)
[ ${#wheels[@]} -eq 1 ] || fail "python3 -m build made ${#wheels[@]} wheels"
wheel=$(basename "${wheels[0]}")
abi=$("$python" -c 'import sys; print("cp%d%d" % sys.version_info[:2])')
[ "$wheel" = "gas_solver-$version-$abi-$abi-linux_x86_64.whl" ] || fail "the wheel is $wheel"
"$python" -m venv --system-site-packages "$scratch/wheel-venv"
"$scratch/wheel-venv/bin/pip" install -q --no-index "${wheels[0]}" || fail "pip cannot install $wheel"
check_environment "$scratch/wheel-venv"

echo "--- python3 -m build --sdist, the source distribution built and installed by pip"
(cd "$source" && "$python" -m build --sdist --no-isolation --outdir "$scratch/dist" \
    >"$scratch/sdist.log" 2>&1) || { cat "$scratch/sdist.log"; fail "python3 -m build --sdist failed"; }
"$python" -m venv --system-site-packages "$scratch/sdist-venv"
"$scratch/sdist-venv/bin/pip" install -q --no-build-isolation --no-index \
    "$scratch/dist/gas-solver-$version.tar.gz" >"$scratch/sdist.log" 2>&1 ||
    { cat "$scratch/sdist.log"; fail "pip cannot build and install the source distribution"; }
(cd "$scratch" && "$scratch/sdist-venv/bin/python" -c '
import gas_solver
session = gas_solver.Session(grid=16)
session.reshape(8, 8)
session.frame(2)
assert session.picture().shape == (8, 8, 3) and session.sim_time == 1.0
') || fail "the module built from the source distribution does not run"
echo "check-pip: all passed ($wheel: $(stat -c %s "${wheels[0]}") bytes)"
