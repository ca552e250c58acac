#!/usr/bin/env bash
# A failing command ends in the error box: loading a text file named .jpg
# gives the box captioned with the program's name ("Not a JPEG file: starts
# with 0x54 0x68."), with the error icon. Enter dismisses it, the picture
# area is as it was, and the program goes on working.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start_session "$@"
bmp=$WORK/picture.bmp
make_bmp "$bmp"
area_reference "$bmp" "$WORK/bmp-area.ppm"
printf 'This is a plain text file, not a picture.\n' >"$WORK/not-a-picture.jpg"
start_shuiyin

step "load a text file named .jpg"
click_button Button12
type_path_into_dialog Open "$WORK/not-a-picture.jpg"
box=$(wait_for_window "^$ERROR_TITLE\$")
[[ $(xdotool getwindowname "$box") == "$ERROR_TITLE" ]] || fail "the error box is captioned '$(xdotool getwindowname "$box")'"

step "the box shows the error icon"
read -r left top width height < <(window_geometry "$box")
box_has_icon()
{
    grab_screen "$left" "$top" "$width" "$height" "$WORK/box.ppm"
    (($(red_pixels "$WORK/box.ppm") > 200))
}
wait_until "the red error icon in the error box" box_has_icon

step "Enter dismisses the box"
focus_window "$box"
press_keys Return
wait_for_window_gone "^$ERROR_TITLE\$"
window_shown "^$MAIN_TITLE\$" || fail "the main window is gone after the error box"
grab_area "$WORK/area.ppm"
[[ $(colours_in "$WORK/area.ppm") == 1 ]] || fail "the failed load changed the picture area"

step "the program still works: load a BMP"
click_button Button12
type_path_into_dialog Open "$bmp"
wait_until "the BMP in the picture area" area_matches "$WORK/bmp-area.ppm"
