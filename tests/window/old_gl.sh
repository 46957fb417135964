#!/usr/bin/env bash
# Without shaders (Mesa made to offer OpenGL 2.1 and GLSL 1.20), a grid that would be drawn by
# shaders is drawn in immediate mode instead, by the window and by gas-replay's pictures alike,
# with one line on standard error saying why. A drag still paints white gas, and a stroke shows
# in the picture. A grid above the largest texture is drawn in immediate mode too.
#   old_gl.sh GAS_SOLVER GAS_REPLAY
source "$(dirname "$0")/lib.sh"

GRID_N=258 # above the largest grid drawn in immediate mode
fallback_line='^gas-[a-z]+: drawing in immediate mode, slowly at large grids, as the density shaders do not (compile|link) here: .*; OpenGL 3\.3 or OpenGL ES 3\.0 draws them faster$'
make_work_dir

# A grid above the largest texture (made 256 by GAS_SMALL_TEXTURES, preloaded): the same.
printf 'reshape 500 500\nstroke 100 250 400 250\nframe 3\nsnapshot %s\n' "$WORK_DIR/small.png" |
    LD_PRELOAD=$GAS_SMALL_TEXTURES "$2" --grid "$GRID_N" >/dev/null 2>"$WORK_DIR/small.err" ||
    fail "gas-replay failed: $(cat "$WORK_DIR/small.err")"
[ "$(cat "$WORK_DIR/small.err")" = "gas-replay: drawing in immediate mode, slowly at large grids, as a grid of 258 x 258 is larger than the largest texture here (256 a side); OpenGL 3.3 or OpenGL ES 3.0 draws them faster" ] ||
    fail "gas-replay's standard error with small textures: $(cat "$WORK_DIR/small.err")"
[ "$(count_pixels "$WORK_DIR/small.png" lit 300x11+100+245)" -gt 1000 ] ||
    fail "no stroke in gas-replay's picture with small textures"

# A grid above the largest texture, then a checkpoint of one within it: the second picture is
# the shaders' again, which upload the density as a texture.
printf 'save %s\n' "$WORK_DIR/within.ckpt" | "$2" --grid "$GRID_N" ||
    fail "gas-replay could not save"
printf 'reshape 500 500\nsnapshot %s\nload %s\nreshape 500 500\nsnapshot %s\n' \
    "$WORK_DIR/above.png" "$WORK_DIR/within.ckpt" "$WORK_DIR/within.png" |
    GAS_COUNT_UPLOADS=1 GAS_LARGEST_TEXTURE=$GRID_N LD_PRELOAD=$GAS_SMALL_TEXTURES "$2" \
        --grid $((GRID_N + 2)) >/dev/null 2>"$WORK_DIR/within.err" ||
    fail "gas-replay failed: $(cat "$WORK_DIR/within.err")"
grep -qx 'uploads: 1' "$WORK_DIR/within.err" ||
    fail "after a grid above the largest texture, one within it: $(cat "$WORK_DIR/within.err")"

start_display # before the override: only the programs under test get the old GL
export MESA_GL_VERSION_OVERRIDE=2.1 MESA_GLSL_VERSION_OVERRIDE=120

# The pictures: a stroke across the middle, then the PNG.
printf 'reshape 500 500\nstroke 100 250 400 250\nframe 3\nsnapshot %s\n' "$WORK_DIR/replay.png" |
    "$2" --grid "$GRID_N" >"$WORK_DIR/replay.out" 2>"$WORK_DIR/replay.err" ||
    fail "gas-replay failed: $(cat "$WORK_DIR/replay.err")"
[ "$(wc -l <"$WORK_DIR/replay.err")" -eq 1 ] && grep -Eq "$fallback_line" "$WORK_DIR/replay.err" ||
    fail "gas-replay's standard error: $(cat "$WORK_DIR/replay.err")"
[ "$(count_pixels "$WORK_DIR/replay.png" lit 300x11+100+245)" -gt 1000 ] ||
    fail "no stroke in gas-replay's picture"

# The window: frames drawn, white gas under a held pointer, one line on standard error.
start_solver "$1"
place_window
wait_for_frames 60 3
drag_and_hold $(line_points 100 150 200 150 10)
white_under_pointer() {
    wiggle_held 200 150
    local shot
    shot=$(screenshot held)
    stop_wiggle
    [ "$(count_pixels "$shot" white "$(square_around 200 150 12)")" -gt 0 ]
}
wait_until 60 white_under_pointer || fail "no white gas around the held pointer"
release_button
close_window
[ "$(grep -Ec "$fallback_line" "$SOLVER_ERR")" -eq 1 ] || fail "no fallback line, or more than one"
others=$(grep -Ev "$fallback_line|^freeglut: [0-9]+ frames in" "$SOLVER_ERR" || true)
[ -z "$others" ] || fail "other lines on standard error: $others"
echo "immediate mode at $GRID_N x $GRID_N without shaders: $(grep -E "$fallback_line" "$SOLVER_ERR")"
