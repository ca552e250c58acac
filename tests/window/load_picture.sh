#!/usr/bin/env bash
# "加载图片": a BMP and then a JPEG picture, each chosen by typing its path
# into the open dialog, fill the picture area (stretched without smoothing)
# and show their size under it.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start_session "$@"
make_test_pictures  # $bmp is 127 x 64, $jpeg 227 x 149
start_shuiyin

# The size label is empty until a picture is loaded.
grab_client "${SIZE_LABEL[@]}" "$WORK/label.ppm"
[[ $(colours_in "$WORK/label.ppm") == 1 ]] || fail "the size label is not empty at start"
empty_label=$(digest "$WORK/label.ppm")
! area_matches "$WORK/bmp-area.ppm" || fail "the empty picture area already matches the picture"

step "load a BMP by clicking 加载图片"
click_button Button12
type_path_into_dialog Open "$bmp"
wait_until "the BMP in the picture area" area_matches "$WORK/bmp-area.ppm"
wait_until "the size label of the BMP" client_region_changed "${SIZE_LABEL[@]}" "$empty_label"
bmp_label=$(client_region_digest "${SIZE_LABEL[@]}")

step "load a JPEG by Tab and Enter from the focused 加载图片"
focus_window "$MAIN"
press_keys Return
type_path_into_dialog Open "$jpeg"
wait_until "the JPEG in the picture area" area_matches "$WORK/jpeg-area.ppm"
# Another size, so another text in the label.
wait_until "the size label of the JPEG" client_region_changed "${SIZE_LABEL[@]}" "$bmp_label"
