#!/usr/bin/env bash
# `shuiyin FILE` starts with the picture loaded as "加载图片" loads it: a
# name relative to the folder shuiyin starts in fills the picture area and
# the size label, and "写入水印" reads the JPEG again by that name. A file
# that cannot be loaded ends in the error box over the started window. Two
# files are one too many: a usage line and status 2, no window.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start_session "$@"
make_test_pictures  # $bmp is 127 x 64, $jpeg 227 x 149
printf 'This is a plain text file, not a picture.\n' >"$WORK/not-a-picture.jpg"
cd "$WORK"

step "two files are refused before any window shows"
status=0
"$SHUIYIN" picture.jpg picture.bmp >"$WORK/usage.out" 2>"$WORK/usage.err" || status=$?
[[ $status -eq 2 ]] || fail "two files ended with status $status, not 2"
grep -q 'Usage: .*\[FILE\]' "$WORK/usage.err" || fail "no usage line: $(cat "$WORK/usage.err")"
window_gone "^$MAIN_TITLE\$" || fail "a window was left behind"

step "a file that cannot be loaded: the error box over the started window"
start_shuiyin not-a-picture.jpg
box=$(wait_for_window "^$ERROR_TITLE\$")
focus_window "$box"
press_keys Return
wait_for_window_gone "^$ERROR_TITLE\$"
grab_area "$WORK/area.ppm"
[[ $(colours_in "$WORK/area.ppm") == 1 ]] || fail "the failed load changed the picture area"
grab_client "${SIZE_LABEL[@]}" "$WORK/label.ppm"
[[ $(colours_in "$WORK/label.ppm") == 1 ]] || fail "the failed load wrote the size label"
empty_label=$(digest "$WORK/label.ppm")
stop_shuiyin

step "a relative JPEG name: the picture and its size"
start_shuiyin picture.jpg
wait_until "the JPEG in the picture area" area_matches "$WORK/jpeg-area.ppm"
wait_until "the size label of the JPEG" client_region_changed "${SIZE_LABEL[@]}" "$empty_label"

step "写入水印 reads the JPEG again by the name given at start"
mark_box=(0 0 130 45)
crop "$WORK/jpeg-area.ppm" "${mark_box[@]}" "$WORK/ref-mark.ppm"
red_before=$(red_pixels "$WORK/ref-mark.ppm")
mark_shown()
{
    grab_area_part "${mark_box[@]}" "$WORK/area-mark.ppm"
    (($(red_pixels "$WORK/area-mark.ppm") >= red_before + 40))
}
click_button Button8
wait_until "the red watermark in the picture area" mark_shown
stop_shuiyin

step "after --, a name that starts with - is a picture, not an option"
cp picture.jpg ./-reverse.jpg
start_shuiyin -- -reverse.jpg
wait_until "the JPEG named -reverse.jpg in the picture area" area_matches "$WORK/jpeg-area.ppm"
