#!/usr/bin/env bash
# The hexadecimal commands, all outside the visible area and reached by Tab:
# "转换为16进制" dumps the loaded JPEG into the hex box, "保存到文本" saves
# it as an RTF document, "导入文本" brings that file back (over the dump of
# another picture), and "还原" shows the JPEG in the maximized viewer.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start_session "$@"
make_test_pictures  # $bmp is 127 x 64, $jpeg 227 x 149
convert "$jpeg" -depth 8 "$WORK/jpeg.ppm"
start_shuiyin

# The dump lets other events in only between large blocks of bytes; a small
# picture is one block, so the keys that follow a dump are handled after it.

step "load the JPEG, dump it, save the text"
click_button Button12
type_path_into_dialog Open "$jpeg"
wait_until "the JPEG in the picture area" area_matches "$WORK/jpeg-area.ppm"
press_hidden_button Button12 Button1
press_hidden_button Button1 Button4
type_path_into_dialog 'Save As' "$WORK/hex.txt"
wait_for_file "$WORK/hex.txt"
[[ $(head -c 5 "$WORK/hex.txt") == '{\rtf' ]] || fail "hex.txt does not start with {\\rtf: $(head -c 40 "$WORK/hex.txt")"
# Line breaks in an RTF document's source are not text.
saved_text=$(tr -d '\r\n' <"$WORK/hex.txt")
[[ $saved_text == *"$(hex_of_file "$jpeg")"* ]] || fail "hex.txt does not hold the JPEG file's bytes as hexadecimal text"

step "load and dump the BMP: the hex box now holds a bitmap"
click_button Button12
type_path_into_dialog Open "$bmp"
wait_until "the BMP in the picture area" area_matches "$WORK/bmp-area.ppm"
press_hidden_button Button12 Button1

step "import the saved text, restore it"
press_hidden_button Button1 Button5
type_path_into_dialog Open "$WORK/hex.txt"
press_hidden_button Button5 Button2
viewer=$(wait_for_window "^$VIEWER_TITLE\$")
read -r left top width height < <(window_geometry "$viewer")
[[ "$left $top $width $height" == "0 0 $SCREEN_WIDTH $SCREEN_HEIGHT" ]] ||
    fail "the restored picture's viewer is at $left,$top, $width x $height, not maximized over the screen"

viewer_shows_jpeg()
{
    grab_screen 0 0 227 149 "$WORK/viewer.ppm"
    images_match "$WORK/viewer.ppm" "$WORK/jpeg.ppm" 227 149 10% 3 &&
        [[ $(screen_pixel 1100 900) == "$(button_face)" ]]
}
wait_until "the JPEG at the top-left of the maximized viewer" viewer_shows_jpeg
window_gone "^$ERROR_TITLE\$" || fail "an error box appeared"
