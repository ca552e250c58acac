#!/usr/bin/env bash
# "加载图片的时候已经增加了水印", reached from start-up with ten presses of Tab
# (its button lies outside the visible area) and pressed with Enter: the JPEG
# chosen in its open dialog fills the picture area with "这是一个测试"
# stamped in red at its top-left corner; the size label is not touched.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start_session "$@"
jpeg=$WORK/picture.jpg
make_jpeg "$jpeg"
area_reference "$jpeg" "$WORK/jpeg-area.ppm"
start_shuiyin

# The stamp is 24 pixels high at (0, 5) of the 227 x 149 picture: in the
# area it stays inside the stamp box. Everything below it is untouched.
stamp_box=(0 0 230 65)
below_stamp=(0 80 309 197)
crop "$WORK/jpeg-area.ppm" "${stamp_box[@]}" "$WORK/ref-stamp.ppm"
crop "$WORK/jpeg-area.ppm" "${below_stamp[@]}" "$WORK/ref-below.ppm"
red_before=$(red_pixels "$WORK/ref-stamp.ppm")
empty_label=$(client_region_digest "${SIZE_LABEL[@]}")

stamp_drawn()
{
    grab_area_part "${stamp_box[@]}" "$WORK/area-stamp.ppm"
    (($(red_pixels "$WORK/area-stamp.ppm") >= red_before + 300)) || return 1
    grab_area_part "${below_stamp[@]}" "$WORK/area-below.ppm"
    images_match "$WORK/area-below.ppm" "$WORK/ref-below.ppm" 309 197 10% 1
}

step "ten Tabs from the hex box reach the button; Enter opens its dialog"
# At start the keyboard focus is in the unseen hex box, first in tab order.
focus_window "$MAIN"
press_tab 10
press_keys Return
type_path_into_dialog Open "$jpeg"

step "the stamped picture in the picture area"
wait_until "the JPEG with the red stamp in the picture area" stamp_drawn
[[ $(client_region_digest "${SIZE_LABEL[@]}") == "$empty_label" ]] || fail "the size label changed"
