#!/usr/bin/env bash
# Checks the Debian package python3-gas-solver: lintian finds no error; it says its section and
# depends on python3-numpy and on libgas-solver0 of its own version; it installs with apt beside
# the project's other packages, and then Debian's python3, in a clean environment, imports
# gas_solver from the system folder and runs a session that prints what the installed gas-replay
# prints for the same script.
#   python/check-package.sh PYTHON_DEB OTHER_DEB...   (the .deb files of one scripts/package.sh)
# Needs root (apt-get) and lintian. The packages it installs it removes again at the end.
set -euo pipefail
fail() {
    echo "check-package: $*" >&2
    exit 1
}
[ $# -ge 2 ] || fail "usage: python/check-package.sh PYTHON_DEB OTHER_DEB..."
[ "$(id -u)" -eq 0 ] || fail "apt-get install needs root"
debs=()
for deb in "$@"; do
    [ -f "$deb" ] || fail "not a package file: $deb"
    debs+=("$(realpath "$deb")")
done
python_deb=${debs[0]}
[ "$(dpkg-deb -f "$python_deb" Package)" = python3-gas-solver ] ||
    fail "$python_deb is not python3-gas-solver"

echo "--- lintian"
lintian --fail-on error "$python_deb" || fail "lintian found errors in $python_deb"
version=$(dpkg-deb -f "$python_deb" Version)
depends=$(dpkg-deb -f "$python_deb" Depends)
[ "$(dpkg-deb -f "$python_deb" Section)" = python ] || fail "not in section python"
[[ ", $depends," == *", python3-numpy,"* ]] || fail "no dependency on python3-numpy: $depends"
[[ ", $depends," == *", libgas-solver0 (= $version),"* ]] ||
    fail "no dependency on libgas-solver0 (= $version): $depends"

echo "--- apt-get install beside the other packages"
is_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
absent=()
for deb in "${debs[@]}"; do
    package=$(dpkg-deb -f "$deb" Package)
    is_installed "$package" || absent+=("$package")
done
remove_added() {
    local added=() package
    for package in "${absent[@]}"; do
        if is_installed "$package"; then added+=("$package"); fi
    done
    [ ${#added[@]} -eq 0 ] || apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "${added[@]}" >/dev/null
}
trap remove_added EXIT
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${debs[@]}" >/dev/null || fail "apt-get cannot install ${debs[*]}"

script='reshape 60 40
stroke 5 35 55 5
key t
frame 4
dump density
state
'
printed=$(cd / && env -i PATH=/usr/bin:/bin SCRIPT="$script" VERSION="${version%-*}" \
    /usr/bin/python3 -c '
import os, gas_solver
assert gas_solver.__file__.startswith("/usr/lib/python3/dist-packages/"), gas_solver.__file__
assert gas_solver.__version__ == os.environ["VERSION"], gas_solver.__version__
session = gas_solver.Session(grid=32)
print(session.run(os.environ["SCRIPT"]), end="")
assert session.picture().shape == (40, 60, 3)
') || fail "the installed module does not run"
if [ -x /usr/bin/gas-replay ]; then
    [ "$printed" = "$(printf '%s' "$script" | /usr/bin/gas-replay --grid 32)" ] ||
        fail "the installed module and gas-replay print different things"
fi
echo "check-package: all passed ($python_deb: $(stat -c %s "$python_deb") bytes)"
