#!/usr/bin/env bash
# A double-click on the picture area shows the borderless viewer at the
# picture's own size, centred on the screen at its first showing, with the
# picture pixel for pixel; a double-click on the viewer hides it; the next
# showing keeps the top-left corner and takes the new picture's size.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start_session "$@"
make_test_pictures  # $bmp is 127 x 64, $jpeg 227 x 149
convert "$bmp" -depth 8 "$WORK/bmp.ppm"
convert "$jpeg" -depth 8 "$WORK/jpeg.ppm"
start_shuiyin

# viewer_shows LEFT TOP W H PICTURE FUZZ: the screen at the viewer's place shows the picture.
viewer_shows()
{
    grab_screen "$1" "$2" "$3" "$4" "$WORK/viewer.ppm"
    images_match "$WORK/viewer.ppm" "$5" "$3" "$4" "$6" 0
}

double_click_area() { double_click_client $((AREA_X + 150)) $((AREA_Y + 130)); }

step "BMP: the viewer at the picture's size, centred"
click_button Button12
type_path_into_dialog Open "$bmp"
wait_until "the BMP in the picture area" area_matches "$WORK/bmp-area.ppm"
double_click_area
viewer=$(wait_for_window "^$VIEWER_TITLE\$")
left=$(((SCREEN_WIDTH - 127) / 2))
top=$(((SCREEN_HEIGHT - 64) / 2))
read -r x y w h < <(window_geometry "$viewer")
[[ "$x $y $w $h" == "$left $top 127 64" ]] || fail "the viewer is at $x,$y, $w x $h, not at $left,$top, 127 x 64"
# A bitmap is shown unscaled and unchanged: every pixel equal.
wait_until "the BMP pixel for pixel in the viewer" viewer_shows "$left" "$top" 127 64 "$WORK/bmp.ppm" 0

step "a double-click on the viewer hides it"
xdotool mousemove $((left + 60)) $((top + 30)) click --repeat 2 --delay 80 1
wait_for_window_gone "^$VIEWER_TITLE\$"
area_matches "$WORK/bmp-area.ppm" || fail "the picture area changed"

step "JPEG: the next showing keeps the top-left corner"
click_button Button12
type_path_into_dialog Open "$jpeg"
wait_until "the JPEG in the picture area" area_matches "$WORK/jpeg-area.ppm"
double_click_area
viewer=$(wait_for_window "^$VIEWER_TITLE\$")
read -r x y w h < <(window_geometry "$viewer")
[[ "$x $y $w $h" == "$left $top 227 149" ]] || fail "the viewer is at $x,$y, $w x $h, not at $left,$top, 227 x 149"
# Decoders may round a few pixels differently.
wait_until "the JPEG in the viewer" viewer_shows "$left" "$top" 227 149 "$WORK/jpeg.ppm" 5%
