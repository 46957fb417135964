#!/usr/bin/env bash
# The window and gas-replay's offscreen pictures show the same pixels: one stirred state, drawn
# in a real window under Xvfb and by `snapshot`, at 500 x 500 and 606 x 404, filled, wireframe,
# with the velocity view, and both. Tolerance: 0 differing pixels, as both run Mesa's software
# rasterizer on the same drawing calls.
#   pixels.sh PICTURE_WINDOW GAS_REPLAY
source "$(dirname "$0")/lib.sh"

picture_window=$1
replay=$2
WINDOW_TITLE="gas picture"
modes=(filled wireframe vectors both)
# Keys from the filled picture to each mode, and back.
declare -A keys_to=([filled]="" [wireframe]="w" [vectors]="v" [both]="w v")

make_work_dir
{
    echo "reshape 500 500"
    for point in $(line_points 60 400 440 100 40 | xargs -n 2 | tr ' ' ,); do
        echo "drag ${point/,/ }"
        echo "frame"
    done
    echo "key a"
    echo "frame 150"
    echo "dump density"
    echo "dump velocity_x"
    echo "dump velocity_y"
    for size in "500 500" "606 404"; do
        echo "reshape $size"
        for mode in "${modes[@]}"; do
            for key in ${keys_to[$mode]}; do echo "key $key"; done
            echo "snapshot $WORK_DIR/offscreen-${size/ /x}-$mode.png"
            for key in ${keys_to[$mode]}; do echo "key $key"; done
        done
    done
} >"$WORK_DIR/script"
"$replay" --grid "$GRID_N" "$WORK_DIR/script" >"$WORK_DIR/fields" 2>"$WORK_DIR/replay.log" ||
    fail "gas-replay failed: $(cat "$WORK_DIR/replay.log")"

# picture_window is a window of its own, with no pace to set.
WINDOW_PACE=default start_solver "$picture_window" "$WORK_DIR/fields"
place_window
for size in 500x500 606x404; do
    resize_window "${size%x*}" "${size#*x}"
    for mode in "${modes[@]}"; do
        [ -z "${keys_to[$mode]}" ] || press ${keys_to[$mode]}
        wait_for_frames 30 3
        window=$(screenshot "window-$size-$mode")
        offscreen=$WORK_DIR/offscreen-$size-$mode.png
        [ "$(image_size "$offscreen")" = "$size" ] || fail "offscreen $mode is $(image_size "$offscreen")"
        [ "$(image_size "$window")" = "$size" ] || fail "window $mode is $(image_size "$window")"
        [ "$(count_pixels "$window" lit)" -gt 1000 ] || fail "the $size $mode picture shows too little"
        differing=$(pixels_differing "$window" "$offscreen")
        echo "$size $mode: $differing pixels differ"
        [ "$differing" = 0 ] || fail "$size $mode: window and offscreen picture differ in $differing pixels"
        [ -z "${keys_to[$mode]}" ] || press ${keys_to[$mode]}
    done
done
close_window
