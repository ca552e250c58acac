#!/usr/bin/env bash
# "写入水印" then "保存图片": a loaded JPEG gets the red watermark in the
# picture area and is saved as a JPEG file of its own size; a loaded BMP is
# saved as a BMP file, whatever extension the typed name has, since the kind
# follows the loaded file.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start_session "$@"
make_test_pictures  # $bmp is 127 x 64, $jpeg 227 x 149
convert "$jpeg" -depth 8 "$WORK/jpeg.ppm"
start_shuiyin

# The watermark starts at (20, 10) of the picture area (Edit2, Edit3) and is
# one short line: it stays inside the mark box. Everything below it is untouched.
mark_box=(0 0 130 45)
below_mark=(0 60 "$AREA_WIDTH" $((AREA_HEIGHT - 60)))

# mark_drawn REFERENCE: the picture area shows the reference with red text
# added near its top-left corner and nothing else changed.
mark_drawn()
{
    crop "$1" "${mark_box[@]}" "$WORK/ref-mark.ppm"
    crop "$1" "${below_mark[@]}" "$WORK/ref-below.ppm"
    local red_before
    red_before=$(red_pixels "$WORK/ref-mark.ppm")
    wait_until "the red watermark in the picture area" area_shows_mark "$red_before"
}

area_shows_mark()
{
    grab_area_part "${mark_box[@]}" "$WORK/area-mark.ppm"
    (($(red_pixels "$WORK/area-mark.ppm") >= $1 + 40)) || return 1
    grab_area_part "${below_mark[@]}" "$WORK/area-below.ppm"
    images_match "$WORK/area-below.ppm" "$WORK/ref-below.ppm" "${below_mark[2]}" "${below_mark[3]}" 10% 1
}

step "JPEG: load, write the watermark"
click_button Button12
type_path_into_dialog Open "$jpeg"
wait_until "the JPEG in the picture area" area_matches "$WORK/jpeg-area.ppm"
click_button Button8
mark_drawn "$WORK/jpeg-area.ppm"

step "JPEG: save"
click_button Button13
type_path_into_dialog 'Save As' "$WORK/out.jpg"
wait_for_file "$WORK/out.jpg"
[[ $(file_head "$WORK/out.jpg" 2) == FFD8 ]] || fail "out.jpg does not start with FF D8"
[[ $(identify -format '%m %wx%h' "$WORK/out.jpg") == 'JPEG 227x149' ]] ||
    fail "out.jpg is $(identify -format '%m %wx%h' "$WORK/out.jpg"), not a 227 x 149 JPEG"
# The file holds the watermarked picture: the text's corner of the picture
# changed, the rest is the source picture re-encoded.
convert "$WORK/out.jpg" -depth 8 "$WORK/out.ppm"
crop "$WORK/out.ppm" 0 0 80 25 "$WORK/out-mark.ppm"
crop "$WORK/jpeg.ppm" 0 0 80 25 "$WORK/src-mark.ppm"
changed=$(differing_pixels "$WORK/out-mark.ppm" "$WORK/src-mark.ppm" 20%)
((changed > 30)) || fail "the saved JPEG has no watermark near its top-left corner ($changed pixels changed)"
crop "$WORK/out.ppm" 0 40 227 109 "$WORK/out-rest.ppm"
crop "$WORK/jpeg.ppm" 0 40 227 109 "$WORK/src-rest.ppm"
images_match "$WORK/out-rest.ppm" "$WORK/src-rest.ppm" 227 109 10% 1 ||
    fail "the saved JPEG differs from the source away from the watermark"

step "BMP: load, write the watermark"
click_button Button12
type_path_into_dialog Open "$bmp"
wait_until "the BMP in the picture area" area_matches "$WORK/bmp-area.ppm"
click_button Button8
mark_drawn "$WORK/bmp-area.ppm"

step "BMP: save under a .jpg name"
click_button Button13
type_path_into_dialog 'Save As' "$WORK/bmp-saved.jpg"
wait_for_file "$WORK/bmp-saved.jpg"
[[ $(file_head "$WORK/bmp-saved.jpg" 2) == 424D ]] || fail "bmp-saved.jpg does not start with BM"
# ImageMagick names a BMP with a 40-byte header "BMP3".
[[ $(identify -format '%m %wx%h' "$WORK/bmp-saved.jpg") =~ ^BMP3?\ 127x64$ ]] ||
    fail "bmp-saved.jpg is $(identify -format '%m %wx%h' "$WORK/bmp-saved.jpg"), not a 127 x 64 BMP"
# Pixels are kept exactly, except where the text was drawn, at the top-left
# corner of the picture (the area's (20, 10) scaled to the picture: (8, 2)).
box=$(convert "$bmp" "$WORK/bmp-saved.jpg" -compose difference -composite -colorspace gray -threshold 0 \
    -format '%@' info:)
[[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || fail "unexpected difference box '$box'"
step "the saved BMP differs from the source in $box"
read -r w h x y <<<"${BASH_REMATCH[*]:1}"
((w > 5 && h > 5 && x >= 8 && y >= 2 && x + w <= 75 && y + h <= 25)) ||
    fail "the saved BMP differs from the source at ${w}x${h}+$x+$y, not just where the watermark goes"
