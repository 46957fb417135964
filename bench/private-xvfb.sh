# Sourced by the measuring scripts that open windows: a private Xvfb on a free display number,
# a scratch folder and the clean-up of both at exit.
#   work                the scratch folder, removed at exit
#   solver_pid          the window program the script has started, if any: killed at exit
#   start_xvfb FOLDER   starts it (its display number and log in FOLDER), exports DISPLAY and
#                       sets xvfb_pid; ends the script when Xvfb does not start
#   stop_xvfb           stops it, if it was started
xvfb_pid=
solver_pid=
work=$(mktemp -d)
cleanup() {
    if [ -n "$solver_pid" ]; then kill "$solver_pid" 2>/dev/null || true; fi
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT

# attention: -noreset, or a client connecting just as the last one leaves finds no display.
start_xvfb() {
    local display_file=$1/display
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$display_file" \
        2>"$1/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ "$(wc -l <"$display_file")" -ge 1 ] && break
        sleep 0.1
    done
    if [ "$(wc -l <"$display_file")" -lt 1 ]; then
        cat "$1/xvfb.log" >&2
        echo "${0##*/}: Xvfb did not start" >&2
        exit 1
    fi
    export DISPLAY=:$(head -n 1 "$display_file")
}

stop_xvfb() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
