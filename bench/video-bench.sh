#!/usr/bin/env bash
# Measures docs/video.md's figures again and prints them as markdown:
#   1. side by side, alternately, RUNS times each: a 600-frame 500 x 500 .mp4 of the scripted
#      stirring made by OLD's gas-replay and by NEW's; the medians, pictures a second, and
#      whether the two .mp4 files are the same bytes (exits 1 if not);
#   2. where NEW's time goes: the frames alone, frames and pictures into an ffmpeg that discards
#      them, and ffmpeg alone encoding the same 600 pictures from a file;
#   3. NEW at each --draw-threads count of DRAW_THREADS and each LP_NUM_THREADS of LP_THREADS
#      ("default": unset), on the machine as it is and with a busy loop added on every core.
# usage: bench/video-bench.sh OLD_GAS_REPLAY NEW_GAS_REPLAY
# The environment may set RUNS (default 7), MATRIX_RUNS (for 3., default 3), DRAW_THREADS
# (default "1 2 4 6 8 12 default", the last without --draw-threads) and LP_THREADS (default
# "default 1 2 4"). The load average is printed before each table.
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
runs=${RUNS:-7}
matrix_runs=${MATRIX_RUNS:-3}
read -r -a draw_threads <<<"${DRAW_THREADS:-1 2 4 6 8 12 default}"
read -r -a lp_threads <<<"${LP_THREADS:-default 1 2 4}"
frames=600

work=$(mktemp -d)
busy=()
stop_busy() {
    for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
    busy=()
}
trap 'stop_busy; rm -rf "$work"' EXIT
cd "$work"

# The start of tests/data/replay_stir.txt: hand drags, 20 frames, scripted stirring on.
stirring='reshape 500 500
drag 100 400
drag 140 380
drag 180 350
drag 220 330
drag 260 300
frame 20
key a
key t
key t
'
printf '%svideo %d video.mp4\n' "$stirring" "$frames" >video.txt
printf '%sframe %d\n' "$stirring" "$frames" >frames.txt
printf '%svideo %d pictures/\n' "$stirring" "$frames" >pictures.txt
mkdir discard pictures
printf '#!/bin/sh\nexec cat >/dev/null\n' >discard/ffmpeg
chmod +x discard/ffmpeg

# Seconds of wall time that the command takes.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rate() { echo "$frames / $1" | bc -l | xargs printf '%.0f'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "## Side by side ($runs runs each, alternating; load average $(load))"
echo
old_times=() new_times=()
for ((r = 0; r < runs; ++r)); do
    old_times+=("$(seconds "$old" video.txt)")
    cp video.mp4 old.mp4
    new_times+=("$(seconds "$new" video.txt)")
done
old_median=$(median "${old_times[@]}")
new_median=$(median "${new_times[@]}")
echo "| build | median s | pictures/s | all runs, s |"
echo "| --- | --- | --- | --- |"
echo "| old | $(printf '%.2f' "$old_median") | $(rate "$old_median") | ${old_times[*]} |" | sed 's/\(\.[0-9][0-9]\)[0-9]*/\1/g'
echo "| new | $(printf '%.2f' "$new_median") | $(rate "$new_median") | ${new_times[*]} |" | sed 's/\(\.[0-9][0-9]\)[0-9]*/\1/g'
echo
echo "Speed-up $(echo "$old_median / $new_median" | bc -l | xargs printf '%.2f')x."
if cmp -s old.mp4 video.mp4; then echo "The two .mp4 files are the same bytes."; else
    echo "The two .mp4 files DIFFER."
    exit 1
fi
echo

echo "## Where the time goes (medians of $runs; load average $(load))"
echo
"$new" pictures.txt >/dev/null
ffmpeg -hide_banner -loglevel error -framerate 60 -i pictures/frame-%06d.png -f rawvideo \
    -pix_fmt rgb24 pictures.rgb
parts=()
for part in frames discard encoder video; do
    times=()
    for ((r = 0; r < runs; ++r)); do
        case $part in
        frames) times+=("$(seconds "$new" frames.txt)") ;;
        discard) times+=("$(seconds env PATH="$work/discard:$PATH" "$new" video.txt)") ;;
        encoder) times+=("$(seconds ffmpeg -hide_banner -nostats -loglevel error -f rawvideo \
            -pix_fmt rgb24 -s 500x500 -r 60 -i pictures.rgb \
            -vf 'pad=ceil(iw/2)*2:ceil(ih/2)*2,scale=threads=0,format=yuv420p' \
            -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 23 -f mp4 -y encoded.mp4)") ;;
        video) times+=("$(seconds "$new" video.txt)") ;;
        esac
    done
    parts+=("$(median "${times[@]}")")
done
echo "| what | median s | a second |"
echo "| --- | --- | --- |"
names=("$frames frames alone" "frames and pictures, ffmpeg discarding them"
    "ffmpeg alone: the same pictures from a file into an .mp4" "the whole video")
for i in 0 1 2 3; do
    echo "| ${names[$i]} | $(printf '%.2f' "${parts[$i]}") | $(rate "${parts[$i]}") |"
done
echo

for machine in "the machine as it is" "a busy loop added on every core"; do
    if [ "$machine" != "the machine as it is" ]; then
        for ((c = 0; c < $(nproc); ++c)); do
            sh -c 'while :; do :; done' &
            busy+=($!)
        done
    fi
    echo "## Drawing threads and llvmpipe threads, $machine (medians of $matrix_runs; load average $(load))"
    echo
    printf '| LP_NUM_THREADS |'
    for k in "${draw_threads[@]}"; do printf ' %s drawing |' "$k"; done
    printf '\n| --- |'
    for k in "${draw_threads[@]}"; do printf ' --- |'; done
    echo
    for lp in "${lp_threads[@]}"; do
        printf '| %s |' "$lp"
        for k in "${draw_threads[@]}"; do
            times=()
            options=(--draw-threads "$k")
            [ "$k" = default ] && options=()
            lp_setting=(-u LP_NUM_THREADS)
            [ "$lp" = default ] || lp_setting=(LP_NUM_THREADS="$lp")
            for ((r = 0; r < matrix_runs; ++r)); do
                times+=("$(seconds env "${lp_setting[@]}" "$new" "${options[@]}" video.txt)")
                cmp -s old.mp4 video.mp4 || { echo "DIFFERENT BYTES at $k, $lp"; exit 1; }
            done
            m=$(median "${times[@]}")
            printf ' %.2f s (%s/s) |' "$m" "$(rate "$m")"
        done
        echo
    done
    echo
    stop_busy
done
