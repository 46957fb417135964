#!/usr/bin/env bash
# Counts the runs of gas-replay that a signal leaves with a temporary file or a running ffmpeg
# behind, for each way the signal comes, four videos at once in each run.
#   tests/signal-leftovers.sh [GAS_REPLAY] [RUNS]      (default build/gas-replay, 20)
# LOAD=N starts N busy processes beside the runs (default 0); KINDS="process group ..." picks the
# kinds of delivery (default all):
#   process   SIGTERM to gas-replay
#   forwarded SIGTERM to `timeout`, which sends it on to its process group
#   group     SIGHUP to the process group of a shell running gas-replay
#   twice     two SIGINTs in quick succession to that group
#   terminal  Ctrl-C typed on the terminal gas-replay runs on (`script`'s pseudo-terminal)
#   folder    SIGTERM during a folder video of PNG files drawn on 32 threads
# attention: a shell's background jobs start with SIGINT ignored, and a shell cannot take that
# back: the runs get it at its default through env.
# Each signal comes once the video has begun, after a random further 0 to 300 ms. A run counts
# as clean when its folder holds only what the video had finished, no ffmpeg it started runs on,
# and gas-replay ended by the signal (status 130 through the terminal).
set -u
replay=$(realpath "${1:-build/gas-replay}")
runs=${2:-20}
load=${LOAD:-0}
kinds=${KINDS:-process forwarded group twice terminal folder}
at_once=4

work=$(mktemp -d)
busy=()
cleanup() {
    for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
for ((k = 0; k < load; ++k)); do
    (while :; do :; done) &
    busy+=($!)
done

# ffmpeg as a wrapper that notes its process id, so that one left running can be found.
mkdir "$work/tools"
real_ffmpeg=$(command -v ffmpeg)
printf '#!/bin/sh\necho $$ >> "%s/ffmpeg.pids"\nexec "%s" "$@"\n' "$work" "$real_ffmpeg" \
    > "$work/tools/ffmpeg"
chmod +x "$work/tools/ffmpeg"
export PATH="$work/tools:$PATH"

# Waits (at most 60 s) until the video in folder $1 has written something.
wait_for_video() {
    for ((tries = 0; tries < 6000; ++tries)); do
        for file in "$1"/.long.mp4.* "$1"/pngs/frame-*.png; do
            [[ -s $file ]] && return 0
        done
        sleep 0.01
    done
    return 1
}

random_pause() { sleep "0.$(printf '%03d' $((RANDOM % 300)))"; }

# Starts one run of kind $1 in folder $2, in the background; its pid (what the signal goes to,
# or the group's leader) in $2/target.
start_run() {
    local kind=$1 folder=$2
    mkdir -p "$folder/pngs"
    printf 'reshape 200 150\nkey a\nvideo 100000 %s/long.mp4\n' "$folder" > "$folder/long.txt"
    printf 'reshape 200 150\nkey a\nvideo 5000 %s/pngs/\n' "$folder" > "$folder/pngs.txt"
    case $kind in
    process)
        "$replay" --quiet "$folder/long.txt" 2>"$folder/err" &
        echo $! > "$folder/target" ;;
    folder)
        "$replay" --quiet --draw-threads 32 "$folder/pngs.txt" 2>"$folder/err" &
        echo $! > "$folder/target" ;;
    forwarded)
        timeout 120 "$replay" --quiet < "$folder/long.txt" 2>"$folder/err" &
        echo $! > "$folder/target" ;;
    group | twice)
        setsid env --default-signal=INT bash -c 'trap : HUP INT; "$0" --quiet "$1" 2>"$2"; echo $? > "$3"' "$replay" "$folder/long.txt" \
            "$folder/err" "$folder/status" &
        echo $! > "$folder/target" ;;
    terminal)
        mkfifo "$folder/keys"
        setsid env --default-signal=INT script -qfc "trap : INT; '$replay' '$folder/long.txt'; echo \$? > '$folder/status'" /dev/null \
            < "$folder/keys" > "$folder/terminal" 2>&1 &
        echo $! > "$folder/target"
        exec {keys}>"$folder/keys"
        echo "$keys" > "$folder/keys_fd" ;;
    esac
}

deliver() {
    local kind=$1 folder=$2 target
    target=$(cat "$folder/target")
    case $kind in
    process | folder | forwarded) kill -TERM "$target" ;;
    group) kill -HUP -- "-$target" ;;
    twice) kill -INT -- "-$target"; kill -INT -- "-$target" ;;
    terminal) printf '\003' >&"$(cat "$folder/keys_fd")" ;;
    esac
}

# The trouble left in folder $2 after a run of kind $1, one word each, or nothing.
trouble() {
    local kind=$1 folder=$2 status=$3
    local left
    left=$(find "$folder" -name '.*' -newer "$folder/long.txt" | head -1)
    [[ -n $left ]] && echo "temporary-file"
    case $kind in
    process | folder | forwarded) [[ $status == 143 || $status == 124 ]] || echo "status-$status" ;;
    group) s=$(cat "$folder/status" 2>/dev/null); [[ $s == 129 ]] || echo "status-$s" ;;
    twice) s=$(cat "$folder/status" 2>/dev/null); [[ $s == 130 ]] || echo "status-$s" ;;
    terminal) s=$(cat "$folder/status" 2>/dev/null); [[ $s == 130 ]] || echo "status-$s" ;;
    esac
}

echo "gas-replay: $replay; $runs runs of $at_once videos at once; $load busy processes; $(uptime)"
for kind in $kinds; do
    clean=0
    words=()
    for ((run = 1; run <= runs; ++run)); do
        : > "$work/ffmpeg.pids"
        pids=()
        for ((v = 0; v < at_once; ++v)); do
            folder=$work/$kind-$run-$v
            mkdir -p "$folder"
            start_run "$kind" "$folder"
            pids+=($!)
        done
        deliverers=()
        for ((v = 0; v < at_once; ++v)); do
            folder=$work/$kind-$run-$v
            (wait_for_video "$folder" && random_pause && deliver "$kind" "$folder") &
            deliverers+=($!)
        done
        statuses=()
        for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; statuses+=($?); done
        wait "${deliverers[@]}"
        sleep 0.2
        found=()
        for ((v = 0; v < at_once; ++v)); do
            folder=$work/$kind-$run-$v
            [[ -f $folder/keys_fd ]] && eval "exec $(cat "$folder/keys_fd")>&-"
            found+=($(trouble "$kind" "$folder" "${statuses[v]}"))
        done
        while read -r pid; do
            [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null && found+=("ffmpeg-running") && kill -9 "$pid"
        done < "$work/ffmpeg.pids"
        if ((${#found[@]} == 0)); then
            ((++clean))
        else
            words+=("run $run: ${found[*]}")
        fi
        rm -rf "$work/$kind-$run-"*
    done
    echo "$kind: $clean of $runs runs clean"
    for word in "${words[@]}"; do echo "  $word"; done
done
echo "$(uptime)"
