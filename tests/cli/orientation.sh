#!/usr/bin/env bash
# EXIF orientation: for each of the 8 values, a raster stored so that it shows
# as the same 240 x 160 picture gets the text where it was asked for in the
# picture as shown, reading left to right: the result, turned upright by
# ImageMagick from its kept tag, has its red ink where orientation 1 has it.
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start "$@"

# A colour picture: a grey one would decode to grey levels, and red to grey.
convert -size 240x160 xc:'#A8C0D8' shown.ppm
# What turns the picture as shown into the raster a camera would store.
declare -A to_stored=([1]="" [2]="-flop" [3]="-rotate 180" [4]="-flip" [5]="-transpose"
                      [6]="-rotate 270" [7]="-transverse" [8]="-rotate 90")

# exif_app1 VALUE: an APP1 segment holding only the orientation, big-endian.
exif_app1()
{
    printf '\377\341\000\042Exif\000\000MM\000\052\000\000\000\010\000\001\001\022\000\003\000\000\000\001\000'
    printf "\\$(printf %03o "$1")"
    printf '\000\000\000\000\000\000'
}

# near A B: within 2 pixels; the text lands on other 8 x 8 blocks in each
# raster, so re-encoding blurs its edges a little differently.
near() { (($1 - $2 <= 2 && $2 - $1 <= 2)); }

mkdir -p in
for o in 1 2 3 4 5 6 7 8; do
    # shellcheck disable=SC2086
    convert shown.ppm ${to_stored[$o]} -type TrueColor -quality 95 "JPEG:stored.jpg"
    { head -c 2 stored.jpg; exif_app1 "$o"; tail -c +3 stored.jpg; } >"in/o$o.jpg"
    [[ $(identify -format '%[EXIF:Orientation]' "in/o$o.jpg") == "$o" ]] || fail "in/o$o.jpg does not carry orientation $o"
done

step "mark all eight at (30, 40) of the picture as shown"
mark -q --text WATERMARK --size 20 --at 30,40 -o out in/o?.jpg
expect_status 0

reference=
for o in 1 2 3 4 5 6 7 8; do
    [[ $(identify -format '%[EXIF:Orientation]' "out/o$o.jpg") == "$o" ]] || fail "out/o$o.jpg lost its orientation tag"
    stored_size=$(identify -format '%wx%h' "in/o$o.jpg")
    [[ $(identify -format '%wx%h' "out/o$o.jpg") == "$stored_size" ]] || fail "out/o$o.jpg: the raster was resized or turned"
    convert "out/o$o.jpg" -auto-orient "upright$o.ppm"
    [[ $(identify -format '%wx%h' "upright$o.ppm") == 240x160 ]] || fail "orientation $o does not show as 240 x 160"
    box=$(red_box "upright$o.ppm")
    [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || fail "orientation $o: no red ink found ($box)"
    read -r w h x y <<<"${BASH_REMATCH[*]:1}"
    step "orientation $o: ink ${w}x${h} at ($x, $y)"
    ((x >= 30 && x <= 36 && y >= 40 && y <= 50 && w > 3 * h)) ||
        fail "orientation $o: the ink is at ${w}x${h}+$x+$y, not a line of text starting at (30, 40)"
    if [[ -z $reference ]]; then
        reference=$box
    else
        read -r rw rh rx ry <<<"$(sed -E 's/[x+]/ /g' <<<"$reference")"
        near "$w" "$rw" && near "$h" "$rh" && near "$x" "$rx" && near "$y" "$ry" ||
            fail "orientation $o: ink at $box, orientation 1 at $reference"
    fi
done

step "--ignore-orientation draws into the raster as stored"
mark -q --text WATERMARK --size 20 --at 30,40 --ignore-orientation -o raw in/o6.jpg
expect_status 0
box=$(red_box "raw/o6.jpg")
[[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || fail "no red ink in the stored raster ($box)"
read -r w h x y <<<"${BASH_REMATCH[*]:1}"
((x >= 30 && x <= 36 && y >= 40 && y <= 50 && w > 3 * h)) ||
    fail "with --ignore-orientation the stored raster has its ink at $box"
