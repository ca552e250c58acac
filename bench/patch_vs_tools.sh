#!/usr/bin/env bash
# Times `shuiyin mark` on its block path (the whole command: start, fonts,
# text, patch, safe replace) and the entropy-level JPEG patch alone
# (bench/jpeg_patch_tool) against the djpeg | cjpeg floor and jpegtran
# -copy all, as whole processes in one hyperfine run, on a 24 MP baseline
# photo; takes each command's peak memory from GNU time. Prints a Markdown
# report on standard output.
#
#   bench/patch_vs_tools.sh [--tool PATH] [--shuiyin PATH] [--work DIR]
#                           [--warmup N] [--runs N]
#
#   --tool    a built jpeg_patch_tool; without it the script builds one
#             (Release) in build-bench-rel
#   --shuiyin a built shuiyin; without it the script builds one there too
#   --work    folder for the pictures (kept between runs) and outputs;
#             default /tmp/shuiyin-patch
#   --warmup  untimed runs before each measurement (default 2)
#   --runs    timed runs per command (default 10)
#
# Needs hyperfine, GNU time, ImageMagick and libjpeg-turbo-progs (all in
# packages.txt). Not part of ./test.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

tool=""
shuiyin=""
work=/tmp/shuiyin-patch
warmup=2
runs=10
while [ $# -gt 0 ]; do
    case "$1" in
    --tool) tool=$2; shift 2 ;;
    --shuiyin) shuiyin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h | --help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "patch_vs_tools.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done

# die, need, first_command, measure, speed_report_head, speed_table, megabytes and load
. "$here/measure.sh"

need hyperfine hyperfine
need djpeg libjpeg-turbo-progs
need cjpeg libjpeg-turbo-progs
need jpegtran libjpeg-turbo-progs
[ -x /usr/bin/time ] || die "GNU time is missing (package: time)"
im=$(first_command imagemagick magick convert-im6.q16 convert-im6 convert)

if [ -z "$tool" ] || [ -z "$shuiyin" ]; then
    build_release jpeg_patch_tool shuiyin
    [ -n "$tool" ] || tool="$release/bench/jpeg_patch_tool"
    [ -n "$shuiyin" ] || shuiyin="$release/src/app/shuiyin"
fi
[ -x "$tool" ] || die "no jpeg_patch_tool at '$tool'"
[ -x "$shuiyin" ] || die "no shuiyin at '$shuiyin'"
tool=$(realpath "$tool")
shuiyin=$(realpath "$shuiyin")

mkdir -p "$work/out"
work=$(cd "$work" && pwd)
out="$work/out"

# A photo-like 6000 x 4000 picture (a colour gradient with Gaussian grain),
# stored by cjpeg at quality 90: baseline, standard Huffman tables, chroma
# 2 x 2. The second copy has a restart marker after every MCU row.
width=6000
height=4000
photo="$work/photo-${width}x${height}.jpg"
restarts="$work/photo-${width}x${height}-restart.jpg"
if [ ! -s "$photo" ] || [ ! -s "$restarts" ]; then
    echo "Generating $photo ..." >&2
    "$im" -size "${width}x${height}" gradient:'#3a6ea5-#e8c39e' -attenuate 0.55 +noise Gaussian -depth 8 "ppm:$work/photo.ppm"
    cjpeg -quality 90 -outfile "$photo.part" "$work/photo.ppm"
    cjpeg -quality 90 -restart 1 -outfile "$restarts.part" "$work/photo.ppm"
    rm -f "$work/photo.ppm"
    mv "$photo.part" "$photo"
    mv "$restarts.part" "$restarts"
fi

# One line of text at 36 points (48 pixels at 96 per inch): "水印测试" is
# four 48-pixel glyphs, so a box of 200 x 60 pixels, 100 pixels in from the
# top-left corner or 10 pixels in from the bottom-right one. The patch tool
# takes the box; shuiyin draws the text there.
box_w=200
box_h=60
top_left="100 100 $box_w $box_h"
bottom_right="$((width - 10 - box_w)) $((height - 10 - box_h)) $box_w $box_h"

q() { printf '%q' "$1"; }
mark="$(q "$shuiyin") mark --text 水印测试 --size 36 -o $(q "$out")"


cases() {
    local in=$1 tag=$2
    local o="$out/$tag"
    printf '%s\t%s\n' \
        "floor: djpeg piped to cjpeg" "djpeg -dct float $(q "$in") | cjpeg -dct float -quality 90 > $(q "$o-floor.jpg")" \
        "jpegtran -copy all" "jpegtran -copy all -outfile $(q "$o-jpegtran.jpg") $(q "$in")" \
        "shuiyin mark, text top-left" "$mark --at 100,100 --suffix -mark-top-left $(q "$in")" \
        "shuiyin mark, text bottom-right" "$mark --gravity SouthEast --margin 10 --suffix -mark-bottom-right $(q "$in")" \
        "patch alone, box top-left" "$(q "$tool") $(q "$in") $(q "$o-top-left.jpg") $top_left" \
        "patch alone, box bottom-right" "$(q "$tool") $(q "$in") $(q "$o-bottom-right.jpg") $bottom_right"
}

start_load=$(load)
speed_report_head >"$work/report.md"

for picture in "$photo" "$restarts"; do
    tag=$(basename "$picture" .jpg)
    cases "$picture" "$tag" >"$work/$tag.cases"
    rm -f "$work/$tag.results"
    measure "$work/$tag.cases" "$work/$tag.results"
    title="$tag ($(megabytes "$picture"))"
    speed_table "$title" "$work/$tag.results" >>"$work/report.md"
    # Every output must decode without a single warning.
    for result in "$out/$tag"-{,mark-}{top-left,bottom-right}.jpg; do
        djpeg -strict -outfile /dev/null "$result" || die "$result does not decode cleanly"
    done
done

{
    echo
    echo "Load average (1, 5, 15 min): $start_load at the start, $(load) at the end."
} >>"$work/report.md"
cat "$work/report.md"
