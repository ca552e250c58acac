#!/usr/bin/env bash
# Start-up: the main window's caption, its fixed 352 x 428 client area, its
# place centred on the screen, and an empty picture area.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start_session "$@"
start_shuiyin

step "caption"
[[ $(xdotool getwindowname "$MAIN") == "$MAIN_TITLE" ]] ||
    fail "the main window is captioned '$(xdotool getwindowname "$MAIN")'"

step "client area and place"
read -r left top width height < <(window_geometry "$MAIN")
[[ "$width x $height" == "352 x 428" ]] || fail "client area is $width x $height, not 352 x 428"
# No window manager frames the window, so its outer size is its client size.
expected_left=$(((SCREEN_WIDTH - 352) / 2))
expected_top=$(((SCREEN_HEIGHT - 428) / 2))
[[ "$left,$top" == "$expected_left,$expected_top" ]] ||
    fail "the window is at ($left, $top), not centred at ($expected_left, $expected_top)"

step "fixed size"
hints=$(xprop -id "$MAIN" WM_NORMAL_HINTS)
grep -q 'minimum size: 352 by 428' <<<"$hints" || fail "no minimum size 352 x 428 in: $hints"
grep -q 'maximum size: 352 by 428' <<<"$hints" || fail "no maximum size 352 x 428 in: $hints"

step "empty picture area"
grab_area "$WORK/area.ppm"
[[ $(colours_in "$WORK/area.ppm") == 1 && $(pixel_at "$WORK/area.ppm" 150 130) == "$(button_face)" ]] ||
    fail "the picture area is not empty at start"

step "the visible buttons are drawn"
grab_client 16 17 81 25 "$WORK/button.ppm"
(($(colours_in "$WORK/button.ppm") > 4)) || fail "the button 加载图片 is not drawn at (16, 17)"
